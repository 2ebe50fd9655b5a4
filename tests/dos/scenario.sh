#!/bin/bash
# One run of FILLER.COM in DOSBox, headless, and the checks of what it left behind.
#
#   scenario.sh NAME FILLER.COM HELPERS-DIR WORK-DIR
#
# NAME is one of: fill, fill-no-coprocessor, refused, no-drive, existing-file, monochrome (the
# refused answer in video mode 7, on DOSBox's VGA with its colour display), graphics (a refused
# answer of three letters typed in video mode 13h, where the cursor is a drawn block), and the memory
# scenarios, which run the program with MEMORY.COM in a block of so many paragraphs from its
# prefix: memory-short (2,284, one too few: refused), memory-enough (2,285: a whole fill) and
# memory-little (1,700, 1,850 and 1,990, far too few, where the zeroed data reaches past the
# block: refused each time). For these, MEMORY.COM's reports must show the chain of memory
# control blocks as it was and nothing above the block changed, and DOS's MEM must show the
# same before and after.
# The scenario's batch file types the answer with KEYS.COM, runs FILLER.COM, notes the error
# level and writes the screen down with SCREEN.COM; FPU.COM marks the coprocessor before and
# looks at the mark after. The screen, the cursor, the error level, the fill file (read back
# with mtools) and the coprocessor are then compared with what the scenario expects.
# Exit status 0: passed; 77: a tool is missing (the test is skipped); anything else: failed.
set -u
name=$1 program=$2 helpers=$3 work=$4
here=$(cd "$(dirname "$0")" && pwd)
limit=${DOSBOX_TIME_LIMIT:-120}
. "$here/../lib/harness.sh"

for tool in dosbox mkfs.fat mcopy mdir iconv; do
  command -v "$tool" >/dev/null || skip "$tool is not installed"
done

on_fail() { echo "(in the scenario $name)"; }

dir=$work/$name
rm -rf "$dir" && mkdir -p "$dir/c" "$dir/home" || exit 1
cp "$program" "$dir/c/FILLER.COM" &&
  cp "$helpers/KEYS.COM" "$helpers/SCREEN.COM" "$helpers/FPU.COM" "$helpers/MEMORY.COM" \
     "$helpers/VIDEO.COM" "$dir/c/" ||
  exit 1
export MTOOLS_SKIP_CHECK=1 MTOOLS_NO_VFAT=1

# The drive F: of the scenario, a fresh FAT floppy image.
image=$dir/f.img
free_bytes() { mdir -i "$image" :: | sed -n 's/^ *\([0-9 ]*[0-9]\) bytes free.*/\1/p' | tr -d ' '; }
# free_fresh: the bytes free on the fresh image, all of which the fill file must come to hold.
floppy() {
  rm -f "$image"
  mkfs.fat -C "$image" "$1" >/dev/null || fail "mkfs.fat failed"
  free_fresh=$(free_bytes)
}

answer="F:~" setting="" fpu_expected="" run="filler" blocks="" mode=3
case $name in
  fill)                floppy 1440; fpu_expected=changed ;;
  fill-no-coprocessor) floppy 1440; setting="set 87=F"; fpu_expected=untouched ;;
  refused)             floppy 360; answer="X~" ;;
  monochrome)          floppy 360; answer="X~"; mode=7 ;;
  graphics)            floppy 360; answer="XYZ~"; mode=19 ;;
  no-drive)            floppy 360; answer="Q:~" ;;
  existing-file)
    floppy 360
    # An old fill file of 3,000 bytes that the run must overwrite from its first byte.
    head -c 3000 /dev/zero | tr '\0' 'A' >"$dir/old.rnd"
    mcopy -i "$image" "$dir/old.rnd" ::FILE1.RND || fail "mcopy of the old file failed" ;;
  memory-short)        floppy 360; answer="X~"; blocks="2284" ;;
  memory-enough)       floppy 1440; blocks="2285" ;;
  memory-little)       floppy 360; answer="X~"; blocks="1700 1850 1990" ;;
  *) fail "unknown scenario" ;;
