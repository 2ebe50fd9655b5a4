#!/bin/bash
# The include check against throw-away includes: a copy of the tree's sources, one include added
# at a time, must pass or fail as the table of arrows says. Usage: arrows_test.sh [tree]
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../lib/harness.sh"
harness_start layers
root=${1:-$(cd "$here/../.." && pwd)}

tree=$work/tree
mkdir -p "$tree"
(cd "$root" && find . \( -name 'build*' -o -name '.git' \) -prune -o -type f \
      \( -name '*.cpp' -o -name '*.h' -o -name '*.c' -o -name '*.S' \) -print0 | xargs -0 cp --parents -t "$tree") ||
    fail "no copy of the sources"
check() { "$here/check-includes" "$tree" "$here/arrows"; }
out=$(check) || fail "the tree itself does not pass: $out"

# file, the include added to it, pass or fail, and for a failure a word the message must hold.
cases='runtime/text.cpp         "console/screen.h"         fail  runtime/ includes console/screen.h
fillfile/channel.cpp     "console/screen.h"         fail  fillfile/ includes console/screen.h
runtime/error.h          "program/program.cpp"      fail  runtime/ includes program/program.cpp
console/screen.cpp       "runtime/error.h"          pass
filler/main_flow.cpp     "fillfile/channel.h"       pass
platform/model/video.cpp "runtime/cp866.h"          pass
platform/model/video.cpp "runtime/error.h"          fail  platform/model/ includes runtime/error.h
platform/sim/bios.cpp    "platform/host/host.h"     fail  platform/sim/ includes platform/host/host.h
platform/numbers.h       "platform/model/model.h"   fail  may include nothing else
runtime/text.cpp         <sys/types.h>              pass
runtime/text.cpp         <console/screen.h>         fail  runtime/ includes console/screen.h
tests/sim_test.cpp       "platform/host/files.h"    pass
newfolder/piece.cpp      "runtime/text.h"           fail  newfolder/piece.cpp: its folder has no row'
while read -r file include expected message; do
    saved=$work/saved
    if [ -f "$tree/$file" ]; then cp "$tree/$file" "$saved"; else rm -f "$saved"; mkdir -p "$(dirname "$tree/$file")"; fi
    echo "#include $include" >>"$tree/$file"
    out=$(check 2>&1)
    status=$?
    if [ -f "$saved" ]; then cp "$saved" "$tree/$file"; else rm -rf "${tree:?}/${file%%/*}"; fi
    case $expected in
    pass) [ $status = 0 ] || fail "$file with #include $include was refused: $out" ;;
    fail) [ $status = 1 ] || fail "$file with #include $include passed (status $status): $out"
          grep -qF -- "$message" <<<"$out" || fail "$file with #include $include: no \"$message\" in: $out" ;;
    esac
done <<<"$cases"
echo "every throw-away include was judged as the table says"
