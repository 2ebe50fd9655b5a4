// DOS's file functions on host directories: names without regard to case, drives that do not
// exist or are not ready, what DOS may not write, handles, and short writes.
#include "platform/host/drives.h"
#include "platform/host/files.h"
#include "tests/support/mapped_drive.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Checks the DOS file functions on a real directory mapped as drive F:, and in some tests on a
// second drive G:. The tests call them with DOS paths, then look at the directory itself through
// write, read and names, which bypass the mapping and use exact host names. An answer imitates
// registers: with carry set, ax holds a DOS error code, otherwise a handle, a byte count or the
// low half of a position. A critical value below 0 means no critical error.
class HostDrives : public support::MappedDrive {
protected:
    void write(const std::string& name, const std::string& bytes)
    {
        std::ofstream(root + "/" + name, std::ios::binary) << bytes;
    }
    std::string read(const std::string& name)
    {
        std::ifstream in(root + "/" + name, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    std::vector<std::string> names()
    {
        std::vector<std::string> all;
        // The order of a directory's entries is not specified, so the tests compare lists of one
        // name.
        for (const auto& entry : fs::directory_iterator(root)) all.push_back(entry.path().filename());
        return all;
    }
};

const uint8_t block[512] = {1, 2, 3};

TEST_F(HostDrives, FindsAFileInAnyCaseAndCreatesOneAsNamed)
{
    write("file1.rnd", std::string(1000, 'x'));
    host::FileAnswer opened = host::fileOpen("F:/FILE1.RND", 2);
    ASSERT_FALSE(opened.carry);
    // Method 2 counts from the end, so offset 0 gives the length: dx holds the high 16 bits and ax
    // the low 16, here 0 and 1000.
    const host::FileAnswer end = host::fileSeek(opened.ax, 2, 0);
    EXPECT_EQ(end.ax | end.dx << 16, 1000);
    // Back to the start, so that the 512 bytes replace part of the 1000 and the length must stay.
    host::fileSeek(opened.ax, 0, 0);
    EXPECT_EQ(host::fileWrite(opened.ax, block, 512).ax, 512);
    EXPECT_FALSE(host::fileClose(opened.ax).carry);
    EXPECT_EQ(names(), std::vector<std::string>{"file1.rnd"});
    EXPECT_EQ(read("file1.rnd").substr(0, 3), "\1\2\3");
    EXPECT_EQ(read("file1.rnd").size(), 1000u) << "never shortened";

    fs::remove(root + "/file1.rnd");
    EXPECT_EQ(host::fileOpen("f:\\FILE1.RND", 2).ax, 2) << "no such file";
    host::FileAnswer created = host::fileCreate("F:/FILE1.RND", 0);
    ASSERT_FALSE(created.carry);
    host::fileClose(created.ax);
    EXPECT_EQ(names(), std::vector<std::string>{"FILE1.RND"});
}

TEST_F(HostDrives, PathsOutsideTheMappedDrivesAreNotFound)
{
    fs::create_directory(root + "/sub");
    for (const char* path : {"Q:/FILE1.RND", "1:/FILE1.RND", "?:/FILE1.RND", "::/FILE1.RND",
                             "F:/../FILE1.RND", "F:/sub/../../FILE1.RND", "F:/NODIR/FILE1.RND",
                             "F:/FILE?.RND", "FILE1.RND"}) {
        // Error 3 is DOS's path not found. Open and create must agree on it for bad drives, a
        // climb above the drive's root, a missing directory, a wildcard and a path without a
        // drive.
        const host::FileAnswer opened = host::fileOpen(path, 2), created = host::fileCreate(path, 0);
        EXPECT_TRUE(opened.carry && opened.ax == 3 && opened.critical < 0) << path;
        EXPECT_TRUE(created.carry && created.ax == 3 && created.critical < 0) << path;
    }
    EXPECT_EQ(names(), std::vector<std::string>{"sub"});
    // Going up is allowed while it stays inside the drive: SUB finds sub, the two dots return to
    // the root, and sub is entered again.
    const host::FileAnswer inside = host::fileCreate("F:/SUB/../sub/FILE1.RND", 0);
    EXPECT_FALSE(inside.carry);
    EXPECT_TRUE(fs::exists(root + "/sub/FILE1.RND"));
}

TEST_F(HostDrives, RefusesWhatDosCouldNotWriteAndFollowsNoLinks)
{
    write("outside", "keep");
    write("file1.rnd", "old");
    chmod((root + "/file1.rnd").c_str(), 0444);
    EXPECT_EQ(host::fileOpen("F:/FILE1.RND", 2).ax, 5) << "read-only attribute";
    // A create empties an existing file, so the refusal, error 5 for access denied, must come
    // before that; the old contents checked next prove it.
    EXPECT_EQ(host::fileCreate("F:/FILE1.RND", 0).ax, 5);
    EXPECT_EQ(read("file1.rnd"), "old");

    fs::remove(root + "/file1.rnd");
    fs::create_symlink(root + "/outside", root + "/FILE1.RND");
    EXPECT_EQ(host::fileOpen("F:/FILE1.RND", 2).ax, 5) << "a link is no file";
    EXPECT_EQ(host::fileCreate("F:/FILE1.RND", 0).ax, 5);
    EXPECT_EQ(read("outside"), "keep");

    fs::remove(root + "/FILE1.RND");
    fs::create_directory(root + "/FILE1.RND");
    EXPECT_EQ(host::fileOpen("F:/FILE1.RND", 2).ax, 5) << "a directory";
    EXPECT_EQ(host::fileCreate("F:/FILE1.RND", 0).ax, 5);
}

TEST_F(HostDrives, ADriveNoLongerTheDirectoryMappedIsNotReadyAndGetsNothing)
{
    // The directory mapped as G: is removed, moved away with another put in its place, or
    // replaced by a link to one elsewhere; none of them, nor the directory the link leads to,
    // may get a file.
    const std::string elsewhere = root + "/elsewhere";
    fs::create_directory(elsewhere);
    // In the last two cases the mapped directory lives on under the name ending in .old, so a
    // drive that merely held on to it could still create a file there.
    const struct {
        const char* what;
        void (*change)(const std::string& directory, const std::string& elsewhere);
    } cases[] = {
        {"removed", [](const std::string& d, const std::string&) { fs::remove(d); }},
        {"replaced", [](const std::string& d, const std::string&) { fs::rename(d, d + ".old"); fs::create_directory(d); }},
        {"a link", [](const std::string& d, const std::string& e) { fs::rename(d, d + ".old"); fs::create_directory_symlink(e, d); }},
    };
    for (const auto& c : cases) {
        const std::string directory = root + "/" + c.what;
        fs::create_directory(directory);
        ASSERT_EQ(host::mapDirectory('G', directory, true), "") << c.what;
        c.change(directory, elsewhere);
        // Critical error 2 is DOS's drive not ready, unlike the error 3 given for a drive that was
        // never mapped.
        EXPECT_EQ(host::fileOpen("G:/FILE1.RND", 2).critical, 2) << c.what;
        EXPECT_EQ(host::fileCreate("G:/FILE1.RND", 0).critical, 2) << c.what;
        host::unmapAllDrives();
        ASSERT_EQ(host::mapDirectory('F', root, true), "");
    }
    // The iterator does not follow links to directories, but elsewhere and the .old directories
    // lie under root themselves, so they are searched too.
    for (const auto& entry : fs::recursive_directory_iterator(root))
        EXPECT_NE(entry.path().filename(), "FILE1.RND") << entry.path();
}

TEST_F(HostDrives, AFileWithASecondNameOrAnotherWriterIsRefused)
{
    // A hard link makes the fill file a file outside the drive too: access denied, unchanged.
    fs::create_directory(root + "/drive");
    write("outside", "fourteen bytes");
    fs::create_hard_link(root + "/outside", root + "/drive/FILE1.RND");
    ASSERT_EQ(host::mapDirectory('G', root + "/drive", true), "");
    EXPECT_EQ(host::fileOpen("G:/FILE1.RND", 2).ax, 5);
    EXPECT_EQ(host::fileCreate("G:/FILE1.RND", 0).ax, 5);
    EXPECT_EQ(read("outside"), "fourteen bytes");
    const host::FileAnswer reading = host::fileOpen("G:/FILE1.RND", 0);
    EXPECT_FALSE(reading.carry) << "reading changes nothing";
    host::fileClose(reading.ax);

    // While one writer has the file, a second one (another program: another open file) is
    // refused with a sharing violation, and the file is not emptied.
    write("FILE1.RND", "the first writer's");
    const host::FileAnswer first = host::fileOpen("F:/FILE1.RND", 2);
    ASSERT_FALSE(first.carry);
    // flock ties a lock to the open file, not to the process, so this separate open competes with
    // the first handle as another program would.
    const int second = open((root + "/FILE1.RND").c_str(), O_RDWR);
    ASSERT_GE(second, 0);
    EXPECT_NE(flock(second, LOCK_EX | LOCK_NB), 0) << "the first writer holds the lock";
    host::fileClose(first.ax);
    ASSERT_EQ(flock(second, LOCK_EX | LOCK_NB), 0) << "the lock ends with the close";
    // Now second holds the lock. Both calls are made while the list is built, before the loop body
    // runs; error 32 is the sharing violation.
    for (const auto& [what, answer] : {std::pair{"open", host::fileOpen("F:/FILE1.RND", 2)},
                                       std::pair{"create", host::fileCreate("F:/FILE1.RND", 0)}}) {
        EXPECT_TRUE(answer.carry) << what;
        EXPECT_EQ(answer.ax, 32) << what;
    }
    // A create that emptied the file before trying the lock would fail here.
    EXPECT_EQ(read("FILE1.RND"), "the first writer's");
    close(second);
}

TEST_F(HostDrives, HandlesAsDosGivesThem)
{
    EXPECT_EQ(host::fileWrite(19, block, 512).ax, 6);
    EXPECT_EQ(host::fileClose(7).ax, 6);
    EXPECT_EQ(host::fileSeek(7, 0, 0).ax, 6);
    std::vector<uint16_t> handles;
    // Handles run from 0 to 19 and the standard devices hold 0 to 4, so 15 creates get 5 to 19 and
    // the next one gets error 4, too many open files.
    for (int i = 0; i < 15; ++i) {
        const host::FileAnswer created = host::fileCreate(("F:/F" + std::to_string(i)).c_str(), 0);
        ASSERT_FALSE(created.carry) << i;
        EXPECT_EQ(created.ax, 5 + i) << "the lowest free handle after the standard devices";
    }
    EXPECT_EQ(host::fileCreate("F:/ONE.MORE", 0).ax, 4) << "no free handle";
}

TEST_F(HostDrives, AWriteTheFileSystemCutsIsCompletedOrShort)
{
    // The largest file allowed ends inside the third block: the host takes part of that write,
    // the rest offered again is refused, and DOS reports the part taken with no error.
    signal(SIGXFSZ, SIG_IGN);
    rlimit saved{};
    getrlimit(RLIMIT_FSIZE, &saved);
    rlimit limit = saved;
    // Two blocks take 1024 bytes, which leaves 1300 - 1024 = 276 for the third and nothing for the
    // fourth. Only the soft limit is lowered, so the process may raise it again.
    limit.rlim_cur = 1300;
    setrlimit(RLIMIT_FSIZE, &limit);
    const host::FileAnswer created = host::fileCreate("F:/FILE1.RND", 0);
    std::vector<uint16_t> taken;
    for (int i = 0; i < 4; ++i) {
        const host::FileAnswer written = host::fileWrite(created.ax, block, 512);
        EXPECT_FALSE(written.carry);
        EXPECT_LT(written.critical, 0);
        taken.push_back(written.ax);
    }
    // Restored before the file is checked, so that the limit does not bind later tests.
    setrlimit(RLIMIT_FSIZE, &saved);
    EXPECT_EQ(taken, (std::vector<uint16_t>{512, 512, 276, 0}));
    host::fileClose(created.ax);
    EXPECT_EQ(read("FILE1.RND").size(), 1300u);
}

}  // namespace