esac

{
  printf '@echo off\r\n'
  [ -n "$setting" ] && printf '%s\r\n' "$setting"
  printf 'cls\r\n'
  [ $mode = 3 ] || printf 'video %s\r\n' $mode
  printf 'fpu set\r\n'
  printf 'keys %s\r\n' "$answer"
  if [ -n "$blocks" ]; then
    printf 'mem >C:\\MEMBEFOR.TXT\r\n'
    for n in $blocks; do printf 'cls\r\nmemory %s C:\\FILLER.COM C:\\MEM%s.TXT\r\n' "$n" "$n"; done
    printf 'mem >C:\\MEMAFTER.TXT\r\n'
  else
    printf '%s\r\n' "$run"
  fi
  printf 'if errorlevel 1 goto nonzero\r\n'
  printf 'echo 0>C:\\LEVEL.TXT\r\n'
  printf 'goto done\r\n'
  printf ':nonzero\r\n'
  printf 'echo not 0>C:\\LEVEL.TXT\r\n'
  printf ':done\r\n'
  printf 'screen C:\\SCREEN.TXT\r\n'
  printf 'fpu check C:\\FPU.TXT\r\n'
  printf 'exit\r\n'
} >"$dir/c/RUN.BAT"

HOME=$dir/home SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy \
  timeout -k 5 "$limit" dosbox -conf "$here/dosbox.conf" \
  -c "mount c \"$dir/c\"" -c "imgmount f \"$image\" -t floppy" -c "c:" -c "RUN.BAT" \
  >"$dir/dosbox.log" 2>&1
status=$?
[ $status -eq 124 ] || [ $status -eq 137 ] && fail "DOSBox did not finish within $limit s (the program hangs)"
[ -f "$dir/c/SCREEN.TXT" ] || fail "no screen was written (DOSBox status $status)"

# The screen as the program left it, in UTF-8.
iconv -f CP866 -t UTF-8 "$dir/c/SCREEN.TXT" >"$dir/screen.txt" || fail "the screen is not CP866"
echo "--- screen ($name)"
cat "$dir/screen.txt"
echo "---"

# The default palettes the program sets at its end. In mode 7 the VGA shows the palette's
# values through its monochrome colour table, where those of the colour palette (07 for the
# program's attribute) are black: there the monochrome palette keeps the text visible.
colour_palette="00 01 02 03 04 05 14 07 38 39 3A 3B 3C 3D 3E 3F 00"
monochrome_palette="00 09 09 09 09 09 09 09 00 0A 0A 0A 0A 0A 0A 0A 00"
palette=$colour_palette
[ $mode = 7 ] && palette=$monochrome_palette
blank_rows() { local i; for ((i = 0; i < $1; i++)); do echo; done; }
prompt="Введите букву диска (например F: ), под которой скрывается флэшка: "
case $name in
  fill | fill-no-coprocessor | existing-file | memory-enough)
    megabytes=$((free_fresh / 1048576))
    { blank_rows 20
      echo "записывается файл F:/file1.rnd"
      echo " $megabytes  Mb writed"
      echo "Все, кирдец. Диск полон."
      blank_rows 2
      echo "cursor 24 1"
      echo "mode $mode"
      echo "palette $palette"; } >"$dir/expected.txt" ;;
  memory-short | memory-little)
    # The message where the cursor stood, no line break, nothing else.
    { echo "Program too big to fit in memory"
      blank_rows 24
      echo "cursor 1 33"
      echo "mode $mode"
      echo "palette $palette"; } >"$dir/expected.txt" ;;
  refused | monochrome)
    { echo "${prompt}X"
      echo "Неправильно!"
      blank_rows 23
      echo "cursor 3 1"
      echo "mode $mode"
      echo "palette $palette"; } >"$dir/expected.txt" ;;
  graphics)
    # 40 columns, the text drawn by the BIOS and read back from the pixels: the typed answer
    # and no cursor block behind it.
    { echo "Введите букву диска (например F: ), под"
      echo "которой скрывается флэшка: XYZ"
      echo "Неправильно!"
      blank_rows 22
      echo "cursor 4 1"
      echo "mode $mode"
      echo "palette $palette"; } >"$dir/expected.txt" ;;
  no-drive)
    # The report row ends in a blank, which the screen dump leaves off: the cursor behind it,
    # in column 26, shows it.
    { echo "${prompt}Q:"
      echo
      echo "Error 76  at pgm-ctr: 99"
      blank_rows 22
      echo "cursor 3 26"
      echo "mode $mode"
      echo "palette $palette"; } >"$dir/expected.txt" ;;
