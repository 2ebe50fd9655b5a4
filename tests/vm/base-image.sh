#!/bin/bash
# Makes what every machine of the real-kernel tier boots: Debian's own kernel, taken from its
# package without installing it here, and one base initramfs with busybox, the build's filler
# and its libraries, tmux with its terminal descriptions and the C.UTF-8 locale, the tools that
# make and check FAT, exFAT and ext4 file systems, dmsetup, and the kernel modules for USB
# sticks, those file systems and device-mapper.
#
# Usage: base-image.sh FILLER CACHE-DIR. Both are kept in CACHE-DIR and made again only when
# what they are made of changed, so a second run costs a few milliseconds.
# Exit 0: ready, 77: cannot be made here (said why), else failed.
set -u
filler=$(realpath "$1")
cache=$2
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../lib/harness.sh"

[ "$(id -u)" = 0 ] || skip "needs root (apt-get download into the cache, mounts of the cases)"
for tool in busybox qemu-system-x86_64 cpio mkfs.fat fsck.fat mkfs.exfat fsck.exfat mke2fs e2fsck filefrag dmsetup tmux; do
    command -v "$tool" >/dev/null || skip "$tool is not installed"
done
mkdir -p "$cache"
cache=$(realpath "$cache")
# One maker at a time: cases started by hand side by side all come here first.
exec 9> "$cache/.lock"
flock 9

# ---- The kernel ----
# The flavour for PCs (the cloud flavour has no USB), in the version that the meta-package
# depends on when the cache has none; a kernel once fetched stays until the cache is removed.
kernel=$(ls -d "$cache"/kernel-linux-image-* 2>/dev/null | tail -1)
if [ -z "$kernel" ] || [ ! -s "$kernel/vmlinuz" ]; then
    package=$(apt-cache depends linux-image-amd64 2>/dev/null | awk '/Depends: linux-image-[0-9]/ {print $2; exit}')
    [ -n "$package" ] || skip "apt-cache knows no linux-image-amd64 (run apt-get update)"
    kernel=$cache/kernel-$package
    rm -rf "$kernel" "$cache/download"
    mkdir -p "$cache/download"
    (cd "$cache/download" && apt-get download -q "$package" >/dev/null 2>&1) ||
        skip "the kernel package $package could not be downloaded"
    dpkg-deb -x "$cache"/download/*.deb "$cache/download/tree" || fail "dpkg-deb could not unpack $package"
    version=$(ls "$cache/download/tree/lib/modules")
    mkdir -p "$kernel.new/modules"
    cp "$cache/download/tree/boot/vmlinuz-$version" "$kernel.new/vmlinuz"
    echo "$version" > "$kernel.new/version"
    # Only the modules the cases need, with what they depend on, in the order insmod takes them.
    busybox depmod -b "$cache/download/tree" "$version" || fail "depmod failed"
    dep=$cache/download/tree/lib/modules/$version/modules.dep
    wanted="xhci-pci sd_mod usb-storage virtio_pci virtio_blk vfat nls_cp437 nls_iso8859-1 nls_ascii
            exfat crc32c_generic ext4 dm-zero dm-flakey"
    : > "$kernel.new/modules/order"
    add_module() {  # NAME: its dependencies first (modules.dep lists them nearest first)
        local line path deps d
        line=$(grep -E "/$1\.ko(\.[a-z]+)?:" "$dep" | head -1)
        [ -n "$line" ] || fail "the kernel has no module $1"
        path=${line%%:*}
        grep -qxF "$path" "$kernel.new/modules/order" && return
        deps=${line#*:}
        for d in $(echo $deps | tr ' ' '\n' | tac); do
            d=$(basename "$d"); add_module "${d%%.ko*}"
        done
        grep -qxF "$path" "$kernel.new/modules/order" && return
        echo "$path" >> "$kernel.new/modules/order"
        mkdir -p "$kernel.new/modules/$(dirname "$path")"
        strip --strip-debug -o "$kernel.new/modules/$path" "$cache/download/tree/lib/modules/$version/$path"
    }
    for m in $wanted; do add_module "$m"; done
    rm -rf "$cache/download"
    mv "$kernel.new" "$kernel"
fi
ln -sfn "$(basename "$kernel")" "$cache/kernel"

# ---- The base initramfs ----
base=$cache/base.cpio
programs="$filler $(command -v tmux) $(command -v mkfs.fat) $(command -v fsck.fat) $(command -v mkfs.exfat)
          $(command -v fsck.exfat) $(command -v mke2fs) $(command -v e2fsck) $(command -v filefrag) $(command -v dmsetup)
          $(command -v busybox)"
if [ -s "$base" ] && [ -z "$(find $programs "$here/guest-init" "$here/guest-lib.sh" "$0" "$kernel/version" -newer "$base" 2>/dev/null)" ]; then
    exit 0
fi
root=$cache/root
rm -rf "$root"
mkdir -p "$root"/{bin,sbin,dev,proc,sys,run,tmp,etc,root,media,mnt,usr/bin,usr/lib/locale,lib/modules,vm}
cp "$(command -v busybox)" "$root/bin/busybox"
for applet in $(busybox --list); do
    [ -e "$root/bin/$applet" ] || ln -s busybox "$root/bin/$applet"
done
# A program and the libraries it loads, at the paths it finds them.
copy_program() {
    local lib
    strip --strip-debug -o "$root/usr/bin/$(basename "$1")" "$1"
    for lib in $(ldd "$1" | awk '/=> \// {print $3} /^\t\/lib/ {print $1}'); do
        mkdir -p "$root$(dirname "$lib")"
        [ -e "$root$lib" ] || cp -L "$lib" "$root$lib"
    done
}
for p in $programs; do
    [ "$(basename "$p")" = busybox ] || copy_program "$p"
done
ln -s /usr/bin/mke2fs "$root/usr/bin/mkfs.ext4"
ln -s /usr/bin/e2fsck "$root/usr/bin/fsck.ext4"
# mke2fs and e2fsck look up the file system types here; without it they still work.
[ -e /etc/mke2fs.conf ] && cp /etc/mke2fs.conf "$root/etc/"
cp -r /usr/lib/locale/C.utf8 "$root/usr/lib/locale/"
for t in t/tmux-256color t/tmux s/screen l/linux d/dumb x/xterm; do
    for d in /lib/terminfo /usr/share/terminfo; do
        if [ -e "$d/$t" ]; then
            mkdir -p "$root/usr/share/terminfo/$(dirname "$t")"
            cp "$d/$t" "$root/usr/share/terminfo/$t"
            break
        fi
    done
done
echo 'root:x:0:0:root:/root:/bin/sh' > "$root/etc/passwd"
echo 'root:x:0:' > "$root/etc/group"
cp -r "$kernel/modules" "$root/lib/modules/vm"
cp "$here/guest-init" "$root/init"
cp "$here/guest-lib.sh" "$root/vm/lib.sh"
chmod 755 "$root/init"
(cd "$root" && find . | LC_ALL=C sort | cpio -o -H newc --quiet > "$base.new") || fail "cpio failed"
mv "$base.new" "$base"
rm -rf "$root"
