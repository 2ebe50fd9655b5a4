#!/bin/bash
# The entry of a DOS program runs on any PC until it has told the processor's class: from its
# first instruction (_start) up to dosEntry386, every instruction must be one that an 8086 or
# 8088 has. The image is disassembled as 8086 code; the check fails on an operand- or
# address-size prefix, an FS or GS prefix, any opcode the 80186, 80286 or 386 added (the 0Fh
# page among them), a coprocessor instruction, or bytes that are no instruction. It also asks
# that the range holds the flags test (PUSHF and POPF) and the call to DOS.
#
#   entry_instructions.sh PROGRAM.elf PROGRAM.COM
set -u
elf=$1 com=$2
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../lib/harness.sh"

for tool in nm objdump; do
  command -v "$tool" >/dev/null || skip "$tool is not installed"
done

address() { nm "$elf" | awk -v s="$1" '$3 == s { print $1 }'; }
start=$(address _start) end=$(address dosEntry386)
[ -n "$start" ] && [ -n "$end" ] || fail "$elf has no _start or no dosEntry386"
[ $((0x$start)) = $((0x100)) ] || fail "_start is at $start, not at 100h where DOS starts the program"
[ $((0x$end)) -gt $((0x$start)) ] || fail "dosEntry386 ($end) lies before _start ($start)"

listing=$(objdump -D -b binary -m i8086 --adjust-vma=0x100 \
                  --start-address=0x$start --stop-address=0x$end "$com") ||
  fail "objdump could not disassemble $com"
# The instructions, one a line: address, bytes, mnemonic (continuation lines of a long
# instruction's bytes have no mnemonic and are left out).
instructions=$(printf '%s\n' "$listing" | awk -F'\t' '/^ *[0-9a-f]+:\t/ && NF >= 3')
[ -n "$instructions" ] || fail "no instruction between _start and dosEntry386"
echo "--- the entry up to dosEntry386 ($start to $end)"
printf '%s\n' "$instructions"
echo "---"

bad=$(printf '%s\n' "$instructions" | awk -F'\t' '
  {
    n = split($2, b, " ")
    i = 1
    why = ""
    # The 8086s prefixes: the segments ES, CS, SS, DS, LOCK, REPNE, REP.
    while (i <= n && b[i] ~ /^(26|2e|36|3e|f0|f2|f3)$/) i++
    op = b[i]
    if ($3 ~ /\(bad\)/)                 why = "no instruction"
    else if (op ~ /^(64|65)$/)          why = "FS or GS prefix (386)"
    else if (op == "66")                why = "operand-size prefix (386)"
    else if (op == "67")                why = "address-size prefix (386)"
    else if (op == "0f")                why = "two-byte opcode (80286 or later)"
    else if (op ~ /^6[0-9a-f]$/)        why = "opcode of the 80186 or later"
    else if (op ~ /^(c0|c1|c8|c9)$/)    why = "opcode of the 80186 or later"
    else if (op ~ /^(d6|f1)$/)          why = "undefined opcode"
    else if (op ~ /^(9b|d[89a-f])$/)    why = "coprocessor instruction"
    if (why != "") print $1 " " $3 ": " why
  }')
[ -z "$bad" ] || fail "instructions an 8086 does not have before the processor test:
$bad"

mnemonics=$(printf '%s\n' "$instructions" | awk -F'\t' '{ print $3 }')
grep -qx 'pushf *' <<<"$mnemonics" && grep -qx 'popf *' <<<"$mnemonics" ||
  fail "no flags test (PUSHF and POPF) before dosEntry386"
grep -q '^int *\$0x21' <<<"$mnemonics" || fail "no call to DOS before dosEntry386"
echo "PASS: $(wc -l <<<"$instructions") instructions, all the 8086's"
