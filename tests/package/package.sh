#!/bin/bash
# The Debian package as a user gets it: cpack -G DEB of the build directory, its name, control
# fields and files, the copyright (DEP-5, the licence of LICENSE), the changelog (CHANGELOG.md by
# version), the program's hardening, lintian at every level, and an install and removal with
# dpkg into a scratch root of its own (the machine's own packages are never touched).
# Usage: package.sh BUILD-DIR VERSION.
# Exit 0: passed, 77: skipped (said why), else failed.
set -u
build=$(realpath "$1")
version=$2

. "$(dirname "$0")/../lib/harness.sh"
source=$(cd "$(dirname "$0")/../.." && pwd)
for tool in cpack dpkg dpkg-deb dpkg-shlibdeps dpkg-parsechangelog readelf man lintian; do
    command -v $tool >/dev/null || skip "$tool is not installed"
done
harness_start package

cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1 ||
    { cat "$work/cpack.log"; fail "cpack failed"; }
# The package's own name: Debian has a package named filler (another program).
package=drive-filler
deb=$(ls "$work"/out/*.deb 2>/dev/null)
[ -n "$deb" ] || fail "cpack made no package"
[ "$(basename "$deb")" = "${package}_${version}_$(dpkg --print-architecture).deb" ] ||
    fail "the package is named $(basename "$deb")"

field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = "$package" ] || fail "Package: $(field Package)"
[ "$(field Version)" = "$version" ] || fail "Version: $(field Version), the project's is $version"
# Every shared library the program links comes from a package that Depends names.
depends=$(field Depends)
dpkg-deb -x "$deb" "$work/tree"
for soname in $(readelf -d "$work/tree/usr/bin/filler" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'); do
    path=$(ldconfig -p | awk -v name="$soname" '$1 == name { print $NF; exit }')
    [ -n "$path" ] || fail "no $soname on this machine"
    owner=$( (dpkg -S "$path" || dpkg -S "$(realpath "$path")") 2>/dev/null | sed -n '1s/:.*//p')
    [ -n "$owner" ] || fail "no package holds $path"
    sed 's/ *([^)]*)//g; s/ *[,|] */\n/g' <<<"$depends" | grep -qxF "$owner" ||
        fail "Depends lacks $owner (for $soname): $depends"
done
field Description | sed -n 1p | grep -q 'fill a drive' || fail "Description: $(field Description)"

# The files, and nothing outside /usr.
dpkg-deb -c "$deb" | awk '{print $6}' >"$work/files"
doc=./usr/share/doc/$package
for path in ./usr/bin/filler ./usr/share/man/man1/filler.1.gz $doc/README.md $doc/copyright $doc/changelog.gz; do
    grep -qxF "$path" "$work/files" || fail "the package lacks $path"
done
if [ -f "$build/FILLER.COM" ]; then
    for path in ./usr/share/$package/FILLER.COM $doc/DOS.txt; do
        grep -qxF "$path" "$work/files" || fail "the package lacks $path"
    done
    cmp -s "$build/FILLER.COM" "$work/tree/usr/share/$package/FILLER.COM" || fail "the package's FILLER.COM is not the build's"
fi
grep -v '^\./usr/' "$work/files" | grep -vxF ./ && fail "files outside /usr"
# Only the program and its manual page are named filler; every other file lies under a
# directory of the package's own name.
grep -v '/$' "$work/files" | grep -vxF -e ./usr/bin/filler -e ./usr/share/man/man1/filler.1.gz |
    grep -vE "^\./usr/share/(doc/)?$package/" && fail "files outside the package's own directories"

# The copyright: machine-readable (DEP-5), the whole tree under the Expat licence, its text the
# one of LICENSE.
copyright=$work/tree/usr/share/doc/$package/copyright
head -1 "$copyright" | grep -qxF "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/" ||
    fail "the copyright file is not DEP-5: $(head -1 "$copyright")"
grep -qxF "Files: *" "$copyright" || fail "the copyright file names no licence for every file"
[ "$(grep -c '^License: Expat$' "$copyright")" = 2 ] || fail "the copyright file does not give the Expat licence and its text"
awk 'seen == 2 { print } /^License: Expat$/ { seen++ }' "$copyright" | sed 's/^ //; s/^\.$//' > "$work/licence"
tail -n +3 "$source/LICENSE" | cmp -s - "$work/licence" || fail "the licence text is not LICENSE's: $(diff <(tail -n +3 "$source/LICENSE") "$work/licence")"
grep -qF "Copyright: $(head -1 "$source/LICENSE" | sed 's/^Copyright (c) //')" "$copyright" ||
    fail "the copyright line is not LICENSE's"

# The changelog: every version of CHANGELOG.md, newest first, the project's version on top.
zcat "$work/tree/usr/share/doc/$package/changelog.gz" > "$work/changelog"
dpkg-parsechangelog -l "$work/changelog" --all --format rfc822 > "$work/entries" 2> "$work/parse.log" ||
    fail "dpkg-parsechangelog: $(cat "$work/parse.log")"
[ ! -s "$work/parse.log" ] || fail "dpkg-parsechangelog warns: $(cat "$work/parse.log")"
versions=$(sed -n 's/^Version: //p' "$work/entries")
[ "$(sed -n 1p <<<"$versions")" = "$version" ] || fail "the changelog begins with $(sed -n 1p <<<"$versions"), not $version"
[ "$versions" = "$(sed -n 's/^## \([0-9.]*\) .*/\1/p' "$source/CHANGELOG.md")" ] ||
    fail "the changelog's versions ($versions) are not CHANGELOG.md's"
[ "$(sed -n 's/^Source: //p' "$work/entries" | sort -u)" = "$package" ] || fail "the changelog is not the package's"

# The program is hardened: stack protector, fortified functions, a PIE with full RELRO and
# immediate binding.
program=$work/tree/usr/bin/filler
readelf -d "$program" | grep -qE 'FLAGS_1.*\bNOW\b' || fail "the program is not bound at once (no -z now)"
readelf -d "$program" | grep -qE 'FLAGS_1.*\bPIE\b' || fail "the program is no PIE"
readelf -lW "$program" | grep -q GNU_RELRO || fail "the program has no RELRO"
readelf --dyn-syms -W "$program" | grep -q '__stack_chk_fail' || fail "the program has no stack protector"
readelf --dyn-syms -W "$program" | grep -E '__[a-z]+_chk\b' | grep -qv __stack_chk_fail ||
    fail "the program calls no fortified function"
readelf -SW "$program" | grep -qE '\.comment|\.symtab' && fail "the program is not stripped as Debian strips it"

# The manual page as man shows it, with no warning from the formatter.
page=$work/tree/usr/share/man/man1/filler.1.gz
warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l "$page" 2>&1 >"$work/page.txt")
[ -z "$warnings" ] || fail "man warns: $warnings"
for heading in SYNOPSIS OPTIONS DRIVES ENVIRONMENT FILES "EXIT STATUS"; do
    grep -q "^$heading" "$work/page.txt" || fail "the manual page has no $heading"
