// The drive table: which mounts the default takes for removable media, on a fixture of
// /proc/self/mountinfo and /sys; what the user's --drive is refused for; the table as shown.
#include "platform/host/drives.h"

#include <gtest/gtest.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

class TempDirectory {
public:
    TempDirectory()
    {
        char pattern[] = "/tmp/filler-drives.XXXXXX";
        path = mkdtemp(pattern) ? pattern : "";
    }
    ~TempDirectory() { fs::remove_all(path); }
    std::string path;
};

// A sysfs as the kernel lays it out: the devices where their buses have them, and
// dev/block/MAJOR:MINOR linking to each block device.
class Sysfs : public TempDirectory {
public:
    // A disk at the device path, with the partitions given (by number, under MAJOR:MINOR+n).
    void disk(const std::string& devicePath, const std::string& name, int major, int minor, bool removable,
              std::vector<int> partitions, const std::string& type = "")
    {
        const std::string directory = devicePath + "/block/" + name;
        write(directory + "/removable", removable ? "1\n" : "0\n");
        if (!type.empty()) {
            // device links to the device the disk belongs to, which has the card's type.
            write(devicePath + "/type", type + "\n");
            fs::create_directory_symlink("../..", path + "/" + directory + "/device");
        }
        if (partitions.empty()) blockLink(major, minor, directory);
        for (int n : partitions) {
            const std::string partition = name + (std::isdigit(name.back()) ? "p" : "") + std::to_string(n);
            write(directory + "/" + partition + "/partition", std::to_string(n) + "\n");
            blockLink(major, minor + n, directory + "/" + partition);
        }
    }

private:
    void write(const std::string& file, const std::string& text)
    {
        fs::create_directories(fs::path(path + "/" + file).parent_path());
        std::ofstream(path + "/" + file) << text;
    }
    void blockLink(int major, int minor, const std::string& directory)
    {
        fs::create_directories(path + "/dev/block");
        const std::string link = path + "/dev/block/" + std::to_string(major) + ":" + std::to_string(minor);
        fs::create_symlink("../../" + directory, link);
    }
};

std::string describe(const std::vector<host::Medium>& media)
{
    std::string text;
    for (const host::Medium& m : media) text += m.mountPoint + " " + m.device + " " + m.kind + "\n";
    return text;
}

std::vector<host::Mount> mounts(const std::string& text)
{
    std::istringstream in(text);
    return host::readMountinfo(in);
}

const char ata[] = "devices/pci0000:00/0000:00:17.0/ata1/host0/target0:0:0/0:0:0:0";
const char usbStick[] = "devices/pci0000:00/0000:00:14.0/usb1/1-2/1-2:1.0/host6/target6:0:0/6:0:0:0";
const char usbDisk[] = "devices/pci0000:00/0000:00:14.0/usb2/2-1/2-1:1.0/host7/target7:0:0/7:0:0:0";
const char usbHidden[] = "devices/pci0000:00/0000:00:14.0/usb1/1-3/1-3:1.0/host8/target8:0:0/8:0:0:0";
const char cardReader[] = "devices/pci0000:00/0000:00:1c.0/0000:02:00.0/rtsx_pci_sdmmc.0/mmc_host/mmc0/mmc0:aaaa";
const char nvme[] = "devices/pci0000:00/0000:00:1d.0/0000:03:00.0/nvme/nvme0";
const char optical[] = "devices/pci0000:00/0000:00:17.0/ata2/host1/target1:0:0/1:0:0:0";

