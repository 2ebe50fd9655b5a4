# The guest side of the real-kernel tier, sourced by every case: its verdicts, the stick, the
# program in tmux (80 by 25, as the host's end-to-end tests run it), and the checks that every
# case shares. busybox sh: no bash here; its own commands come before those on PATH, so the
# real mke2fs is called by its path.

say() { echo "vm: $*"; }
finish() {
    sync
    poweroff -f
    sleep 60
}
pass() { say "PASSED"; finish; }
skip() { say "SKIPPED: $*"; finish; }
fail() {
    say "FAILED: $*"
    if tmux has-session -t run 2>/dev/null; then
        echo "--- screen ---"
        tmux capture-pane -p -J -S -40 -t run | cat -n
    fi
    [ -s /run/err ] && { echo "--- standard error ---"; cat /run/err; }
    finish
}

stick=/media/user/STICK

# The USB stick appears: /dev/sda (or the disk named), a whole disk below a USB device, with its
# size known.
wait_disk() {
    local i=0 disk=${1:-sda}
    until [ -b /dev/$disk ] && [ "$(cat /sys/block/$disk/size 2>/dev/null || echo 0)" -gt 0 ]; do
        i=$((i + 1))
        [ $i -lt 300 ] || fail "/dev/$disk never appeared with its size"
        sleep 0.1
    done
}
# Makes a file system (vfat, exfat, ext4) named STICK on the device and mounts it where a
# desktop mounts a stick.
make_stick() {
    local fs=$1 device=${2:-/dev/sda}
    case $fs in
    vfat) mkfs.fat -F 32 ${fat_cluster:+-s $fat_cluster} -n STICK "$device" > /run/mkfs.log 2>&1 ;;
    exfat) mkfs.exfat -L STICK "$device" > /run/mkfs.log 2>&1 ;;
    # No blocks reserved for root: the fill, run as root, would take them too. A drive that
    # lies about its size keeps the journal where it has real room (the caller says where).
    ext4) /usr/bin/mke2fs -q -F -t ext4 -m 0 -L STICK ${journal:+-J location=$journal} "$device" > /run/mkfs.log 2>&1 ;;
    esac || fail "mkfs of $fs on $device failed: $(cat /run/mkfs.log)"
    mkdir -p $stick
    mount -t "$fs" "$device" $stick || fail "mounting $device ($fs) failed"
}
# Bytes free on the file system of the directory.
free_bytes() { stat -f -c '%a %S' "$1" | { read -r blocks size; echo $((blocks * size)); }; }

# What was on the root file system when the case began: no file or directory of it may be
# added, removed or changed (its name, size, modification time and inode), nor its free blocks
# and inodes. It is seen through a bind mount, which shows its own directories where other file
# systems are mounted (a directory under a stick's mount point is the root file system's).
# The console's node is left out: its times change with every line printed.
root_state() {
    (cd /run/root && find . -xdev ! -path ./dev/console -exec stat -c '%n %s %Y %i' {} + | sort)
    stat -f -c 'free blocks %f, free inodes %d' /run/root
}
mark_root() {
    mkdir -p /run/root
    mount --bind / /run/root || fail "the root file system could not be bound to /run/root"
    root_state > /run/root-before
}
expect_root_unchanged() {
    root_state > /run/root-after
    cmp -s /run/root-before /run/root-after ||
        fail "the root file system changed: $(diff /run/root-before /run/root-after | grep '^[-+][^-+]' | head -5)"
}

