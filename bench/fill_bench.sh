#!/bin/bash
# The fill benchmark of the Linux filler, run by hand (as root: it mounts tmpfs file systems;
# needs tmux and valgrind).
#
# 1. Time: a tmpfs of 1 GiB filled by build/filler with its display live in tmux (80 by 25),
#    against the floor for the same write pattern on the same file system in the same run
#    (bench/fill_floor: one write(2) of 512 bytes per block until the file system takes less,
#    then fsync). Pairs are run in turn; the medians and their ratio are printed.
# 2. Instructions: the user-space instructions per block of the fill loop, from callgrind:
#    two fills of different sizes, the difference of their instruction counts divided by the
#    difference of their blocks, so that start-up and end cancel out.
#
# Usage: bench/fill_bench.sh [BUILD-DIR] [PAIRS]
set -eu
build=$(realpath "${1:-build}")
pairs=${2:-5}
filler=$build/filler
floor=$build/bench/fill_floor
[ -x "$filler" ] && [ -x "$floor" ] || { echo "build filler and fill_floor first (in $build)"; exit 2; }
command -v tmux >/dev/null || { echo "needs tmux"; exit 2; }

work=$(mktemp -d /tmp/filler-bench.XXXXXX)
socket=filler-bench-$$
mounts=()
cleanup() {
    tmux -L "$socket" kill-server 2>/dev/null || true
    for m in "${mounts[@]}"; do umount "$m" 2>/dev/null || true; done
    rm -rf "$work"
}
trap cleanup EXIT
mount_tmpfs() {
    mkdir -p "$work/$1"
    mount -t tmpfs -o "size=$2" filler-bench "$work/$1" || { echo "cannot mount a tmpfs (needs root)"; exit 2; }
    mounts+=("$work/$1")
}

now() { date +%s%N; }

# filler in tmux, the answer typed ahead; prints the nanoseconds the program ran. $1 is put in
# front of the command (valgrind), $2 the drive's directory.
run_filler() {
    local prefix=$1 drive=$2
    rm -f "$drive"/* "$work/time"
    cat > "$work/run.sh" <<EOF
t0=\$(date +%s%N)
$prefix $filler --drive F=$drive
t1=\$(date +%s%N)
echo \$((t1 - t0)) > $work/time
exec sleep 600
EOF
    tmux -L "$socket" -f /dev/null new-session -d -s run -x 80 -y 25 -e LANG=C.UTF-8 \
        -e TERM=tmux-256color "bash $work/run.sh"
    tmux -L "$socket" send-keys -t run -l "F:"
    tmux -L "$socket" send-keys -t run Enter
    while [ ! -s "$work/time" ]; do sleep 0.05; done
    tmux -L "$socket" capture-pane -p -t run | grep -q "Диск полон" || {
        echo "filler did not fill the drive:"; tmux -L "$socket" capture-pane -p -t run; exit 1; }
    tmux -L "$socket" kill-server
    cat "$work/time"
}

run_floor() {
    rm -f "$1"/*
    local t0 t1
    t0=$(now)
    "$floor" "$1/FILE1.RND" >/dev/null
    t1=$(now)
    echo $((t1 - t0))
}

median() { sort -n | awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }
seconds() { awk -v ns="$1" 'BEGIN {printf "%.3f", ns / 1e9}'; }

echo "== time: 1 GiB tmpfs, $pairs pairs"
mount_tmpfs drive 1g
: > "$work/filler.times"
: > "$work/floor.times"
for ((i = 1; i <= pairs; i += 1)); do
    a=$(run_floor "$work/drive")
    floor_size=$(stat -c %s "$work/drive/FILE1.RND")
    b=$(run_filler "" "$work/drive")
    filler_size=$(stat -c %s "$work/drive/FILE1.RND")
    [ "$floor_size" = "$filler_size" ] || echo "  (sizes differ: floor $floor_size, filler $filler_size)"
    echo "$a" >> "$work/floor.times"
    echo "$b" >> "$work/filler.times"
    echo "  pair $i: floor $(seconds "$a") s, filler $(seconds "$b") s"
done
floor_median=$(median < "$work/floor.times")
filler_median=$(median < "$work/filler.times")
echo "median: floor $(seconds "$floor_median") s, filler $(seconds "$filler_median") s"
awk -v a="$filler_median" -v b="$floor_median" 'BEGIN {printf "ratio filler / floor: %.3f (goal: within 1.05)\n", a / b}'
umount "$work/drive"
mounts=()

if command -v valgrind >/dev/null; then
    echo "== instructions: callgrind, fills of 16 MiB and 64 MiB"
    declare -A instructions blocks
    for size in 16 64; do
        mount_tmpfs "cg$size" "${size}m"
        run_filler "valgrind --tool=callgrind --callgrind-out-file=$work/callgrind.$size" "$work/cg$size" >/dev/null
        instructions[$size]=$(awk '/^(summary|totals):/ {print $2; exit}' "$work/callgrind.$size")
        blocks[$size]=$(($(stat -c %s "$work/cg$size/FILE1.RND") / 512))
        echo "  $size MiB: ${blocks[$size]} blocks, ${instructions[$size]} instructions"
    done
    awk -v i1="${instructions[16]}" -v i2="${instructions[64]}" -v b1="${blocks[16]}" -v b2="${blocks[64]}" \
        'BEGIN {printf "user-space instructions per block: %.0f (goal: under 500)\n", (i2 - i1) / (b2 - b1)}'
else
    echo "valgrind is not installed: no instruction count"
fi
