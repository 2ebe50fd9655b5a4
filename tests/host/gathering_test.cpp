// DOS writes gathered by the host's file layer: each write is answered in full at once, the bytes
// reach the host when they are handed on (as before the terminal shows anything) and at the
// write that completes a megabyte, no room stays reserved after the close, and a seek or a
// write of 0 bytes first hands on what is gathered.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>

#include "platform/host/drives.h"
#include "platform/host/files.h"
#include "tests/support/mapped_drive.h"

namespace {

class GatheredWrites : public support::MappedDrive {
protected:
    void SetUp() override
    {
        MappedDrive::SetUp();
        if (HasFatalFailure()) return;
        for (unsigned i = 0; i < sizeof block; ++i) block[i] = static_cast<uint8_t>(i * 7 + 3);
        const host::FileAnswer created = host::fileCreate("F:/FILE1.RND", 0);
        ASSERT_FALSE(created.carry);
        handle = created.ax;
    }
    struct stat status()
    {
        struct stat s{};
        stat((root + "/FILE1.RND").c_str(), &s);
        return s;
    }
    void writeBlocks(unsigned count)
    {
        for (unsigned i = 0; i < count; ++i) {
            const host::FileAnswer written = host::fileWrite(handle, block, sizeof block);
            ASSERT_FALSE(written.carry);
            ASSERT_LT(written.critical, 0);
            ASSERT_EQ(written.ax, sizeof block);
        }
    }
    bool blocksRepeated(uint64_t length)
    {
        std::ifstream in(root + "/FILE1.RND", std::ios::binary);
        const std::string bytes(std::istreambuf_iterator<char>(in), {});
        if (bytes.size() != length) return false;
        for (size_t i = 0; i < bytes.size(); ++i)
            if (static_cast<uint8_t>(bytes[i]) != block[i % sizeof block]) return false;
        return true;
    }
    uint16_t handle = 0;
    uint8_t block[512];
};

TEST_F(GatheredWrites, ReachTheHostWhenHandedOn)
{
    writeBlocks(100);
    EXPECT_LT(status().st_size, 100 * 512) << "the writes go to the host gathered";
    host::handOnGatheredWrites();
    EXPECT_EQ(status().st_size, 100 * 512);
    EXPECT_TRUE(blocksRepeated(100 * 512));

    // More than the gathering holds goes to the host as it fills up; the rest when handed on.
    writeBlocks(3000);
    EXPECT_GE(status().st_size, 2048 * 512);
    host::handOnGatheredWrites();
    EXPECT_EQ(status().st_size, 3100 * 512);
    EXPECT_TRUE(blocksRepeated(3100 * 512));
}

TEST_F(GatheredWrites, EveryWholeMegabyteIsInTheFileWhenItsWriteIsAnswered)
{
    // Unaligned first, so that the gathering does not start at a megabyte.
    writeBlocks(100);
    host::handOnGatheredWrites();
    for (unsigned megabytes = 1; megabytes <= 5; ++megabytes) {
        writeBlocks(2047 - (megabytes == 1 ? 100 : 0));
        EXPECT_LT(status().st_size, megabytes << 20);
        writeBlocks(1);
        EXPECT_EQ(status().st_size, megabytes << 20) << "the block that completes megabyte " << megabytes;
    }
    ASSERT_FALSE(host::fileClose(handle).carry);
    const struct stat closed = status();
    EXPECT_EQ(closed.st_size, 5 << 20);
    EXPECT_LE(closed.st_blocks * 512, closed.st_size + 65536) << "no room left reserved";
    EXPECT_TRUE(blocksRepeated(5 << 20));
}

TEST_F(GatheredWrites, ASeekOrAWriteOfNothingHandsOnFirst)
{
    writeBlocks(10);
    const host::FileAnswer end = host::fileSeek(handle, 1, 0);  // the current position
    ASSERT_FALSE(end.carry);
    EXPECT_EQ(end.ax, 10 * 512);
    EXPECT_EQ(status().st_size, 10 * 512);

    // Back to the start and over the first blocks again: the file keeps its length, then is cut
    // at the position by a write of 0 bytes.
    ASSERT_FALSE(host::fileSeek(handle, 0, 0).carry);
    writeBlocks(4);
    EXPECT_EQ(host::fileSeek(handle, 2, 0).ax, 10 * 512) << "from the end";
    ASSERT_FALSE(host::fileSeek(handle, 0, 3 * 512).carry);
    writeBlocks(1);
    ASSERT_FALSE(host::fileWrite(handle, block, 0).carry);
    EXPECT_EQ(status().st_size, 4 * 512);
    ASSERT_FALSE(host::fileClose(handle).carry);
    EXPECT_TRUE(blocksRepeated(4 * 512));
}

}  // namespace
