# A USB stick that claims 128 MB and keeps 32, its addresses wrapping onto the start (the lying
# NBD server): filled through the default table; --check must not find the file as written.
# stick: 128M
# nbd: wrap 32M
wait_disk
make_stick vfat
mark_root
fill_d "filler"
wait_for "shell" 240
wait_end
[ "$(cat /run/rc)" = 0 ] || fail "return code $(cat /run/rc)"
expect_table_row D /dev/sda vfat
say "fill: $(account)"
check_drive D
say "check ended with $(cat /run/check.rc): $(grep Verdict /run/check.out)"
# What wrapped onto the start overwrote the file system's own tables, whose later writes in
# turn overwrote the fill's blocks there: the file is not as written, whatever else is said.
expect_check 1
expect_root_unchanged
