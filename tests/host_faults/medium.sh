#!/bin/bash
# A medium that goes away during the fill: drive F: is an ext2 image on a loop device, and while
# filler writes to it the image is cut short and the loop device told so, so that every write
# beyond the cut fails as on a broken stick. The run must end as any failure of the fill loop
# ends it: one newline, no disk-full message, return code 0, the terminal given back; and
# nothing may be written anywhere else (another mapped drive and the working directory stay
# empty). Runs in tmux, 80 by 25.
# Usage: medium.sh FILLER. Exit 0 passed, 77 skipped, else failed.
set -u
filler=$(realpath "$1")
. "$(dirname "$0")/common.sh"

command -v tmux >/dev/null || skip "tmux is not installed"
for tool in losetup mkfs.ext2; do command -v $tool >/dev/null || skip "$tool is not installed"; done
grep -qw ext2 /proc/filesystems || skip "the kernel has no ext2"

tmpfs store 300m      # the image lives in memory
tmpfs other 1m        # drive G:, which must stay empty
mkdir -p "$work/cwd" "$work/medium"
truncate -s 256M "$work/store/image"
mkfs.ext2 -q -F "$work/store/image" || fail "mkfs.ext2"
loop_device loop "$work/store/image"
mount -t ext2 "$loop" "$work/medium" 2>/dev/null || skip "the ext2 image cannot be mounted here"
track_mount "$work/medium"

socket=filler-faults-$$
on_cleanup() { tmux -L "$socket" kill-server 2>/dev/null; }
cat > "$work/run.sh" <<EOS
cd $work/cwd
stty -g > $work/stty.before
$filler --drive F=$work/medium --drive G=$work/other
echo \$? > $work/rc
stty -g > $work/stty.after
exec sleep 600
EOS
tmux -L "$socket" -f /dev/null new-session -d -s run -x 80 -y 25 \
    -e LANG=C.UTF-8 -e TERM=tmux-256color "bash $work/run.sh" || fail "tmux did not start"
screen() { tmux -L "$socket" capture-pane -p -t run; }
row() { screen | sed -n "$1p"; }
for _ in $(seq 400); do screen | grep -qF "флэшка:" && break; sleep 0.05; done
tmux -L "$socket" send-keys -t run -l "F:"
tmux -L "$socket" send-keys -t run Enter

# Once some megabytes are on the medium, the program is stopped, the medium cut short behind the
# first two megabytes, and the program let go on.
for _ in $(seq 400); do
    [ "$(stat -c %s "$work/medium/FILE1.RND" 2>/dev/null || echo 0)" -ge 8388608 ] && break
    sleep 0.02
done
pid=$(pgrep -P "$(tmux -L "$socket" display -p -t run '#{pane_pid}')" -x filler)
[ -n "$pid" ] || fail "filler is not running (the fill ended before the medium could be cut)"
kill -STOP "$pid"
size=$(stat -c %s "$work/medium/FILE1.RND")
truncate -s 2M "$work/store/image"
losetup -c "$loop" || fail "the loop device did not take the new size"
kill -CONT "$pid"

for _ in $(seq 600); do [ -s "$work/rc" ] && [ -s "$work/stty.after" ] && break; sleep 0.05; done
[ -s "$work/rc" ] || fail "filler did not end after the medium went away"
[ "$(cat "$work/rc")" = 0 ] || fail "return code $(cat "$work/rc")"
cmp -s "$work/stty.before" "$work/stty.after" || fail "the terminal's modes were not given back"
screen | grep -qF "Диск полон" && fail "the failing medium was reported full"
screen | grep -qF "Error" && fail "an error report was shown"
# The program ended at the last figure; on the row after it the host's line says the write failed.
at=$(account_row)
[ -n "$at" ] || fail "the host's line is missing"
[ "$(row $((at - 2)))" = "записывается файл F:/file1.rnd" ] || fail "row $((at - 2)) is '$(row $((at - 2)))'"
[[ "$(row $((at - 1)))" =~ ^\ [0-9]+\ \ Mb\ writed$ ]] || fail "row $((at - 1)) is '$(row $((at - 1)))', not the last figure"
[[ "$(account)" == *": "*"write failed"* ]] || fail "the host's line is '$(account)'"
cursor=$(tmux -L "$socket" display -p -t run '#{cursor_x},#{cursor_y},#{cursor_flag}')
[ "$cursor" = "0,24,1" ] || fail "the cursor is at $cursor, expected 0,24 and shown"
[ -z "$(ls -A "$work/other")" ] || fail "drive G: received $(ls -A "$work/other")"
[ -z "$(ls -A "$work/cwd")" ] || fail "the working directory received $(ls -A "$work/cwd")"
echo "the medium was cut at $size bytes of the fill; the run ended with '$(row $((at - 1)))'; $(account)"
echo "PASSED"