TEST(HostDriveTable, TheDefaultTakesRemovableMediaByTheirBlockDevices)
{
    Sysfs sys;
    sys.disk(ata, "sda", 8, 0, false, {1, 2});                    // the system's disk
    sys.disk(usbStick, "sdb", 8, 16, true, {1, 2});               // a USB stick
    sys.disk(usbDisk, "sdc", 8, 32, false, {1});                  // a USB hard disk: not "removable"
    sys.disk(usbHidden, "sdd", 8, 48, true, {1});                 // a stick with a tmpfs over it
    sys.disk(cardReader, "mmcblk0", 179, 0, false, {1}, "SD");    // an SD card in a built-in reader
    sys.disk(nvme, "nvme0n1", 259, 0, false, {1});                // a second internal disk
    sys.disk(optical, "sr0", 11, 0, true, {});                    // a disc, removable by its word
    const std::string table =
        "28 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
        "40 28 8:17 / /media/me/MY\\040STICK rw,nosuid shared:60 - vfat /dev/sdb1 rw,uid=1000\n"
        "41 28 179:1 / /run/media/me/CARD rw shared:61 - exfat /dev/mmcblk0p1 rw\n"
        "42 28 8:33 / /mnt/usbdisk rw - ext4 /dev/sdc1 rw\n"
        "43 28 0:50 / /mnt/nfs rw - nfs4 server:/export rw,vers=4.2\n"
        "44 28 8:2 / /mnt/data rw - ext4 /dev/sda2 rw\n"
        "45 28 259:1 / /mnt/second rw - ext4 /dev/nvme0n1p1 rw\n"
        "46 28 8:17 / /srv/stick rw - vfat /dev/sdb1 rw\n"
        "47 28 8:49 / /mnt/over rw - vfat /dev/sdd1 rw\n"
        "48 28 0:60 / /mnt/over rw - tmpfs tmpfs rw\n"
        "49 28 11:0 / /media/cdrom ro - iso9660 /dev/sr0 ro\n"
        "50 28 0:61 / /mnt/ram rw - tmpfs tmpfs rw\n"
        "not a line of the file\n";

    // Left out: the NFS mount and the tmpfs (no block device), the system disk's second
    // partition, the internal NVMe disk, a stick outside /media, /run/media and /mnt, and the
    // stick that a later mount on its mount point hides.
    EXPECT_EQ(describe(host::removableMedia(mounts(table), sys.path, false)),
              "/media/cdrom sr0 removable\n"
              "/media/me/MY STICK sdb1 USB\n"
              "/mnt/usbdisk sdc1 USB\n"
              "/run/media/me/CARD mmcblk0p1 SD/MMC\n");

    // The system started from the stick: its other partition is the system disk's, taken only
    // when the user allows the system disk.
    std::string fromStick = table;
    fromStick.replace(0, fromStick.find('\n'), "28 1 8:18 / / rw - ext4 /dev/sdb2 rw");
    const std::string withoutStick = "/media/cdrom sr0 removable\n"
                                     "/mnt/usbdisk sdc1 USB\n"
                                     "/run/media/me/CARD mmcblk0p1 SD/MMC\n";
    EXPECT_EQ(describe(host::removableMedia(mounts(fromStick), sys.path, false)), withoutStick);
    EXPECT_EQ(describe(host::removableMedia(mounts(fromStick), sys.path, true)),
              "/media/cdrom sr0 removable\n"
              "/media/me/MY STICK sdb1 USB\n" +
                  withoutStick.substr(withoutStick.find('\n') + 1));
}

class HostDriveMapping : public ::testing::Test {
protected:
    void SetUp() override { host::unmapAllDrives(); }
    void TearDown() override { host::unmapAllDrives(); }
    TempDirectory temp;
};

TEST_F(HostDriveMapping, WhatTheUserNamesIsRefusedAtTheStartForItsOwnReason)
{
    std::ofstream(temp.path + "/file") << "x";
    const std::string name(NAME_MAX + 1, 'n');
    const struct {
        char letter;
        std::string directory;
        const char* refusal;
    } cases[] = {
        {'1', temp.path, "is not a drive letter"},
        {'F', temp.path + "/missing", "there is no such directory"},
        {'F', temp.path + "/file", "that is not a directory"},
        {'F', temp.path + "/file/below", "a name on the path is not a directory"},
        {'F', temp.path + "/" + name, "the path is longer than the system allows"},
        {'F', std::string(PATH_MAX + 10, '/') + "tmp", "the path is longer than the system allows"},
        {'F', "/", "lies on the file system of /, the system disk, which filler fills only with --allow-system-disk"},
    };
    for (const auto& c : cases) {
        const std::string refusal = host::mapDirectory(c.letter, c.directory, false);
        EXPECT_NE(refusal.find(c.refusal), std::string::npos) << c.directory.substr(0, 80) << ": " << refusal;
        EXPECT_EQ(host::driveOf(c.letter), nullptr);
    }

    EXPECT_EQ(host::mapDirectory('F', "/", true), "") << "allowed in so many words";
    const std::string twice = host::mapDirectory('f', temp.path, true);
    EXPECT_EQ(twice, "drive F: is given twice (first as /); give each letter one directory");
    EXPECT_EQ(host::driveOf('F')->directory, "/") << "the first stays";

    // The limit at the lowest free descriptor: the next open finds none left.
    const int lowest = dup(0);
    ASSERT_GE(lowest, 0);
    close(lowest);
    rlimit saved{};
    getrlimit(RLIMIT_NOFILE, &saved);
    rlimit none = saved;
    none.rlim_cur = static_cast<rlim_t>(lowest);
    setrlimit(RLIMIT_NOFILE, &none);
    const std::string noDescriptor = host::mapDirectory('G', temp.path, true);
    setrlimit(RLIMIT_NOFILE, &saved);
    EXPECT_EQ(noDescriptor, "no file descriptor is left to hold the directory open (too many open files)");
}

