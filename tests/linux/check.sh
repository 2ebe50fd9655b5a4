#!/bin/bash
# The read-back check end to end: filler fills a small medium made for the test (in tmux, as a
# user would), the fill file is then changed as a failing drive would change it, and
# `filler --check F` must give the exit status and the words of each case.
# Usage: check.sh CASE FILLER [FAILING_FS FAKE_DRIVE]. CASE is tmpfs, ext4, ext4_journal
# (data=journal, where the file system reads through the page cache even when asked for direct
# reads), read_error, or one of the drives that claim more than they keep (fake_drive.c):
# fake_direct (the fake's own file system), fake_exfat and fake_ext4 (those file systems on a
# loop device whose backing file is the fake's, checked without remounting).
# Exit 0 passed, 77 skipped (said why), else failed.
set -u
case_name=$1
filler=$(realpath "$2")
failing_fs=${3:-}
fake_drive=${4:-}

. "$(dirname "$0")/../lib/harness.sh"
on_fail() { [ -f "$work/out" ] && { echo "--- output ---"; cat "$work/out" "$work/err"; }; }

command -v tmux >/dev/null || skip "tmux is not installed"
harness_start check
socket=filler-check-$$
on_cleanup() { tmux -L "$socket" kill-server 2>/dev/null; }

# Starts filler in tmux with DIR as drive F: and answers F: at the prompt; its return code goes
# to $work/fill.rc.
start_fill() {
    rm -f "$work/fill.rc"
    new_session fill 80 "$filler --drive F=$1; echo \$? > $work/fill.rc; exec sleep 600"
    for _ in $(seq 400); do tmux -L "$socket" capture-pane -p -t fill | grep -qF "флэшка:" && break; sleep 0.05; done
    tmux -L "$socket" send-keys -t fill -l "F:"
    tmux -L "$socket" send-keys -t fill Enter
}

# Fills DIR as drive F: with filler in tmux, answering F: at the prompt.
fill() {
    local dir=$1
    mountpoint -q "$dir" || fail "$dir is not a mount point"
    start_fill "$dir"
    for _ in $(seq 1200); do [ -s "$work/fill.rc" ] && break; sleep 0.05; done
    [ "$(cat "$work/fill.rc" 2>/dev/null)" = 0 ] || fail "the fill did not end with 0"
    tmux -L "$socket" kill-session -t fill
    [ -s "$dir/FILE1.RND" ] || fail "the fill wrote no FILE1.RND"
}

# Runs the check of drive F: = DIR with stdout and stderr in files (so stderr is no terminal)
# and expects the status and every given text in what it printed; a text after "!" must not be
# there. With as_user set, the check runs as that user (a number) instead of root.
expect_check() {
    local label=$1 dir=$2 status=$3 text
    shift 3
    ${as_user:+setpriv --reuid="$as_user" --regid="$as_user" --clear-groups} \
        "$filler" --drive "F=$dir" --check "${letter:-F}" > "$work/out" 2> "$work/err"
    local got=$?
    [ "$got" = "$status" ] || fail "$label: exit status $got, expected $status"
    for text in "$@"; do
        if [ "${text:0:1}" = "!" ]; then
            grep -qF -- "${text:1}" "$work/out" "$work/err" && fail "$label: '${text:1}' is there"
        else
            grep -qF -- "$text" "$work/out" "$work/err" || fail "$label: no '$text'"
        fi
    done
    if [ "$status" != 2 ] && [ "$status" != 3 ] || [ -s "$work/out" ]; then
        [ -s "$work/err" ] && fail "$label: something on standard error, which is no terminal"
    fi
    echo "ok: $label ($got): $(grep '^Verdict' "$work/out" || cat "$work/err")"
}

