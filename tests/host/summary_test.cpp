// The host's line below the program's screen: why a fill was cut short, in words, and the line
// of a run with its drive, bytes and reason.
#include "platform/host/summary.h"

#include <errno.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "platform/host/drives.h"

namespace {

struct CutCase {
    const char* what;
    int error;
    const char* type;
    uint64_t sizeLimit;
    bool freeKnown;
    uint64_t free;
    const char* expected;
};

TEST(HostSummary, SaysWhyTheFileStopped)
{
    const CutCase cases[] = {
        {"the medium full", ENOSPC, "ext4", 0, true, 0, "the drive is full"},
        {"less than a block left", ENOSPC, "ext4", 0, true, 511, "the drive is full"},
        {"the medium full for this user, room kept by the file system", ENOSPC, "ext4", 0, true, 50u << 20,
         "the drive is full; 50.0 MiB of F: are still free"},
        {"a FAT file at 4 GiB", EFBIG, "vfat", 0, true, 12455405158ull,
         "the FAT file system ends a file at 4 GiB (4,294,967,295 bytes); 11.6 GiB of F: are still free"},
        {"the process's file size limit, on FAT too", EFBIG, "vfat", 10000000, true, 1u << 30,
         "the process's file size limit (ulimit -f) ends the file at 10,000,000 bytes; 1.00 GiB of F: are still free"},
        {"another file system's largest file, the free space unknown", EFBIG, "ext2", 0, false, 0,
         "the file system ends a file at this size"},
        {"the quota", EDQUOT, "xfs", 0, true, 3u << 20, "the disk quota is used up; 3.00 MiB of F: are still free"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(host::summary::cutReason(c.error, c.type, c.sizeLimit, c.freeKnown ? &c.free : nullptr, "F:"),
                  c.expected)
            << c.what;
}

// One run, as the DOS file functions report it: the fill file opened on F:, two blocks and a
// write cut short by the file system's size limit.
TEST(HostSummary, TheLineOfARunNamesTheDriveTheBytesAndTheReason)
{
    char pattern[] = "/tmp/filler-summary-with-a-long-directory-name.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string root = pattern;
    host::unmapAllDrives();
    ASSERT_EQ(host::mapDirectory('F', root, true), "");

    using namespace host::summary;
    EXPECT_EQ(line(), "filler: no drive was filled");
    openFailed("F:/file1.rnd", 2);  // the open finds no file; the create then makes it
    opened("F:/file1.rnd", 5);
    wrote(5, 512, 512);
    wrote(1, 512, 100);  // another handle: not the fill file
    wrote(5, 512, 512);
    hostError(EFBIG);
    wrote(5, 512, 200);
    wrote(5, 512, 0);  // after the end: not counted
    wrote(5, 512, 512);  // nor a whole one

    const std::string whole = line();
    EXPECT_EQ(whole.rfind("filler: F: " + root + ", 1,224 bytes in ", 0), 0u) << whole;
    const std::string reason = ": the file system ends a file at this size; ";
    EXPECT_NE(whole.find(reason), std::string::npos) << whole;
    EXPECT_NE(whole.find(" of F: are still free"), std::string::npos) << whole;

    // In fewer columns than the line needs, the directory is cut in its middle; the rest stays.
    const size_t width = whole.size() - 20;
    const std::string shortened = line(width);
    EXPECT_EQ(shortened.size(), width) << shortened;
    EXPECT_NE(shortened.find(reason), std::string::npos) << shortened;
    EXPECT_EQ(shortened.rfind("filler: F: /tmp/", 0), 0u) << shortened;
    EXPECT_NE(shortened.find("..."), std::string::npos) << shortened;
    EXPECT_NE(shortened.find(root.substr(root.size() - 4) + ", 1,224 bytes in "), std::string::npos) << shortened;

    host::unmapAllDrives();
    std::filesystem::remove_all(root);
}

}  // namespace