# Runs the command line in a tmux pane; its return code goes to /run/rc, its standard error
# (the host's line below the screen, copied there when it is not the terminal) to /run/err.
start() {
    cat > /run/run.sh <<END
$1 2> /run/err
echo \$? > /run/rc
echo shell
exec sleep 600
END
    tmux -f /dev/null new-session -d -s run -x 80 -y 25 -e LANG=C.UTF-8 -e TERM=tmux-256color "sh /run/run.sh" ||
        fail "tmux did not start"
}
# The program started and told to fill D: (the command line gives how D: is mapped).
fill_d() {
    start "$1"
    type_answer "D:"
}
screen() { tmux capture-pane -p -t run; }
row() { screen | sed -n "$1p"; }
# Waits for the text on the screen, for at most the given seconds (default 60: the machine is
# emulated, some 25 times slower than the host).
wait_for() {
    local i=0 limit=$((${2:-60} * 10))
    until screen | grep -qF -- "$1"; do
        i=$((i + 1))
        [ $i -lt $limit ] || fail "the screen never showed '$1'"
        sleep 0.1
    done
}
wait_end() {
    local i=0 limit=$((${1:-120} * 10))
    until [ -s /run/rc ] && screen | grep -q '^shell'; do
        i=$((i + 1))
        [ $i -lt $limit ] || fail "filler did not end"
        sleep 0.1
    done
}
expect_ended_well() {
    wait_end "$@"
    [ "$(cat /run/rc)" = 0 ] || fail "return code $(cat /run/rc)"
}
prompt_text="под которой скрывается флэшка:"
type_answer() {
    wait_for "$prompt_text"
    tmux send-keys -t run -l "$1"
    tmux send-keys -t run Enter
}
# The host's line below the program's screen (in short words where the whole line does not fit
# the row), and its copy on standard error, whole: it must hold the text.
account() { tmux capture-pane -p -J -t run | grep '^filler: ' | tail -1 | sed 's/ *$//'; }
expect_account() {
    grep -qF -- "$1" /run/err || fail "standard error holds '$(cat /run/err)', expected '$1'"
    case "$(account)" in
    "filler: "*) ;;
    *) fail "the line below the screen is missing" ;;
    esac
}
account_row() { screen | grep -n '^filler: ' | tail -1 | cut -d: -f1; }
expect_row() { [ "$(row "$1")" = "$2" ] || fail "row $1 is '$(row "$1")', expected '$2'"; }
# The megabyte figure shown in the progress row.
shown_megabytes() { screen | sed -n 's/^ \([0-9][0-9]*\)  Mb writed$/\1/p' | tail -1; }
# Waits until the fill has shown at least the given megabytes.
wait_megabytes() {
    local i=0 m
    while :; do
        m=$(shown_megabytes)
        [ -n "$m" ] && [ "$m" -ge "$1" ] && return 0
        i=$((i + 1))
        [ $i -lt 600 ] || fail "the fill never showed $1 Mb (last: '$m')"
        sleep 0.1
    done
}
# The screen of a fill that ended with the full disk: the announcement, the last figure, the
# message, then the host's line with the bytes in the file and the reason.
expect_full_screen() {
    local file=$1 drive=$2 why=${3:-the drive is full} at size
    size=$(stat -c %s "$file")
    at=$(account_row)
    [ -n "$at" ] || fail "the line below the screen is missing"
    expect_row $((at - 3)) "записывается файл $drive/file1.rnd"
    expect_row $((at - 2)) " $((size / 1048576))  Mb writed"
    expect_row $((at - 1)) "Все, кирдец. Диск полон."
    expect_account "filler: $drive $stick, $size bytes in "
    expect_account ": $why"
}
# The file holds the fill's block over and over: its first block, then blocks sampled from the
# middle and the end, compared byte for byte (the whole file is read by --check).
expect_block_pattern() {
    local file=$1 size blocks b
    size=$(stat -c %s "$file")
    blocks=$((size / 512))
    [ "$blocks" -gt 1 ] || fail "$file holds only $size bytes"
    dd if="$file" of=/run/block bs=512 count=1 2>/dev/null
    for b in 1 $((blocks / 2)) $((blocks - 1)); do
        dd if="$file" of=/run/sample bs=512 skip=$b count=1 2>/dev/null
        cmp -s /run/block /run/sample || fail "block $b of $file is not the fill's block"
    done
}
# The drive table shown before the screen has the stick under the letter, with its device.
expect_table_row() {
    local letter=$1 device=$2 type=$3 line
    line=$(tmux capture-pane -p -J -S -100 -t run | grep "^$letter: ")
    case "$line" in
    *"$stick"*"$device ($type)"*"removable USB"*) ;;
    *) fail "the drive table's row for $letter: is '$line', expected $stick, $device ($type), removable USB" ;;
    esac
}
# filler --check of the letter (the default table): the exit status and the verdict's words.
check_drive() {
    filler --check "$1" > /run/check.out 2>&1
    echo $? > /run/check.rc
}
expect_check() {
    [ "$(cat /run/check.rc)" = "$1" ] || fail "--check ended with $(cat /run/check.rc), not $1: $(cat /run/check.out)"
    [ -z "${2:-}" ] || grep -qF -- "$2" /run/check.out || fail "--check said '$(cat /run/check.out)', not '$2'"
}