# The fill as its first MB: an 8 MiB file (16384 blocks) cut from a fill at a block boundary.
make_fill() {
    tmpfs medium 9m
    fill_start=$(date +%s)
    fill "$work/medium"
    truncate -s 8M "$work/medium/FILE1.RND"
    cp "$work/medium/FILE1.RND" "$work/store/orig"
    fill_time=$(date +%s)
}
restore() { cp "$work/store/orig" "$work/medium/FILE1.RND"; }
# Changes COUNT bytes (1 unless given) from OFFSET on, each to its complement: a byte written
# over with a fixed value would stay as it was wherever the fill's block holds that value.
flip() {
    local at=$1 count=${2:-1} byte
    for ((; count > 0; count--, at++)); do
        byte=$(od -A n -t u1 -j "$at" -N 1 "$work/medium/FILE1.RND")
        printf "\\$(printf %o $((255 - byte)))" | dd of="$work/medium/FILE1.RND" bs=1 seek="$at" conv=notrunc status=none
    done
    cmp -s "$work/store/orig" "$work/medium/FILE1.RND" && fail "the file is unchanged"
}

# The fill file changed as a failing drive changes it, case by case, each on a fresh copy.
changed_file_cases() {
    flip $((4194304 + 700))
    expect_check "one byte changed in the middle" "$work/medium" 1 \
        "block 8193 (offset 4194816): slightly changed (1 byte of a block differs), first differing byte at offset 4195004" \
        "Bad blocks: 1 of 16384; as written before the first bad one: 4.0 MiB (4194816 bytes)." \
        "Verdict: FILE1.RND is not what the fill wrote: 1 block is slightly changed (a few bytes differ); the first 4.0 MiB are as written."
    restore
    flip $((8388608 - 100))
    expect_check "one byte changed in the last block" "$work/medium" 1 \
        "block 16383 (offset 8388096): slightly changed" "!keeps only" \
        "Verdict: FILE1.RND is not what the fill wrote: 1 block is slightly changed (a few bytes differ); the first 8.0 MiB are as written."
    restore
    for at in 1 3 6; do dd if=/dev/zero of="$work/medium/FILE1.RND" bs=512 seek=$((at * 2048)) count=1 conv=notrunc status=none; done
    expect_check "three blocks replaced here and there" "$work/medium" 1 "block 12288 (offset 6291456): zero bytes" "!keeps only" \
        "Verdict: FILE1.RND is not what the fill wrote: 3 blocks differ, in 3 places from offset 1048576 to 6291968; the first 1 MiB are as written."
    restore

    dd if=/dev/zero of="$work/medium/FILE1.RND" bs=1M seek=3 count=5 conv=notrunc status=none
    expect_check "zeros from 3 MiB on" "$work/medium" 1 \
        "blocks 6144 to 16383 (offset 3145728, 5 MiB): zero bytes, first differing byte at offset 3145728" \
        "Bad blocks: 10240 of 16384" "Verdict: the drive keeps only the first 3 MiB of the 8 MiB it accepted"
    restore

    truncate -s $((8388608 - 212)) "$work/medium/FILE1.RND"
    expect_check "cut inside a block" "$work/medium" 0 "16383 whole blocks of 512 bytes and a tail of 300 bytes" \
        "Verdict: FILE1.RND is exactly what the fill wrote"
    flip $((8388608 - 212 - 10)) 3
    expect_check "tail changed" "$work/medium" 1 "a tail of 300 bytes" \
        "The tail is not the beginning of the block: first differing byte at offset" \
        "Verdict: FILE1.RND is not what the fill wrote: the tail differs; the first 8.0 MiB are as written."
    restore

    # The fill's block is the one most of the file holds, whatever its first blocks hold.
    for blocks in 1 2; do
        head -c $((blocks * 512)) /dev/zero | tr '\0' 'A' | dd of="$work/medium/FILE1.RND" conv=notrunc status=none
        expect_check "the first $blocks blocks no tick makes" "$work/medium" 1 \
            "The first block is not the fill's block. Most of the file holds the fill's block of tick count" \
            "(block $blocks is the first that holds it)" "other data, first differing byte at offset 0" \
            "!another fill's block" \
            "Verdict: FILE1.RND is not what the fill wrote: $blocks block"
        restore
    done
    head -c 8M /dev/zero | tr '\0' 'A' > "$work/medium/FILE1.RND"
    expect_check "no block of the fill at all" "$work/medium" 1 \
        "The first block is no block the fill makes: no tick count of the day gives it (it holds other data)." \
        "Verdict: FILE1.RND is not what the fill wrote: it holds no fill's block of any tick count"
    restore
}

