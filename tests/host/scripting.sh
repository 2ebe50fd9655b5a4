#!/bin/bash
# The Linux filler as a script drives it: the answer given with --answer, the return code of
# --exit-status for each end, the record of --summary, the line below the screen in one form in
# every locale, the terminal's title, the option mistakes, the documentation agreeing with
# --help, and the two commands of the README (run-filler, the package checks they share).
# Fills run in tmux (80 by 25) on tmpfs mounts or loop images made for them, which needs root.
# Usage: scripting.sh CASE PATH-TO-FILLER. Exit 0: passed, 77: skipped (said why), else failed.
set -u
case_name=$1
filler=$(realpath "$2")
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
. "$source_dir/tests/lib/harness.sh"
harness_start scripting

socket=filler-scripting-$$
on_fail() {
    tmux -L "$socket" capture-pane -p -t run 2>/dev/null | cat -n
}
on_cleanup() { tmux -L "$socket" kill-server 2>/dev/null; }

prompt="Введите букву диска (например F: ), под которой скрывается флэшка: "

# Runs the command line in a fresh pane (through bash, as a user's shell runs it): its return
# code to $work/rc, then "shell" where the shell goes on.
start() {
    tmux -L "$socket" kill-server 2>/dev/null
    for _ in $(seq 100); do tmux -L "$socket" has-session 2>/dev/null || break; sleep 0.05; done
    rm -f "$work/rc"
    printf '%s\n' "$1" "echo \$? > $work/rc" "echo shell" "exec sleep 600" > "$work/run.sh"
    new_session run 80 "bash $work/run.sh"
}
screen() { tmux -L "$socket" capture-pane -p -t run; }
wait_for() {
    for _ in $(seq 400); do screen | grep -qF -- "$1" && return 0; sleep 0.05; done
    fail "the screen never showed '$1'"
}
wait_end() {
    for _ in $(seq 600); do [ -s "$work/rc" ] && screen | grep -qx shell && return 0; sleep 0.05; done
    fail "filler did not end"
}
expect_rc() { [ "$(cat "$work/rc")" = "$1" ] || fail "$2: return code $(cat "$work/rc"), expected $1"; }
# The host's line below the screen as the terminal shows it, and its row.
account() { screen | grep '^filler: ' | tail -1 | sed 's/ *$//'; }
title() { tmux -L "$socket" display -p -t run '#{pane_title}'; }
# The record of the last run in the summary file: the value of a key.
last() { tail -1 "$work/runs.jsonl" | jq -r ".$1"; }

need_tmux() { command -v tmux >/dev/null || skip "tmux is not installed"; }

case $case_name in
no-terminal)  # a fill run as cron or a service runs it: no controlling terminal, no input
    command -v jq >/dev/null || skip "jq is not installed"
    command -v setsid >/dev/null || skip "setsid is not installed"
    tmpfs small 1m
    tmpfs large 4g
    # Runs filler in a session of its own (no controlling terminal), stdin from /dev/null,
    # stdout and stderr to files; its return code to $work/rc.
    alone() {
        setsid -w "$@" < /dev/null > "$work/out" 2> "$work/err"
        echo $? > "$work/rc"
    }
    options="--exit-status --summary=$work/runs.jsonl"

    alone "$filler" --drive "F=$work/small" --answer F: $options
    expect_rc 0 "a full drive with no terminal"
    [ "$(last end)" = full ] || fail "the record says $(tail -1 "$work/runs.jsonl")"
    [ "$(last bytes)" = "$(stat -c %s "$work/small/FILE1.RND")" ] && [ "$(last bytes)" -gt 0 ] ||
        fail "the record's bytes are not the file's: $(tail -1 "$work/runs.jsonl")"
    grep -qx "filler: F: $work/small, $(last bytes) bytes in .*: the drive is full" "$work/err" ||
        fail "standard error holds: $(cat "$work/err")"
    [ -s "$work/out" ] && fail "standard output holds: $(cat "$work/out")"

    alone "$filler" --drive "F=$work/large" --answer F $options
    expect_rc 3 "a refused answer with no terminal"
    [ "$(last end)" = answer_refused ] || fail "the record says $(tail -1 "$work/runs.jsonl")"
    alone "$filler" --drive "F=$work/large" --answer Q: $options
    expect_rc 3 "no such drive with no terminal"
    [ "$(last end)" = no_drive ] || fail "the record says $(tail -1 "$work/runs.jsonl")"
    alone bash -c 'ulimit -f 2048; exec "$@"' bash "$filler" --drive "F=$work/large" --answer F: $options
    expect_rc 1 "a file size limit with no terminal"
    [ "$(last end)" = limit ] && [ "$(last bytes)" = 2097152 ] || fail "the record says $(tail -1 "$work/runs.jsonl")"
    [ -z "$(ls "$work/large" | grep -v FILE1.RND)" ] || fail "something beside FILE1.RND: $(ls "$work/large")"

    # Without an answer to type, there is nothing to do without a terminal: bad usage, no record.
    alone "$filler" --drive "F=$work/small" $options
    expect_rc 2 "no answer and no terminal"
    grep -q "no terminal" "$work/err" || fail "standard error holds: $(cat "$work/err")"
    [ "$(wc -l < "$work/runs.jsonl")" = 4 ] || fail "the summary file holds $(wc -l < "$work/runs.jsonl") lines"
    ;;
