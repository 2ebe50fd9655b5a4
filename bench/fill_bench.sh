#!/bin/bash
# The fill benchmark of the Linux filler, run by hand (as root: it mounts file systems; needs
# tmux and losetup, mkfs.xfs, mkfs.btrfs, mkfs.exfat and exfat-fuse for their rows, f3write for
# its column, and valgrind for the instruction count; a row or column whose tool is missing is
# left out with a word).
#
# 1. Time, on each file system of the table below, made afresh for every single run (a tmpfs,
#    or an image in a scratch directory under /var/tmp, on the machine's disk, read and written
#    by a loop device with direct I/O), each filled to the end by:
#      filler  build/filler with its screen live in tmux (80 by 25), the answer typed ahead;
#      floor   build/bench/fill_floor: one write(2) of 512 bytes per block until the file system
#              takes less, then fsync (the program's writes as DOS hands them);
#      dd      dd bs=1M conv=fsync from /dev/zero until the file system is full;
#      f3write where it is installed: the fill of a common tool that tests such drives.
#    ROUNDS rounds (at least 5), the order of the programs rotated from one round to the next, so
#    that none always runs after another; each run's time, user and kernel time, the medians, and
#    the ratios of filler to each other program are printed, and the file lengths compared.
#      tmpfs 1 GiB, ext4 2 GiB, XFS 2 GiB, btrfs 2 GiB, ext2 2 GiB, exFAT 256 MiB through FUSE
#      (exfat-fuse: every write goes to the daemon, so dd's large writes are the limit there).
# 2. Dirty data: the peak of Dirty + Writeback in /proc/meminfo above its level before the run,
#    sampled every 20 ms while filler and while dd fill a fresh ext4 image.
# 3. Instructions: the user-space instructions per block of the whole program, from callgrind:
#    two fills of different sizes, the difference of their instruction counts divided by the
#    difference of their blocks, so that start-up and end cancel out.
#
# Every wait has a time limit; the script stops only the tmux server it started, undoes its
# mounts and loop devices, and removes its scratch files.
#
# Usage: bench/fill_bench.sh [BUILD-DIR] [ROUNDS]
set -eu
build=$(realpath "${1:-build}")
rounds=${2:-5}
[ "$rounds" -ge 5 ] 2>/dev/null || { echo "at least 5 rounds"; exit 2; }
filler=$build/filler
floor=$build/bench/fill_floor
[ -x "$filler" ] && [ -x "$floor" ] || { echo "build filler and fill_floor first (in $build)"; exit 2; }
for tool in tmux losetup mkfs.ext4 timeout /usr/bin/time; do
    command -v $tool >/dev/null || { echo "needs $tool"; exit 2; }
done
[ "$(id -u)" = 0 ] || { echo "needs root (mounts)"; exit 2; }

. "$(dirname "$0")/../tests/lib/harness.sh"
harness_start bench
disk=$(mktemp -d /var/tmp/filler-bench-image.XXXXXX)
socket=filler-bench-$$
sampler=""
drive=$work/drive
loop=""
on_cleanup() {
    [ -n "$sampler" ] && kill "$sampler" 2>/dev/null
    tmux -L "$socket" kill-server 2>/dev/null
    drop_fs
    rm -rf "$disk"
}
trap 'exit 130' INT TERM

now() { date +%s%N; }
median() { sort -n | awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }
seconds() { awk -v ns="$1" 'BEGIN {printf "%.3f", ns / 1e9}'; }

# ---- File systems, one fresh for every run ----

# Why a file system cannot have its row here, or nothing.
missing_for() {
    case $1 in
    xfs) command -v mkfs.xfs >/dev/null || echo "mkfs.xfs is not installed" ;;
    btrfs) command -v mkfs.btrfs >/dev/null || echo "mkfs.btrfs is not installed" ;;
    ext2) command -v mkfs.ext2 >/dev/null || echo "mkfs.ext2 is not installed" ;;
    exfat)
        command -v mkfs.exfat >/dev/null && command -v mount.exfat-fuse >/dev/null ||
            echo "exfatprogs or exfat-fuse is not installed"
        [ -e /dev/fuse ] || echo "no /dev/fuse" ;;
    esac
    case $1 in tmpfs | exfat) ;; *) grep -qw "$1" /proc/filesystems || echo "the kernel has no $1" ;; esac
}

# A fresh file system of TYPE and SIZE at $drive.
make_fs() {
    local type=$1 size=$2
    drop_fs
    mkdir -p "$drive"
    if [ "$type" = tmpfs ]; then
        mount -t tmpfs -o "size=$size" filler-bench "$drive"
    else
        truncate -s "$size" "$disk/image"
        case $type in
        xfs) mkfs.xfs -q -f "$disk/image" >/dev/null ;;
        btrfs) mkfs.btrfs -q -f "$disk/image" >/dev/null 2>&1 ;;
        exfat) mkfs.exfat "$disk/image" >/dev/null ;;
        *) mkfs.$type -q -F "$disk/image" ;;
        esac
        # Direct I/O from the loop device to its image: what reaches the loop device is on the
        # disk, not in the page cache of the image's own file system.
        loop=$(losetup --direct-io=on -f --show "$disk/image" 2>/dev/null || losetup -f --show "$disk/image")
        if [ "$type" = exfat ]; then
            mount.exfat-fuse "$loop" "$drive" >/dev/null 2>&1
        else
            mount -t "$type" "$loop" "$drive"
        fi
    fi
    mountpoint -q "$drive" || { echo "$drive is not a mount point"; exit 1; }
    sync
}
drop_fs() {
    if mountpoint -q "$drive" 2>/dev/null; then umount "$drive"; fi
    if [ -n "$loop" ]; then losetup -d "$loop" 2>/dev/null || echo "  (the loop device $loop was gone already)"; fi
    loop=""
    rm -f "$disk/image"
}