case $case_name in
tmpfs)
    tmpfs store 32m
    make_fill
    expect_check "just filled" "$work/medium" 0 "Read from the cache" "16384 whole blocks of 512 bytes and no tail" \
        "The first block is the fill's block of tick count" "Verdict: FILE1.RND is exactly what the fill wrote: all 8 MiB"
    # The tick count is a time of day between the start of the fill and its end, however long
    # a loaded machine made it take (a tick is 55 ms: its second may be the one before).
    shown=$(sed -n 's/.*the time of day \([0-9:]*\)\..*/\1/p' "$work/out")
    [ -n "$shown" ] || fail "no time of day"
    shown_s=$(( 10#${shown:0:2} * 3600 + 10#${shown:3:2} * 60 + 10#${shown:6:2} ))
    start_s=$(( fill_start - $(date -d "$(date -d @"$fill_start" +%F) 00:00" +%s) ))
    after=$(( (shown_s - start_s + 1 + 86400) % 86400 ))
    [ "$after" -le $(( fill_time - fill_start + 1 )) ] ||
        fail "the tick count stands for $shown, not a time between the start and the end of the fill"

    changed_file_cases

    # A fill that stopped at 2 MiB over the longer file of another fill, which it never shortens:
    # the file is checked against the fill it begins with, though most of it is the other's.
    tmpfs other 7m
    fill "$work/other"
    { head -c 2M "$work/store/orig"; head -c 6M "$work/other/FILE1.RND"; } > "$work/medium/FILE1.RND"
    expect_check "another fill's blocks beyond the first 2 MiB" "$work/medium" 1 \
        "blocks 4096 to 16383 (offset 2097152, 6 MiB): another fill's block, of tick count" \
        "The blocks of 2 fills were found in the" "It is checked against the first, the fill the file begins with." \
        "Verdict: FILE1.RND is what the fill wrote for its first 2 MiB only; from there on it holds another fill's block"
    restore

    # A fill still writing the file holds its lock (flock(1) stands in for it here).
    exec 9< "$work/medium/FILE1.RND"
    flock -x 9
    expect_check "a fill still writing" "$work/medium" 3 "another program is writing it (a fill still running?)"
    exec 9<&-

    # Only a regular file of the drive is read: no link followed, no FIFO waited on.
    mv "$work/medium/FILE1.RND" "$work/store/elsewhere"
    for kind in symlink fifo directory; do
        case $kind in
        symlink) ln -s "$work/store/elsewhere" "$work/medium/FILE1.RND" ;;
        fifo) mkfifo "$work/medium/FILE1.RND" ;;
        directory) mkdir "$work/medium/file1.rnd" ;;
        esac
        expect_check "FILE1.RND a $kind" "$work/medium" 3 "access denied: FILE1.RND in"
        rm -rf "$work/medium/FILE1.RND" "$work/medium/file1.rnd"
    done
    mv "$work/store/elsewhere" "$work/medium/file1.rnd"
    expect_check "the name in small letters, as FAT matches it" "$work/medium" 0 "exactly what the fill wrote"

    rm "$work/medium/file1.rnd"
    expect_check "missing file" "$work/medium" 3 "filler: cannot read F:FILE1.RND: there is no FILE1.RND in"
    # A sparse older file, longer than the drive: the fill (which never shortens the file) writes
    # what the drive takes; the rest is a hole that no one wrote, and the drive is not blamed.
    tmpfs sparse 8m
    truncate -s 100M "$work/sparse/FILE1.RND"
    fill "$work/sparse"
    expect_check "over an older sparse file" "$work/sparse" 0 "Length: 104857600 bytes (100 MiB)" \
        "Hole, never written (the file system holds no data there):" "!keeps only" "!Bad blocks" \
        "Verdict: the drive kept all" "an older, longer FILE1.RND was there (a fill never makes the file shorter), and the drive is not to blame for them."

    # An older file of zeros, longer than a fill that a size limit stopped: the zeros past it
    # may be the old file's, as the room left on the drive shows.
    tmpfs zeros 64m
    dd if=/dev/zero of="$work/zeros/FILE1.RND" bs=1M count=32 status=none
    rm -f "$work/fill.rc"
    new_session fill 80 "prlimit --fsize=8388608 $filler --drive F=$work/zeros --answer F:; echo \$? > $work/fill.rc; exec sleep 600"
    for _ in $(seq 1200); do [ -s "$work/fill.rc" ] && break; sleep 0.05; done
    tmux -L "$socket" kill-session -t fill
    expect_check "a stopped fill over an older file of zeros" "$work/zeros" 1 \
        "the drive keeps only the first 8 MiB of the 32 MiB it accepted; unless this fill stopped there over an older, longer FILE1.RND" \
        "MiB free, which a fill that ran to a full drive does not leave."

    # An overlay whose layers are all in memory reads from memory, not from a medium.
    tmpfs layers 16m
    mkdir -p "$work/layers/lower" "$work/layers/upper" "$work/layers/work" "$work/overlay"
    if mount -t overlay filler-check -o "lowerdir=$work/layers/lower,upperdir=$work/layers/upper,workdir=$work/layers/work" \
        "$work/overlay" 2>/dev/null; then
        track_mount "$work/overlay"
        fill "$work/overlay"
        expect_check "an overlay over a tmpfs" "$work/overlay" 0 "!from the medium" \
            "Read from the cache: every layer of this overlay keeps its files in memory only" \
            "Verdict: FILE1.RND is exactly what the fill wrote"
    else
        echo "note: no overlay can be mounted here; its case is left out"
    fi

    letter=Q expect_check "a letter not in the table" "$work/medium" 2 "drive Q: is not in the drive table"
    letter=F: expect_check "the letter with its colon" "$work/medium" 3 "there is no FILE1.RND"
    letter=FF expect_check "not a letter" "$work/medium" 2 "--check needs a drive letter, as in --check F (got 'FF')"
    ;;
