# A USB stick that claims 128 MB and keeps 32 (zeros past them), served by the lying NBD
# server: the default table gives it D:, the fill takes all it claims, --check finds the loss.
# stick: 128M
# nbd: zeros 32M
wait_disk
make_stick vfat
mark_root
fill_d "filler"
wait_for "Диск полон" 240
expect_ended_well
expect_table_row D /dev/sda vfat
expect_full_screen $stick/FILE1.RND D:
check_drive D
expect_check 1 "Verdict: the drive keeps only the first"
expect_root_unchanged
