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

skip() { echo "SKIPPED: $*"; exit 77; }
fail() {
    echo "FAILED: $*"
    if [ -n "${socket:-}" ]; then
        echo "--- screen ---"
        tmux -L "$socket" capture-pane -p -t run 2>/dev/null | cat -n
    fi
    exit 1
}

command -v tmux >/dev/null || skip "tmux is not installed"
work=$(mktemp -d /tmp/filler-e2e.XXXXXX)
socket=filler-e2e-$$
mounts=()
cleanup() {
    tmux -L "$socket" kill-server 2>/dev/null
    for m in "${mounts[@]}"; do umount "$m" 2>/dev/null; done
    rm -rf "$work"
}
trap cleanup EXIT

# A tmpfs of the given size and options at $work/NAME.
tmpfs() {
    mkdir -p "$work/$1"
    mount -t tmpfs -o "size=$2${3:+,$3}" filler-e2e "$work/$1" 2>/dev/null ||
        skip "mounting a tmpfs is not allowed here (needs root)"
    mounts+=("$work/$1")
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
    tmux -L "$socket" -f /dev/null new-session -d -s run -x 80 -y 25 \
        -e LANG=C.UTF-8 -e TERM=tmux-256color "bash $work/run.sh" || fail "tmux did not start"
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
# The announcement, the progress figure and the disk-full message, the shell on the blank row 24.
expect_full_screen() {
    local megabytes=$1 drive=${2:-F:}
    expect_row 21 "записывается файл $drive/file1.rnd"
    expect_row 22 " $megabytes  Mb writed"
    expect_row 23 "Все, кирдец. Диск полон."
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
    start "prlimit --fsize=1300 $filler --drive F=$work/drive"
    type_answer "F:"
    wait_for "Диск полон"
    expect_ended_well
    [ "$(stat -c %s "$work/drive/FILE1.RND")" = 1300 ] || fail "the file holds $(stat -c %s "$work/drive/FILE1.RND") bytes, not 1300"
    expect_block_pattern "$work/drive/FILE1.RND"
    expect_full_screen 0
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
        # The report stays readable, the shell goes on on the row below it.
        expect_row 3 "Error 76  at pgm-ctr: 99"
        expect_shell_on 4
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
    tmpfs drive 1g
    start "$filler --drive F=$work/drive"
    type_answer "F:"
    wait_for "Mb writed"
    # Stopped while the key goes in, so that the fill cannot reach the end of the drive first.
    pid=""
    for p in /proc/[0-9]*; do
        [ "$(readlink "$p/exe" 2>/dev/null)" = "$filler" ] &&
            tr '\0' ' ' < "$p/cmdline" 2>/dev/null | grep -qF "F=$work/drive" && pid=${p#/proc/}
    done
    [ -n "$pid" ] || fail "filler is not running"
    kill -STOP "$pid"
    tmux -L "$socket" send-keys -t run C-c
    kill -CONT "$pid"
    expect_ended_well
    size=$(stat -c %s "$work/drive/FILE1.RND")
    [ $((size % 512)) = 0 ] || fail "the file ends inside a block ($size bytes)"
    expect_block_pattern "$work/drive/FILE1.RND"
    # The program ends as the next figure is about to be written: the last block written is
    # counted, the figure shown is the one before it, and no line was ended.
    # The shell goes on below the figure, the terminal scrolled up by a row for it.
    expect_row 22 "записывается файл F:/file1.rnd"
    expect_row 23 " $(((size - 512) / 1048576))  Mb writed"
    [ -z "$(screen | head -21 | tr -d ' \n')" ] || fail "the rows above hold something"
    screen | grep -qF "Диск полон" && fail "the drive was reported full"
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
*)
    fail "no such case: $case_name"
    ;;
esac
echo "PASSED: $case_name"
