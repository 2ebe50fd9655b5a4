#!/bin/bash
# End-to-end runs of the Linux filler in a real terminal emulator (tmux, 80 by 25) on real file
# systems. Usage: e2e.sh CASE PATH-TO-FILLER. Exit 0: passed, 77: skipped (said why), else failed.
#
# Each case starts its own tmux server, runs filler as the pane's command with the answer typed
# through tmux, and checks the screen (tmux capture-pane), the cursor, the fill file, the return
# code and the terminal's modes. File systems are small tmpfs mounts, which need root.
set -u
case_name=$1
filler=$(realpath "$2")
failing_fs=${3:-}  # the FUSE file system of the tests, where it was built

. "$(dirname "$0")/../lib/harness.sh"
on_fail() {
    if [ -n "${socket:-}" ]; then
        echo "--- screen ---"
        tmux -L "$socket" capture-pane -p -t run 2>/dev/null | cat -n
    fi
}

command -v tmux >/dev/null || skip "tmux is not installed"
harness_start e2e
socket=filler-e2e-$$
on_cleanup() { tmux -L "$socket" kill-server 2>/dev/null; }

# No fill file anywhere below the directories given, whatever its case.
expect_no_fill_file() {
    local found
    found=$(find "$@" -iname file1.rnd 2>/dev/null)
    [ -z "$found" ] || fail "a fill file was made: $found"
}
# The refusal at the start: return code 2, the message (one line, control characters escaped)
# and the hint on standard error, nothing on standard output. Usage: expect_refusal TEXT COMMAND...
expect_refusal() {
    local want=$1 rc
    shift
    "$@" > "$work/out" 2> "$work/err" < /dev/null
    rc=$?
    [ "$rc" = 2 ] || fail "'$*' returned $rc, not 2: $(cat "$work/err")"
    grep -qF -- "$want" "$work/err" || fail "'$*' said '$(cat "$work/err")', not '$want'"
    [ "$(wc -l < "$work/err")" = 2 ] || fail "'$*' said more than its line and the hint: $(cat -A "$work/err")"
    LC_ALL=C grep -q '[[:cntrl:]]' "$work/err" && fail "'$*' wrote a control character: $(cat -A "$work/err")"
    [ ! -s "$work/out" ] || fail "'$*' wrote to standard output"
}
# The drive table the program showed before its screen, from the terminal's history.
shown_table() { tmux -L "$socket" capture-pane -p -J -S -100 -t run | grep -E "^(Drive|[A-Z]:) "; }
ended_again() {
    tmux -L "$socket" kill-server
    for _ in $(seq 100); do tmux -L "$socket" has-session 2>/dev/null || break; sleep 0.05; done
    rm -f "$work/rc" "$work/stty.after"
}

# Runs the command line in the pane (through bash, as a user's shell would run it); its return
# code goes to $work/rc, the terminal's modes before and after to $work/stty.*, and then the
# shell writes "shell" where it goes on. The pane stays open afterwards so that its screen and
# cursor can be read.
start() {
    cat > "$work/run.sh" <<EOF
stty -g > $work/stty.before
$1
echo \$? > $work/rc
stty -g > $work/stty.after
echo shell
exec sleep 600
EOF
    new_session run 80 "bash $work/run.sh"
}
screen() { tmux -L "$socket" capture-pane -p -t run; }
row() { screen | sed -n "$1p"; }
cursor() { tmux -L "$socket" display -p -t run '#{cursor_x},#{cursor_y},#{cursor_flag}'; }
wait_for() {  # text on the screen
    for _ in $(seq 400); do screen | grep -qF -- "$1" && return 0; sleep 0.05; done
    fail "the screen never showed '$1'"
}
wait_end() {
    for _ in $(seq 400); do [ -s "$work/rc" ] && [ -s "$work/stty.after" ] && return 0; sleep 0.05; done
    fail "filler did not end"
}
type_answer() {
    wait_for "флэшка:"
    tmux -L "$socket" send-keys -t run -l "$1"
    tmux -L "$socket" send-keys -t run Enter
}
expect_row() { [ "$(row "$1")" = "$2" ] || fail "row $1 is '$(row "$1")', expected '$2'"; }
wait_row() {  # row N shows the text, within a few seconds
    for _ in $(seq 100); do [ "$(row "$1")" = "$2" ] && return 0; sleep 0.05; done
    fail "row $1 is '$(row "$1")', expected '$2'"
}
prompt="Введите букву диска (например F: ), под которой скрывается флэшка: "
keys() { tmux -L "$socket" send-keys -t run "$@"; }
# The process id of the filler that fills the given directory.
filler_pid() {
    local p
    for p in /proc/[0-9]*; do
        [ "$(readlink "$p/exe" 2>/dev/null)" = "$filler" ] &&
            tr '\0' ' ' < "$p/cmdline" 2>/dev/null | grep -qF "F=$1" && { echo "${p#/proc/}"; return 0; }
    done
    fail "filler is not running"
}
expect_ended_well() {
    wait_end
    wait_for shell
    [ "$(cat "$work/rc")" = 0 ] || fail "return code $(cat "$work/rc")"
    cmp -s "$work/stty.before" "$work/stty.after" || fail "the terminal's modes were not given back"
}
# The file is one 512-byte block repeated, the last one possibly cut short.
expect_block_pattern() {
    local file=$1 size
    size=$(stat -c %s "$file")
    [ "$size" -gt 512 ] || fail "$file holds only $size bytes"
    head -c 512 "$file" > "$work/chunk"
    for _ in $(seq 11); do cat "$work/chunk" "$work/chunk" > "$work/chunk2"; mv "$work/chunk2" "$work/chunk"; done
    cmp -s "$file" <(while cat "$work/chunk" 2>/dev/null; do :; done | head -c "$size") ||
        fail "$file is not the block repeated ($((size / 512)) blocks and $((size % 512)) bytes)"
}
# The shell went on at the start of the given row, with the cursor shown.
expect_shell_on() {
    expect_row "$1" shell
    [ "$(cursor)" = "0,$1,1" ] || fail "the cursor is at $(cursor), expected 0,$1 and shown"
}
# The host's own line below the program's screen, "filler: " and how the run went: the row it
# starts on, and its text whole (a line longer than the terminal is wide takes more rows).
account_row() { screen | grep -n '^filler: ' | tail -1 | cut -d: -f1; }
account() { tmux -L "$socket" capture-pane -p -J -t run | grep '^filler: ' | tail -1 | sed 's/ *$//'; }
expect_account() {
    case "$(account)" in
    *"$1"*) ;;
    *) fail "the host's line is '$(account)', expected it to hold '$1'" ;;
    esac
}
# The bytes of the fill in the host's line, in its whole words or its short ones (a line that
# does not fit the row has those).
expect_account_bytes() {
    case "$(account)" in
    *", $1 bytes in "* | *", $1 B, "*) ;;
    *) fail "the host's line is '$(account)', expected it to give $1 bytes" ;;
    esac
}
# The announcement, the progress figure and the disk-full message, the host's line saying the
# drive is full with the bytes of the file, the shell on the blank row 24.
expect_full_screen() {
    local megabytes=$1 drive=${2:-F:} why=${3:-the drive is full} file=$work/drive/FILE1.RND
    local at
    at=$(account_row)
    [ -n "$at" ] || fail "the host's line is missing"
    expect_row $((at - 3)) "записывается файл $drive/file1.rnd"
    expect_row $((at - 2)) " $megabytes  Mb writed"
    expect_row $((at - 1)) "Все, кирдец. Диск полон."
    # The drive, then its directory, or without it where the line would not fit the row.
    [[ "$(account)" == "filler: F: "* || "$(account)" == "filler: F:, "* ]] ||
        fail "the host's line is '$(account)', expected it to begin with the drive F:"
    expect_account_bytes "$(stat -c %s "$file")"
    # The whole words, or the short ones of a line that would not fit the row.
    case "$why" in
    "the drive is full") [[ "$(account)" == *": the drive is full" || "$(account)" == *": full" ]] ||
        fail "the host's line is '$(account)', expected it to say the drive is full" ;;
    *) expect_account "$why" ;;
    esac
    expect_shell_on 24
}

