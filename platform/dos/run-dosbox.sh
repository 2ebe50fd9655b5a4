#!/bin/sh
# Starts DOSBox with FILLER.COM on drive C: and a fresh, empty 1.44 MB floppy image as drive F:.
#
#   platform/dos/run-dosbox.sh [FILLER.COM]      (default: build/FILLER.COM)
#
# Drive C: is a read-only copy of the program, so that the floppy image is the only drive the
# program can fill (DOSBox does not report a full disk honestly for a host directory). The image
# stays behind for a look afterwards: mdir -i IMAGE ::   and   mcopy -i IMAGE ::FILE1.RND .
set -eu
program=${1:-$(dirname "$0")/../../build/FILLER.COM}
[ -f "$program" ] || { echo "no $program: build it first (cmake --build build)" >&2; exit 1; }
for tool in dosbox mkfs.fat; do
  command -v "$tool" >/dev/null || { echo "$tool is missing (apt-get install dosbox dosfstools)" >&2; exit 1; }
done

dir=$(mktemp -d "${TMPDIR:-/tmp}/filler-dosbox.XXXXXX")
mkdir "$dir/c"
cp "$program" "$dir/c/FILLER.COM"
mkfs.fat -C "$dir/floppy.img" 1440 >/dev/null

dosbox -c "mount c \"$dir/c\" -t cdrom" -c "imgmount f \"$dir/floppy.img\" -t floppy" \
  -c "c:" -c "filler" || true
echo "The floppy image is $dir/floppy.img"