ends)  # every end of a fill driven by --answer alone: its return code and its record
    need_tmux
    command -v jq >/dev/null || skip "jq is not installed"
    command -v losetup >/dev/null && command -v mkfs.ext2 >/dev/null || skip "losetup or mkfs.ext2 is not installed"
    tmpfs small 1m
    tmpfs large 4g
    tmpfs store 300m
    options="--exit-status --summary=$work/runs.jsonl"

    # Full, with no key pressed.
    start "$filler --drive F=$work/small --answer f: $options"
    wait_end
    expect_rc 0 "a full drive"
    screen | grep -qF "Все, кирдец. Диск полон." || fail "no disk-full message"
    [ "$(last end)" = full ] || fail "the record says $(tail -1 "$work/runs.jsonl")"
    [ "$(last bytes)" = "$(stat -c %s "$work/small/FILE1.RND")" ] || fail "the record's bytes are not the file's"
    [ "$(last drive)" = F: ] && [ "$(last directory)" = "$work/small" ] && [ "$(last filesystem)" = tmpfs ] ||
        fail "the record names another drive: $(tail -1 "$work/runs.jsonl")"

    # An answer without the colon: refused, nothing written. The prompt and the answer stand on
    # the screen as typed ones, the refusal below them.
    start "$filler --drive F=$work/large --answer F $options"
    wait_end
    expect_rc 3 "a refused answer"
    screen | grep -A1 -xF "${prompt}F" | tail -1 | grep -qx "Неправильно!" ||
        fail "the prompt, the answer and the refusal are not on the screen as typed"
    [ "$(last end)" = answer_refused ] || fail "the record says $(tail -1 "$work/runs.jsonl")"
    [ -z "$(ls "$work/large")" ] || fail "a file was made after the refusal"

    # A letter of no drive.
    start "$filler --drive F=$work/large --answer Q: $options"
    wait_end
    expect_rc 3 "no such drive"
    [ "$(last end)" = no_drive ] && [ "$(last drive)" = Q: ] || fail "the record says $(tail -1 "$work/runs.jsonl")"

    # A medium that fails: an ext2 image whose loop device is cut short behind its start, so
    # that the fill's data, written out past the cut, meets write errors.
    truncate -s 256M "$work/store/image"
    mkfs.ext2 -q -F "$work/store/image" || fail "mkfs.ext2"
    loop_device loop "$work/store/image"
    mkdir "$work/medium"
    mount -t ext2 -o errors=continue "$loop" "$work/medium" 2>/dev/null || skip "the ext2 image cannot be mounted here"
    track_mount "$work/medium"
    truncate -s 2M "$work/store/image"
    losetup -c "$loop" || fail "the loop device did not take the new size"
    start "$filler --drive F=$work/medium --answer F: $options"
    wait_end
    expect_rc 1 "a failing medium"
    [ "$(last end)" = write_failed ] || fail "the record says $(tail -1 "$work/runs.jsonl")"
    screen | grep -qF "Диск полон" && fail "the failing medium was reported full"

    # Ctrl+C during the fill.
    start "$filler --drive F=$work/large --answer F: $options"
    wait_for "Mb writed"
    tmux -L "$socket" send-keys -t run C-c
    wait_end
    expect_rc 130 "Ctrl+C"
    [ "$(last end)" = interrupted ] && [ "$(last signal)" = SIGINT ] || fail "the record says $(tail -1 "$work/runs.jsonl")"
    [ "$(last bytes)" = "$(stat -c %s "$work/large/FILE1.RND")" ] || fail "the record's bytes are not the file's"

    # One line of JSON a run, each with every key, in the order of the runs.
    [ "$(wc -l < "$work/runs.jsonl")" = 5 ] || fail "the summary file holds $(wc -l < "$work/runs.jsonl") lines"
    jq -e 'has("drive") and has("directory") and has("device") and has("filesystem") and has("bytes")
           and has("seconds") and has("end") and has("dos_error")' "$work/runs.jsonl" > /dev/null ||
        fail "a record lacks a key: $(cat "$work/runs.jsonl")"
    [ "$(jq -r .end "$work/runs.jsonl" | tr '\n' ' ')" = "full answer_refused no_drive write_failed interrupted " ] ||
        fail "the ends recorded: $(jq -r .end "$work/runs.jsonl" | tr '\n' ' ')"

    # Without --exit-status the return code stays 0, as on DOS.
    start "$filler --drive F=$work/large --answer F"
    wait_end
    expect_rc 0 "a refused answer without --exit-status"
    ;;
