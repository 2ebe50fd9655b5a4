# A drive that claims 128 MB and keeps 32: past its real size it takes every write and gives
# back zeros (device-mapper's zero target). The fill takes all 128 MB; --check finds the loss.
# stick: 32M
wait_disk
real=$(sectors /dev/sda)
make_mapped fake "0 $real linear /dev/sda 0
$real $((real * 3)) zero"
make_stick vfat /dev/mapper/fake
mark_root
fill_mapped_to_the_end
filler --drive D=$stick --check D > /run/check.out 2>&1
echo $? > /run/check.rc
expect_check 1 "Verdict: the drive keeps only the first"
expect_root_unchanged
