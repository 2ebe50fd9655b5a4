#!/bin/bash
# Where a fill ends when the Linux filler gathers its writes. The program hands DOS one 512-byte
# write per block and the host writes them out in large writes; the file must still end exactly
# where one write(2) per block ends it (FLOOR: bench/fill_floor, run on the same kind of file
# system, made afresh for each run):
#   - filled to the end, on tmpfs, ext4, XFS, btrfs (three times: its reserved ranges do not
#     hold), ext2 and exFAT through FUSE (no reservations: gathered on the free space), and
#     CAPACITY_FS, the tests' own FUSE file system;
#   - with the largest file the process may write (prlimit --fsize) inside a block;
# and every run must end with the disk-full message, leave the file one block repeated, the
# last figure equal to its whole megabytes, the line below the screen counting its bytes, and no
# more room on the medium than one write per block leaves it. On CAPACITY_FS another writer
# takes free space in the middle of the fill: nothing shown is lost, and the line says how much
# of what was counted did not fit. Then sudden ends in the middle of a fill: Ctrl+C and SIGTERM
# (whole blocks, every figure shown in the file and the line equal to it, no room left reserved)
# and SIGKILL (every figure shown is in the file). File systems live in memory (tmpfs, and
# images on a tmpfs); needs root, tmux and losetup; exFAT needs exfat-fuse and exfatprogs.
# Usage: end_point.sh FILLER FLOOR [CAPACITY_FS]. Exit 0 passed, 77 skipped, else failed.
set -u
filler=$(realpath "$1")
floor=$(realpath "$2")
capacity_fs=${3:+$(realpath "$3")}
. "$(dirname "$0")/common.sh"

command -v tmux >/dev/null || skip "tmux is not installed"
command -v prlimit >/dev/null || skip "prlimit is not installed"
for tool in losetup mkfs.ext4 mkfs.ext2 mkfs.xfs mkfs.btrfs; do command -v $tool >/dev/null || skip "$tool is not installed"; done
for fs in ext4 ext2 xfs btrfs; do grep -qw $fs /proc/filesystems || skip "the kernel has no $fs"; done
# The FUSE cases: each is left out, with a word, where this machine cannot run it.
fuse_note=""
[ -e /dev/fuse ] || fuse_note="no /dev/fuse"
exfat_note=$fuse_note
command -v mount.exfat-fuse >/dev/null && command -v mkfs.exfat >/dev/null || exfat_note="exfat-fuse or exfatprogs is not installed"
capfs_note=$fuse_note
[ -n "$capacity_fs" ] || capfs_note="the tests' FUSE file system was not built (no libfuse3)"

step=$((8 << 20))  # the file layer's reservation step
socket=filler-end-$$
tmpfs store 2200m  # the loop images (only what is written takes memory)

# A fresh file system of TYPE and SIZE mounted at $work/drive.
drive=$work/drive
loop=""
make_drive() {
    local type=$1 size=$2
    drop_drive
    mkdir -p "$drive"
    if [ "$type" = tmpfs ]; then
        mount -t tmpfs -o "size=$size" filler-end "$drive" || fail "tmpfs"
    elif [ "$type" = capfs ]; then
        rm -rf "$work/store/backing"
        mkdir "$work/store/backing"
        "$capacity_fs" "$work/store/backing" "$(numfmt --from=iec "${size^^}")" "$drive" &
        fuse_daemon=$!
        for _ in $(seq 200); do mountpoint -q "$drive" && break; sleep 0.02; done
    elif [ "$type" = exfat ]; then
        rm -f "$work/store/image"
        truncate -s "$size" "$work/store/image"
        mkfs.exfat "$work/store/image" >/dev/null || fail "mkfs.exfat"
        loop=$(losetup -f --show "$work/store/image" 2>/dev/null) || skip "no loop device can be set up here"
        mount.exfat-fuse "$loop" "$drive" >/dev/null 2>&1 || fail "mount.exfat-fuse"
    else
        rm -f "$work/store/image"
        truncate -s "$size" "$work/store/image"
        case $type in
        xfs) mkfs.xfs -q -f "$work/store/image" >/dev/null ;;
        btrfs) mkfs.btrfs -q -f "$work/store/image" >/dev/null ;;
        *) mkfs.$type -q -F "$work/store/image" ;;
        esac || fail "mkfs.$type"
        loop=$(losetup -f --show "$work/store/image" 2>/dev/null) || skip "no loop device can be set up here"
        mount -t "$type" "$loop" "$drive" 2>/dev/null || skip "the $type image cannot be mounted here"
    fi
    mountpoint -q "$drive" || fail "$drive is not a mount point"
}
fuse_daemon=""
drop_drive() {
    # A program that a failed case left stopped keeps its drive busy: undone lazily then.
    mountpoint -q "$drive" 2>/dev/null && { unmount "$drive" 2>/dev/null || umount -l "$drive"; }
    [ -n "$loop" ] && losetup -d "$loop"
    loop=""
    [ -n "$fuse_daemon" ] && { kill "$fuse_daemon" 2>/dev/null; wait "$fuse_daemon" 2>/dev/null; }
    fuse_daemon=""
    rm -f "$work/store/image"
}
on_cleanup() { tmux -L "$socket" kill-server 2>/dev/null; drop_drive; }

