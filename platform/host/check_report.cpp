// The read-back check's report: what was found, in plain words, the verdict last, and the exit
// status it stands for.
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <string>

#include "platform/host/check.h"
#include "platform/host/check_parts.h"

namespace host::check {
namespace {

// Puts a run's content into words that fit mid-sentence. The tick count is used only for another
// fill's block. There is no default case, so the final empty string answers just for a value
// outside the four.
std::string contentText(const BadRun& run)
{
    switch (run.content) {
    case Content::zeros: return "zero bytes";
    case Content::ones: return "bytes FFh";
    case Content::fill: return "another fill's block, of tick count " + std::to_string(run.ticks) + " (" + timeOfDay(run.ticks) + ")";
    case Content::other: return "other data";
    }
    return "";
}

// Only exactly 1 takes the singular, so 0 gives "0 blocks".
std::string plural(uint64_t n, const char* one, const char* many)
{
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

}  // namespace

// Below 1048576 the exact byte count is given, so 1048575 stays "1048575 bytes"; 3145728 becomes
// "3 MB". Anything between whole megabytes is rounded to one decimal, so a caller that needs the
// exact offset must print the bytes as well.
std::string megabytes(uint64_t bytes)
{
    char text[48];
    if (bytes < 1048576)
        snprintf(text, sizeof text, "%llu bytes", static_cast<unsigned long long>(bytes));
    else if (bytes % 1048576 == 0)
        snprintf(text, sizeof text, "%llu MB", static_cast<unsigned long long>(bytes / 1048576));
    else
        snprintf(text, sizeof text, "%.1f MB", static_cast<double>(bytes) / megabyte);
    return text;
}

// Unreadable bytes are tested first, so 3 wins even when blocks differ too. Status 0 needs all of:
// a file that is not empty and did not end early (endedAt still UINT64_MAX), exactly one matching
// tick count taken from block 0, no bad block and a good tail.
int verdictStatus(const Findings& f)
{
    if (f.unreadableBytes > 0) return 3;
    if (f.size == 0 || f.endedAt != UINT64_MAX || f.ticks.count != 1 || f.referenceBlock != 0 ||
        f.badBlocks > 0 || f.tailBad)
        return 1;
    return 0;
}

// Prints the findings first, then one verdict chosen by its own chain of tests, not by
// verdictStatus: a new kind of finding has to be added to both to keep text and exit status in
// agreement.
void report(const Findings& f, FILE* out)
{
    const auto u = [](uint64_t n) { return static_cast<unsigned long long>(n); };
    const uint64_t whole = f.size / blockSize, tail = f.size % blockSize;
    // The strings behind the c_str() calls are temporaries that live until the whole fprintf
    // statement ends; moving one into a pointer variable beforehand would leave it dangling.
    fprintf(out, "Length: %llu bytes (%s): %s of 512 bytes%s.\n", u(f.size), megabytes(f.size).c_str(),
            plural(whole, "whole block", "whole blocks").c_str(),
            tail == 0 ? " and no tail" : (" and a tail of " + plural(tail, "byte", "bytes")).c_str());

    if (f.blockKnown) {
        const std::string which =
            f.referenceBlock == 0 ? "The first block" : "Block " + std::to_string(f.referenceBlock);
        // With block 1 as the reference and a tick count found for it, block 0 needs its own line
        // here; when no tick count was found, the last branch below speaks of the reference block
        // instead.
        if (f.referenceBlock == 1 && f.ticks.count > 0)
            fputs("The first block is no block the fill makes: no tick count of the day gives it.\n", out);
        if (f.ticks.count == 1 && f.size < blockSize)
            fprintf(out, "Its %llu bytes are the beginning of the fill's block of tick count %u, the time of day %s.\n",
                    u(f.size), f.ticks.ticks, timeOfDay(f.ticks.ticks).c_str());
        else if (f.ticks.count == 1)
            fprintf(out, "%s is the fill's block of tick count %u, the time of day %s.\n", which.c_str(),
                    f.ticks.ticks, timeOfDay(f.ticks.ticks).c_str());
        else if (f.ticks.count > 1)
            fprintf(out, "Its %llu bytes begin the blocks of %u tick counts of the day: too few to tell which.\n",
                    u(f.size), f.ticks.count);
        else
            fprintf(out, "%s is no block the fill makes: no tick count of the day gives it (it holds %s).\n",
                    which.c_str(), contentText(BadRun{0, 0, 0, f.referenceContent, 0}).c_str());
    }

    // runCount is the full number of runs, while f.runs holds the details. The closing "more runs"
    // figure is right only if f.runs keeps at least shownRuns entries whenever runCount is larger.
    if (f.runCount > 0) {
        fprintf(out, "Blocks that differ from it:\n");
        for (size_t i = 0; i < f.runs.size() && i < shownRuns; ++i) {
            const BadRun& run = f.runs[i];
            // The last block is inclusive, hence the minus 1: 3 blocks from block 10 are "blocks
            // 10 to 12".
            if (run.blocks == 1)
                fprintf(out, "  block %llu (offset %llu): %s, first differing byte at offset %llu\n",
                        u(run.firstBlock), u(run.firstBlock * blockSize), contentText(run).c_str(),
                        u(run.firstDifference));
            else
                fprintf(out, "  blocks %llu to %llu (offset %llu, %s): %s, first differing byte at offset %llu\n",
                        u(run.firstBlock), u(run.firstBlock + run.blocks - 1), u(run.firstBlock * blockSize),
                        megabytes(run.blocks * blockSize).c_str(), contentText(run).c_str(), u(run.firstDifference));
        }
        if (f.runCount > shownRuns)
            fprintf(out, "  and %llu more runs of differing blocks\n", u(f.runCount - shownRuns));
    }
    if (f.tailBad)
        fprintf(out, "The tail is not the beginning of the block: first differing byte at offset %llu.\n",
                u(f.tailDifference));
    for (size_t i = 0; i < f.unreadable.size() && i < shownRuns; ++i) {
        const Unreadable& r = f.unreadable[i];
        fprintf(out, "Cannot be read: %llu bytes from offset %llu (%s).\n", u(r.length), u(r.offset),
                strerror(r.error));
    }
    if (f.unreadableCount > shownRuns)
        fprintf(out, "  and %llu more unreadable regions\n", u(f.unreadableCount - shownRuns));

    // The first block that is not as written: one that differs, the tail, or one that cannot be read.
    uint64_t firstBad = UINT64_MAX;
    // Takes the front entry as the lowest, so f.runs and f.unreadable must be in ascending order
    // of offset. UINT64_MAX stays when nothing is bad.
    if (!f.runs.empty()) firstBad = f.runs.front().firstBlock * blockSize;
    // Rounded down to the start of its block, since a partly unreadable block is not good: with
    // 512-byte blocks, offset 1300 gives 1024.
    if (!f.unreadable.empty()) firstBad = std::min(firstBad, f.unreadable.front().offset / blockSize * blockSize);
    if (f.tailBad) firstBad = std::min(firstBad, whole * blockSize);
    // Rounded up, so a part of a block counts as one: 513 bytes make 2 blocks of 512.
    const uint64_t unreadableBlocks = (f.unreadableBytes + blockSize - 1) / blockSize;
    if (firstBad != UINT64_MAX)
        fprintf(out, "Bad blocks: %llu of %llu%s; as written before the first bad one: %s.\n",
                u(f.badBlocks), u(whole),
                unreadableBlocks > 0 ? (", " + plural(unreadableBlocks, "block", "blocks") + " unreadable").c_str() : "",
                firstBad < 1048576 ? megabytes(firstBad).c_str()
                                   : (megabytes(firstBad) + " (" + std::to_string(firstBad) + " bytes)").c_str());

    fputs("Verdict: ", out);
    // From here the first case that fits prints its sentence and returns, so each later test may
    // rely on the earlier ones having failed. A stopped check comes first because its findings
    // cover only part of the file.
    if (f.interrupted) {
        fprintf(out, "the check was stopped after %s of %s: no verdict.\n", megabytes(f.read).c_str(),
                megabytes(f.size).c_str());
        return;
    }
    if (f.size == 0) {
        fputs("FILE1.RND is empty: there is nothing the fill wrote to check.\n", out);
        return;
    }
    if (f.endedAt != UINT64_MAX) {
        fprintf(out, "FILE1.RND got shorter while it was read (it ended at offset %llu): another program changes it.\n",
                u(f.endedAt));
        return;
    }
    // blockKnown is needed: without a reference block, a count of 0 says nothing about the
    // content, and the verdict must come from the unreadable regions below.
    if (f.blockKnown && f.ticks.count == 0) {
        fputs("FILE1.RND is not what the fill wrote: its first blocks are not the fill's block of any tick count "
              "(another program's file, or the drive lost what was written).\n",
              out);
        return;
    }
    if (f.ticks.count > 1) {
        fputs("FILE1.RND holds less than one block: too short to tell whether it is what the fill wrote.\n", out);
        return;
    }
    if (firstBad == UINT64_MAX) {
        fprintf(out, "FILE1.RND is exactly what the fill wrote: all %s read back as written.\n",
                megabytes(f.size).c_str());
        return;
    }
    // A drive that keeps only its real size gives back something else, or nothing, from some
    // offset to the end: every block from the first bad one on differs or cannot be read.
    const uint64_t blocksFromThere = whole - std::min(whole, firstBad / blockSize);
    // The tail counts as lost when there is none, when it differs, or when the last unreadable
    // region reaches the end of the file.
    const bool tailLost = tail == 0 || f.tailBad ||
                          (!f.unreadable.empty() && f.unreadable.back().offset + f.unreadable.back().length >= f.size);
    // No bad block lies before firstBad, so enough bad ones to fill the rest means all of the rest
    // is bad: of 1000 blocks with the first bad one at 600, 400 are needed. The sum can exceed
    // that, as unreadable bytes are rounded up and may include the tail. If only the tail is bad,
    // blocksFromThere is 0 and this is false.
    const bool lostFromThere = blocksFromThere > 0 && f.badBlocks + unreadableBlocks >= blocksFromThere && tailLost;
    const char* unread = f.unreadableBytes > 0 ? " (the rest differs or cannot be read)" : "";
    const BadRun* firstRun = f.runs.empty() ? nullptr : &f.runs.front();
    // Must precede the general case below, which would also match and blame the drive. The
    // runCount test also guards firstRun, which is null when f.runs is empty.
    if (lostFromThere && firstBad > 0 && f.runCount == 1 && firstRun->content == Content::fill &&
        firstRun->firstBlock * blockSize == firstBad && f.unreadableBytes == 0) {
        fprintf(out, "FILE1.RND is what the fill wrote for its first %s only; from there on it holds another "
                     "fill's block, of tick count %u (%s): a fill that stopped there, over the longer file of an "
                     "earlier fill (a fill never makes the file shorter), or a drive that gave back old data.\n",
                megabytes(firstBad).c_str(), firstRun->ticks, timeOfDay(firstRun->ticks).c_str());
        return;
    }
    if (lostFromThere && firstBad > 0) {
        fprintf(out, "the drive keeps only the first %s of the %s it accepted%s.\n", megabytes(firstBad).c_str(),
                megabytes(f.size).c_str(), unread);
        return;
    }
    // Here firstBad is 0: not even the first block came back.
    if (lostFromThere) {
        fprintf(out, "the drive kept nothing of the %s it accepted%s.\n", megabytes(f.size).c_str(), unread);
        return;
    }
    // Reached when some block after the first bad one is still good, or only the tail is bad. The
    // parts are joined by commas, as in "3 blocks differ, the tail differs, 4096 bytes cannot be
    // read".
    std::string what;
    if (f.badBlocks > 0) what = plural(f.badBlocks, "block differs", "blocks differ");
    if (f.tailBad) what += std::string(what.empty() ? "" : ", ") + "the tail differs";
    if (f.unreadableBytes > 0)
        what += std::string(what.empty() ? "" : ", ") + megabytes(f.unreadableBytes) + " cannot be read";
    if (firstBad == 0)
        fprintf(out, "FILE1.RND is not what the fill wrote: %s, from the first block on.\n", what.c_str());
    else
        fprintf(out, "FILE1.RND is not what the fill wrote: %s; the first %s are as written.\n", what.c_str(),
                megabytes(firstBad).c_str());
}

}  // namespace host::check