esac
diff -u "$dir/expected.txt" "$dir/screen.txt" || fail "the screen differs from the expected one"

level=$(tr -d '\r\n ' <"$dir/c/LEVEL.TXT" 2>/dev/null)
[ "$level" = 0 ] || fail "error level was '$level', not 0"

if [ -n "$fpu_expected" ]; then
  fpu=$(cat "$dir/c/FPU.TXT")
  echo "$fpu"
  case $fpu in "fpu $fpu_expected"*) ;; *) fail "the coprocessor should be $fpu_expected: $fpu" ;; esac
fi

# The fill file.
case $name in
  fill | fill-no-coprocessor | existing-file | memory-enough)
    mcopy -n -i "$image" ::FILE1.RND "$dir/file1.rnd" 2>"$dir/mcopy.log" || fail "no FILE1.RND on F:"
    size=$(stat -c %s "$dir/file1.rnd")
    whole=$((size / 512 * 512))
    echo "FILE1.RND: $size bytes; free on the fresh F: $free_fresh bytes"
    # The file comes to fill the whole disk (an old file's clusters are its own).
    [ $whole -eq "$free_fresh" ] || fail "the file holds $whole bytes in whole blocks, not $free_fresh"
    # DOSBox raises the directory size by one byte at the full disk (its fault, not the
    # program's): the length is the whole blocks, or one byte more.
    [ $size -eq $whole ] || [ $size -eq $((whole + 1)) ] || fail "file length $size is not whole blocks"
    head -c $whole "$dir/file1.rnd" >"$dir/blocks"
    cmp -s <(tail -c +513 "$dir/blocks") <(head -c $((whole - 512)) "$dir/blocks") ||
      fail "the file is not one 512-byte block repeated from its start"
    distinct=$(head -c 512 "$dir/blocks" | od -An -v -tu1 -w1 | sort -u | wc -l)
    [ "$distinct" -ge 128 ] || fail "the block holds only $distinct distinct bytes, not a random block"
    echo "the file is one block ($distinct distinct bytes) repeated $((whole / 512)) times" ;;
  refused | monochrome | graphics | no-drive | memory-short | memory-little)
    mdir -i "$image" :: 2>/dev/null | grep -qi "FILE1" && fail "a fill file was created" ;;
esac
# The memory the program was given, and what lies around it.
for n in $blocks; do
  report=$dir/c/MEM$n.TXT
  [ -f "$report" ] || fail "MEMORY.COM wrote no report for $n paragraphs"
  echo "--- MEMORY.COM, $n paragraphs"
  tr -d '\r' <"$report"
  grep -q "^block [0-9A-F]* $n\$" "$report" || fail "the program was not given $n paragraphs"
  grep -q "^not run" "$report" && fail "DOS did not run the program in $n paragraphs"
  grep -q "^chain unchanged\$" "$report" || fail "the memory control blocks changed ($n paragraphs)"
  grep -q "^above untouched\$" "$report" || fail "memory above the block changed ($n paragraphs)"
done
if [ -n "$blocks" ]; then
  diff -u "$dir/c/MEMBEFOR.TXT" "$dir/c/MEMAFTER.TXT" || fail "MEM shows other memory after the runs"
fi
echo "PASS ($name)"
