# The stick pulled while the program asks for the drive, its mount left behind: the drive is
# not ready (Error 71, as DOS reports a drive whose medium was taken out), nothing is written.
# stick: 64M
wait_disk
make_stick vfat
mark_root
start "filler"
wait_for "$prompt_text"
pull_stick
type_answer "D:"
wait_for "Error 71"
expect_ended_well
expect_account "filler: D: $stick, nothing written"
expect_root_unchanged
