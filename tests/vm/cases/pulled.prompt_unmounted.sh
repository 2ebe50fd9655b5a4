# The stick pulled at the prompt and its mount then taken away (umount -l, as an automounter
# does): the drive is not ready (Error 71), and the directory left on the root file system,
# where the stick was mounted, is not filled.
# stick: 64M
wait_disk
make_stick vfat
mark_root
start "filler"
wait_for "$prompt_text"
pull_stick
umount -l $stick || fail "the stick's mount could not be taken away"
type_answer "D:"
wait_for "Error 71"
expect_ended_well
expect_account "filler: D: $stick, nothing written"
[ -z "$(ls -A $stick)" ] || fail "the directory the stick was mounted on is not empty: $(ls -A $stick)"
expect_root_unchanged
