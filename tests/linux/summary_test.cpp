// The host's line below the program's screen and the record of the run: why a fill was cut
// short, in words; the line of a run with its drive, bytes and reason, made to fit a row; one
// form of numbers and words in every locale; the JSON record; the return code of each end.
#include "linux/summary.h"

#include <errno.h>
#include <gtest/gtest.h>
#include <locale.h>
#include <signal.h>
#include <stdlib.h>
#include <time.h>

#include <filesystem>
#include <string>

#include "platform/host/drives.h"

namespace {

using namespace host::summary;

struct CutCase {
    const char* what;
    int error;
    const char* type;
    uint64_t sizeLimit;
    bool freeKnown;
    uint64_t free;
    const char* expected;
    const char* brief;
};

TEST(HostSummary, SaysWhyTheFileStopped)
{
    const CutCase cases[] = {
        {"the medium full", ENOSPC, "ext4", 0, true, 0, "the drive is full", "full"},
        {"less than a block left", ENOSPC, "ext4", 0, true, 511, "the drive is full", "full"},
        {"the medium full for this user, room kept by the file system", ENOSPC, "ext4", 0, true, 50u << 20,
         "the drive is full; 50.0 MiB of F: are still free", "full; 50.0 MiB free"},
        {"a FAT file at 4 GiB", EFBIG, "vfat", 0, true, 12455405158ull,
         "the FAT file system ends a file at 4 GiB (4294967295 bytes); 11.6 GiB of F: are still free",
         "FAT file limit; 11.6 GiB free"},
        {"the process's file size limit, on FAT too", EFBIG, "vfat", 10000000, true, 1u << 30,
         "the process's file size limit (ulimit -f) ends the file at 10000000 bytes; 1.00 GiB of F: are still free",
         "ulimit -f at 10000000; 1.00 GiB free"},
        {"another file system's largest file, the free space unknown", EFBIG, "ext2", 0, false, 0,
         "the file system ends a file at this size", "largest file"},
        {"the quota", EDQUOT, "xfs", 0, true, 3u << 20, "the disk quota is used up; 3.00 MiB of F: are still free",
         "quota used up; 3.00 MiB free"},
        {"a figure that rounds up to the next unit", ENOSPC, "ext4", 0, true, 1048575,
         "the drive is full; 1.00 MiB of F: are still free", "full; 1.00 MiB free"},
    };
    for (const auto& c : cases) {
        const uint64_t* free = c.freeKnown ? &c.free : nullptr;
        EXPECT_EQ(cutReason(c.error, c.type, c.sizeLimit, free, "F:"), c.expected) << c.what;
        EXPECT_EQ(cutReason(c.error, c.type, c.sizeLimit, free, "F:", true), c.brief) << c.what;
    }
}

// A drive F: on a fresh directory with a long name, and the run forgotten, for each test.
class HostSummaryRun : public ::testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/filler-summary-with-a-long-directory-name.XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root = pattern;
        host::unmapAllDrives();
        ASSERT_EQ(host::mapDirectory('F', root, true), "");
        forgetRun();
    }
    void TearDown() override
    {
        forgetRun();
        host::unmapAllDrives();
        std::filesystem::remove_all(root);
        setlocale(LC_ALL, "C");
    }
    // The fill file opened, `blocks` whole blocks written, then a write that the host's error
    // cut to `last` bytes (no error: none cut).
    static void fill(int blocks, int error = 0, uint16_t last = 0)
    {
        openFailed("F:/file1.rnd", 2);  // the open finds no file; the create then makes it
        opened("F:/file1.rnd", 5);
        for (int i = 0; i < blocks; ++i) wrote(5, 512, 512);
        if (error != 0) {
            hostError(error);
            wrote(5, 512, last);
        }
    }
    std::string root;
};

// One run as the DOS file functions report it: two blocks, a write of another handle, a write
// cut short by the file system's size limit, and writes after the end that do not count.
TEST_F(HostSummaryRun, TheLineNamesTheDriveTheBytesAndTheReason)
{
    EXPECT_EQ(line(), "filler: nothing written: the answer named no drive (a letter and a colon, as in F:)");
    openFailed("F:/file1.rnd", 2);
    opened("F:/file1.rnd", 5);
    wrote(5, 512, 512);
    wrote(1, 512, 100);  // another handle: not the fill file
    wrote(5, 512, 512);
    hostError(EFBIG);
    wrote(5, 512, 200);
    wrote(5, 512, 0);    // after the end: not counted
    wrote(5, 512, 512);  // nor a whole one

    const std::string whole = line();
    EXPECT_EQ(whole.rfind("filler: F: " + root + ", 1224 bytes in ", 0), 0u) << whole;
    EXPECT_NE(whole.find(" s: the file system ends a file at this size; "), std::string::npos) << whole;
    EXPECT_NE(whole.find(" of F: are still free"), std::string::npos) << whole;
    EXPECT_EQ(end(), End::limit);
}

