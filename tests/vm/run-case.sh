#!/bin/bash
# One case of the real-kernel tier: boots Debian's kernel in QEMU (software emulation) with the
# case's stick attached, runs the case's guest script (cases/NAME.sh), does what the guest asks
# of the host (pulling the stick), and reads the verdict from the serial console.
#
# Usage: run-case.sh NAME FILLER CACHE-DIR [LYING-NBD-SERVER]
# CACHE-DIR holds the kernel and the base initramfs (base-image.sh makes them). The stick's
# image and everything else of the run lie in a tmpfs mounted for the case and removed after it
# (under /tmp/filler-vm-NAME.*).
# Exit 0: passed, 77: skipped (said why), else failed.
set -u
name=$1
filler=$(realpath "$2")
cache=$(realpath "$3")
nbd_server=${4:-}
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../lib/harness.sh"

[ "$(id -u)" = 0 ] || skip "needs root (a tmpfs for the stick's image)"
command -v qemu-system-x86_64 >/dev/null || skip "qemu-system-x86_64 is not installed"
script=$here/cases/$name.sh
[ -f "$script" ] || fail "no case $name"
# The base, made again when the program or the scripts changed (ctest makes it first, in
# vm.setup; otherwise a few milliseconds).
"$here/base-image.sh" "$filler" "$cache" || exit $?

# What the case needs of the host, from its script's header: the stick's size ("# stick: 64M"),
# a stick served by the lying NBD server ("# nbd: zeros|wrap REAL-SIZE"), how long the machine
# may run ("# limit: SECONDS"), and "# bus: virtio" for a plain virtio disk (/dev/vda) in place
# of the USB stick, where only the file system matters and the speed does; "# skip: WHY" leaves
# out a case whose behaviour the program does not have yet.
header() { sed -n "s/^# $1: *//p" "$script" | head -1; }
stick_size=$(header stick)
nbd=$(header nbd)
limit=$(header limit)
limit=${limit:-120}
bus=$(header bus)
[ -n "$stick_size" ] || fail "case $name names no stick size"
# A case whose behaviour the program does not have yet says why it is left out ("# skip: WHY").
[ -z "$(header skip)" ] || skip "$(header skip)"

harness_start "vm-$name"
qemu_pid=""
nbd_pid=""
on_cleanup() {
    [ -n "$qemu_pid" ] && kill "$qemu_pid" 2>/dev/null
    [ -n "$nbd_pid" ] && kill "$nbd_pid" 2>/dev/null
    wait 2>/dev/null
}
# Room for the sparse image's written part, the initramfs and the logs, all in memory.
bytes() { numfmt --from=iec "$1"; }
tmpfs run $(($(bytes "$stick_size") + 256 * 1048576)) mode=700
run=$work/run
mountpoint -q "$run" || fail "$run is not a mount point"

# The initramfs: the base and, appended, the case's script.
mkdir -p "$run/case/vm"
cp "$script" "$run/case/vm/case.sh"
(cd "$run/case" && find . | cpio -o -H newc --quiet) > "$run/case.cpio" || fail "cpio failed"
cat "$cache/base.cpio" "$run/case.cpio" > "$run/initrd"

drive=""
if [ -n "$nbd" ]; then
    [ -x "$nbd_server" ] || skip "the lying NBD server was not built"
    set -- $nbd
    "$nbd_server" "$run/nbd.sock" "$1" "$(bytes "$stick_size")" "$(bytes "$2")" 2> "$run/nbd.log" &
    nbd_pid=$!
    for _ in $(seq 100); do [ -S "$run/nbd.sock" ] && break; sleep 0.05; done
    [ -S "$run/nbd.sock" ] || fail "the NBD server did not start: $(cat "$run/nbd.log")"
    drive="file=nbd+unix:///?socket=$run/nbd.sock,format=raw"
else
    truncate -s "$stick_size" "$run/stick.img"
    drive="file=$run/stick.img,format=raw"
fi

if [ "$bus" = virtio ]; then
    disk=(-device virtio-blk-pci,drive=stickdata,id=stick)
else
    disk=(-device qemu-xhci,id=xhci -device usb-storage,bus=xhci.0,drive=stickdata,id=stick,removable=on)
fi
mkfifo "$run/monitor.in" "$run/monitor.out"
: > "$run/serial"
# QEMU's default processor: emulated, its plain instruction set runs the fill faster than that
# of -cpu max, whose wider copies cost more to emulate.
timeout --kill-after=5 "$limit" qemu-system-x86_64 \
    -nodefaults -no-user-config -machine q35 -accel tcg -smp 1 -m 512 \
    -display none -no-reboot \
    -kernel "$cache/kernel/vmlinuz" -initrd "$run/initrd" \
    -append "console=ttyS0 quiet loglevel=3 panic=-1" \
    -serial "file:$run/serial" -monitor "pipe:$run/monitor" \
    -drive "if=none,id=stickdata,cache=unsafe,$drive" \
    "${disk[@]}" \
    > "$run/qemu.log" 2>&1 &
qemu_pid=$!
cat "$run/monitor.out" > "$run/monitor.log" &

# The guest asks for the stick to be pulled with a line "vm: pull".
pulled=0
while kill -0 "$qemu_pid" 2>/dev/null; do
    if [ $pulled = 0 ] && grep -q '^vm: pull' "$run/serial"; then
        echo "device_del stick" > "$run/monitor.in"
        pulled=1
    fi
    sleep 0.1
done
wait "$qemu_pid"
rc=$?
qemu_pid=""
tr -d '\r' < "$run/serial" > "$run/console"
if grep -q '^vm: PASSED' "$run/console"; then
    grep '^vm: ' "$run/console"
    exit 0
fi
reason=$(sed -n 's/^vm: SKIPPED: //p' "$run/console" | head -1)
[ -n "$reason" ] && skip "$reason"
echo "--- serial console ---"
cat "$run/console"
echo "--- qemu ---"
cat "$run/qemu.log"
[ $rc = 124 ] && fail "the machine did not end within $limit s"
fail "the case did not pass (qemu ended with $rc)"
