# What run-filler and run-tests share: which of the Debian packages they need are missing, and
# their installation, waiting for the package lock while another program holds it.
# Source it from sh, then:  missing_packages PACKAGE...  (prints the missing ones)
#                           install_packages PACKAGE...  (as root)
#
# A package counts as installed when an instance of it for this machine's architecture (or for
# all architectures) is installed: under multiarch a library may be there for another
# architecture too (libncurses-dev:arm64 beside libncurses-dev), and that one does not count for
# this machine. PACKAGE:ARCH asks for that architecture's instance.

native_architecture=$(dpkg --print-architecture 2>/dev/null)

package_installed() {
    case $1 in
    *:*) name=${1%%:*} architecture=${1#*:} ;;
    *) name=$1 architecture=$native_architecture ;;
    esac
    dpkg-query -W -f='${Architecture} ${db:Status-Abbrev}\n' "$name" 2>/dev/null |
        awk -v a="$architecture" '($1 == a || $1 == "all") && $2 == "ii" { found = 1 } END { exit !found }'
}

missing_packages() {
    missing=""
    for p in "$@"; do
        package_installed "$p" || missing="$missing $p"
    done
    printf '%s\n' "${missing# }"
}

# apt-get with the arguments given; while another program holds the package lock (an upgrade
# running, a second run of these scripts), it waits for up to ten minutes instead of failing.
apt_get_waiting() {
    log=$(mktemp)
    waited=0
    while ! apt-get -o DPkg::Lock::Timeout=600 "$@" 2>"$log"; do
        if grep -qE 'Could not get lock|Unable to acquire the dpkg frontend lock|Unable to lock' "$log" &&
            [ "$waited" -lt 600 ]; then
            [ "$waited" = 0 ] && echo "waiting for the package lock, which another program holds" >&2
            sleep 2
            waited=$((waited + 2))
            continue
        fi
        cat "$log" >&2
        rm -f "$log"
        return 1
    done
    cat "$log" >&2
    rm -f "$log"
}

install_packages() {
    apt_get_waiting update -qq &&
        DEBIAN_FRONTEND=noninteractive apt_get_waiting install -y -qq --no-install-recommends "$@"
}
