#!/bin/bash
# Ctrl+Break pressed for real: DOSBox runs in a virtual X display (Xvfb) and xdotool presses
# Ctrl with the Scroll Lock key, which reaches FILLER.COM's own keyboard handler as scan code 46h.
#
#   break.sh NAME FILLER.COM HELPERS-DIR WORK-DIR
#
# NAME is prompt (the key while the drive prompt waits) or fill (the key while the fill loop
# writes, once half of a 2.88 MB floppy is written).
# Exit status 0: passed; 77: a tool is missing (skipped); anything else: failed.
set -u
name=$1 program=$2 helpers=$3 work=$4
here=$(cd "$(dirname "$0")" && pwd)
limit=${DOSBOX_TIME_LIMIT:-120}
. "$here/../lib/harness.sh"

for tool in dosbox Xvfb xdotool mkfs.fat mdir mcopy iconv; do
  command -v "$tool" >/dev/null || skip "$tool is not installed"
done

on_fail() { echo "(in the scenario break $name)"; }

dir=$work/break-$name
rm -rf "$dir" && mkdir -p "$dir/c" "$dir/home" || exit 1
cp "$program" "$dir/c/FILLER.COM" && cp "$helpers/KEYS.COM" "$helpers/SCREEN.COM" "$dir/c/" || exit 1
export MTOOLS_SKIP_CHECK=1 MTOOLS_NO_VFAT=1
image=$dir/f.img
mkfs.fat -C "$image" 2880 >/dev/null || fail "mkfs.fat failed"
free_bytes() { mdir -i "$image" :: 2>/dev/null | sed -n 's/^ *\([0-9 ]*[0-9]\) bytes free.*/\1/p' | tr -d ' '; }
free_fresh=$(free_bytes)

answer=""
[ "$name" = fill ] && answer='keys F:~'
{
  printf '@echo off\r\ncls\r\n'
  [ -n "$answer" ] && printf '%s\r\n' "$answer"
  printf 'echo x>C:\\STARTED.TXT\r\n'
  printf 'filler\r\n'
  printf 'echo x>C:\\ENDED.TXT\r\n'
  printf 'if errorlevel 1 goto nonzero\r\n'
  printf 'echo 0>C:\\LEVEL.TXT\r\n'
  printf 'goto done\r\n'
  printf ':nonzero\r\n'
  printf 'echo not 0>C:\\LEVEL.TXT\r\n'
  printf ':done\r\n'
  printf 'screen C:\\SCREEN.TXT\r\n'
  printf 'exit\r\n'
} >"$dir/c/RUN.BAT"

# A display of its own; -noreset keeps the server taking new clients after the last one left.
exec 3>"$dir/display"
Xvfb -displayfd 3 -noreset -screen 0 800x600x24 >"$dir/xvfb.log" 2>&1 &
xvfb=$!
exec 3>&-
trap 'kill $xvfb 2>/dev/null' EXIT
for _ in $(seq 100); do [ -s "$dir/display" ] && break; sleep 0.1; done
[ -s "$dir/display" ] || fail "Xvfb did not start"
export DISPLAY=:$(head -1 "$dir/display")

HOME=$dir/home SDL_AUDIODRIVER=dummy timeout -k 5 "$limit" dosbox -conf "$here/dosbox.conf" \
  -c "mount c \"$dir/c\"" -c "imgmount f \"$image\" -t floppy" -c "c:" -c "RUN.BAT" \
  >"$dir/dosbox.log" 2>&1 &
dosbox=$!

# When the key goes: at the prompt, once the program has started; in the fill loop, once the
# FAT shows half of the disk taken.
while kill -0 $dosbox 2>/dev/null && [ ! -f "$dir/c/STARTED.TXT" ]; do sleep 0.05; done
if [ "$name" = fill ]; then
  while kill -0 $dosbox 2>/dev/null; do
    f=$(free_bytes)
    [ -n "$f" ] && [ "$f" -lt $((free_fresh / 2)) ] && break
    sleep 0.05
  done
else
  sleep 0.5
fi
window=""
for _ in $(seq 100); do
  window=$(xdotool search --class dosbox 2>/dev/null | head -1)
  [ -n "$window" ] && break
  sleep 0.05
done
[ -n "$window" ] || fail "no DOSBox window"
timeout 5 xdotool windowfocus --sync "$window" 2>/dev/null
# Pressed again every half second until the program has ended: a press that came before the
# program had taken over the keyboard interrupt went to the BIOS instead.
presses=0
while kill -0 $dosbox 2>/dev/null && [ ! -f "$dir/c/ENDED.TXT" ] && [ $presses -lt 20 ]; do
  xdotool key ctrl+Scroll_Lock
  presses=$((presses + 1))
  for _ in $(seq 10); do [ -f "$dir/c/ENDED.TXT" ] && break; sleep 0.05; done
done
wait $dosbox
status=$?
[ $status -eq 124 ] || [ $status -eq 137 ] && fail "DOSBox did not finish within $limit s"
[ -f "$dir/c/ENDED.TXT" ] || fail "the program did not end (DOSBox status $status)"
echo "Ctrl+Break pressed $presses time(s)"

iconv -f CP866 -t UTF-8 "$dir/c/SCREEN.TXT" >"$dir/screen.txt" || fail "no screen"
echo "--- screen (break $name)"
cat "$dir/screen.txt"
echo "---"
level=$(tr -d '\r\n ' <"$dir/c/LEVEL.TXT" 2>/dev/null)
[ "$level" = 0 ] || fail "error level was '$level', not 0"

row() { sed -n "$1p" "$dir/screen.txt"; }
case $name in
  prompt)
    # Ends at once: the prompt stays, nothing behind it, no newline, no file.
    [ "$(row 1)" = "Введите букву диска (например F: ), под которой скрывается флэшка:" ] ||
      fail "row 1 is not the prompt"
    [ "$(sed -n '2,25p' "$dir/screen.txt" | tr -d '\n')" = "" ] || fail "more than the prompt shown"
    [ "$(row 26)" = "cursor 1 68" ] || fail "the cursor is not behind the prompt: $(row 26)"
    mdir -i "$image" :: 2>/dev/null | grep -qi "FILE1" && fail "a fill file was created"
    ;;
  fill)
    # Ends at the figure of a pass: the row shows the figure of the pass before, the file
    # holds every block written, with the one of that pass, and no disk-full message.
    grep -q "Диск полон" "$dir/screen.txt" && fail "the disk-full message is shown"
    [ "$(row 23)" = "записывается файл F:/file1.rnd" ] || fail "row 23 is not the announcement"
    mcopy -n -i "$image" ::FILE1.RND "$dir/file1.rnd" || fail "no FILE1.RND on F:"
    size=$(stat -c %s "$dir/file1.rnd")
    echo "FILE1.RND: $size bytes of $free_fresh free"
    [ $((size % 512)) -eq 0 ] || fail "the file is not whole blocks"
    [ "$size" -lt "$free_fresh" ] || fail "the disk filled up before the key came"
    [ "$(row 24)" = " $(((size - 512) / 1048576))  Mb writed" ] ||
      fail "row 24 does not show the figure of the block before the last"
    ;;
esac
echo "PASS (break $name)"