// Only the time stopped during the fill is told (and left out of its time): not a stop at the
// prompt before it, nor one after the drive was full.
TEST_F(HostSummaryRun, TheTimeStoppedDuringTheFillIsTold)
{
    stoppedFor(5'000'000'000);
    fill(2);
    EXPECT_EQ(line().find("stopped"), std::string::npos) << line();
    stoppedFor(3'000'000'000);
    wrote(5, 512, 100);  // the drive full
    stoppedFor(7'000'000'000);
    const std::string whole = line();
    EXPECT_NE(whole.find(" bytes in 0.00 s, stopped for 3.00 s: the drive is full"), std::string::npos) << whole;
}

// The progress the title shows leaves the time stopped out too, as the line does: its rate
// is the running one.
TEST_F(HostSummaryRun, TheProgressLeavesTheTimeStoppedOut)
{
    const auto seconds = [] {
        timespec t{};
        clock_gettime(CLOCK_MONOTONIC, &t);
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
    };
    const double begun = seconds();
    fill(2);
    const timespec pause{0, 300'000'000};
    nanosleep(&pause, nullptr);
    stoppedFor(250'000'000);
    Progress now{};
    ASSERT_TRUE(progress(now));
    const double elapsed = seconds() - begun;
    EXPECT_EQ(now.bytes, 1024u);
    EXPECT_GE(now.seconds, 0.0);
    EXPECT_LE(now.seconds, elapsed - 0.25 + 1e-3) << "the time stopped is counted as running";
}

// Narrower than the line: the directory is cut in its middle first, the words stay; narrower
// still, the short words, then no directory. The line never takes more than the width.
TEST_F(HostSummaryRun, TheLineFitsTheRow)
{
    fill(30000, EFBIG, 0);
    const std::string whole = line();
    const std::string reason = ": the file system ends a file at this size; ";

    const std::string directoryCut = line(whole.size() - 20);
    EXPECT_EQ(directoryCut.size(), whole.size() - 20) << directoryCut;
    EXPECT_NE(directoryCut.find(reason), std::string::npos) << directoryCut;
    EXPECT_EQ(directoryCut.rfind("filler: F: /tmp/", 0), 0u) << directoryCut;
    EXPECT_NE(directoryCut.find("..."), std::string::npos) << directoryCut;
    EXPECT_NE(directoryCut.find(root.substr(root.size() - 4) + ", 15360000 bytes in "), std::string::npos)
        << directoryCut;

    for (size_t width : {size_t{79}, size_t{60}, size_t{40}}) {
        const std::string fitted = line(width);
        EXPECT_LE(fitted.size(), width) << fitted;
        EXPECT_EQ(fitted.rfind("filler: F:", 0), 0u) << fitted;
        if (width >= 60) {
            EXPECT_NE(fitted.find("15360000 B, "), std::string::npos) << fitted;
            EXPECT_NE(fitted.find(": largest file; "), std::string::npos) << fitted;
        }
    }
}

// The longest lines of each kind fit in 79 columns (an 80-column terminal, its last column
// left free), whatever the directory.
TEST_F(HostSummaryRun, EveryEndFitsEightyColumns)
{
    struct Case {
        const char* what;
        void (*run)();
    };
    const Case cases[] = {
        {"a large fill cut by the process's size limit",
         [] {
             fill(1);
             for (int i = 0; i < 20; ++i) wrote(5, 512, 512);
             hostError(EFBIG);
             wrote(5, 512, 17);
         }},
        {"a write that failed with a DOS error and the host's", [] {
             fill(3);
             hostError(EIO);
             writeFailed(5, 29);
         }},
        {"the fill file refused by a second writer", [] {
             hostError(EWOULDBLOCK);
             openFailed("F:/file1.rnd", 32);
         }},
        {"a signal during the fill", [] {
             fill(3);
             endSignal(SIGHUP);
         }},
    };
    for (const auto& c : cases) {
        forgetRun();
        c.run();
        const std::string fitted = line(79);
        EXPECT_LE(fitted.size(), 79u) << c.what << ": " << fitted;
        EXPECT_NE(fitted.substr(fitted.size() - 3), "...") << c.what << ": cut at its end: " << fitted;
    }
}

// What the line says for each end, and the return code of --exit-status.
TEST_F(HostSummaryRun, EachEndHasItsWordsWordAndReturnCode)
{
    struct Case {
        const char* what;
        void (*run)();
        End end;
        int status;
        const char* words;  // in the whole line
    };
    const Case cases[] = {
        {"the drive full", [] { fill(4, ENOSPC, 100); }, End::full, 0, ": the drive is full"},
        {"a quota", [] { fill(4, EDQUOT, 0); }, End::limit, 1, ": the disk quota is used up"},
        {"a write failed", [] {
             fill(4);
             hostError(EIO);
             writeFailed(5, 29);
         },
         End::writeFailed, 1, ": a write failed (DOS error 29, write fault): Input/output error (EIO)"},
        {"the answer refused", [] {}, End::answerRefused, 3, "filler: nothing written: the answer named no drive"},
        {"a letter of no drive", [] { openFailed("Q:/file1.rnd", 15); }, End::noDrive, 3,
         "filler: Q:, nothing written: Q: is no drive of the drive table"},
        {"the fill file in use", [] { openFailed("F:/file1.rnd", 32); }, End::openRefused, 3,
         ", nothing written: the fill file was refused (DOS error 32, sharing violation: another program writes "
         "the file)"},
        {"a hard-linked fill file", [] {
             refusedBecause("it has a second hard link");
             openFailed("f:/file1.rnd", 5);
         },
         End::openRefused, 3, ", nothing written: the fill file was refused (DOS error 5, access denied): it has a second hard link"},
        {"the terminal gone at the prompt", [] { terminalGone(); }, End::ended, 3,
         "filler: nothing written: ended as the terminal went away"},
        {"Ctrl+C at the prompt", [] { endSignal(SIGINT); }, End::interrupted, 130,
         "filler: nothing written: ended by the interrupt key or SIGINT"},
        {"SIGTERM during the fill", [] {
             fill(2);
             endSignal(SIGTERM);
         },
         End::interrupted, 143, " bytes in "},
        {"the drive full, then a signal", [] {
             fill(2, ENOSPC, 0);
             endSignal(SIGTERM);
         },
         End::full, 0, ": the drive is full"},
    };
    for (const auto& c : cases) {
        forgetRun();
        c.run();
        EXPECT_EQ(end(), c.end) << c.what;
        EXPECT_EQ(exitStatus(), c.status) << c.what;
        EXPECT_NE(line().find(c.words), std::string::npos) << c.what << ": " << line();
        chooseExitStatus(false);
        EXPECT_EQ(returnCode(0), 0) << c.what;
        chooseExitStatus(true);
        EXPECT_EQ(returnCode(0), c.status) << c.what;
        chooseExitStatus(false);
    }
}

// The same figures and English words whatever the locale: a decimal point, no grouping, the
// host's error in English.
TEST_F(HostSummaryRun, OneFormInEveryLocale)
{
    fill(3000);
    hostError(EIO);
    writeFailed(5, 0);
    const std::string inC = line();
    int tried = 0;
    for (const char* locale : {"ru_RU.UTF-8", "de_DE.UTF-8", "en_US.UTF-8"}) {
        if (setlocale(LC_ALL, locale) == nullptr) continue;
        ++tried;
        const std::string shown = line();
        EXPECT_EQ(shown.substr(0, shown.find(" bytes in ")), inC.substr(0, inC.find(" bytes in "))) << locale;
        EXPECT_NE(shown.find(" 1536000 bytes in "), std::string::npos) << locale << ": " << shown;
        EXPECT_NE(shown.find(": a write failed: Input/output error (EIO)"), std::string::npos) << locale << ": " << shown;
        const std::string seconds = shown.substr(shown.find(" bytes in ") + 10);
        EXPECT_EQ(seconds.find(','), std::string::npos) << locale << ": " << shown;
        EXPECT_NE(record().find("\"seconds\":"), std::string::npos);
        EXPECT_EQ(record().find("\"seconds\":0,"), std::string::npos) << locale << ": " << record();
    }
    if (tried == 0) GTEST_SKIP() << "none of ru_RU.UTF-8, de_DE.UTF-8, en_US.UTF-8 is generated here";
}

// The record: one line of JSON with the keys a script reads, names escaped as JSON.
TEST_F(HostSummaryRun, TheRecordIsOneLineOfJson)
{
    forgetRun();
    host::unmapAllDrives();
    const std::string odd = root + "/odd \"name\" \\ \x1b[2J\n\xff";
    ASSERT_TRUE(std::filesystem::create_directory(odd));
    ASSERT_EQ(host::mapDirectory('F', odd, true), "");
    fill(2, ENOSPC, 0);

    const std::string json = record();
    EXPECT_EQ(json.find('\n'), std::string::npos) << json;
    EXPECT_EQ(json.front(), '{');
    EXPECT_EQ(json.back(), '}');
    for (const char* key : {"\"drive\":\"F:\"", "\"directory\":", "\"device\":", "\"filesystem\":\"", "\"bytes\":1024,",
                            "\"seconds\":", "\"end\":\"full\"", "\"dos_error\":null", "\"signal\":null",
                            "\"free_bytes\":", "\"reason\":\"the drive is full"})
        EXPECT_NE(json.find(key), std::string::npos) << key << " in " << json;
    EXPECT_NE(json.find("/odd \\\"name\\\" \\\\ \\u001b[2J\\u000a\\\\xff\""), std::string::npos) << json;

    forgetRun();
    openFailed("F:/file1.rnd", 32);
    EXPECT_NE(record().find("\"bytes\":0,"), std::string::npos) << record();
    EXPECT_NE(record().find("\"end\":\"open_refused\",\"dos_error\":32,"), std::string::npos) << record();
}

}  // namespace
