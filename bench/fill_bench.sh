#!/bin/bash
# The fill benchmark of the Linux filler, run by hand (as root: it mounts a tmpfs and a loop
# image; needs tmux, and valgrind for the instruction count).
#
# 1. Time, on a 1 GiB tmpfs and on a 2 GiB ext4 image on a loop device (the image in a scratch
#    directory under /var/tmp, so on the machine's disk, read and written by the loop device with
#    direct I/O), each filled to the end by:
#      filler  build/filler with its screen live in tmux (80 by 25), the answer typed ahead;
#      floor   build/bench/fill_floor: one write(2) of 512 bytes per block until the file system
#              takes less, then fsync (what filler did before it gathered its writes);
#      dd      dd bs=1M conv=fsync from /dev/zero until the file system is full.
#    The three run in turn, PAIRS times on each file system; the medians and the ratios of filler
#    to dd and to the floor are printed, and the file lengths compared.
# 2. Dirty data: the peak of Dirty + Writeback in /proc/meminfo above its level before the run,
#    sampled every 20 ms while filler and while dd fill the ext4 image.
# 3. Instructions: the user-space instructions per block of the whole program, from callgrind:
#    two fills of different sizes, the difference of their instruction counts divided by the
#    difference of their blocks, so that start-up and end cancel out.
#
# Every wait has a time limit; the script stops only the tmux server it started, undoes its
# mounts and loop device, and removes its scratch files.
#
# Usage: bench/fill_bench.sh [BUILD-DIR] [PAIRS]
set -eu
build=$(realpath "${1:-build}")
pairs=${2:-3}
filler=$build/filler
floor=$build/bench/fill_floor
[ -x "$filler" ] && [ -x "$floor" ] || { echo "build filler and fill_floor first (in $build)"; exit 2; }
for tool in tmux losetup mkfs.ext4 timeout; do
    command -v $tool >/dev/null || { echo "needs $tool"; exit 2; }
done
[ "$(id -u)" = 0 ] || { echo "needs root (mounts)"; exit 2; }

