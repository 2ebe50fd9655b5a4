# An exFAT USB stick, as sticks of 64 GB and more come: filled to the end through the default
# table and checked.
# stick: 64M
fill_stick_to_the_end exfat