screen() { tmux -L "$socket" capture-pane -p -t run; }
row() { screen | sed -n "$1p"; }
# filler in tmux, the answer typed; $1 goes in front of it (prlimit).
start_filler() {
    rm -f "$work/rc"
    tmux -L "$socket" kill-server 2>/dev/null
    cat > "$work/run.sh" <<EOS
$1 $filler --drive F=$drive
echo \$? > $work/rc
exec sleep 600
EOS
    new_session run 80 "bash $work/run.sh"
    for _ in $(seq 400); do screen | grep -qF "флэшка:" && break; sleep 0.05; done
    tmux -L "$socket" send-keys -t run -l "F:"
    tmux -L "$socket" send-keys -t run Enter
}
wait_end() {
    for _ in $(seq 1200); do [ -s "$work/rc" ] && break; sleep 0.05; done
    [ -s "$work/rc" ] || fail "$1: filler did not end"
    [ "$(cat "$work/rc")" = 0 ] || fail "$1: return code $(cat "$work/rc")"
}
filler_pid() { pgrep -P "$(tmux -L "$socket" display -p -t run '#{pane_pid}')" -x filler; }

# The file is one 512-byte block repeated (the last one possibly cut short): every byte equals
# the one a block before it.
expect_pattern() {
    local file=$drive/FILE1.RND size
    size=$(stat -c %s "$file")
    [ "$size" -ge 512 ] || fail "$1: the file holds $size bytes"
    cmp -s <(tail -c +513 "$file") <(head -c $((size - 512)) "$file") || fail "$1: the file is not one block repeated"
}
# Room held beyond what the file's length needs, in bytes (blocks of the file system's metadata
# for the file count too, a few KiB at most).
room_beyond() {
    local file=$drive/FILE1.RND
    echo $(( $(stat -c %b "$file") * 512 - $(stat -c %s "$file") ))
}
expect_no_room_left() {
    local room
    room=$(room_beyond)
    [ "$room" -le 65536 ] || fail "$1: $room bytes are still held beyond the end of the file"
}
figure_on() { row "$1" | sed -n 's/^ \([0-9]*\)  Mb writed$/\1/p'; }
# The bytes the line below the screen counts (in its long or its short words).
counted() { account | sed -n 's/^filler: [^,]*, \([0-9,]*\) \(bytes in\|B,\) .*/\1/p' | tr -d ,; }
expect_counted() {
    [ "$(counted)" = "$2" ] || fail "$1: the line counts '$(counted)' bytes, the file holds $2: $(account)"
}
# A case of a FUSE file system runs where this machine can run it.
runs_here() {
    local note=""
    case $1 in exfat) note=$exfat_note ;; capfs) note=$capfs_note ;; esac
    [ -z "$note" ] && return 0
    echo "note: $1 left out: $note"
    return 1
}

# ---- The end point: filler against one write(2) per block ----

