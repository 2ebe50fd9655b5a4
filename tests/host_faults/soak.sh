#!/bin/bash
# The soak: three fills of a 1 GiB tmpfs in a row, the second over the file the first left,
# each fill file checked byte for byte. Run by hand, or through CTest when the build was
# configured with -DFILLER_SOAK=ON (ctest -L soak).
# Usage: soak.sh FILLER PTY-RUNS [FILLS [SIZE]]. Exit 0 passed, 77 skipped, else failed.
set -u
filler=$(realpath "$1")
pty_runs=$(realpath "$2")
fills=${3:-3}
size=${4:-1g}
. "$(dirname "$0")/common.sh"

tmpfs drive "$size"
"$pty_runs" fills "$work/drive" "$fills" || fail "see the fill above"
echo "PASSED"
