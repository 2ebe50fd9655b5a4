// A fixture for the tests of the Linux program's file layer: a fresh directory of its own under
// /tmp mapped as drive F:, every file closed and the directory gone again afterwards.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "platform/host/drives.h"
#include "platform/host/files.h"

namespace support {

class MappedDrive : public ::testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/filler-drive.XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root = pattern;
        host::unmapAllDrives();
        ASSERT_EQ(host::mapDirectory('F', root, true), "");
    }
    void TearDown() override
    {
        host::closeAllFiles();
        host::unmapAllDrives();
        std::filesystem::permissions(root, std::filesystem::perms::owner_all);  // a test may take them away
        std::filesystem::remove_all(root);
    }
    std::string root;  // the directory of F:
};

}  // namespace support