locale)  # the line below the screen in one form under C, en_US.UTF-8 and ru_RU.UTF-8
    need_tmux
    command -v localedef >/dev/null || skip "localedef is not installed (locales)"
    [ -f /usr/share/i18n/locales/ru_RU ] && [ -f /usr/share/i18n/locales/en_US ] || skip "the locales' sources are not installed (locales)"
    # The locales generated for the test alone, in its scratch directory.
    mkdir "$work/locales"
    localedef -i ru_RU -f UTF-8 "$work/locales/ru_RU.UTF-8" 2>/dev/null &&
        localedef -i en_US -f UTF-8 "$work/locales/en_US.UTF-8" 2>/dev/null || fail "localedef failed"
    tmpfs drive 2m
    mkdir "$work/drive/a-directory-with-a-name-long-enough-to-need-cutting-on-the-row"
    drive=$work/drive/a-directory-with-a-name-long-enough-to-need-cutting-on-the-row
    n='[0-9]+'
    figure="$n(\\.$n)? (bytes|KiB|MiB|GiB)"
    for locale in C ru_RU.UTF-8 en_US.UTF-8; do
        rm -f "$drive/FILE1.RND"
        start "LOCPATH=$work/locales LC_ALL=$locale prlimit --fsize=600000 $filler --drive F=$drive --answer F: 2> $work/log"
        wait_end
        line=$(cat "$work/log")
        [[ "$line" =~ ^"filler: F: $drive, 600000 bytes in "$n\.[0-9][0-9]" s"( \($figure/s\))?": the process's file size limit (ulimit -f) ends the file at 600000 bytes; "$figure" of F: are still free"$ ]] ||
            fail "$locale: the line is '$line'"
        # The row: within 79 columns, the shell on the row below it.
        row=$(account)
        [ "${#row}" -le 79 ] || fail "$locale: the row holds ${#row} columns: '$row'"
        screen | grep -A1 -xF "$row" | tail -1 | grep -qx shell || fail "$locale: the line took more than one row"
    done
    # A host's error in English in every locale: a fill file that is a directory.
    rm -f "$drive/FILE1.RND"
    mkdir "$drive/FILE1.RND"
    start "LOCPATH=$work/locales LC_ALL=ru_RU.UTF-8 $filler --drive F=$drive --answer F: 2> $work/log"
    wait_end
    LC_ALL=C grep -q '[^ -~]' "$work/log" && fail "the line holds other than English words: $(cat "$work/log")"
    grep -qF "nothing written: the fill file was refused (DOS error " "$work/log" || fail "the line is '$(cat "$work/log")'"
    ;;
