#!/bin/bash
# The Debian package as a user gets it: cpack -G DEB of the build directory, its control fields,
# its files, lintian, and an install and removal with dpkg into a scratch root of its own (the
# machine's own packages are never touched). Usage: package.sh BUILD-DIR VERSION.
# Exit 0: passed, 77: skipped (said why), else failed.
set -u
build=$(realpath "$1")
version=$2

. "$(dirname "$0")/../lib/harness.sh"
for tool in cpack dpkg dpkg-deb dpkg-shlibdeps readelf man; do
    command -v $tool >/dev/null || skip "$tool is not installed"
done
harness_start package

cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1 ||
    { cat "$work/cpack.log"; fail "cpack failed"; }
deb=$(ls "$work"/out/filler_*.deb 2>/dev/null)
[ -n "$deb" ] || fail "cpack made no package"
[ "$(basename "$deb")" = "filler_${version}_$(dpkg --print-architecture).deb" ] ||
    fail "the package is named $(basename "$deb")"

field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = filler ] || fail "Package: $(field Package)"
[ "$(field Version)" = "$version" ] || fail "Version: $(field Version), the project's is $version"
# Every shared library the program links comes from a package that Depends names.
depends=$(field Depends)
dpkg-deb -x "$deb" "$work/tree"
for soname in $(readelf -d "$work/tree/usr/bin/filler" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'); do
    path=$(ldconfig -p | awk -v name="$soname" '$1 == name { print $NF; exit }')
    [ -n "$path" ] || fail "no $soname on this machine"
    owner=$( (dpkg -S "$path" || dpkg -S "$(realpath "$path")") 2>/dev/null | sed -n '1s/:.*//p')
    [ -n "$owner" ] || fail "no package holds $path"
    sed 's/ *([^)]*)//g; s/ *[,|] */\n/g' <<<"$depends" | grep -qxF "$owner" ||
        fail "Depends lacks $owner (for $soname): $depends"
done
field Description | sed -n 1p | grep -q 'fill a drive' || fail "Description: $(field Description)"

# The files, and nothing outside /usr.
dpkg-deb -c "$deb" | awk '{print $6}' >"$work/files"
for path in ./usr/bin/filler ./usr/share/man/man1/filler.1.gz ./usr/share/doc/filler/README.md \
            ./usr/share/doc/filler/copyright ./usr/share/doc/filler/changelog.gz; do
    grep -qxF "$path" "$work/files" || fail "the package lacks $path"
done
if [ -f "$build/FILLER.COM" ]; then
    grep -qxF ./usr/share/filler/FILLER.COM "$work/files" || fail "the package lacks FILLER.COM"
fi
grep -v '^\./usr/' "$work/files" | grep -vxF ./ && fail "files outside /usr"

# The manual page as man shows it, with no warning from the formatter.
page=$work/tree/usr/share/man/man1/filler.1.gz
warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l "$page" 2>&1 >"$work/page.txt")
[ -z "$warnings" ] || fail "man warns: $warnings"
for heading in SYNOPSIS OPTIONS DRIVES ENVIRONMENT FILES "EXIT STATUS"; do
    grep -q "^$heading" "$work/page.txt" || fail "the manual page has no $heading"
done
grep -qF "filler $version" "$work/page.txt" || fail "the manual page does not name version $version"
grep -qF /usr/share/filler/FILLER.COM "$work/page.txt" || fail "the manual page does not say where FILLER.COM is"

# Lintian: no error and no warning.
if command -v lintian >/dev/null; then
    lintian --allow-root "$deb" >"$work/lintian.log" 2>&1
    if grep -E '^[EW]:' "$work/lintian.log"; then fail "lintian reports the above"; fi
else
    echo "lintian is not installed: not run"
fi

# Installed and removed with dpkg in a root of its own: every file there, then nothing left.
root=$work/root
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates"
touch "$root/var/lib/dpkg/status" "$root/var/lib/dpkg/available"
as_user=()
[ "$(id -u)" = 0 ] || as_user=(--force-not-root)
dpkg "${as_user[@]}" --root="$root" --force-depends -i "$deb" >"$work/dpkg.log" 2>&1 ||
    { cat "$work/dpkg.log"; fail "dpkg -i failed"; }
[ -x "$root/usr/bin/filler" ] || fail "dpkg -i left no usr/bin/filler"
"$root/usr/bin/filler" --version | grep -qxF "filler $version" || fail "the installed filler is not version $version"
dpkg "${as_user[@]}" --root="$root" -r filler >"$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log"; fail "dpkg -r failed"; }
left=$(cd "$root" && find . -path ./var -prune -o ! -type d -print)
[ -z "$left" ] || fail "dpkg -r left: $left"
[ -z "$(find "$root/usr" -mindepth 1 2>/dev/null)" ] || fail "dpkg -r left directories: $(find "$root/usr")"
echo "passed: $(basename "$deb"), Depends: $depends"
