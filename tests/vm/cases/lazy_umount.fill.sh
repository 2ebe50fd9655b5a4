# The stick's mount taken away during the fill (umount -l, as an automounter does when a stick
# is pulled): the fill stops, the drive is not ready, no word of a full disk, and nothing is
# written to the directory left on the root file system.
# stick: 1G
wait_disk
make_stick vfat
mark_root
fill_d "filler"
wait_megabytes 16
umount -l $stick || fail "the stick's mount could not be taken away"
expect_ended_well
expect_silent_end
expect_account "filler: D: $stick, "
expect_account ": a write failed: the drive is not ready: its medium was unmounted"
[ -z "$(ls -A $stick)" ] || fail "the directory the stick was mounted on is not empty: $(ls -A $stick)"
expect_root_unchanged
