// The drive prompt and its check, in whole runs: what is refused, and what an accepted answer
// makes of the fill file's path.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/numbers.h"
#include "platform/sim/machine.h"
#include "tests/support/texts.h"

namespace {

namespace dos = pc::dosFunction;

using support::prompt;

// Only the second character counts, and it must be the colon. A refusal is no error: the
// message, a newline, the normal end, and DOS is never asked for a file.
TEST(DriveCheck, RefusedAnswers)
{
    struct Case {
        std::string typed;
        int messageRow;  // the row below the answer
    };
    const std::vector<Case> cases = {
        {"", 2},
        {"F", 2},
        {" F:", 2},
        {"FF:", 2},
        {"F;", 2},
        {"F" + std::string(79, 'x'), 3},  // the prompt and the answer take two rows
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("typed \"" + c.typed + "\"");
        sim::Machine pc;
        pc.drive('F', 100000).type(c.typed + "\r");
        EXPECT_EQ(pc.run(), 0);
        if (c.messageRow == 2) {
            std::string echo = prompt + c.typed;
            while (!echo.empty() && echo.back() == ' ') echo.pop_back();
            EXPECT_EQ(pc.row(1), echo);
        }
        EXPECT_EQ(pc.row(c.messageRow), support::refusal);
        EXPECT_EQ(pc.cursorRow(), c.messageRow + 1);
        EXPECT_EQ(pc.cursorColumn(), 1);
        for (const sim::DosCall& call : pc.dosCalls()) {
            EXPECT_NE(call.function, dos::open);
            EXPECT_NE(call.function, dos::create);
        }
        EXPECT_FALSE(pc.fileExists("F:/FILE1.RND"));
    }
}

// The first two characters are kept as typed for the announcement; DOS gets the path with the
// letters in capitals.
TEST(DriveCheck, AcceptedAnswers)
{
    struct Case {
        std::string typed;
        char drive;
        std::string dosPath;
        std::string announcement;
    };
    const std::vector<Case> cases = {
        {"F:", 'F', "F:/FILE1.RND", "записывается файл F:/file1.rnd"},
        {"f:", 'F', "F:/FILE1.RND", "записывается файл f:/file1.rnd"},
        {"F:\\", 'F', "F:/FILE1.RND", "записывается файл F:/file1.rnd"},
        {"F:" + std::string(78, 'x'), 'F', "F:/FILE1.RND", "записывается файл F:/file1.rnd"},
        {"c:", 'C', "C:/FILE1.RND", "записывается файл c:/file1.rnd"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("typed \"" + c.typed + "\"");
        sim::Machine pc;
        pc.drive(c.drive, 0).type(c.typed + "\r");  // full at once: the run ends at the first write
        EXPECT_EQ(pc.run(), 0);
        ASSERT_FALSE(pc.dosCalls().empty());
        EXPECT_EQ(pc.dosCalls()[0].function, dos::open);
        EXPECT_EQ(pc.dosCalls()[0].path, c.dosPath);
        EXPECT_EQ(pc.row(21), c.announcement);
        EXPECT_EQ(pc.row(23), support::diskFull);
        EXPECT_TRUE(pc.fileExists(c.dosPath));
    }
}

}  // namespace