while read -r type size limit; do
    runs_here "$type" || continue
    name="$type $size${limit:+, file size limit $limit}"
    prefix=${limit:+prlimit --fsize=$limit}

    make_drive "$type" "$size"
    $prefix "$floor" "$drive/FILE1.RND" >/dev/null || fail "$name: the floor failed"
    expected=$(stat -c %s "$drive/FILE1.RND")
    expected_blocks=$(stat -c %b "$drive/FILE1.RND")

    make_drive "$type" "$size"
    start_filler "$prefix"
    wait_end "$name"
    screen | grep -qF "Диск полон" || fail "$name: no disk-full message: $(account)"
    got=$(stat -c %s "$drive/FILE1.RND")
    # btrfs ends a fill of single blocks some blocks earlier or later with the moment its
    # transaction is committed (one write per block, run twice under load, ended 3.5 KiB apart):
    # there the end must be within 64 KiB of one write per block's.
    if [ "$type" = btrfs ] && [ -z "$limit" ]; then
        [ "$got" -ge $((expected - 65536)) ] && [ "$got" -le $((expected + 65536)) ] ||
            fail "$name: the fill ends at $got, one write per block ends at $expected: $(account)"
    else
        [ "$got" = "$expected" ] || fail "$name: the fill ends at $got, one write per block ends at $expected: $(account)"
    fi
    [ -z "$limit" ] || [ "$got" = "$limit" ] || fail "$name: the fill ends at $got, not at the limit"
    expect_pattern "$name"
    blocks=$(stat -c %b "$drive/FILE1.RND")
    [ "$blocks" -le $((expected_blocks + 16)) ] ||
        fail "$name: the file holds $((blocks / 2)) KiB on the medium, one write per block $((expected_blocks / 2)) KiB"
    at=$(account_row)  # below the figure and the disk-full message
    [ "$(figure_on $((at - 2)))" = $((got >> 20)) ] || fail "$name: the last figure is '$(row $((at - 2)))' for $got bytes"
    expect_counted "$name" "$got"
    # Full as one write per block leaves it: the file takes less than 64 KiB more.
    if [ -z "$limit" ]; then
        head -c 131072 /dev/zero 2>/dev/null >> "$drive/FILE1.RND"
        more=$(($(stat -c %s "$drive/FILE1.RND") - got))
        [ "$more" -lt 65536 ] || fail "$name: the file system still took $more bytes after the fill"
    fi
    echo "$name: ends at $got bytes, as one write per block does"
done <<'EOF'
tmpfs 64m
tmpfs 64m 5243180
ext4 96m
ext4 96m 5243180
xfs 300m
xfs 300m 5243180
btrfs 256m
btrfs 256m
btrfs 256m
btrfs 256m 5243180
ext2 96m
ext2 96m 5243180
exfat 64m
exfat 64m 5243180
capfs 64m
capfs 64m 5243180
EOF

# ---- Free space taken by another writer in the middle of the fill ----

# CAPACITY_FS gives 44 of its 47 MiB free to another writer once 17 MiB are written, between
# two of the program's looks at the free space (one a step of 8 MiB): the gathered writes that
# no longer fit go to it block by block; what still does not fit was counted but is not in the
# file, and the line says how much. Every figure shown is in the file all the same, and the run
# ends as a full drive.
if runs_here capfs; then
    name="capfs 64m, 44 MiB taken by another writer"
    export CAPACITY_FS_TAKE=$((17 << 20)):$((44 << 20))
    make_drive capfs 64m
    unset CAPACITY_FS_TAKE
    start_filler ""
    wait_end "$name"
    screen | grep -qF "Диск полон" || fail "$name: no disk-full message: $(account)"
    got=$(stat -c %s "$drive/FILE1.RND")
    expect_pattern "$name"
    at=$(account_row)
    [ "$(figure_on $((at - 2)))" = $((got >> 20)) ] || fail "$name: the last figure is '$(row $((at - 2)))' for $got bytes"
    expect_counted "$name" "$got"
    account | grep -qE "; [0-9,]+ (more bytes the program counted did not fit on the drive after all|B counted did not fit)" ||
        fail "$name: the line does not say what did not fit: $(account)"
    echo "$name: ends at $got bytes; $(account | sed 's/.*: //')"
fi

# ---- Sudden ends in the middle of a fill ----

# Stops filler once the file holds $2 MiB (24 unless given), lets the terminal take what it was
# sent, and reads the figure it shows.
stop_mid_fill() {
    local pid
    for _ in $(seq 1000); do
        [ "$(stat -c %s "$drive/FILE1.RND" 2>/dev/null || echo 0)" -ge $((${2:-24} << 20)) ] && break
        sleep 0.01
    done
    # The screen is refreshed some 30 times a second, and a fill in memory writes 24 MiB faster
    # than that: the figure is waited for too, so that the terminal has one to show.
    for _ in $(seq 500); do [ -n "$(figure_on 24)" ] && break; sleep 0.01; done
    pid=$(filler_pid)
    [ -n "$pid" ] || fail "$1: filler is not running (the fill ended before it could be stopped)"
    kill -STOP "$pid"
    sleep 0.3
    shown=$(figure_on 24)
    [ -n "$shown" ] || fail "$1: no figure on the screen: '$(row 24)'"
    echo "$pid"
}

