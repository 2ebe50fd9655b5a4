#!/bin/bash
# The read rate of the read-back check, run by hand (as root: it mounts a tmpfs and an ext4 image
# on a loop device; needs tmux and e2fsprogs).
#
# The ext4 image (on a tmpfs, so that the medium itself is as fast as memory and what is
# measured is the reading and comparing) is filled by build/filler in tmux; then, in turn,
# `filler --check F` and `cat FILE1.RND > /dev/null` read the same file, each after the file's
# pages were dropped from the cache. Prints the medians, the rates and their ratio.
#
# Usage: bench/check_bench.sh [BUILD-DIR] [PAIRS] [IMAGE-MB]
set -eu
build=$(realpath "${1:-build}")
pairs=${2:-5}
image_mb=${3:-1024}
filler=$build/filler
[ -x "$filler" ] || { echo "build filler first (in $build)"; exit 2; }
for tool in tmux losetup mkfs.ext4; do command -v $tool >/dev/null || { echo "needs $tool"; exit 2; }; done

work=$(mktemp -d /tmp/filler-check-bench.XXXXXX)
socket=filler-check-bench-$$
loop=""
cleanup() {  # the image's file system, its loop device, then the tmpfs that holds the image
    tmux -L "$socket" kill-server 2>/dev/null || true
    umount "$work/medium" 2>/dev/null || true
    [ -n "$loop" ] && losetup -d "$loop" 2>/dev/null || true
    for _ in $(seq 50); do mountpoint -q "$work/store" || break; umount "$work/store" 2>/dev/null && break; sleep 0.1; done
    rm -rf "$work"
}
trap cleanup EXIT

mkdir -p "$work/store" "$work/medium"
mount -t tmpfs -o "size=$((image_mb + 64))m" filler-check-bench "$work/store" || { echo "cannot mount a tmpfs (needs root)"; exit 2; }
truncate -s "${image_mb}M" "$work/store/image"
mkfs.ext4 -q -F -b 4096 "$work/store/image"
loop=$(losetup -f --show "$work/store/image")
mount -t ext4 "$loop" "$work/medium"
mountpoint -q "$work/medium"

echo "filling a ${image_mb} MiB ext4 image ..."
tmux -L "$socket" -f /dev/null new-session -d -s fill -x 80 -y 25 -e LANG=C.UTF-8 -e TERM=tmux-256color \
    "$filler --drive F=$work/medium; echo \$? > $work/fill.rc; exec sleep 600"
for _ in $(seq 400); do tmux -L "$socket" capture-pane -p -t fill | grep -qF "флэшка:" && break; sleep 0.05; done
tmux -L "$socket" send-keys -t fill -l "F:"
tmux -L "$socket" send-keys -t fill Enter
while [ ! -s "$work/fill.rc" ]; do sleep 0.2; done
file=$work/medium/FILE1.RND
bytes=$(stat -c %s "$file")

drop() { dd if="$file" iflag=nocache count=0 status=none; }
now() { date +%s%N; }
check_ns=()
cat_ns=()
for _ in $(seq "$pairs"); do
    drop
    t0=$(now)
    "$filler" --drive "F=$work/medium" --check F > "$work/check.out" || { cat "$work/check.out"; exit 1; }
    check_ns+=($(( $(now) - t0 )))
    drop
    t0=$(now)
    cat "$file" > /dev/null
    cat_ns+=($(( $(now) - t0 )))
done
grep '^Read from\|^Verdict' "$work/check.out"

median() { printf '%s\n' "$@" | sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
check_median=$(median "${check_ns[@]}")
cat_median=$(median "${cat_ns[@]}")
awk -v b="$bytes" -v c="$check_median" -v k="$cat_median" -v n="$pairs" 'BEGIN {
    printf "file: %.0f MiB; %d pairs, medians\n", b / 1048576, n
    printf "filler --check: %8.3f s  %8.1f MB/s\n", c / 1e9, b / 1048576 / (c / 1e9)
    printf "cat > /dev/null: %7.3f s  %8.1f MB/s\n", k / 1e9, b / 1048576 / (k / 1e9)
    printf "check / cat time: %.2f\n", c / k
}'
