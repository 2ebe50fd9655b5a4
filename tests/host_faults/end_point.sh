#!/bin/bash
# Where a fill ends when the Linux filler gathers its writes. The program hands DOS one 512-byte
# write per block and the host writes them out in large writes, into room reserved ahead; the
# file must still end exactly where one write(2) per block ends it (FLOOR: bench/fill_floor,
# run on the same kind of file system, made afresh for each run):
#   - filled to the end, on tmpfs, ext4, XFS and ext2 (which gives no reservations, so the
#     writes go one by one);
#   - with the largest file the process may write (prlimit --fsize) inside a block;
# and every run must leave the file one block repeated, the last figure equal to its whole
# megabytes, and no more room on the medium than one write per block leaves it. Then sudden ends in the middle of a fill:
# Ctrl+C and SIGTERM (whole blocks, the figure shown equals the file, no room left reserved)
# and SIGKILL (every figure shown is in the file; room reserved beyond its end is at most one
# reservation step). File systems live in memory (tmpfs, and loop images on a tmpfs); needs
# root, tmux and losetup.
# Usage: end_point.sh FILLER FLOOR. Exit 0 passed, 77 skipped, else failed.
set -u
filler=$(realpath "$1")
floor=$(realpath "$2")
. "$(dirname "$0")/common.sh"

command -v tmux >/dev/null || skip "tmux is not installed"
command -v prlimit >/dev/null || skip "prlimit is not installed"
for tool in losetup mkfs.ext4 mkfs.ext2 mkfs.xfs; do command -v $tool >/dev/null || skip "$tool is not installed"; done
for fs in ext4 ext2 xfs; do grep -qw $fs /proc/filesystems || skip "the kernel has no $fs"; done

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
    else
        rm -f "$work/store/image"
        truncate -s "$size" "$work/store/image"
        case $type in
        xfs) mkfs.xfs -q -f "$work/store/image" >/dev/null ;;
        *) mkfs.$type -q -F "$work/store/image" ;;
        esac || fail "mkfs.$type"
        loop=$(losetup -f --show "$work/store/image" 2>/dev/null) || skip "no loop device can be set up here"
        mount -t "$type" "$loop" "$drive" 2>/dev/null || skip "the $type image cannot be mounted here"
    fi
    mountpoint -q "$drive" || fail "$drive is not a mount point"
}
drop_drive() {
    mountpoint -q "$drive" 2>/dev/null && umount "$drive"
    [ -n "$loop" ] && losetup -d "$loop"
    loop=""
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
    # The server of the run before may still be on its way out: a few tries.
    local try
    for try in 1 2 3 4 5; do
        tmux -L "$socket" -f /dev/null new-session -d -s run -x 80 -y 25 \
            -e LANG=C.UTF-8 -e TERM=tmux-256color "bash $work/run.sh" 2>/dev/null && break
        [ $try = 5 ] && fail "tmux did not start"
        sleep 0.2
    done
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

# ---- The end point: filler against one write(2) per block ----

while read -r type size limit; do
    name="$type $size${limit:+, file size limit $limit}"
    prefix=${limit:+prlimit --fsize=$limit}

    make_drive "$type" "$size"
    $prefix "$floor" "$drive/FILE1.RND" >/dev/null || fail "$name: the floor failed"
    expected=$(stat -c %s "$drive/FILE1.RND")
    expected_blocks=$(stat -c %b "$drive/FILE1.RND")

    make_drive "$type" "$size"
    if [ "$type" = ext2 ] && command -v fallocate >/dev/null; then
        # The case stands for a file system without reservations: say so if this one has them.
        touch "$drive/probe"
        fallocate -n -l 4096 "$drive/probe" 2>/dev/null && echo "note: ext2 gives reservations here; the case takes the gathered path"
        rm -f "$drive/probe"
    fi
    start_filler "$prefix"
    wait_end "$name"
    screen | grep -qF "Диск полон" || fail "$name: no disk-full message"
    got=$(stat -c %s "$drive/FILE1.RND")
    [ "$got" = "$expected" ] || fail "$name: the fill ends at $got, one write per block ends at $expected"
    [ -z "$limit" ] || [ "$got" = "$limit" ] || fail "$name: the fill ends at $got, not at the limit"
    expect_pattern "$name"
    blocks=$(stat -c %b "$drive/FILE1.RND")
    [ "$blocks" -le $((expected_blocks + 16)) ] ||
        fail "$name: the file holds $((blocks / 2)) KiB on the medium, one write per block $((expected_blocks / 2)) KiB"
    at=$(account_row)  # below the figure and the disk-full message
    [ "$(figure_on $((at - 2)))" = $((got >> 20)) ] || fail "$name: the last figure is '$(row $((at - 2)))' for $got bytes"
    echo "$name: ends at $got bytes, as one write per block does"
done <<'EOF'
tmpfs 64m
tmpfs 64m 5243180
ext4 96m
ext4 96m 5243180
xfs 300m
xfs 300m 5243180
ext2 96m
ext2 96m 5243180
EOF

# ---- Sudden ends in the middle of a fill ----

# Stops filler once the file holds 24 MiB, lets the terminal take what it was sent, and reads the
# figure it shows.
stop_mid_fill() {
    local pid
    for _ in $(seq 600); do
        [ "$(stat -c %s "$drive/FILE1.RND" 2>/dev/null || echo 0)" -ge $((24 << 20)) ] && break
        sleep 0.01
    done
    pid=$(filler_pid)
    [ -n "$pid" ] || fail "$1: filler is not running (the fill ended before it could be stopped)"
    kill -STOP "$pid"
    sleep 0.3
    shown=$(figure_on 24)
    [ -n "$shown" ] || fail "$1: no figure on the screen: '$(row 24)'"
    echo "$pid"
}

while read -r type size how; do
    name="$how in the middle of a fill of $type $size"
    make_drive "$type" "$size"
    start_filler ""
    pid=$(stop_mid_fill "$name") || exit 1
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
        [ "$last" = $((got >> 20)) ] || fail "$name: the screen shows '$(row $((at - 1)))', the file holds $got bytes"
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
EOF
echo "PASSED"