# ---- The programs: each prints "NANOSECONDS USER KERNEL" and leaves its files on $drive ----

# filler in tmux, the answer typed ahead. $1 is put in front of the command (valgrind), $2 the
# time limit in seconds.
run_filler() {
    local prefix=$1 limit=$2 waited=0
    rm -f "$work/time"
    cat > "$work/run.sh" <<EOF
t0=\$(date +%s%N)
/usr/bin/time -f "%U %S" -o $work/cpu timeout --foreground $limit $prefix $filler --drive F=$drive
t1=\$(date +%s%N)
echo \$((t1 - t0)) \$(cat $work/cpu) > $work/time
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
# Any other program, timed the same way.
run_timed() {
    local t0 t1
    t0=$(now)
    /usr/bin/time -f "%U %S" -o "$work/cpu" timeout 600 "$@" >/dev/null 2>&1 || true
    t1=$(now)
    echo "$((t1 - t0)) $(cat "$work/cpu" | tail -1)"
}
run_program() {
    case $1 in
    filler) run_filler "" 600 ;;
    floor) run_timed "$floor" "$drive/FILE1.RND" ;;
    dd) run_timed dd if=/dev/zero of="$drive/FILE1.RND" bs=1M conv=fsync ;;
    f3write) run_timed f3write "$drive" ;;
    esac
}
# The bytes the program's files hold.
filled() { du -sb --apparent-size "$drive" | cut -f1; }

# ROUNDS rounds of every program on a fresh file system each; $1 the row's name, $2 and $3 the
# file system's type and size.
time_row() {
    local name=$1 type=$2 size=$3 programs=(filler floor dd) round i p n result
    command -v f3write >/dev/null && programs+=(f3write)
    n=${#programs[@]}
    for p in "${programs[@]}"; do : > "$work/$p.times"; done
    for ((round = 1; round <= rounds; round += 1)); do
        local line="  round $round:"
        declare -A length=()
        for ((i = 0; i < n; i += 1)); do
            p=${programs[(i + round - 1) % n]}
            make_fs "$type" "$size"
            result=$(run_program "$p")
            echo "$result" >> "$work/$p.times"
            read -r ns user kernel <<< "$result"
            line+=" $p $(seconds "$ns") s (user $user, kernel $kernel);"
            length[$p]=$(filled)
        done
        echo "$line"
        # filler and the floor each fill one file: the same length where they end alike.
        [ "${length[filler]}" = "${length[floor]}" ] ||
            echo "    (file lengths differ: filler ${length[filler]}, floor ${length[floor]}, dd ${length[dd]})"
    done
    local medians="  median:" fm pm
    fm=$(cut -d' ' -f1 < "$work/filler.times" | median)
    for p in "${programs[@]}"; do
        pm=$(cut -d' ' -f1 < "$work/$p.times" | median)
        medians+=" $p $(seconds "$pm") s (user $(cut -d' ' -f2 < "$work/$p.times" | median), kernel $(cut -d' ' -f3 < "$work/$p.times" | median));"
        [ "$p" = filler ] || ratios+=" filler / $p $(awk -v f="$fm" -v o="$pm" 'BEGIN {printf "%.2f", f / o}'),"
    done
    echo "$medians"
    echo "  $name:${ratios%,}"
    summary+=("$name:${ratios%,}")
}

summary=()
while read -r name type size; do
    why=$(missing_for "$type")
    if [ -n "$why" ]; then
        echo "== $name: left out ($why)"
        continue
    fi
    echo "== $name, $rounds rounds, a fresh file system for every run"
    ratios=""
    time_row "$name" "$type" "$size"
done <<'EOF'
tmpfs-1GiB tmpfs 1g
ext4-2GiB ext4 2g
XFS-2GiB xfs 2g
btrfs-2GiB btrfs 2g
ext2-2GiB ext2 2g
exFAT-256MiB-FUSE exfat 256m
EOF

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

echo "== dirty data ahead of the medium, peak during a fill of a fresh 2 GiB ext4 image"
make_fs ext4 2g; start_sampler; run_program filler >/dev/null; stop_sampler; p_filler=$peak
make_fs ext4 2g; start_sampler; run_program dd >/dev/null; stop_sampler; p_dd=$peak
drop_fs
awk -v f="$p_filler" -v d="$p_dd" 'BEGIN {printf "  filler %.1f MiB, dd bs=1M conv=fsync %.1f MiB (goal for filler: at most 8 MiB)\n", f / 1024, d / 1024}'

if command -v valgrind >/dev/null; then
    echo "== instructions: callgrind, fills of 16 MiB and 64 MiB"
    declare -A instructions blocks
    for size in 16 64; do
        make_fs tmpfs "${size}m"
        run_filler "valgrind --tool=callgrind --callgrind-out-file=$work/callgrind.$size" 600 >/dev/null
        instructions[$size]=$(awk '/^(summary|totals):/ {print $2; exit}' "$work/callgrind.$size")
        blocks[$size]=$(($(stat -c %s "$drive/FILE1.RND") / 512))
        echo "  $size MiB: ${blocks[$size]} blocks, ${instructions[$size]} instructions"
    done
    drop_fs
    awk -v i1="${instructions[16]}" -v i2="${instructions[64]}" -v b1="${blocks[16]}" -v b2="${blocks[64]}" \
        'BEGIN {printf "  user-space instructions per block: %.0f (goal: at most 300)\n", (i2 - i1) / (b2 - b1)}'
else
    echo "valgrind is not installed: no instruction count"
fi

echo "== ratios of the medians"
for row in "${summary[@]}"; do echo "  $row"; done