title)  # the terminal's title: the drive table at the prompt, the progress, given back at each end
    need_tmux
    tmpfs drive 4g
    for end in interrupt-key kill-usr1; do
        rm -f "$work/drive/FILE1.RND"
        start "printf '\\033]2;the shell title\\033\\\\'; $filler --drive F=$work/drive"
        wait_for "флэшка:"
        for _ in $(seq 100); do [[ "$(title)" == *"F: $work/drive ("*" free)"* ]] && break; sleep 0.05; done
        [[ "$(title)" == *"F: $work/drive ("*" free)"* ]] || fail "the title at the prompt is '$(title)'"
        tmux -L "$socket" send-keys -t run F : Enter
        for _ in $(seq 200); do [[ "$(title)" =~ F:\ [0-9]+%\ of\ .*/s,\ .*\ left ]] && break; sleep 0.02; done
        [[ "$(title)" =~ F:\ [0-9]+%\ of\ .*/s,\ .*\ left ]] || fail "the title during the fill is '$(title)'"
        if [ $end = interrupt-key ]; then
            tmux -L "$socket" send-keys -t run C-c
        else
            pid=$(pgrep -P "$(tmux -L "$socket" display -p -t run '#{pane_pid}')" -x filler)
            [ -n "$pid" ] || fail "filler is not running"
            kill -USR1 "$pid"
        fi
        wait_end
        [ "$(title)" = "the shell title" ] || fail "$end: the title is '$(title)' after the end"
    done
    ;;
options)  # each mistake in the options told as it is, control characters escaped; no screen
    while IFS='|' read -r given message; do
        eval "set -- $given"
        "$filler" "$@" > "$work/out" 2> "$work/err" < /dev/null
        rc=$?
        [ "$rc" = 2 ] || fail "'$given' returned $rc, not 2"
        [ "$(head -1 "$work/err")" = "filler: $message" ] || fail "'$given' said '$(head -1 "$work/err")', not 'filler: $message'"
        [ "$(sed -n 2p "$work/err")" = "Try 'filler --help'." ] || fail "'$given' gave no hint"
        LC_ALL=C grep -q '[[:cntrl:]]' "$work/err" && fail "'$given' wrote a control character: $(cat -A "$work/err")"
        [ ! -s "$work/out" ] || fail "'$given' wrote to standard output"
    done <<'EOF'
-d F=/tmp|unknown option '-d' (the option is --drive)
-c F|unknown option '-c' (the option is --check)
-hx|unknown option '-x'
-x|unknown option '-x'
--drive|--drive needs a value: a drive letter, '=' and a directory, as in --drive F=/media/stick
--check|--check needs a value: a drive letter, as in --check F
--dr|--drive needs a value: a drive letter, '=' and a directory, as in --drive F=/media/stick
--a|option '--a' is ambiguous: --allow-system-disk, --answer
--help=yes|--help takes no value
--list=yes|--list-drives takes no value
--exit-status=1|--exit-status takes no value
--frobnicate=$'\e[2J'|unknown option '--frobnicate'
$'--\e[31m'|unknown option '--\x1b[31m'
--check $'F\e[2J'|--check needs a drive letter, as in --check F (got 'F\x1b[2J')
--check FF|--check needs a drive letter, as in --check F (got 'FF')
$'stray\x07arg'|unexpected argument 'stray\x07arg'
--answer $'F:\x01'|--answer holds a character that cannot be typed at the prompt: 'F:\x01'
--answer $'\xff'|--answer holds a byte that is no character of the terminal's encoding: '\xff'
--check F --answer F:|--answer is for a fill, not for --check
--summary=/nonexistent/dir/file|--summary=/nonexistent/dir/file: No such file or directory
EOF
    # The record may not go into a drive's fill file, named in any case or through a link, and
    # a link to no file is not followed to make one.
    mkdir "$work/drive"
    ln -s "$work/drive/FILE1.RND" "$work/link"
    while IFS='|' read -r given message; do
        "$filler" --allow-system-disk --drive "F=$work/drive" --summary="$work/$given" > "$work/out" 2> "$work/err" < /dev/null
        [ $? = 2 ] && [ "$(head -1 "$work/err")" = "filler: --summary=$work/$given: $message" ] ||
            fail "--summary=$given: $(cat "$work/err")"
        [ -z "$(ls "$work/drive")" ] || fail "--summary=$given made a file in the drive: $(ls "$work/drive")"
    done <<'EOF'
