#!/bin/bash
# SIGINT, SIGTERM and SIGHUP at the prompt, right after the answer and at random moments of the
# fill, RUNS times on a small tmpfs (see pty_runs.cpp for what each run must show).
# Usage: signals.sh FILLER PTY-RUNS [RUNS [SEED]]. Exit 0 passed, 77 skipped, else failed.
set -u
filler=$(realpath "$1")
pty_runs=$(realpath "$2")
runs=${3:-300}
seed=${4:-$(( $(date +%s) % 100000 ))}
. "$(dirname "$0")/common.sh"
# In a sanitized build the crash signals must meet the program's own handling, not the
# sanitizer's report, which takes seconds to write and ends with a code of its own.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}handle_segv=0:handle_sigbus=0:handle_sigfpe=0:handle_sigill=0"

tmpfs drive 16m
echo "seed $seed (to repeat: $0 $1 $2 $runs $seed)"
"$pty_runs" signals "$filler" "$work/drive" "$runs" "$seed" || fail "see the runs above"
echo "PASSED"
