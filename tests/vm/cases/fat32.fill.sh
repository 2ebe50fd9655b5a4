# A FAT32 USB stick: the default table gives it D:, the fill takes it to the end, --check finds
# every block as written, and nothing outside the stick changed.
# stick: 64M
fill_stick_to_the_end vfat