drive/File1.rnd|that is the fill file of drive F:
link|a symbolic link to a file that does not exist
EOF
    : > "$work/drive/FILE1.RND"
    "$filler" --allow-system-disk --drive "F=$work/drive" --summary="$work/link" > "$work/out" 2> "$work/err" < /dev/null
    [ "$(head -1 "$work/err")" = "filler: --summary=$work/link: that is the fill file of drive F:" ] ||
        fail "--summary through a link to the fill file: $(cat "$work/err")"
    [ ! -s "$work/drive/FILE1.RND" ] || fail "the fill file was written"
    ;;
docs)  # --help, the manual page and the README name the same options and exit statuses
    help=$("$filler" --help) || fail "--help failed"
    page=$source_dir/doc/filler.1
    readme=$source_dir/README.md
    help_options=$(sed -n '/^Options:/,/^$/p' <<<"$help" | grep -oE '^  (-h, )?--[a-z-]+' | grep -oE -- '--[a-z-]+' | sort -u)
    [ -n "$help_options" ] || fail "--help lists no option"
    page_options=$(sed -n '/^\.SH OPTIONS/,/^\.SH /p' "$page" | grep -A1 '^\.TP' | grep -E '^\.B' |
                   sed 's/\\-/-/g' | grep -oE -- '--[a-z-]+' | grep -vx -- '--' | sort -u)
    [ "$help_options" = "$page_options" ] ||
        fail "the manual page's options differ from --help's: $(diff <(echo "$help_options") <(echo "$page_options"))"
    for option in $help_options; do
        grep -qF -- "\`$option" "$readme" || fail "the README does not name $option"
    done
    # The exit statuses, by what the program was asked: a fill or any run, a fill with
    # --exit-status, --check.
    help_status=$(awk '
        /^Exit status:/ { mode = "plain"; next }
        /^With --exit-status/ { mode = "exit-status"; next }
        /^--check ends with/ { mode = "check"; next }
        mode && match($0, /^  [0-9+N]+ /) { print mode, substr($0, 3, RLENGTH - 3) }' <<<"$help" | sort -u)
    page_status=$(sed -n '/^\.SH EXIT STATUS/,/^\.SH /p' "$page" | sed 's/\\-/-/g' | awk '
        NR == 1 { mode = "plain" }
        /^With$/ { with = 1; next }
        with && /--exit-status/ { mode = "exit-status" }
        with && /--check/ { mode = "check" }
        { with = 0 }
        /^\.TP$/ { getline; if ($1 == ".B") print mode, $2 }' | sort -u)
    readme_status=$(sed -n '/^## Exit status/,/^## /p' "$readme" | awk -F' *[|] *' '
        NF >= 4 && $3 ~ /^[0-9+N]+$/ {
            mode = $2 ~ /exit-status/ ? "exit-status" : $2 ~ /check/ ? "check" : "plain"
            print mode, $3 }' | sort -u)
    [ -n "$help_status" ] || fail "--help gives no exit status"
    [ "$help_status" = "$page_status" ] ||
        fail "the manual page's exit statuses differ from --help's: $(diff <(echo "$help_status") <(echo "$page_status"))"
    [ "$help_status" = "$readme_status" ] ||
        fail "the README's exit statuses differ from --help's: $(diff <(echo "$help_status") <(echo "$readme_status"))"
    ;;
run-filler)  # the README's command from another directory, with --drive F=. there
    # run-filler as it is, with stand-ins for the build (the tree's build/filler is what it
    # starts; building it again here would relink it under the other tests) and for apt-get,
    # which must not run when everything is installed.
    [ -x "$source_dir/build/filler" ] || skip "the tree has no build/filler to start"
    . "$source_dir/tools/debian-packages.sh"
    [ -z "$(missing_packages g++ cmake make libncurses-dev)" ] || skip "the packages run-filler needs are not all installed"
    tmpfs drive 1m
    mkdir "$work/bin"
    printf '#!/bin/sh\necho "$@" >> %s/apt-get.calls\nexit 100\n' "$work" > "$work/bin/apt-get"
    printf '#!/bin/sh\nexit 0\n' > "$work/bin/cmake"
    chmod +x "$work/bin/apt-get" "$work/bin/cmake"
    (cd "$work/drive" && PATH=$work/bin:$PATH "$source_dir/run-filler" --drive F=. --list-drives) > "$work/out" 2> "$work/err" ||
        fail "run-filler failed: $(cat "$work/err")"
    grep -qE "^F: +$work/drive +filler-test \(tmpfs\)" "$work/out" || fail "F=. is not the caller's directory: $(cat "$work/out")"
    [ ! -e "$work/apt-get.calls" ] || fail "apt-get ran with all installed: $(cat "$work/apt-get.calls")"
    # A normal user finds the packages installed too.
    if command -v setpriv >/dev/null; then
        found=$(setpriv --reuid=65534 --regid=65534 --clear-groups env HOME=/ sh -c \
                ". '$source_dir/tools/debian-packages.sh'; missing_packages g++ cmake make libncurses-dev" 2>&1)
        [ -z "$found" ] || fail "a normal user is told of missing packages: $found"
    fi
    ;;
packages)  # the package checks under multiarch, and the wait for the package lock (stubs only)
    mkdir "$work/bin"
    # dpkg-query as under multiarch: libncurses-dev for the machine and for arm64, libonly-dev
    # for arm64 alone, lintian for all architectures, halfgone-dev removed with its files kept.
    cat > "$work/bin/dpkg-query" <<'EOS'
#!/bin/sh
for name; do :; done
case $name in
libncurses-dev) printf 'amd64 ii \narm64 ii \n' ;;
libonly-dev) printf 'arm64 ii \n' ;;
lintian) printf 'all ii \n' ;;
halfgone-dev) printf 'amd64 rc \n' ;;
*) echo "dpkg-query: no packages found matching $name" >&2; exit 1 ;;
esac
EOS
    printf '#!/bin/sh\necho amd64\n' > "$work/bin/dpkg"
    # apt-get that finds the lock held twice, then works.
    cat > "$work/bin/apt-get" <<EOS
