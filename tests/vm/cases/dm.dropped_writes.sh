# A drive that from some point on drops every write and says it took it (device-mapper's flakey
# target with drop_writes): the fill ends with a full disk, and --check, reading the medium
# past the page cache, finds that the drive did not keep it.
# stick: 128M
wait_disk
make_mapped fake "0 $(sectors /dev/sda) linear /dev/sda 0"
make_stick vfat /dev/mapper/fake
mark_root
fill_d "filler --drive D=$stick"
wait_megabytes 32
replace_table fake "0 $(sectors /dev/sda) flakey /dev/sda 0 0 3600 1 drop_writes"
wait_for "Диск полон" 240
expect_ended_well
expect_full_screen $stick/FILE1.RND D:
filler --drive D=$stick --check D > /run/check.out 2>&1
echo $? > /run/check.rc
expect_check 1 "zero bytes"
expect_root_unchanged
