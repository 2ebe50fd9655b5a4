# A drive that claims 128 MB and keeps 32, its addresses wrapping around: what is written past
# the real size lands again on what it holds (device-mapper, four linear maps of the same disk).
# The fill goes on to the claimed end; --check must not find the file as written.
# stick: 32M
wait_disk
real=$(sectors /dev/sda)
make_mapped fake "0 $real linear /dev/sda 0
$real $real linear /dev/sda 0
$((real * 2)) $real linear /dev/sda 0
$((real * 3)) $real linear /dev/sda 0"
make_stick vfat /dev/mapper/fake
mark_root
fill_d "filler --drive D=$stick"
wait_for "shell" 240
wait_end
[ "$(cat /run/rc)" = 0 ] || fail "return code $(cat /run/rc)"
say "fill: $(account)"
filler --drive D=$stick --check D > /run/check.out 2>&1
echo $? > /run/check.rc
say "check ended with $(cat /run/check.rc): $(grep Verdict /run/check.out)"
# What wrapped onto the start overwrote the file system's own tables, whose later writes in
# turn overwrote the fill's blocks there: the file is not as written, whatever else is said.
expect_check 1
expect_root_unchanged
