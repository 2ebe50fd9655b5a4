# A FAT32 stick larger than 4 GiB: the one fill file ends at 4 GiB less one byte, the largest
# file FAT can hold, and the line below the screen names the limit and the room still free.
# stick: 5G
# limit: 240
# bus: virtio
wait_disk vda
fat_cluster=64  # 32 KiB: a large stick's cluster, fewer FAT entries to keep
make_stick vfat /dev/vda
mark_root
fill_d "filler --drive D=$stick"
wait_for "Диск полон" 200
expect_ended_well
file=$stick/FILE1.RND
[ "$(stat -c %s $file)" = 4294967295 ] || fail "the file holds $(stat -c %s $file) bytes, not 4 GiB less one"
expect_full_screen $file D: "the FAT file system ends a file at 4 GiB (4294967295 bytes); "
expect_block_pattern $file
expect_root_unchanged
# What fsck.fat makes of the file (see the README): reported, not judged.
umount $stick
fsck.fat -n /dev/vda > /run/fsck.out 2>&1
say "fsck.fat -n ended with $?: $(grep -i -m1 'chain\|truncat' /run/fsck.out)"