ext4 | ext4_journal)
    [ $case_name = ext4_journal ] && ext4_options=data=journal
    for tool in losetup mkfs.ext4 filefrag fsfreeze; do command -v $tool >/dev/null || skip "$tool is not installed"; done
    grep -qw ext4 /proc/filesystems || skip "the kernel has no ext4"
    tmpfs store 64m
    truncate -s 24M "$work/store/image"
    mkfs.ext4 -q -F -b 4096 "$work/store/image" || fail "mkfs.ext4"
    loop_device loop "$work/store/image"
    mkdir -p "$work/medium"
    mount -t ext4 ${ext4_options:+-o $ext4_options} "$loop" "$work/medium" 2>/dev/null || skip "the ext4 image cannot be mounted here"
    track_mount "$work/medium"
    fill "$work/medium"
    truncate -s 8M "$work/medium/FILE1.RND"
    cp "$work/medium/FILE1.RND" "$work/store/orig"
    if [ $case_name = ext4 ]; then
        read_from="Read from the medium with direct reads, past the page cache."
    else
        read_from="Read from the medium: the file's pages were written out and dropped from the cache first."
    fi
    expect_check "just filled" "$work/medium" 0 "$read_from" "Verdict: FILE1.RND is exactly what the fill wrote"
    changed_file_cases

    # A drive that keeps only its first 2 MiB: the file's blocks from 2 MiB on are zeroed on the
    # medium itself, behind the file system, while the page cache still holds what was written.
    # Freezing the file system writes everything out, the journal's data to its places too.
    restore
    fsfreeze -f "$work/medium" && fsfreeze -u "$work/medium" || fail "fsfreeze"
    cat "$work/medium/FILE1.RND" > /dev/null
    filefrag -e -b4096 "$work/medium/FILE1.RND" | sed -n 's/^ *[0-9]*: *\([0-9]*\)\.\. *\([0-9]*\): *\([0-9]*\)\.\..*/\1 \2 \3/p' |
        while read -r first last physical; do
            [ "$last" -lt 512 ] && continue
            skipped=$(( first < 512 ? 512 - first : 0 ))
            dd if=/dev/zero of="$work/store/image" bs=4096 seek=$((physical + skipped)) \
                count=$((last - first + 1 - skipped)) conv=notrunc status=none
        done
    # What a read of the page cache would see (nothing asserted: the cache may have let go).
    if dd if="$work/medium/FILE1.RND" bs=512 skip=8192 count=1 status=none | cmp -s - <(head -c 512 /dev/zero); then
        echo "note: the page cache no longer held the file's pages"
    else
        echo "note: the page cache still held what was written; only a read of the medium finds the zeros"
    fi
    expect_check "zeros from 2 MiB on, on the medium" "$work/medium" 1 \
        "$read_from" "zero bytes, first differing byte at offset 2097152" \
        "Verdict: the drive keeps only the first 2 MiB of the 8 MiB it accepted"
    ;;