case $case_name in
full)  # a tmpfs filled to the last block; the drive letter typed in lower case
    tmpfs drive 1m
    start "$filler --drive F=$work/drive"
    type_answer "f:"
    wait_for "Диск полон"
    expect_ended_well
    file=$(ls "$work"/drive/* 2>/dev/null)
    [ "$(basename "$file")" = FILE1.RND ] || fail "the fill file is '$file'"
    [ $(($(stat -c %s "$file") % 512)) = 0 ] || fail "a tmpfs takes whole pages, yet the file ends inside a block"
    expect_block_pattern "$file"
    expect_full_screen $(($(stat -c %s "$file") / 1048576)) f:
    ;;
full-inside-block)  # the largest file allowed ends inside a block: the write is split and short
    tmpfs drive 1m
    start "prlimit --fsize=1300 $filler --drive F=$work/drive 2> $work/log"
    type_answer "F:"
    wait_for "Диск полон"
    expect_ended_well
    [ "$(stat -c %s "$work/drive/FILE1.RND")" = 1300 ] || fail "the file holds $(stat -c %s "$work/drive/FILE1.RND") bytes, not 1300"
    expect_block_pattern "$work/drive/FILE1.RND"
    # The row has the short words where the whole line does not fit; the log has them all.
    expect_full_screen 0 F: "ulimit -f"
    grep -qF ": the process's file size limit (ulimit -f) ends the file at 1300 bytes; " "$work/log" ||
        fail "the log says '$(cat "$work/log")'"
    ;;
refused)  # an answer without the colon
    tmpfs drive 1m
    start "$filler --drive F=$work/drive"
    type_answer "F"
    wait_for "Неправильно!"
    expect_ended_well
    [ -z "$(ls "$work/drive")" ] || fail "a file was made after the refusal"
    ;;
unmapped)  # a letter no directory stands for, and a drive that is not a letter
    tmpfs drive 1m
    for answer in "Q:" "1:"; do
        start "$filler --drive F=$work/drive"
        type_answer "$answer"
        wait_for "Error 76  at pgm-ctr: 99"
        expect_ended_well
        # The report stays readable, the host's line below it says why, the shell goes on below.
        expect_row 3 "Error 76  at pgm-ctr: 99"
        [ "$(account_row)" = 4 ] || fail "the host's line is not on row 4"
        expect_account "filler: ${answer}, nothing written: ${answer} is no drive of the drive table"
        expect_shell_on 5
        tmux -L "$socket" kill-server
        rm -f "$work/rc" "$work/stty.after"
    done
    [ -z "$(ls "$work/drive")" ] || fail "a file was made on the mapped drive"
    ;;
read-only-file)  # an existing fill file in lower case that nobody may write
    tmpfs drive 1m
    printf 'old contents' > "$work/drive/file1.rnd"
    chmod 0444 "$work/drive/file1.rnd"
    start "$filler --drive F=$work/drive"
    type_answer "F:"
    wait_for "Error 75  at pgm-ctr:"
    expect_ended_well
    [ "$(cat "$work/drive/file1.rnd")" = "old contents" ] || fail "the read-only file was changed"
    [ "$(ls "$work/drive")" = file1.rnd ] || fail "another file was made: $(ls "$work/drive")"
    ;;
read-only-fs)  # a file system mounted read-only: the drive is write-protected
    tmpfs drive 1m ro
    start "$filler --drive F=$work/drive"
    type_answer "F:"
    wait_for "Error 70  at pgm-ctr:"
    expect_ended_well
    ;;
ctrl-c)  # the interrupt key during the fill: every counted block is kept, the terminal given back
    # A drive the fill takes seconds to fill, even with its writes gathered (only what is
    # written takes memory).
    tmpfs drive 4g
    start "$filler --drive F=$work/drive"
    # Stopped while the key goes in, so that the fill cannot reach the end of the drive first;
    # found at the prompt already, so that it is stopped as soon as the figure shows.
    wait_for "флэшка:"
    pid=$(filler_pid "$work/drive")
    [ -n "$pid" ] || fail "filler is not running"
    type_answer "F:"
    for _ in $(seq 2000); do screen | grep -qF "Mb writed" && break; done
    kill -STOP "$pid"
    screen | grep -qF "Mb writed" || fail "the screen never showed 'Mb writed'"
    tmux -L "$socket" send-keys -t run C-c
    kill -CONT "$pid"
    expect_ended_well
    size=$(stat -c %s "$work/drive/FILE1.RND")
    [ $((size % 512)) = 0 ] || fail "the file ends inside a block ($size bytes)"
    expect_block_pattern "$work/drive/FILE1.RND"
    # The program ends as the next figure is about to be written: the last block written is
    # counted, the figure shown is the one before it, and no line was ended.
    # The host's line and the shell go on below the figure, the terminal scrolled up for them.
    at=$(account_row)
    [ -n "$at" ] || fail "the host's line is missing"
    expect_row $((at - 2)) "записывается файл F:/file1.rnd"
    expect_row $((at - 1)) " $(((size - 512) / 1048576))  Mb writed"
    [ -z "$(screen | head -$((at - 3)) | tr -d ' \n')" ] || fail "the rows above hold something"
    screen | grep -qF "Диск полон" && fail "the drive was reported full"
    expect_account_bytes "$size"
    [[ "$(account)" == *"SIGINT" ]] || fail "the host's line '$(account)' does not end with SIGINT"
    expect_shell_on 24
    ;;
redirected)  # standard output to a file: everything still on the screen, nothing in the file
    tmpfs drive 1m
    start "$filler --drive F=$work/drive > $work/stdout"
    type_answer "F:"
    wait_for "Диск полон"
    expect_ended_well
    expect_full_screen $(($(stat -c %s "$work/drive/FILE1.RND") / 1048576))
    [ -f "$work/stdout" ] && [ ! -s "$work/stdout" ] || fail "standard output received $(stat -c %s "$work/stdout") bytes"
    ;;
logged)  # standard error to a log: the host's line there too, whole, and on the terminal
    tmpfs drive 1m
    start "prlimit --fsize=600000 $filler --drive F=$work/drive 2> $work/log"
    type_answer "F:"
    wait_for "Диск полон"
    expect_ended_well
    expect_full_screen 0 F: "ulimit -f"
    [ "$(wc -l < "$work/log")" = 1 ] || fail "the log holds $(wc -l < "$work/log") lines: $(cat "$work/log")"
    log=$(cat "$work/log")
    case "$log" in
    "filler: F: $work/drive, 600000 bytes in "*"(ulimit -f) ends the file at 600000 bytes; "*" of F: are still free") ;;
    *) fail "the log says '$log'" ;;
    esac
    # The terminal's copy is the same line, or one that fits the row: the directory cut, then
    # the words shortened.
    terminal=$(account)
    [ "$terminal" = "$log" ] || { [ "${#terminal}" -le 79 ] && [[ "$terminal" == "filler: F:"[\ ,]*"ulimit -f"* ]]; } ||
        fail "the terminal's line is '$terminal', the log's '$log'"
    ;;
start-messages)  # what the user's --drive options are refused for, each its own message
    tmpfs drive 1m
    mkdir "$work/drive/a" "$work/drive/b"
    : > "$work/drive/file"
    expect_refusal "--drive f=$work/drive/b: drive F: is given twice (first as $work/drive/a)" \
        "$filler" --drive F="$work/drive/a" --drive f="$work/drive/b"
    expect_refusal "the path is longer than the system allows" \
        "$filler" --drive F="$work/drive/$(printf '%0300d' 0)"
    expect_refusal "there is no such directory" "$filler" --drive F="$work/drive/missing"
    expect_refusal "that is not a directory" "$filler" --drive F="$work/drive/file"
    # Each drive holds a descriptor: 26 of them cannot all be held under a limit of 12.
    letters=()
    for letter in {A..Z}; do letters+=(--drive "$letter=$work/drive/a"); done
    # (A sanitized build's leak check cannot run without descriptors of its own: it is off here.)
    expect_refusal "$work/drive/a: no file descriptor is left to hold the directory open" \
        env ASAN_OPTIONS=detect_leaks=0 prlimit --nofile=12 "$filler" "${letters[@]}"
    expect_refusal "$work/drive/no\\x1b[31mred\\nline: there is no such directory" \
        "$filler" --drive "F=$work/drive/no"$'\e[31mred\nline'
    expect_refusal "needs a drive letter, '=' and a directory, as in --drive F=/media/stick (got '\\x1b=x')" \
        "$filler" --drive $'\e=x'
    # The table shows such a name escaped too.
    mkdir "$work/drive/odd"$'\e[2J\n'
    "$filler" --drive "F=$work/drive/odd"$'\e[2J\n' --list-drives > "$work/out" || fail "--list-drives failed"
    grep -qF "F:     $work/drive/odd\\x1b[2J\\n  filler-test (tmpfs)" "$work/out" || fail "the table is $(cat -A "$work/out")"
    LC_ALL=C grep -q '[[:cntrl:]]' "$work/out" && fail "the table holds a control character: $(cat -A "$work/out")"
    ;;
system-disk)  # a directory on the file system of / is no drive unless the user allows it
    expect_refusal "--drive F=/: / lies on the file system of /, the system disk, which filler fills only with --allow-system-disk" \
        "$filler" --drive F=/
    if [ "$(stat -c %d /etc)" = "$(stat -c %d /)" ]; then
        expect_refusal "/etc lies on the file system of /" "$filler" --drive D=/etc --list-drives
    fi
    "$filler" --drive F=/ --allow-system-disk --list-drives > "$work/out" || fail "--allow-system-disk was refused"
    grep -qE '^F: +/ ' "$work/out" || fail "the table shows no F: for /: $(cat "$work/out")"
    ;;
not-the-one-mapped)  # between the start and the answer the directory stops being the one mapped
    # The medium unmounted is an ext4 image on a loop device, the one exchanged a tmpfs.
    command -v mkfs.ext4 > /dev/null || skip "mkfs.ext4 is not installed"
    tmpfs store 16m
    truncate -s 8M "$work/store/image"
    mkfs.ext4 -q -F "$work/store/image" || fail "mkfs.ext4"
    for change in removed replaced link unmounted exchanged; do
        tmpfs "parent-$change" 4m
        parent=$work/parent-$change
        mkdir "$parent/drive" "$parent/elsewhere"
        printf 'outside' > "$parent/outside"
        case $change in
        unmounted) mount -o loop "$work/store/image" "$parent/drive" && track_mount "$parent/drive" ;;
        exchanged) mount -t tmpfs -o size=1m filler-e2e-medium "$parent/drive" && track_mount "$parent/drive" ;;
        esac
        free=$(stat -f -c %f "$parent")
        start "$filler --drive F=$parent/drive 2> $work/log"
        wait_for "флэшка:"
        shown_table | grep -qE "^F: +$parent/drive " || fail "$change: no table line for F: before the screen"
        case $change in
        removed) rmdir "$parent/drive" ;;
        replaced) mv "$parent/drive" "$parent/drive.old" && mkdir "$parent/drive" ;;
        link) mv "$parent/drive" "$parent/drive.old" && ln -s elsewhere "$parent/drive" ;;
        unmounted)
            shown_table | grep -qE "^F: .* /dev/loop[0-9]+ \(ext4\) " || fail "the table shows no device for F:"
            umount "$parent/drive" 2>/dev/null && fail "the medium could be unmounted while the program holds it"
            umount -l "$parent/drive" ;;
        exchanged)
            umount -l "$parent/drive"
            mount -t tmpfs -o size=1m filler-e2e-other "$parent/drive" && track_mount "$parent/drive" ;;
        esac
        type_answer "F:"
        wait_for "Error 71  at pgm-ctr:"
        expect_ended_well
        case $change in
        removed) why="its directory was removed" ;;
        replaced | link) why="its directory was replaced, or another medium mounted there" ;;
        *) why="its medium was unmounted" ;;
        esac
        # The line names the drive not ready, and why (whole in the log; on the terminal in short).
        expect_account "nothing written: not ready"
        grep -qF ", nothing written: the drive is not ready: $why (DOS error 21" "$work/log" ||
            fail "$change: the log says '$(cat "$work/log")'"
        [ "$(stat -f -c %f "$parent")" = "$free" ] || fail "$change: the parent file system got bytes"
        expect_no_fill_file "$parent"
        [ "$(cat "$parent/outside")" = outside ] || fail "$change: the file outside changed"
        ended_again
    done
    ;;
foreign-file)  # FILE1.RND is a second name of a file outside the drive, or a file of another
               # file system mounted over the name
    tmpfs medium 1m
    tmpfs other 1m
    mkdir "$work/medium/drive" "$work/medium/bound"
    printf 'fourteen bytes' > "$work/medium/outside"
    printf 'another file system' > "$work/other/file"
    ln "$work/medium/outside" "$work/medium/drive/FILE1.RND"
    : > "$work/medium/bound/FILE1.RND"
    mount --bind "$work/other/file" "$work/medium/bound/FILE1.RND" && track_mount "$work/medium/bound/FILE1.RND"
    for drive in drive bound; do
        start "$filler --drive F=$work/medium/$drive"
        type_answer "F:"
        wait_for "Error 75  at pgm-ctr:"
        expect_ended_well
        ended_again
    done
    [ "$(cat "$work/medium/outside")" = "fourteen bytes" ] || fail "the file outside the drive was written"
    [ "$(cat "$work/other/file")" = "another file system" ] || fail "the file of the other file system was written"
    ;;
denied)  # the user may not write in the drive's directory, or may not reach it at all
    command -v setpriv > /dev/null || skip "setpriv is not installed"
    chmod 755 "$work"
    cp "$filler" "$work/filler" && chmod 755 "$work/filler"
    tmpfs drive 1m mode=0700
    mkdir -m 0700 "$work/closed"
    mkdir "$work/closed/drive"
    for directory in "$work/drive" "$work/closed/drive"; do
        start "setpriv --reuid=65534 --regid=65534 --clear-groups $work/filler --drive F=$directory"
        type_answer "F:"
        wait_for "Error 75  at pgm-ctr:"
        expect_ended_well
        ended_again
    done
    expect_no_fill_file "$work/drive" "$work/closed"
    ;;
two-writers)  # a second program for the same fill file while the first is writing it
    tmpfs drive 1g
    start "$filler --drive F=$work/drive"
    type_answer "F:"
    wait_for "Mb writed"
    pid=$(pgrep -P "$(tmux -L "$socket" display -p -t run '#{pane_pid}')" -x filler)
    [ -n "$pid" ] || fail "the first filler is not running"
    stop_processes "$pid"
    before=$(stat -c %s "$work/drive/FILE1.RND")-$(md5sum < "$work/drive/FILE1.RND")
    printf '%s\n' "$filler --drive F=$work/drive" "echo \$? > $work/rc.second" "exec sleep 600" > "$work/second.sh"
    tmux -L "$socket" new-session -d -s second -x 80 -y 25 -e LANG=C.UTF-8 -e TERM=tmux-256color "bash $work/second.sh"
    for _ in $(seq 400); do tmux -L "$socket" capture-pane -p -t second | grep -qF "флэшка:" && break; sleep 0.05; done
    tmux -L "$socket" send-keys -t second -l "F:"
    tmux -L "$socket" send-keys -t second Enter
    for _ in $(seq 400); do [ -s "$work/rc.second" ] && break; sleep 0.05; done
    tmux -L "$socket" capture-pane -p -t second | grep -qF "Error 51  at pgm-ctr: 99" ||
        fail "the second program did not report the file in use: $(tmux -L "$socket" capture-pane -p -t second)"
    [ "$(cat "$work/rc.second")" = 0 ] || fail "the second program returned $(cat "$work/rc.second")"
    [ "$(stat -c %s "$work/drive/FILE1.RND")-$(md5sum < "$work/drive/FILE1.RND")" = "$before" ] ||
        fail "the second program changed the first one's file"
    kill -CONT "$pid"
    tmux -L "$socket" send-keys -t run C-c
    expect_ended_well
    expect_block_pattern "$work/drive/FILE1.RND"
    ;;
removable | given_only)
    # The default mapping of a USB stick, seen through a sysfs made for the test in a mount
    # namespace of its own: filled, and unmounted before the answer; and with --drive given, no
    # letter for the stick at all.
    command -v unshare > /dev/null && command -v nsenter > /dev/null || skip "unshare or nsenter is not installed"
    command -v mkfs.ext4 > /dev/null || skip "mkfs.ext4 is not installed"
    tmpfs store 16m
    truncate -s 8M "$work/store/image"
    mkfs.ext4 -q -F "$work/store/image" || fail "mkfs.ext4"
    stick="/media/me/MY STICK"
    device=devices/pci0000:00/0000:00:14.0/usb1/1-2/1-2:1.0/host6/target6:0:0/6:0:0:0/block/sdb
    # In the namespace: a tmpfs on /media (the file system the mount point lies on), the image
    # on the mount point, and a sysfs that knows its loop device as a USB stick.
    printf '%s\n' \
        'mount --make-rprivate / && mount -t tmpfs -o size=4m filler-e2e-media /media &&' \
        "mkdir -p '$stick' && mount -o loop '$work/store/image' '$stick' &&" \
        "numbers=\$(mountpoint -d '$stick') && mount -t tmpfs filler-e2e-sys /sys &&" \
        "mkdir -p /sys/$device /sys/dev/block && echo 1 > /sys/$device/removable &&" \
        "ln -s ../../$device /sys/dev/block/\$numbers || exit 1" \
        "echo \$\$ > $work/ns.pid; stat -f -c %f /media > $work/free.before" \
        "$filler \"\$@\"; rc=\$?" \
        "cat '$stick/FILE1.RND' > $work/copy 2> /dev/null; stat -f -c %f /media > $work/free.after" \
        "find /media -xdev -iname file1.rnd > $work/found; exit \$rc" > "$work/inner.sh"
    inside() { nsenter -t "$(cat "$work/ns.pid")" -m "$@"; }  # while the program runs
    whens="fill unmounted"
    if [ "$case_name" = given_only ]; then
        whens=named
        tmpfs named 1m
    fi
    for when in $whens; do
        rm -f "$work/ns.pid"
        if [ $when = named ]; then
            start "unshare -m bash $work/inner.sh --drive F=$work/named"
        else
            start "unshare -m bash $work/inner.sh"
        fi
        wait_for "флэшка:"
        [ -s "$work/ns.pid" ] || fail "the mount namespace was not set up"
        if [ $when = named ]; then
            [ "$(shown_table | grep -c '^[A-Z]:')" = 1 ] && shown_table | grep -qE "^F: +$work/named " ||
                fail "with --drive given the table holds more than F:: $(shown_table)"
        else
            shown_table | grep -qE "^D: +$stick +/dev/loop[0-9]+ \(ext4\) .* removable USB sdb1?$" ||
                fail "the table shows no D: for the stick: $(shown_table)"
        fi
        [ $when = unmounted ] && inside umount -l "$stick"
        type_answer "D:"
        if [ $when = named ]; then
            wait_for "Error 76  at pgm-ctr:"
            expect_ended_well
            expect_account "nothing written: D: is no drive of the drive table"
        elif [ $when = fill ]; then
            wait_for "Диск полон"
            expect_ended_well
            expect_block_pattern "$work/copy"
        else
            wait_for "Error 71  at pgm-ctr:"
            expect_ended_well
        fi
        cmp -s "$work/free.before" "$work/free.after" || fail "$when: the file system under the stick got bytes"
        [ ! -s "$work/found" ] || fail "$when: a fill file was made under the stick: $(cat "$work/found")"
        rm -f "$work/copy" "$work/found"
        ended_again
    done
    ;;
stacked)  # file systems that keep their writes on another one, or where none can tell, and the
          # kernel's own file systems, which are no drives
    command -v unshare > /dev/null && command -v chroot > /dev/null || skip "unshare or chroot is not installed"
    grep -qw overlay /proc/filesystems || modprobe overlay 2> /dev/null || skip "the kernel has no overlay"
    # In a mount namespace of its own, a tmpfs stands for / (the program runs chrooted into it):
    # an overlay whose upper directory is on it is the system disk, one whose upper directory
    # is on another tmpfs is not.
    tmpfs root 16m
    mkdir -p "$work/root/bin" "$work/root/stack/"{L,U,W,M,R,RU,RW,V,VU,VW} "$work/root/upper"
    cp "$filler" "$work/root/bin/filler"
    ln -s usr/lib "$work/root/lib" && ln -s usr/lib64 "$work/root/lib64"
    cat > "$work/stacked.sh" <<EOF
r=$work/root
mount --make-rprivate / || exit 1
for d in usr etc dev proc; do mkdir -p \$r/\$d && mount --rbind /\$d \$r/\$d || exit 1; done
mount -t tmpfs -o size=4m filler-test \$r/upper && mkdir \$r/upper/U \$r/upper/W \$r/upper/M || exit 1
chroot \$r mount -t overlay filler-overlay -o lowerdir=/stack/L,upperdir=/stack/U,workdir=/stack/W /stack/M || exit 1
chroot \$r mount -t overlay filler-overlay -o lowerdir=/stack/L,upperdir=/upper/U,workdir=/upper/W /upper/M || exit 1
# Upper directories named so that they no longer lead to the upper layer: relative to the
# mounter's working directory, and through a link that points to the other tmpfs since.
(cd \$r/stack && mount -t overlay filler-overlay -o lowerdir=L,upperdir=RU,workdir=RW \$r/stack/R) || exit 1
ln -sfn /stack \$r/via && chroot \$r mount -t overlay filler-overlay -o lowerdir=/via/L,upperdir=/via/VU,workdir=/via/VW /stack/V || exit 1
ln -sfn /upper \$r/via || exit 1
exec chroot \$r /bin/filler "\$@"
EOF
    expect_refusal "--drive F=/stack/M: /stack/M is on overlay, which keeps what is written to it in /stack/U on the file system of /, the system disk, which filler fills only with --allow-system-disk" \
        unshare -m bash "$work/stacked.sh" --drive F=/stack/M --list-drives
    for directory in /stack/R /stack/V; do
        expect_refusal "--drive F=$directory: $directory lies on the file system of /, the system disk" \
            unshare -m bash "$work/stacked.sh" --drive F=$directory --list-drives
    done
    unshare -m bash "$work/stacked.sh" --drive F=/stack/M --allow-system-disk --list-drives > "$work/out" 2>&1 ||
        fail "--allow-system-disk was refused: $(cat "$work/out")"
    grep -qE '^F: +/stack/M +filler-overlay \(overlay, on /stack/U\) ' "$work/out" || fail "the table is $(cat "$work/out")"
    unshare -m bash "$work/stacked.sh" --drive F=/upper/M --list-drives > "$work/out" 2>&1 ||
        fail "an overlay on another tmpfs was refused: $(cat "$work/out")"
    grep -qE '^F: +/upper/M +filler-overlay \(overlay, on /upper/U\) ' "$work/out" || fail "the table is $(cat "$work/out")"
    # An overlay whose layers are tmpfs mounts of the test is filled, its file in the upper layer
    # (an overlay gives its files devices of their own: its mount tells that they are the drive's).
    tmpfs lower 1m
    tmpfs upper 1m
    mkdir -p "$work/upper/U" "$work/upper/W" "$work/merged"
    mount -t overlay filler-overlay -o "lowerdir=$work/lower,upperdir=$work/upper/U,workdir=$work/upper/W" "$work/merged" ||
        fail "the overlay of two tmpfs mounts"
    track_mount "$work/merged"
    mountpoint -q "$work/merged" || fail "the overlay is not mounted"
    start "$filler --drive F=$work/merged"
    type_answer "F:"
    wait_for "Диск полон"
    expect_ended_well
    expect_block_pattern "$work/upper/U/FILE1.RND"
    # A file system in user space keeps its data where the system cannot see: it says so.
    if [ -n "$failing_fs" ] && [ -c /dev/fuse ]; then
        tmpfs store 1m
        : > "$work/store/orig"
        mkdir -p "$work/fuse"
        "$failing_fs" "$work/store/orig" 0 0 0 "$work/fuse" -f -s &
        track_daemon $!
        for _ in $(seq 100); do mountpoint -q "$work/fuse" && break; sleep 0.05; done
        if mountpoint -q "$work/fuse"; then
            track_mount "$work/fuse"
            "$filler" --drive F="$work/fuse" --list-drives > "$work/out" 2>&1 || fail "the FUSE drive was refused: $(cat "$work/out")"
            grep -qE "^F: +$work/fuse +.*\\(fuse[.a-z_]*, its storage unknown\\) " "$work/out" || fail "the table is $(cat "$work/out")"
        else
            echo "note: the FUSE file system cannot be mounted here; its line is not checked"
        fi
    fi
    for directory in /dev /dev/pts /dev/shm /proc /sys /sys/fs/cgroup; do
        [ -d "$directory" ] || continue
        expect_refusal "--drive F=$directory: $directory " "$filler" --drive F=$directory --allow-system-disk --list-drives
        grep -qF "which hold no medium and are no drive" "$work/err" || fail "$directory: $(cat "$work/err")"
    done
    ;;
bound_file)  # FILE1.RND is a file of the drive's own file system, from outside the drive's
             # directory, mounted over the name
    tmpfs medium 1m
    mkdir "$work/medium/drive"
    printf 'secret' > "$work/medium/secret"
    : > "$work/medium/drive/FILE1.RND"
    mount --bind "$work/medium/secret" "$work/medium/drive/FILE1.RND" || fail "the bind mount"
    track_mount "$work/medium/drive/FILE1.RND"
    start "$filler --drive F=$work/medium/drive"
    type_answer "F:"
    wait_for "Error 75  at pgm-ctr:"
    expect_ended_well
    [ "$(cat "$work/medium/secret")" = secret ] || fail "the file outside the drive's directory was written"
    ;;
flush_failed)  # the medium cut behind a stopped fill: the last flush at the end fails, and the
               # line below the screen (and the log) says so
    command -v mkfs.ext2 > /dev/null || skip "mkfs.ext2 is not installed"
    grep -qw ext2 /proc/filesystems || modprobe ext2 2> /dev/null || skip "the kernel has no ext2"
    tmpfs store 300m
    truncate -s 256M "$work/store/image"
    mkfs.ext2 -q -F "$work/store/image" || fail "mkfs.ext2"
    loop_device loop "$work/store/image"
    mkdir -p "$work/drive"
    mount -t ext2 "$loop" "$work/drive" 2> /dev/null || skip "the ext2 image cannot be mounted here"
    track_mount "$work/drive"
    mountpoint -q "$work/drive" || fail "the image is not mounted"
    start "$filler --drive F=$work/drive 2> $work/log"
    wait_for "флэшка:"
    pid=$(filler_pid "$work/drive")
    type_answer "F:"
    for _ in $(seq 400); do
        [ "$(stat -c %s "$work/drive/FILE1.RND" 2> /dev/null || echo 0)" -ge 8388608 ] && break
        sleep 0.02
    done
    # Cut to nothing, and the fill let go on a little: what it writes now cannot reach the
    # medium, and the end is asked for while it is still to be written out.
    stop_processes "$pid" || fail "the fill ended before the medium could be cut"
    size=$(stat -c %s "$work/drive/FILE1.RND")
    truncate -s 0 "$work/store/image"
    losetup -c "$loop" || fail "the loop device did not take the new size"
    kill -CONT "$pid"
    for _ in $(seq 400); do
        [ "$(stat -c %s "$work/drive/FILE1.RND")" -gt $((size + 4096)) ] || [ -s "$work/rc" ] && break
        sleep 0.005
    done
    kill -TERM "$pid" 2> /dev/null
    expect_ended_well
    # Ended by the signal, with the last flush's failure after it; or, where the fill's own
    # wait for the medium met the cut first, ended by that failure. The log has the line whole.
    [ "$(wc -l < "$work/log")" = 1 ] || fail "the log holds $(wc -l < "$work/log") lines: $(cat "$work/log")"
    case "$(cat "$work/log")" in
    "filler: F: $work/drive, "*": ended by SIGTERM; then handing the last writes to the medium failed: Input/output error (EIO), and only the first "*" bytes are known to be on it") ;;
    "filler: F: $work/drive, "*": a write failed"*": Input/output error (EIO)"*) ;;
    *) fail "the log says '$(cat "$work/log")'" ;;
    esac
    expect_account "EIO"
    echo "the line: $(cat "$work/log")"
    ;;
lost_medium)  # the medium unmounted lazily, the directory removed, FILE1.RND renamed, another
              # file put in its place or the file cut short, during the fill
    for how in unmounted removed renamed replaced cut; do
        if [ $how = unmounted ]; then
            tmpfs "drive-$how" 1g
            drive=$work/drive-$how
            want="its medium was unmounted"
        elif [ $how = renamed ] || [ $how = replaced ]; then
            tmpfs "drive-$how" 1g
            drive=$work/drive-$how
            want="FILE1.RND was renamed or replaced"
        elif [ $how = cut ]; then
            tmpfs "drive-$how" 1g
            drive=$work/drive-$how
            want="FILE1.RND was cut short by another program"
        else
            tmpfs "parent-$how" 1g
            drive=$work/parent-$how/drive
            mkdir "$drive"
            want="its directory was removed"
        fi
        start "$filler --drive F=$drive 2> $work/log"
        wait_for "флэшка:"
        pid=$(filler_pid "$drive")
        type_answer "F:"
        wait_for "Mb writed"
        stop_processes "$pid"
        case $how in
        unmounted) umount -l "$drive" ;;
        removed) rm -rf "$drive" ;;
        renamed) mv "$drive/FILE1.RND" "$drive/OTHER.RND" ;;
        replaced) mv "$drive/FILE1.RND" "$drive/OTHER.RND" && echo other > "$drive/FILE1.RND" ;;
        cut) truncate -s 0 "$drive/FILE1.RND" ;;
        esac
        kill -CONT "$pid"
        expect_ended_well
        screen | grep -qF "Диск полон" && fail "$how: the lost drive was reported full"
        expect_account "write failed: not ready"
        grep -qF ": a write failed: the drive is not ready: $want" "$work/log" || fail "$how: the log says '$(cat "$work/log")'"
        ended_again
    done
    ;;
record_lock)  # another program holds a record lock on FILE1.RND for writing it
    command -v perl > /dev/null || skip "perl is not installed"
    tmpfs drive 1m
    printf 'held by another program' > "$work/drive/FILE1.RND"
    # struct flock: type, whence, 4 bytes of padding, start, length, pid, padding (64-bit Linux).
    perl -e 'use Fcntl; open(my $f, "+<", $ARGV[0]) or die "$!";
             my $lock = pack("ssx4qqix4", F_WRLCK, 0, 0, 0, 0); fcntl($f, F_SETLK, $lock) or die "lock: $!";
             open(my $o, ">", $ARGV[1]); print $o "locked\n"; close $o; sleep 600' \
        "$work/drive/FILE1.RND" "$work/locked" &
    track_daemon $!
    for _ in $(seq 100); do [ -s "$work/locked" ] && break; sleep 0.05; done
    [ -s "$work/locked" ] || fail "the other program took no lock"
    start "$filler --drive F=$work/drive"
    type_answer "F:"
    wait_for "Error 51  at pgm-ctr:"
    expect_ended_well
    [ "$(cat "$work/drive/FILE1.RND")" = "held by another program" ] || fail "the locked file was written"
    ;;
start_race)  # two programs answered at the same instant on an empty drive: one fills it, the
             # other finds the file in use
    tmpfs drive 1g  # larger than the first one fills before the second opens the file
    printf '%s\n' "$filler --drive F=$work/drive" "echo \$? > $work/rc.second" "exec sleep 600" > "$work/second.sh"
    second_screen() { tmux -L "$socket" capture-pane -p -t second; }
    for round in $(seq 20); do
        rm -f "$work/drive/FILE1.RND" "$work/rc.second"
        start "$filler --drive F=$work/drive"
        tmux -L "$socket" new-session -d -s second -x 80 -y 25 -e LANG=C.UTF-8 -e TERM=tmux-256color "bash $work/second.sh"
        wait_for "флэшка:"
        for _ in $(seq 400); do second_screen | grep -qF "флэшка:" && break; sleep 0.05; done
        pids=$(pgrep -x filler -P "$(tmux -L "$socket" list-panes -a -F '#{pane_pid}' | paste -sd,)")
        [ "$(wc -w <<< "$pids")" = 2 ] || fail "round $round: two programs are not running ($pids)"
        stop_processes $pids
        for session in run second; do
            tmux -L "$socket" send-keys -t $session -l "F:"
            tmux -L "$socket" send-keys -t $session Enter
        done
        sleep 0.1
        kill -CONT $pids
        # The one that reports an error first; the other, still filling, is ended by Ctrl+C.
        loser=""
        for _ in $(seq 400); do
            screen | grep -q "^Error " && loser=run && break
            second_screen | grep -q "^Error " && loser=second && break
            sleep 0.02
        done
        [ -n "$loser" ] || fail "round $round: neither program reported an error"
        tmux -L "$socket" send-keys -t "$([ $loser = run ] && echo second || echo run)" C-c
        expect_ended_well
        for _ in $(seq 400); do [ -s "$work/rc.second" ] && break; sleep 0.05; done
        [ "$(cat "$work/rc.second")" = 0 ] || fail "round $round: the second program returned $(cat "$work/rc.second")"
        if [ $loser = run ]; then lost=$(screen) won=$(second_screen); else lost=$(second_screen) won=$(screen); fi
        grep -q "^Error 51  at pgm-ctr: 99" <<< "$lost" || fail "round $round: not Error 51: $lost"
        grep -q "^Error " <<< "$won" && fail "round $round: both programs reported an error: $won"
        expect_block_pattern "$work/drive/FILE1.RND"
        ended_again
    done
    ;;
terminal_messages)  # what the program says when it cannot take the terminal, names escaped
    tmpfs drive 1m
    # The start of the command line | what standard error must hold.
    while IFS='|' read -r setting want; do
        start "$setting $filler --drive F=$work/drive 2> $work/stderr"
        wait_end
        [ "$(cat "$work/rc")" = 2 ] || fail "$setting: return code $(cat "$work/rc"), expected 2"
        grep -qF -- "$want" "$work/stderr" || fail "$setting: the message was '$(cat -A "$work/stderr")'"
        LC_ALL=C grep -q '[[:cntrl:]]' "$work/stderr" && fail "$setting: a control character: $(cat -A "$work/stderr")"
        ended_again
    done <<'EOF'
TERM=$'no\e[2Jsuch\r'|the terminal type 'no\x1b[2Jsuch\r' is not known
TERM=$'dumb\n'|the terminal type 'dumb\n' is not known
EOF
    [ -z "$(ls "$work/drive")" ] || fail "a file was made"
    ;;
no_descriptor)  # file descriptors limited from too few for anything up to enough for the fill:
                # wherever none is left, the program says so
    tmpfs drive 1m
    said=""
    # (A sanitized build's leak check cannot run without descriptors of its own: it is off here.)
    for limit in 3 4 5 6 7 8 9 10; do
        rm -f "$work/drive/FILE1.RND"
        start "env ASAN_OPTIONS=detect_leaks=0 prlimit --nofile=$limit $filler --drive F=$work/drive 2> $work/log"
        for _ in $(seq 400); do [ -s "$work/rc" ] || screen | grep -qF "флэшка:" && break; sleep 0.02; done
        if [ "$(cat "$work/rc" 2> /dev/null)" = 127 ]; then  # too few even to start the program
            ended_again
            continue
        elif grep -q "memory cannot be printed" "$work/log"; then
            # The undefined-behaviour checker of a sanitized build reads memory through a pipe of
            # its own: at these limits it has none and reports a fault of its own making.
            skip "the sanitizer's checks need file descriptors of their own (limit $limit): $(head -1 "$work/log")"
        elif [ -s "$work/rc" ]; then  # refused before the screen
            [ "$(cat "$work/rc")" = 2 ] || fail "limit $limit: return code $(cat "$work/rc")"
            grep -q "no file descriptor is left" "$work/log" || fail "limit $limit: the message was '$(cat "$work/log")'"
        else
            type_answer "F:"
            expect_ended_well
            case "$(cat "$work/log")" in
            *": the drive is full") break ;;
            *"nothing written: the fill file was refused (DOS error 4, too many open files): no file descriptor is left to open it") ;;
            *) fail "limit $limit: the log says '$(cat "$work/log")'" ;;
            esac
        fi
        said="$said $limit:$(grep -o "no file descriptor is left to [a-z ]*" "$work/log" | head -1 | tr ' ' _)"
        ended_again
    done
    echo "limits and what they gave:$said"
    for what in open_the_terminal read_the_description_of_the_terminal_type open_it; do
        [[ "$said" == *"no_file_descriptor_is_left_to_$what"* ]] || fail "no limit gave 'no file descriptor is left to $what':$said"
    done
    # The check, with the file the fill left: too few to open it is told as such, never as a
    # file that is not the drive's.
    told=""
    for limit in 3 4 5 6 7 8 9 10; do
        env ASAN_OPTIONS=detect_leaks=0 prlimit --nofile=$limit "$filler" --drive F="$work/drive" --check F > /dev/null 2> "$work/log"
        rc=$?
        [ $rc = 127 ] && continue  # too few even to start the program
        [ $rc = 0 ] && break
        [ $rc = 3 ] && grep -qF "cannot read F:FILE1.RND: no file descriptor is left to open it" "$work/log" ||
            fail "--check at limit $limit returned $rc: $(cat "$work/log")"
        told="$told $limit"
    done
    [ -n "$told" ] || fail "no limit gave the check's 'no file descriptor is left to open it'"
    ;;
keys)  # keypad keys in the application mode, Alt+letter, Esc alone, keypad Enter
    tmpfs drive 1m
    start "$filler --drive F=$work/drive"
    wait_for "флэшка:"
    keys KP1 KP2 'KP*' KP- KP/ KP. M-x
    wait_row 1 "${prompt}12*-/."
    keys Escape
    wait_row 1 "${prompt% }"
    keys F : KPEnter
    wait_for "Диск полон"
    expect_ended_well
    expect_full_screen $(($(stat -c %s "$work/drive/FILE1.RND") / 1048576))
    ;;
typed-ahead)  # the answer typed as the program starts, before its prompt shows: 20 times, none lost
    tmpfs drive 1m
    for i in $(seq 0 19); do
        rm -f "$work/drive/FILE1.RND" "$work/rc" "$work/stty.after"
        start "$filler --drive F=$work/drive"
        sleep "0.0$((i % 10))"
        keys F : Enter
        wait_for "Диск полон"
        expect_ended_well
        tmux -L "$socket" kill-server
    done
    ;;
ctrl-s)  # Ctrl+S during the fill is a key like any other: the fill goes on, SIGTERM ends it
    # (or, on a machine fast enough to fill the drive first, the fill reaches the full disk).
    tmpfs drive 2g
    start "$filler --drive F=$work/drive"
    type_answer "F:"
    wait_for "Mb writed"
    pid=$(filler_pid "$work/drive")
    keys C-s
    figure=$(row 24)
    moved() { [ "$(row 24)" != "$figure" ] || screen | grep -q "Диск полон"; }
    for _ in $(seq 100); do moved && break; sleep 0.05; done
    moved || fail "the figure stood still after Ctrl+S"
    kill -TERM "$pid" 2>/dev/null
    expect_ended_well
    size=$(stat -c %s "$work/drive/FILE1.RND")
    at=$(account_row)
    [ -n "$at" ] || fail "the host's line is missing"
    if [ "$(row $((at - 1)))" = "Все, кирдец. Диск полон." ]; then
        expect_row $((at - 2)) " $((size / 1048576))  Mb writed"
    else
        [ $((size % 512)) = 0 ] || fail "the file ends inside a block ($size bytes)"
        expect_row $((at - 1)) " $(((size - 512) / 1048576))  Mb writed"
        [[ "$(account)" == *"SIGTERM"* ]] || fail "the host's line '$(account)' does not name SIGTERM"
    fi
    expect_shell_on 24
    ;;
stop-continue)  # stopped from outside, the shell's modes set meanwhile, continued, then answered
    tmpfs drive 1m
    start "$filler --drive F=$work/drive"
    wait_for "флэшка:"
    pid=$(filler_pid "$work/drive")
    kill -STOP "$pid"
    stty -F "$(tmux -L "$socket" display -p -t run '#{pane_tty}')" "$(cat "$work/stty.before")"
    kill -CONT "$pid"
    sleep 0.2
    type_answer "F:"
    wait_for "Диск полон"
    expect_ended_well
    expect_full_screen $(($(stat -c %s "$work/drive/FILE1.RND") / 1048576))
    ;;
closed)  # standard input, output and error closed: the terminal is still the program's
    tmpfs drive 1m
    start "$filler --drive F=$work/drive <&- >&- 2>&-"
    type_answer "F:"
    wait_for "Диск полон"
    expect_ended_well
    expect_full_screen $(($(stat -c %s "$work/drive/FILE1.RND") / 1048576))
    ;;
dumb)  # a terminal that cannot place the cursor is refused, as an unknown one is
    tmpfs drive 1m
    start "TERM=dumb $filler --drive F=$work/drive 2> $work/stderr"
    wait_end
    [ "$(cat "$work/rc")" = 2 ] || fail "return code $(cat "$work/rc"), expected 2"
    cmp -s "$work/stty.before" "$work/stty.after" || fail "the terminal's modes were changed"
    grep -q "cannot place the cursor" "$work/stderr" || fail "the message was '$(cat "$work/stderr")'"
    [ -z "$(ls "$work/drive")" ] || fail "a file was made"
    ;;
*)
    fail "no such case: $case_name"
    ;;
esac
echo "PASSED: $case_name"