while read -r type size how; do
    runs_here "$type" || continue
    name="$how in the middle of a fill of $type $size"
    make_drive "$type" "$size"
    start_filler ""
    pid=$(stop_mid_fill "$name") || { echo "$pid"; exit 1; }
    shown=$(figure_on 24)
    case $how in
    Ctrl+C) tmux -L "$socket" send-keys -t run C-c; kill -CONT "$pid" ;;
    SIGTERM) kill -TERM "$pid"; kill -CONT "$pid" ;;
    SIGKILL) kill -KILL "$pid" ;;
    esac
    if [ "$how" = SIGKILL ]; then
        for _ in $(seq 200); do kill -0 "$pid" 2>/dev/null || break; sleep 0.02; done
        got=$(stat -c %s "$drive/FILE1.RND")
        [ "$got" -ge $((shown << 20)) ] || fail "$name: the screen showed $shown MiB, the file holds $got bytes"
        [ $((got % 512)) = 0 ] || fail "$name: the file ends inside a block ($got bytes)"
        expect_pattern "$name"
        room=$(room_beyond)
        [ "$room" -le $((step + 65536)) ] || fail "$name: $room bytes reserved beyond the end of the file"
        echo "$name: the screen showed $shown MiB, the file holds $got bytes and $room bytes of room beyond"
    else
        wait_end "$name"
        got=$(stat -c %s "$drive/FILE1.RND")
        [ $((got % 512)) = 0 ] || fail "$name: the file ends inside a block ($got bytes)"
        at=$(account_row)  # right below the figure
        last=$(figure_on $((at - 1)))
        # The program takes up the break at its next output, the figure: the block that completes
        # a megabyte may be in the file with its figure never shown.
        [ "$last" = $((got >> 20)) ] || [ "$got" = $(((last + 1) << 20)) ] ||
            fail "$name: the screen shows '$(row $((at - 1)))', the file holds $got bytes"
        expect_counted "$name" "$got"
        expect_pattern "$name"
        expect_no_room_left "$name"
        echo "$name: the screen shows $last MiB, the file holds $got bytes, no room left reserved"
    fi
done <<'EOF'
tmpfs 4g Ctrl+C
tmpfs 4g SIGTERM
tmpfs 4g SIGKILL
ext4 2g SIGTERM
ext4 2g SIGKILL
btrfs 1g SIGTERM
btrfs 1g SIGKILL
exfat 512m Ctrl+C
exfat 512m SIGKILL
capfs 512m SIGTERM
EOF
# ---- An abrupt end of the medium ----

# The file system shut down in the middle of a fill as at a power cut (its journal not flushed),
# then mounted again: of what the screen showed, all but the last data sync's worth must be in
# the file, its length included (a data sync every 128 MiB or 2 seconds, 4 MiB written out
# ahead of it and the 1 MiB gathered: at most 133 MiB at the rate of a fill in memory).
if command -v xfs_io >/dev/null; then
    name="ext4 2g shut down in the middle of a fill"
    make_drive ext4 2g
    start_filler ""
    pid=$(stop_mid_fill "$name" 600) || { echo "$pid"; exit 1; }
    shown=$(figure_on 24)
    xfs_io -x -c shutdown "$drive" || fail "$name: xfs_io cannot shut the file system down"
    kill -KILL "$pid"
    for _ in $(seq 200); do kill -0 "$pid" 2>/dev/null || break; sleep 0.02; done
    umount "$drive" || fail "$name: umount"
    mount -t ext4 "$loop" "$drive" || fail "$name: mounted again"
    got=$(stat -c %s "$drive/FILE1.RND")
    [ "$got" -ge $(((shown - 133) << 20)) ] ||
        fail "$name: the screen showed $shown MiB, after the shutdown the file holds $got bytes"
    expect_pattern "$name"
    echo "$name: the screen showed $shown MiB, after the shutdown the file holds $got bytes"
else
    echo "note: the shutdown of a medium left out: xfs_io is not installed"
fi
echo "PASSED"