read_error)
    [ -n "$failing_fs" ] || skip "the FUSE file system of the tests was not built (no libfuse3-dev)"
    [ -c /dev/fuse ] || skip "the kernel offers no FUSE (/dev/fuse)"
    tmpfs store 32m
    make_fill
    mkdir -p "$work/failing" "$work/slow"
    # Reads that touch 3 MiB + 1000 to 3 MiB + 5000 fail: the 4096-byte units at 3 MiB and after it.
    "$failing_fs" "$work/store/orig" $((3145728 + 1000)) $((3145728 + 5000)) 0 "$work/failing" -f -s &
    track_daemon $!
    for _ in $(seq 100); do mountpoint -q "$work/failing" && break; sleep 0.05; done
    mountpoint -q "$work/failing" || skip "the FUSE file system cannot be mounted here"
    track_mount "$work/failing"
    expect_check "read error in the middle" "$work/failing" 3 "!keeps only" \
        "Cannot be read: 8192 bytes from offset 3145728 (Input/output error)." \
        "Bad blocks: 0 of 16384, 16 blocks unreadable; as written before the first bad one: 3 MiB (3145728 bytes)." \
        "Verdict: FILE1.RND is not what the fill wrote: 8192 bytes cannot be read; the first 3 MiB are as written."
    # Only the last unit cannot be read: no word of a drive that keeps less than it accepted.
    # The first units cannot be read: the fill's block is still known from the rest.
    while read -r name first end status words; do
        mkdir -p "$work/$name"
        "$failing_fs" "$work/store/orig" "$first" "$end" 0 "$work/$name" -f -s &
        track_daemon $!
        for _ in $(seq 100); do mountpoint -q "$work/$name" && break; sleep 0.05; done
        mountpoint -q "$work/$name" || fail "the FUSE file system was not mounted"
        track_mount "$work/$name"
        expect_check "unreadable: $name" "$work/$name" "$status" "!keeps only" "$words"
    done <<'CASES'
