# The stick pulled during the fill, its mount left behind as no one unmounted it: the fill ends
# through its error path with the medium removed, and nothing is written anywhere else.
# stick: 1G
wait_disk
make_stick vfat
mark_root
start "filler"
type_answer "D:"
wait_megabytes 16
pull_stick
expect_ended_well
expect_silent_end
expect_account "filler: D: $stick, "
expect_account ": a write failed: the drive is not ready: its medium was removed"
expect_root_unchanged