done
grep -qF "filler $version" "$work/page.txt" || fail "the manual page does not name version $version"
grep -qF "/usr/share/$package/FILLER.COM" "$work/page.txt" || fail "the manual page does not say where FILLER.COM is"

# Lintian at every level: no error, warning, information, pedantic or experimental tag.
lintian --allow-root --display-info --display-experimental --pedantic --show-overrides "$deb" >"$work/lintian.log" 2>&1
if grep -E '^[EWIPXO]:' "$work/lintian.log"; then fail "lintian reports the above"; fi

# Installed and removed with dpkg in a root of its own: every file there, then nothing left.
root=$work/root
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates"
touch "$root/var/lib/dpkg/status" "$root/var/lib/dpkg/available"
as_user=()
[ "$(id -u)" = 0 ] || as_user=(--force-not-root)
dpkg "${as_user[@]}" --root="$root" --force-depends -i "$deb" >"$work/dpkg.log" 2>&1 ||
    { cat "$work/dpkg.log"; fail "dpkg -i failed"; }
[ -x "$root/usr/bin/filler" ] || fail "dpkg -i left no usr/bin/filler"
"$root/usr/bin/filler" --version | grep -qxF "filler $version" || fail "the installed filler is not version $version"
dpkg "${as_user[@]}" --root="$root" -r "$package" >"$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log"; fail "dpkg -r failed"; }
left=$(cd "$root" && find . -path ./var -prune -o ! -type d -print)
[ -z "$left" ] || fail "dpkg -r left: $left"
[ -z "$(find "$root/usr" -mindepth 1 2>/dev/null)" ] || fail "dpkg -r left directories: $(find "$root/usr")"
echo "passed: $(basename "$deb"), Depends: $depends"