last 8388508 8388608 3 Verdict: FILE1.RND is not what the fill wrote: 4096 bytes cannot be read; the first 8.0 MiB are as written.
first 0 5000 3 The first block cannot be read. Most of the file holds the fill's block of tick count
CASES

    # A file that another program cuts short to 1 MiB while it is read, after the first read.
    mkdir -p "$work/shrinking"
    FAILING_FS_CUT=1:1048576 "$failing_fs" "$work/store/orig" 0 0 0 "$work/shrinking" -f -s &
    track_daemon $!
    for _ in $(seq 100); do mountpoint -q "$work/shrinking" && break; sleep 0.05; done
    mountpoint -q "$work/shrinking" || fail "the FUSE file system was not mounted"
    track_mount "$work/shrinking"
    expect_check "cut short while it is read" "$work/shrinking" 1 \
        "Verdict: FILE1.RND got shorter while it was read (it ended at offset"

    # On a terminal, the progress line while it reads, gone once the verdict is there; Ctrl+C
    # stops the check with no verdict.
    "$failing_fs" "$work/store/orig" 0 0 40 "$work/slow" -f -s &
    track_daemon $!
    for _ in $(seq 100); do mountpoint -q "$work/slow" && break; sleep 0.05; done
    mountpoint -q "$work/slow" || fail "the slow FUSE file system was not mounted"
    track_mount "$work/slow"
    # Another file put over the name while it is read: the report says whose it is.
    for run in whole stopped replaced; do
        rm -f "$work/check.rc"
        tmux -L "$socket" -f /dev/null new-session -d -s $run -x 100 -y 25 -e LANG=C.UTF-8 \
            "trap 'echo \$? > $work/check.rc; exec sleep 600' INT
             $filler --drive F=$work/slow --check F; echo \$? > $work/check.rc; exec sleep 600" ||
            fail "tmux did not start"
        # The check of the slow file takes seconds: the line is looked for until it ends.
        seen=""
        for _ in $(seq 3000); do
            seen=$(tmux -L "$socket" capture-pane -p -t $run | grep -E "^read [0-9]+ of 8 MiB, [0-9.]+ MiB/s, 0:00:[0-9]{2} left")
            [ -n "$seen" ] || [ -s "$work/check.rc" ] && break
            sleep 0.02
        done
        [ -n "$seen" ] || fail "$run: no progress line on the terminal"
        [ $run = stopped ] && tmux -L "$socket" send-keys -t $run C-c
        if [ $run = replaced ]; then
            echo other > "$work/store/other"
            mount --bind "$work/store/other" "$work/slow/FILE1.RND" || fail "no file mounted over the one read"
            track_mount "$work/slow/FILE1.RND"
        fi
        for _ in $(seq 600); do [ -s "$work/check.rc" ] && break; sleep 0.05; done
        tmux -L "$socket" capture-pane -p -t $run > "$work/out"
        : > "$work/err"
        grep -qE "^read [0-9]+ of" "$work/out" && fail "$run: the progress line stayed"
        if [ $run != stopped ]; then
            [ "$(cat "$work/check.rc")" = 0 ] || fail "$run: exit status $(cat "$work/check.rc")"
            grep -qF "Verdict: FILE1.RND is exactly what the fill wrote" "$work/out" || fail "$run: no verdict"
            moved="FILE1.RND was removed, renamed or replaced while it was read: what follows is of the file that had the name when the check began."
            if [ $run = replaced ]; then
                tmux -L "$socket" capture-pane -p -J -t $run | grep -qxF "$moved" || fail "$run: no word of the other file"
                umount "$work/slow/FILE1.RND" || fail "the file mounted over the name stays"
            else
                grep -qF "while it was read" "$work/out" && fail "$run: the file was said to be replaced"
            fi
        else
            [ "$(cat "$work/check.rc")" = 130 ] || fail "$run: exit status $(cat "$work/check.rc") after Ctrl+C"
            grep -qF "Verdict: the check was stopped after" "$work/out" || fail "$run: no word of the stop"
        fi
        echo "ok: progress on a terminal, $run: '$seen'"
        tmux -L "$socket" kill-session -t $run
    done
    ;;
fake_direct | fake_exfat | fake_ext4)
    [ -n "$fake_drive" ] || skip "the fake drive of the tests was not built (no libfuse3-dev)"
    [ -c /dev/fuse ] || skip "the kernel offers no FUSE (/dev/fuse)"
    tmpfs store 160m
    # A fake drive at $work/fake that claims SIZE and keeps KEEP with the fault; for a loop
    # device, its one file "disk" (FAKE_DRIVE_IMAGE). Its store is emptied first.
    fake() {
        rm -f "$work/store/kept"
        mkdir -p "$work/fake"
        "$fake_drive" "$work/store/kept" "$@" "$work/fake" -f -o max_threads=8 &
        track_daemon $!
        for _ in $(seq 100); do mountpoint -q "$work/fake" && break; sleep 0.05; done
        mountpoint -q "$work/fake" || skip "the fake drive cannot be mounted here"
    }
    unfake() {
        unmount "$work/fake" || fail "the fake drive stays mounted"
        wait "${daemons[-1]}" 2>/dev/null
    }
    # The file system on a loop device of the fake, at $work/medium.
    on_loop() {
        local size
        loop_device loop "$work/fake/disk"
        # The device has the fake's size once it is set up (seen as 0 here once, under load).
        for _ in $(seq 100); do
            size=$(blockdev --getsize64 "$loop" 2>/dev/null)
            [ "${size:-0}" = "$(stat -c %s "$work/fake/disk")" ] && break
            sleep 0.05
        done
        [ "${size:-0}" = "$(stat -c %s "$work/fake/disk")" ] ||
            fail "$loop has $size bytes, its backing file $(stat -c %s "$work/fake/disk"): $(losetup -l 2>&1)"
        case $1 in
        exfat) mkfs.exfat "$loop" > /dev/null && mount.exfat-fuse "$loop" "$work/medium" || fail "exFAT on $loop" ;;
        ext4) mkfs.ext4 -q -F -b 4096 "$loop" && mount -t ext4 "$loop" "$work/medium" || fail "ext4 on $loop" ;;
        esac
        track_mount "$work/medium"
    }
    off_loop() {
        unmount "$work/medium" || fail "the file system on $loop stays mounted"
        detach_loop "$loop"
        unfake
    }
    mkdir -p "$work/medium"
    case $case_name in
    fake_direct)
        # The fake's own file system, filled through FUSE: its daemon may have a cache, so
        # no word of a medium.
        while read -r fault status words; do
            fake 24M 8M "$fault"
            fill "$work/fake"
            expect_check "the fake drive, $fault" "$work/fake" "$status" "!from the medium" \
                "Read through a FUSE file system (fuse.fake_drive)" "$words"
            unfake
        done <<'CASES'
