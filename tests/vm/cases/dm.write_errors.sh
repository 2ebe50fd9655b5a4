# A drive whose writes start to fail during the fill while it stays in the system
# (device-mapper's flakey target, down from then on, failing writes): the fill ends through its
# error path with the I/O error named; the medium was not removed.
# stick: 1G
wait_disk
make_mapped fake "0 $(sectors /dev/sda) linear /dev/sda 0"
make_stick vfat /dev/mapper/fake
mark_root
fill_d "filler --drive D=$stick"
wait_megabytes 16
replace_table fake "0 $(sectors /dev/sda) flakey /dev/sda 0 0 3600 1 error_writes"
expect_ended_well
expect_silent_end
expect_account "filler: D: $stick, "
expect_account ": a write failed"
expect_account "Input/output error"
expect_root_unchanged