TEST_F(HostDriveMapping, TheTableShowsEachDriveWithItsDeviceAndFreeSpaceAndNamesEscaped)
{
    const std::string odd = temp.path + "/line\nbreak \x1b[31mred";
    fs::create_directory(odd);
    ASSERT_EQ(host::mapDirectory('G', odd, true), "");
    const host::Drive* drive = host::driveOf('g');
    ASSERT_NE(drive, nullptr);
    EXPECT_GE(drive->descriptor, 0);
    EXPECT_NE(drive->mountId, 0u);
    EXPECT_FALSE(drive->source.empty());
    EXPECT_EQ(host::driveState(*drive), host::DriveState::ready);

    std::istringstream table(host::driveTable());
    std::string header, line, more;
    std::getline(table, header);
    std::getline(table, line);
    EXPECT_FALSE(std::getline(table, more)) << "one line a drive";
    EXPECT_EQ(header.rfind("Drive", 0), 0u);
    EXPECT_EQ(line.rfind("G:", 0), 0u);
    EXPECT_NE(line.find(temp.path + "/line\\nbreak \\x1b[31mred"), std::string::npos) << line;
    EXPECT_NE(line.find(drive->source + " (" + drive->type + ")"), std::string::npos) << line;
    EXPECT_TRUE(line.find("iB") != std::string::npos || line.find("bytes") != std::string::npos) << line;
    EXPECT_NE(line.find("--drive"), std::string::npos) << line;

    fs::remove(odd);
    EXPECT_EQ(host::driveState(*drive), host::DriveState::notReady);
    EXPECT_NE(host::driveTable().find("not ready"), std::string::npos);
    host::unmapAllDrives();
    EXPECT_EQ(host::driveTable(), "No drive is mapped: name one with --drive LETTER=DIRECTORY.\n");
}

TEST(HostDriveTable, NamesAreShownWithTheirControlCharactersEscaped)
{
    const struct {
        std::string name, shown;
    } cases[] = {
        {"/media/me/MY STICK", "/media/me/MY STICK"},
        {"/media/Диск", "/media/Диск"},
        {"a\\b", "a\\\\b"},
        {"a\nb\tc\rd", "a\\nb\\tc\\rd"},
        {"\x1b[2J\x07\x7f", "\\x1b[2J\\x07\\x7f"},
        {"\xc2\x9b" "31m", "\\xc2\\x9b31m"},          // a control of the C1 range, in UTF-8
        {"\xff\xfe", "\\xff\\xfe"},                    // no UTF-8
        {"end\xd0", "end\\xd0"},                       // a sequence cut short
        {"\xc0\xaf", "\\xc0\\xaf"},                    // longer than needed
        {"\xed\xa0\x80", "\\xed\\xa0\\x80"},           // a surrogate
        {"\xf9\x80\x80\x80", "\\xf9\\x80\\x80\\x80"},  // a byte that starts no sequence
    };
    for (const auto& c : cases) EXPECT_EQ(host::shownName(c.name), c.shown);
}

}  // namespace

// What a stacked file system is stacked on comes from its own options in the mount table, with
// the table's escapes undone; the kernel's own file systems are told by their type.
TEST(HostDriveTable, TheOptionsOfAStackedFileSystemAndTheKernelsOwnTypes)
{
    const std::vector<host::Mount> table = mounts(
        "61 1 0:50 / /merged rw,relatime shared:30 - overlay x rw,lowerdir=/l,upperdir=/my\\040upper\\054dir,workdir=/w\n"
        "62 1 0:51 / /proc rw - proc proc rw\n");
    ASSERT_EQ(table.size(), 2u);
    std::string value;
    ASSERT_TRUE(host::mountOption(table[0].superOptions, "upperdir", value));
    EXPECT_EQ(value, "/my upper,dir");
    ASSERT_TRUE(host::mountOption(table[0].superOptions, "lowerdir", value));
    EXPECT_EQ(value, "/l");
    EXPECT_FALSE(host::mountOption(table[0].superOptions, "upper", value));
    EXPECT_FALSE(host::mountOption(table[1].superOptions, "upperdir", value));

    for (const char* type : {"proc", "sysfs", "devtmpfs", "devpts", "cgroup", "cgroup2", "mqueue"})
        EXPECT_TRUE(host::kernelFileSystem(type)) << type;
    for (const char* type : {"tmpfs", "ext4", "vfat", "overlay", "fuseblk", ""})
        EXPECT_FALSE(host::kernelFileSystem(type)) << type;
}