# The common case: a stick of the file system (vfat, exfat, ext4) made and mounted, filled
# through the default table as D:, then checked. The file takes every free byte on FAT and
# exFAT; on ext4 the file's own extent blocks take a little, so it takes all but at most 1%.
fill_stick_to_the_end() {
    local fs=$1 file=$stick/FILE1.RND free size
    wait_disk
    make_stick "$fs"
    free=$(free_bytes $stick)
    mark_root
    fill_d "filler"
    wait_for "Диск полон" 240
    expect_ended_well
    expect_table_row D /dev/sda "$fs"
    size=$(stat -c %s $file)
    case $fs in
    ext4) [ "$size" -le "$free" ] && [ $((size + free / 100)) -ge "$free" ] ||
        fail "the file holds $size bytes; the stick had $free free" ;;
    *) [ "$size" = "$free" ] || fail "the file holds $size bytes; the stick had $free free" ;;
    esac
    [ "$(free_bytes $stick)" -le $((free / 100)) ] || fail "$(free_bytes $stick) bytes of the stick are still free"
    expect_full_screen $file D:
    expect_block_pattern $file
    check_drive D
    expect_check 0
    expect_root_unchanged
}

# The host pulls the stick (device_del on QEMU's monitor); back when the kernel has let go of it.
pull_stick() {
    local i=0
    say "pull"
    while [ -e /sys/block/sda ]; do
        i=$((i + 1))
        [ $i -lt 300 ] || fail "the stick was not pulled"
        sleep 0.1
    done
}
# The program ended through its error path during the fill: no report, the last figure still
# shown, no word of a full disk.
expect_silent_end() {
    screen | grep -q '^Error [0-9]' && fail "an error report was shown"
    screen | grep -qF "Диск полон" && fail "the program said the disk is full"
    [ -n "$(shown_megabytes)" ] || fail "the progress row is gone"
}

# A device-mapper device /dev/mapper/NAME of the table's lines (no udev here: the node is made
# by mknodes), and the table of a live one replaced.
make_mapped() {
    printf '%s\n' "$2" | dmsetup create --noudevsync "$1" > /run/dm.log 2>&1 || fail "dmsetup create $1 failed: $(cat /run/dm.log)"
    dmsetup mknodes "$1" > /run/dm.log 2>&1 || fail "dmsetup mknodes failed: $(cat /run/dm.log)"
    [ -b "/dev/mapper/$1" ] || fail "/dev/mapper/$1 was not made"
}
replace_table() {
    printf '%s\n' "$2" | dmsetup load --noudevsync "$1" > /run/dm.log 2>&1 &&
        dmsetup suspend --noudevsync --nolockfs "$1" >> /run/dm.log 2>&1 &&
        dmsetup resume --noudevsync "$1" >> /run/dm.log 2>&1 || fail "the table of $1 could not be replaced: $(cat /run/dm.log)"
}
sectors() {
    local bytes
    bytes=$(blockdev --getsize64 "$1") && [ "$bytes" -gt 0 ] || fail "the size of $1 is not known"
    echo $((bytes / 512))
}

# A fill of the directory as D: (given by --drive) to the end, where the drive takes all.
fill_mapped_to_the_end() {
    fill_d "filler --drive D=$stick"
    wait_for "Диск полон" 240
    expect_ended_well
    expect_full_screen $stick/FILE1.RND D:
}