#!/bin/sh
n=\$(cat $work/tries 2>/dev/null || echo 0); echo \$((n + 1)) > $work/tries
[ "\$n" -ge 2 ] && { echo "\$@" >> $work/installed; exit 0; }
echo "E: Could not get lock /var/lib/dpkg/lock-frontend. It is held by process 1 (apt-get)" >&2
exit 100
EOS
    chmod +x "$work/bin/"*
    export PATH="$work/bin:$PATH"
    . "$source_dir/tools/debian-packages.sh"
    while IFS='|' read -r asked want; do
        # shellcheck disable=SC2086
        got=$(missing_packages $asked)
        [ "$got" = "$want" ] || fail "missing_packages $asked gave '$got', not '$want'"
    done <<'EOF'
libncurses-dev|
libncurses-dev:arm64|
libonly-dev|libonly-dev
libonly-dev:arm64|
lintian libncurses-dev|
halfgone-dev|halfgone-dev
nosuch libncurses-dev nosuch2|nosuch nosuch2
EOF
    install_packages libonly-dev 2> "$work/err" || fail "install_packages gave up: $(cat "$work/err")"
    grep -qF "waiting for the package lock" "$work/err" || fail "no word of the wait: $(cat "$work/err")"
    grep -q 'install .*libonly-dev' "$work/installed" || fail "the install did not run: $(cat "$work/installed")"
    ;;
*)
    fail "no such case: $case_name"
    ;;
esac
echo "PASSED: $case_name"
