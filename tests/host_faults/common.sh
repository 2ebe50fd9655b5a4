# Shared by the host fault scripts: a scratch directory, mounts that are undone on exit, and the
# skip that says why (exit 77, which CTest counts as skipped).
work=$(mktemp -d /tmp/filler-faults.XXXXXX)
mounts=()
loops=()
cleanup() {
    local m l
    for m in "${mounts[@]}"; do umount "$m" 2>/dev/null || umount -l "$m" 2>/dev/null; done
    for l in "${loops[@]}"; do losetup -d "$l" 2>/dev/null; done
    rm -rf "$work"
}
trap cleanup EXIT
skip() { echo "SKIPPED: $*"; exit 77; }
fail() { echo "FAILED: $*"; exit 1; }

# A tmpfs of the given size at $work/NAME.
tmpfs() {
    mkdir -p "$work/$1"
    mount -t tmpfs -o "size=$2" filler-faults "$work/$1" 2>/dev/null ||
        skip "mounting a tmpfs is not allowed here (needs root)"
    mounts+=("$work/$1")
}

# The host's own line below the program's screen ("filler: " and how the run went), in the tmux
# pane "run" of $socket: the row it starts on, and its text whole.
account_row() { tmux -L "$socket" capture-pane -p -t run | grep -n '^filler: ' | tail -1 | cut -d: -f1; }
account() { tmux -L "$socket" capture-pane -p -J -t run | grep '^filler: ' | tail -1 | sed 's/ *$//'; }
