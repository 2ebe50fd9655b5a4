# The steps every test script and benchmark shares: a scratch directory, the mounts, loop devices
# and daemons a run makes (undone on exit, innermost first), and the two ways a script ends early.
# Source it from bash, then call `harness_start NAME`:
#
#   . "$(dirname "$0")/../lib/harness.sh"
#   harness_start e2e          # $work is /tmp/filler-e2e.XXXXXX, removed on exit
#
# A script may define `on_fail` (what to show after "FAILED: ...", such as the screen) and
# `on_cleanup` (its own steps before the mounts are undone, such as stopping its tmux server).
# Exit status 77 is what CTest counts as skipped (SKIP_RETURN_CODE 77).

skip() { echo "SKIPPED: $*"; exit 77; }
fail() {
    echo "FAILED: $*"
    declare -F on_fail >/dev/null && on_fail
    exit 1
}

# The scratch directory and the lists that cleanup undoes.
harness_start() {
    work=$(mktemp -d "/tmp/filler-$1.XXXXXX") || { echo "FAILED: no scratch directory"; exit 1; }
    mounts=()
    loops=()
    daemons=()
    trap cleanup EXIT
}

# Remembers what the script mounted, attached or started itself, for cleanup.
track_mount() { mounts+=("$1"); }
track_loop() { loops+=("$1"); }
track_daemon() { daemons+=("$1"); }

# A tmpfs of the given size (and options) at $work/NAME; skipped where mounting is not allowed.
tmpfs() {
    mkdir -p "$work/$1"
    mount -t tmpfs -o "size=$2${3:+,$3}" "filler-test" "$work/$1" 2>/dev/null ||
        skip "mounting a tmpfs is not allowed here (needs root)"
    track_mount "$work/$1"
}

# A loop device for the image file $2, its name put in the variable named $1; detached on exit.
# (Not called in $(...): the device must be remembered in this shell, and a skip end it.)
loop_device() {
    local dev
    dev=$(losetup -f --show "$2" 2>/dev/null) || skip "no loop device can be set up here (needs root)"
    track_loop "$dev"
    printf -v "$1" %s "$dev"
}

# A tmux session NAME of the server $socket, COLUMNS by 25, running COMMAND in a UTF-8 locale; a
# few tries, since a server still on its way out (the run before, or a loaded machine) can turn
# the first away.
new_session() {
    local try
    for try in 1 2 3 4 5; do
        tmux -L "$socket" -f /dev/null new-session -d -s "$1" -x "$2" -y 25 -e LANG=C.UTF-8 \
            -e TERM=tmux-256color "$3" 2>/dev/null && return 0
        sleep 0.2
    done
    fail "tmux did not start"
}

# Detaches a loop device and waits until it has let go of its backing file: the kernel lets go
# after losetup has returned, and until then the file's file system is busy. The device is no
# longer the script's: cleanup must not detach it again, when another run may have it by then.
detach_loop() {
    local kept=() l
    for l in "${loops[@]}"; do [ "$l" = "$1" ] || kept+=("$l"); done
    loops=("${kept[@]}")
    losetup -d "$1" 2>/dev/null
    for _ in $(seq 100); do
        [ -e "/sys/block/${1#/dev/}/loop/backing_file" ] || return 0
        sleep 0.05
    done
    return 1
}

# Unmounts DIR, waiting a few seconds while it is busy (a FUSE daemon or a loop device that has
# not yet let go of it); fails only when it stays mounted.
unmount() {
    for _ in $(seq 50); do
        umount "$1" 2>/dev/null && return 0
        mountpoint -q "$1" || return 0
        sleep 0.1
    done
    umount "$1"
}

# Stops the processes given with SIGSTOP and waits until each is stopped: the signal takes hold
# only when a process comes back from the kernel, after the system call it is in (a write of a
# megabyte, a sync), so what a test does next could otherwise meet a program still running.
stop_processes() {
    local pid state
    kill -STOP "$@" || return 1
    for pid in "$@"; do
        for _ in $(seq 500); do
            state=$(awk '{print $3}' "/proc/$pid/stat" 2>/dev/null) || break
            [ "$state" = T ] || [ "$state" = t ] && break
            sleep 0.01
        done
    done
}

# Undoes what the run made, every step whatever the one before met: the script's own steps, the
# mounts innermost first (a file system whose image lies on an outer tmpfs goes before it), the
# daemons behind FUSE mounts, the loop devices (those the script attached and any still backed by
# a file under $work, such as one a mount namespace of a case left behind), then the mounts that
# were busy until those let go, and the scratch directory.
cleanup() {
    local i m l tries
    set +e
    declare -F on_cleanup >/dev/null && on_cleanup
    for ((i = ${#mounts[@]} - 1; i >= 0; i--)); do umount "${mounts[i]}" 2>/dev/null; done
    for i in "${daemons[@]}"; do kill "$i" 2>/dev/null; wait "$i" 2>/dev/null; done
    for l in "${loops[@]}"; do losetup -d "$l" 2>/dev/null; done
    # A loop device of a mount namespace goes with the namespace's last process: wait for it.
    for tries in $(seq 100); do
        [ -z "$(losetup -n -O NAME,BACK-FILE 2>/dev/null | awk -v w="$work/" 'index($2, w) == 1')" ] && break
        sleep 0.05
    done
    losetup -n -O NAME,BACK-FILE 2>/dev/null | awk -v w="$work/" 'index($2, w) == 1 {print $1}' |
        xargs -r losetup -d 2>/dev/null
    for ((i = ${#mounts[@]} - 1; i >= 0; i--)); do
        m=${mounts[i]}
        for tries in $(seq 50); do
            mountpoint -q "$m" || break
            umount "$m" 2>/dev/null && break
            sleep 0.1
        done
        mountpoint -q "$m" && umount -l "$m" 2>/dev/null
    done
    [ -n "${work:-}" ] && rm -rf --one-file-system "$work"
}