work=$(mktemp -d /tmp/filler-bench.XXXXXX)
disk=$(mktemp -d /var/tmp/filler-bench-image.XXXXXX)
socket=filler-bench-$$
mounts=()
loop=""
sampler=""
cleanup() {
    set +e  # every step runs, whatever the one before it met
    [ -n "$sampler" ] && kill "$sampler" 2>/dev/null
    tmux -L "$socket" kill-server 2>/dev/null
    for m in "${mounts[@]}"; do umount "$m" 2>/dev/null || umount -l "$m" 2>/dev/null || true; done
    [ -n "$loop" ] && losetup -d "$loop" 2>/dev/null
    rm -rf "$work" "$disk"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

mount_tmpfs() {
    mkdir -p "$work/$1"
    mount -t tmpfs -o "size=$2" filler-bench "$work/$1" || { echo "cannot mount a tmpfs"; exit 2; }
    mounts+=("$work/$1")
}

now() { date +%s%N; }
median() { sort -n | awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }
seconds() { awk -v ns="$1" 'BEGIN {printf "%.3f", ns / 1e9}'; }
empty_drive() { mountpoint -q "$1" || { echo "$1 is not a mount point"; exit 1; }; rm -f "$1/FILE1.RND"; sync; }

# filler in tmux, the answer typed ahead; prints the nanoseconds the program ran. $1 is put in
# front of the command (valgrind), $2 the drive's directory, $3 the time limit in seconds.
run_filler() {
    local prefix=$1 drive=$2 limit=$3 waited=0
    empty_drive "$drive"
    rm -f "$work/time"
    cat > "$work/run.sh" <<EOF
t0=\$(date +%s%N)
timeout --foreground $limit $prefix $filler --drive F=$drive
t1=\$(date +%s%N)
echo \$((t1 - t0)) > $work/time
exec sleep $((limit + 60))
EOF
    tmux -L "$socket" -f /dev/null new-session -d -s run -x 80 -y 25 -e LANG=C.UTF-8 \
        -e TERM=tmux-256color "bash $work/run.sh"
    tmux -L "$socket" send-keys -t run -l "F:"
    tmux -L "$socket" send-keys -t run Enter
    while [ ! -s "$work/time" ]; do
        sleep 0.05
        waited=$((waited + 1))
        [ $waited -lt $((limit * 20 + 200)) ] || { echo "filler did not end in time" >&2; exit 1; }
    done
    tmux -L "$socket" capture-pane -p -t run | grep -q "Диск полон" || {
        echo "filler did not fill the drive:" >&2; tmux -L "$socket" capture-pane -p -t run >&2; exit 1; }
    tmux -L "$socket" kill-server
    cat "$work/time"
}

run_floor() {
    empty_drive "$1"
    local t0 t1
    t0=$(now)
    timeout 300 "$floor" "$1/FILE1.RND" >/dev/null
    t1=$(now)
    echo $((t1 - t0))
}

run_dd() {
    empty_drive "$1"
    local t0 t1
    t0=$(now)
    timeout 300 dd if=/dev/zero of="$1/FILE1.RND" bs=1M conv=fsync 2>/dev/null || true
    t1=$(now)
    echo $((t1 - t0))
}

# Dirty + Writeback of the whole machine, in kB.
dirty_kb() { awk '/^(Dirty|Writeback):/ {s += $2} END {print s}' /proc/meminfo; }
start_sampler() {
    local base
    base=$(dirty_kb)
    (
        peak=0
        trap 'echo $peak > '"$work/peak"'; exit 0' TERM
        while :; do
            d=$(( $(dirty_kb) - base ))
            if [ $d -gt $peak ]; then peak=$d; fi
            sleep 0.02
        done
    ) &
    sampler=$!
}
# Sets peak (kB); called in this shell, which alone can wait for the sampler.
stop_sampler() {
    kill "$sampler"
    wait "$sampler" 2>/dev/null || true
    sampler=""
    peak=$(cat "$work/peak")
}

# PAIRS rounds of filler, floor and dd on the drive; $1 names the file system, $2 the drive.
time_drive() {
    local name=$1 drive=$2 i a b c sa sb sc
    : > "$work/filler.times"; : > "$work/floor.times"; : > "$work/dd.times"
    for ((i = 1; i <= pairs; i += 1)); do
        a=$(run_floor "$drive"); sa=$(stat -c %s "$drive/FILE1.RND")
        b=$(run_filler "" "$drive" 300); sb=$(stat -c %s "$drive/FILE1.RND")
        c=$(run_dd "$drive"); sc=$(stat -c %s "$drive/FILE1.RND")
        [ "$sa" = "$sb" ] || echo "  (file lengths differ: floor $sa, filler $sb)"
        echo "$a" >> "$work/floor.times"; echo "$b" >> "$work/filler.times"; echo "$c" >> "$work/dd.times"
        echo "  round $i: filler $(seconds "$b") s, floor $(seconds "$a") s, dd $(seconds "$c") s ($sb bytes)"
    done
    local fm am dm
    fm=$(median < "$work/filler.times"); am=$(median < "$work/floor.times"); dm=$(median < "$work/dd.times")
    echo "  median: filler $(seconds "$fm") s, floor $(seconds "$am") s, dd $(seconds "$dm") s"
    awk -v f="$fm" -v a="$am" -v d="$dm" -v n="$name" \
        'BEGIN {printf "  %s: filler / dd bs=1M %.2f, filler / floor %.2f, floor / dd %.2f\n", n, f / d, f / a, a / d}'
}

echo "== 1 GiB tmpfs, $pairs rounds"
mount_tmpfs tmpfs 1g
time_drive "1 GiB tmpfs" "$work/tmpfs"
umount "$work/tmpfs"; mounts=()

echo "== 2 GiB ext4 image on a loop device, $pairs rounds"
truncate -s 2G "$disk/ext4.img"
mkfs.ext4 -q -F "$disk/ext4.img"
# Direct I/O from the loop device to its image: what reaches the loop device is on the disk,
# not in the page cache of the image's own file system, so the dirty data is the fill's own.
loop=$(losetup --direct-io=on -f --show "$disk/ext4.img" 2>/dev/null || losetup -f --show "$disk/ext4.img") ||
    { echo "no loop device"; exit 2; }
mkdir -p "$work/ext4"
mount -t ext4 "$loop" "$work/ext4" || { echo "cannot mount the ext4 image"; exit 2; }
mounts+=("$work/ext4")
time_drive "2 GiB ext4" "$work/ext4"

echo "== dirty data ahead of the medium, peak during a fill of the ext4 image"
start_sampler; run_filler "" "$work/ext4" 300 >/dev/null; stop_sampler; p_filler=$peak
start_sampler; run_dd "$work/ext4" >/dev/null; stop_sampler; p_dd=$peak
awk -v f="$p_filler" -v d="$p_dd" 'BEGIN {printf "  filler %.1f MiB, dd bs=1M conv=fsync %.1f MiB (goal for filler: at most 8 MiB)\n", f / 1024, d / 1024}'
umount "$work/ext4"; mounts=()
losetup -d "$loop"; loop=""
rm -f "$disk/ext4.img"

if command -v valgrind >/dev/null; then
    echo "== instructions: callgrind, fills of 16 MiB and 64 MiB"
    declare -A instructions blocks
    for size in 16 64; do
        mount_tmpfs "cg$size" "${size}m"
        run_filler "valgrind --tool=callgrind --callgrind-out-file=$work/callgrind.$size" "$work/cg$size" 600 >/dev/null
        instructions[$size]=$(awk '/^(summary|totals):/ {print $2; exit}' "$work/callgrind.$size")
        blocks[$size]=$(($(stat -c %s "$work/cg$size/FILE1.RND") / 512))
        echo "  $size MiB: ${blocks[$size]} blocks, ${instructions[$size]} instructions"
    done
    awk -v i1="${instructions[16]}" -v i2="${instructions[64]}" -v b1="${blocks[16]}" -v b2="${blocks[64]}" \
        'BEGIN {printf "  user-space instructions per block: %.0f (goal: at most 300)\n", (i2 - i1) / (b2 - b1)}'
else
    echo "valgrind is not installed: no instruction count"
fi
