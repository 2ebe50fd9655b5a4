#!/bin/bash
# The read rate of the read-back check against the plain reads of the same file, run by hand
# (as root: it mounts a tmpfs and an ext4 image on a loop device; needs tmux and e2fsprogs).
#
# Two media: an ext4 image on a loop device (the image on a tmpfs, so that the medium itself is
# as fast as memory and what is measured is the reading and comparing; or, given IMAGE-DIR, in
# that directory on a disk, read by the loop device with direct I/O so that the disk is read),
# and a tmpfs. Each is
# filled by build/filler in tmux; then, in turn and in a rotating order, `filler --check F`,
# `dd bs=4M iflag=direct` and `cat` read the same file, each after the file's pages were
# dropped from the cache (on the tmpfs there is nothing to drop). Prints the medians and the
# ratios of the check's time to dd's and to cat's, medium by medium.
#
# Usage: bench/check_bench.sh [BUILD-DIR] [ROUNDS] [IMAGE-MB] [IMAGE-DIR]
set -eu
build=$(realpath "${1:-build}")
rounds=${2:-7}
image_mb=${3:-1024}
image_dir=${4:-}
filler=$build/filler
[ -x "$filler" ] || { echo "build filler first (in $build)"; exit 2; }
for tool in tmux losetup mkfs.ext4; do command -v $tool >/dev/null || { echo "needs $tool"; exit 2; }; done

. "$(dirname "$0")/../tests/lib/harness.sh"
harness_start check-bench
socket=filler-check-bench-$$
on_cleanup() { tmux -L "$socket" kill-server 2>/dev/null; }

tmpfs memory "${image_mb}m"
if [ -n "$image_dir" ]; then
    image=$(mktemp "$(realpath "$image_dir")/filler-check-bench.XXXXXX")
    on_cleanup() { tmux -L "$socket" kill-server 2>/dev/null; rm -f "$image"; }
    loop_options=--direct-io=on
else
    tmpfs store "$((image_mb + 64))m"
    image=$work/store/image
    loop_options=
fi
truncate -s "${image_mb}M" "$image"
mkfs.ext4 -q -F -b 4096 "$image"
loop=$(losetup -f --show $loop_options "$image") || fail "no loop device"
track_loop "$loop"
mkdir -p "$work/ext4"
mount -t ext4 "$loop" "$work/ext4"
track_mount "$work/ext4"

fill() {
    mountpoint -q "$1" || fail "$1 is not a mount point"
    rm -f "$work/fill.rc"
    tmux -L "$socket" -f /dev/null new-session -d -s fill -x 80 -y 25 -e LANG=C.UTF-8 -e TERM=tmux-256color \
        "$filler --drive F=$1; echo \$? > $work/fill.rc; exec sleep 600"
    for _ in $(seq 400); do tmux -L "$socket" capture-pane -p -t fill | grep -qF "флэшка:" && break; sleep 0.05; done
    tmux -L "$socket" send-keys -t fill -l "F:"
    tmux -L "$socket" send-keys -t fill Enter
    while [ ! -s "$work/fill.rc" ]; do sleep 0.2; done
    tmux -L "$socket" kill-session -t fill
}

median() { printf '%s\n' "$@" | sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
now() { date +%s%N; }

for medium in ext4 memory; do
    dir=$work/$medium
    echo "filling a ${image_mb} MiB $([ $medium = ext4 ] && echo "ext4 image" || echo tmpfs) ..."
    fill "$dir"
    file=$dir/FILE1.RND
    bytes=$(stat -c %s "$file")
    drop() { dd if="$file" iflag=nocache count=0 status=none; }
    run() {
        case $1 in
        check) "$filler" --drive "F=$dir" --check F > "$work/check.out" || { cat "$work/check.out"; exit 1; } ;;
        dd) dd if="$file" of=/dev/null bs=4M iflag=direct status=none ;;
        cat) cat "$file" > /dev/null ;;
        esac
    }
    declare -A ns=([check]="" [dd]="" [cat]="")
    orders=("check dd cat" "dd cat check" "cat check dd")
    for round in $(seq "$rounds"); do
        for reader in ${orders[round % 3]}; do
            drop
            t0=$(now)
            run "$reader"
            ns[$reader]="${ns[$reader]} $(( $(now) - t0 ))"
        done
    done
    grep '^Read from\|^Verdict' "$work/check.out" | cut -c1-100
    c=$(median ${ns[check]})
    d=$(median ${ns[dd]})
    k=$(median ${ns[cat]})
    awk -v m="$medium" -v b="$bytes" -v c="$c" -v d="$d" -v k="$k" -v n="$rounds" 'BEGIN {
        printf "%s: file %.0f MiB; %d rounds, medians\n", m, b / 1048576, n
        printf "  filler --check:     %7.3f s %8.1f MiB/s\n", c / 1e9, b / 1048576 / (c / 1e9)
        printf "  dd iflag=direct:    %7.3f s %8.1f MiB/s\n", d / 1e9, b / 1048576 / (d / 1e9)
        printf "  cat:                %7.3f s %8.1f MiB/s\n", k / 1e9, b / 1048576 / (k / 1e9)
        printf "  check / dd: %.2f   check / cat: %.2f\n", c / d, c / k
    }'
    rm -f "$file"
done