zeros 1 Verdict: the drive keeps only the first 8 MiB of the 24 MiB it accepted.
ones 1 bytes FFh, first differing byte at offset 8388608
change:4M 1 Verdict: FILE1.RND is not what the fill wrote: 4 blocks are slightly changed (a few bytes differ), in 4 places from offset 8388608 to 20972032; the first 8 MiB are as written.
wrap 0 A drive that wraps its addresses around, so that what is written past its real size lands again on what it holds, reads back the same
CASES
        # A fill held in a write at 4 MiB holds the file: the check leaves it alone until the
        # fill has ended.
        FAKE_DRIVE_HOLD="4M:$work/held" fake 16M 16M zeros
        start_fill "$work/fake"
        for _ in $(seq 1200); do [ -e "$work/held" ] && break; sleep 0.05; done
        [ -e "$work/held" ] || fail "the fill never reached 4 MiB"
        expect_check "a fill held in the middle" "$work/fake" 3 "another program is writing it (a fill still running?)"
        kill -USR1 "${daemons[-1]}"
        for _ in $(seq 1200); do [ -s "$work/fill.rc" ] && break; sleep 0.05; done
        tmux -L "$socket" kill-session -t fill
        expect_check "the same fill once it has ended" "$work/fake" 0 "exactly what the fill wrote: all 16 MiB"
        unfake
        ;;
    fake_exfat | fake_ext4)
        kind=${case_name#fake_}
        [ $kind = ext4 ] || command -v mount.exfat-fuse > /dev/null && command -v mkfs.exfat > /dev/null ||
            skip "exfat-fuse and exfatprogs are not installed"
        # exFAT through FUSE reads the loop device through its buffers: they are dropped first.
        # ext4 puts parts of the file past the real size here and there, so what is lost may
        # lie in one place or more.
        if [ $kind = exfat ]; then
            read_from="which the FUSE daemon reads, were written out and dropped before"
        else
            read_from="Read from the medium with direct reads, past the page cache."
        fi
        while read -r fault status words; do
            FAKE_DRIVE_IMAGE=disk fake 48M 16M "$fault"
            on_loop $kind
            fill "$work/medium"
            [ "$fault" = wrap ] && words="Verdict: the drive wraps its addresses: the fill's block is at the start of $loop"
            expect_check "$kind on a fake drive, $fault" "$work/medium" "$status" "$read_from" "$words" "!exactly"
            # Not as root: the device's buffers stay, and the check does not claim the medium.
            if [ $kind = exfat ] && [ "$fault" = zeros ]; then
                chmod 711 "$work"
                as_user=65534 expect_check "exfat on a fake drive, not as root" "$work/medium" 1 "!Read from the medium" \
                    "whose daemon reads $loop through that device's buffers, which could not be dropped" \
                    "as root they can): what was read may have come from them, not from the medium."
            fi
            off_loop
        done <<'CASES'
zeros 1 zero bytes
ones 1 bytes FFh
change:4M 1 slightly changed
wrap 1 -
CASES
        ;;
    esac
    ;;
*) fail "unknown case $case_name" ;;
esac
echo "PASSED"
