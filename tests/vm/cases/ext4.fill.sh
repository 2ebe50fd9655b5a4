# An ext4 USB stick: filled to the end through the default table and checked.
# stick: 64M
fill_stick_to_the_end ext4
