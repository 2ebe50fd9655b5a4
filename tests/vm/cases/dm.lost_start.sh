# An ext4 stick that loses the start of the fill file after the fill: the first megabyte of the
# file's first extent gives back zeros from then on (the device-mapper table replaced under the
# mount), the rest is as written. --check must take the block that most of the file holds as
# the fill's, and find the lost start, not call the fill's own blocks another fill's.
# stick: 64M
wait_disk
size=$(sectors /dev/sda)
make_mapped fake "0 $size linear /dev/sda 0"
make_stick ext4 /dev/mapper/fake
mark_root
fill_d "filler --drive D=$stick"
wait_for "Диск полон" 240
expect_ended_well
# Where the file begins on the device, in sectors of 512 bytes.
start=$(/usr/bin/filefrag -v -b512 $stick/FILE1.RND | awk '$1 == "0:" {sub(/\.\./, "", $4); print $4}')
[ -n "$start" ] || fail "filefrag did not tell where the file begins: $(/usr/bin/filefrag -v -b512 $stick/FILE1.RND)"
replace_table fake "0 $start linear /dev/sda 0
$start 2048 zero
$((start + 2048)) $((size - start - 2048)) linear /dev/sda $((start + 2048))"
filler --drive D=$stick --check D > /run/check.out 2>&1
echo $? > /run/check.rc
expect_check 1 "blocks 0 to 2047 (offset 0, 1 MiB): zero bytes"
grep -q "another fill" /run/check.out && fail "--check took the lost start for the fill: $(cat /run/check.out)"
expect_root_unchanged
