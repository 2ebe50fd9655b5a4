#!/bin/bash
# The terminal's own cases under a pseudo-terminal (see pty_runs.cpp): a late cursor report, the
# answer typed ahead, a stop and continue, a terminal that takes no output, closed standard
# descriptors. Usage: terminal.sh FILLER PTY-RUNS. Exit 0 passed, 77 skipped, else failed.
set -u
filler=$(realpath "$1")
pty_runs=$(realpath "$2")
. "$(dirname "$0")/common.sh"

tmpfs small 16m
tmpfs large 2g
"$pty_runs" terminal "$filler" "$work/small" "$work/large" || fail "see the cases above"
echo "PASSED"
