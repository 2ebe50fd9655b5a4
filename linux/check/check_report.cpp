// The read-back check's report: what was found, in plain words, the verdict last, and the exit
// status it stands for.
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <string>

#include "linux/check/check.h"
#include "linux/check/check_parts.h"

namespace host::check {

std::string megabytes(uint64_t bytes)
{
    char text[48];
    if (bytes < 1048576)
        snprintf(text, sizeof text, "%llu bytes", static_cast<unsigned long long>(bytes));
    else if (bytes % 1048576 == 0)
        snprintf(text, sizeof text, "%llu MiB", static_cast<unsigned long long>(bytes / 1048576));
    else
        snprintf(text, sizeof text, "%.1f MiB", static_cast<double>(bytes) / megabyte);
    return text;
}

namespace {

// What the findings come to. A fill writes from the start of the file on and never makes it
// shorter, so what lies at the end of the file and is no part of this fill (holes the file
// system holds no data for, blocks of another fill) was there before it; of the rest, the fill
// wrote every byte, and the drive is to blame for every one that differs.
struct Outcome {
    uint64_t fillEnd = 0;      // the end of what this fill wrote, as far as the file tells
    bool olderHoles = false;   // from there to the end: holes
    bool olderFill = false;    //   and blocks of another fill
    uint32_t olderTicks = 0;
    uint64_t firstBad = UINT64_MAX;  // the first offset before fillEnd that is not as written
    uint64_t badBlocks = 0, slightBlocks = 0, runs = 0;  // differing blocks before fillEnd
    uint64_t firstRun = UINT64_MAX, lastRunEnd = 0;
    bool tailBad = false;
    uint64_t unreadableBytes = 0, unreadableCount = 0;
    uint64_t holeBytes = 0, holeCount = 0;  // holes before fillEnd
    uint64_t lostFrom = UINT64_MAX;  // where the drive's real size ends: all from there is lost
    uint64_t lostBytes = 0;    // replaced or unreadable before fillEnd
    uint64_t lostPlaces = 0, largestLost = 0;
    unsigned lostContents = 0;  // of the runs replaced: 1 zeros, 2 bytes FFh, 4 other, 8 unreadable, 16 a fill's
    bool wraps = false;
};

uint64_t runEnd(const BadRun& run) { return (run.firstBlock + run.blocks) * blockSize; }

// A loss in one place as large as this is a part of the file the drive does not hold, not a
// few bad sectors: a megabyte, or a quarter of a smaller file, and at least 8 blocks.
uint64_t bigLoss(uint64_t fileBytes) { return std::max<uint64_t>(std::min<uint64_t>(1u << 20, fileBytes / 4), 8 * blockSize); }

Outcome outcomeOf(const Findings& f)
{
    Outcome o;
    const uint64_t whole = f.size / blockSize;
    // What lies at the end and was there before the fill, from the end back.
    uint64_t end = f.size;
    size_t holes = f.holes.size(), runs = f.runs.size();
    const bool allKept = f.holeCount == f.holes.size() && f.runCount == f.runs.size();
    while (allKept) {
        if (holes > 0 && f.holes[holes - 1].offset + f.holes[holes - 1].length == end) {
            end = f.holes[--holes].offset;
            o.olderHoles = true;
        } else if (runs > 0 && f.runs[runs - 1].content == Content::fill &&
                   (runEnd(f.runs[runs - 1]) == end || (end == f.size && runEnd(f.runs[runs - 1]) == whole * blockSize && !f.tailBad))) {
            o.olderTicks = f.runs[runs - 1].ticks;
            end = f.runs[--runs].firstBlock * blockSize;
            o.olderFill = true;
        } else {
            break;
        }
    }
    o.fillEnd = end;
    for (size_t i = 0; i < f.runs.size(); ++i) {
        const BadRun& run = f.runs[i];
        if (run.firstBlock * blockSize >= end) break;
        ++o.runs;
        o.badBlocks += run.blocks;
        if (run.mostBytes <= slightBytes) {
            o.slightBlocks += run.blocks;
        } else {
            o.lostBytes += run.blocks * blockSize;
            ++o.lostPlaces;
            o.largestLost = std::max(o.largestLost, run.blocks * blockSize);
            o.lostContents |= run.content == Content::zeros ? 1 : run.content == Content::ones ? 2 : run.content == Content::fill ? 16 : 4;
        }
        o.firstRun = std::min(o.firstRun, run.firstBlock * blockSize);
        o.lastRunEnd = runEnd(run);
    }
    if (f.runCount > f.runs.size()) {  // runs not kept: counted as they come, all before the end
        o.runs += f.runCount - f.runs.size();
        o.badBlocks = f.badBlocks;
        o.slightBlocks = f.slightBlocks;
    }
    o.tailBad = f.tailBad && whole * blockSize < end;
    o.unreadableBytes = f.unreadableBytes;
    o.unreadableCount = f.unreadableCount;
    for (const Unreadable& r : f.unreadable) o.largestLost = std::max(o.largestLost, r.length);
    o.lostBytes += o.unreadableBytes;
    o.lostPlaces += o.unreadableCount;
    if (o.unreadableBytes > 0) o.lostContents |= 8;
    for (const Region& hole : f.holes) {
        if (hole.offset >= end) break;
        o.holeBytes += hole.length;
        ++o.holeCount;
    }
    if (o.firstRun != UINT64_MAX) o.firstBad = o.firstRun;
    if (!f.unreadable.empty()) o.firstBad = std::min(o.firstBad, f.unreadable.front().offset / blockSize * blockSize);
    if (o.tailBad) o.firstBad = std::min(o.firstBad, whole * blockSize);
    if (o.holeCount > 0) o.firstBad = std::min(o.firstBad, f.holes.front().offset);

    // A drive that keeps only its real size gives back something else, or nothing, from some
    // offset to the end of what it accepted: blocks replaced (not slightly changed) or
    // unreadable, without a gap, over at least a megabyte (a quarter of a smaller file).
    uint64_t lost = end;
    if (end == f.size && f.size % blockSize != 0) {
        const bool tailUnreadable = !f.unreadable.empty() && f.unreadable.back().offset + f.unreadable.back().length >= f.size;
        lost = o.tailBad || tailUnreadable ? whole * blockSize : 0;
        if (lost == 0) lost = UINT64_MAX;
    }
    if (lost != UINT64_MAX && f.runCount == f.runs.size() && f.unreadableCount == f.unreadable.size()) {
        size_t r = runs, u = f.unreadable.size();
        for (;;) {
            if (r > 0 && runEnd(f.runs[r - 1]) == lost && f.runs[r - 1].mostBytes > slightBytes) {
                lost = f.runs[--r].firstBlock * blockSize;
            } else if (u > 0 && f.unreadable[u - 1].offset < lost && f.unreadable[u - 1].offset + f.unreadable[u - 1].length >= lost) {
                lost = f.unreadable[--u].offset / blockSize * blockSize;
            } else {
                break;
            }
        }
        const uint64_t tailBytes = end - std::min(end, lost);
        // All else lost before it is little: scattered blocks, not a part of the file elsewhere.
        if (tailBytes >= bigLoss(end) && o.lostBytes - std::min(o.lostBytes, tailBytes) < bigLoss(end))
            o.lostFrom = lost;
    }
    o.wraps = f.startScanned && f.startFillBlocks > 0;
    return o;
}

std::string contentText(const BadRun& run)
{
    if (run.mostBytes <= slightBytes)
        return run.mostBytes == 1 ? "slightly changed (1 byte of a block differs)"
                                  : "slightly changed (up to " + std::to_string(run.mostBytes) + " bytes of a block differ)";
    switch (run.content) {
    case Content::zeros: return "zero bytes";
    case Content::ones: return "bytes FFh";
    case Content::fill: return "another fill's block, of tick count " + std::to_string(run.ticks) + " (" + timeOfDay(run.ticks) + ")";
    case Content::other: return "other data";
    }
    return "";
}

std::string plural(uint64_t n, const char* one, const char* many)
{
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

// A size, and beyond a megabyte its bytes too.
std::string sizeWithBytes(uint64_t bytes)
{
    return bytes < 1048576 ? megabytes(bytes) : megabytes(bytes) + " (" + std::to_string(bytes) + " bytes)";
}

auto u(uint64_t n) { return static_cast<unsigned long long>(n); }

// The length, and the block the file is compared with: which fill's it is and where it is.
void reportBlock(const Findings& f, FILE* out)
{
    const uint64_t whole = f.size / blockSize, tail = f.size % blockSize;
    fprintf(out, "Length: %llu bytes (%s): %s of 512 bytes%s.\n", u(f.size), megabytes(f.size).c_str(),
            plural(whole, "whole block", "whole blocks").c_str(),
            tail == 0 ? " and no tail" : (" and a tail of " + plural(tail, "byte", "bytes")).c_str());
    if (!f.blockKnown) return;
    const bool firstUnreadable = !f.unreadable.empty() && f.unreadable.front().offset == 0;
    const bool firstIsIt = (f.runs.empty() || f.runs.front().firstBlock != 0) && !firstUnreadable;
    if (f.ticks.count == 1 && f.size < blockSize)
        fprintf(out, "Its %llu bytes are the beginning of the fill's block of tick count %u, the time of day %s.\n",
                u(f.size), f.ticks.ticks, timeOfDay(f.ticks.ticks).c_str());
    else if (f.ticks.count == 1 && firstIsIt)
        fprintf(out, "The first block is the fill's block of tick count %u, the time of day %s.\n", f.ticks.ticks,
                timeOfDay(f.ticks.ticks).c_str());
    else if (f.ticks.count == 1)
        fprintf(out, "The first block %s. Most of the file holds the fill's block of tick count %u, "
                     "the time of day %s (block %llu is the first that holds it).\n",
                firstUnreadable ? "cannot be read" : "is not the fill's block", f.ticks.ticks,
                timeOfDay(f.ticks.ticks).c_str(), u(f.referenceBlock));
    else if (f.ticks.count > 1)
        fprintf(out, "Its %llu bytes begin the blocks of %u tick counts of the day: too few to tell which.\n",
                u(f.size), f.ticks.count);
    else
        fprintf(out, "The first block is no block the fill makes: no tick count of the day gives it (it holds %s).\n",
                contentText(BadRun{0, 0, 0, f.referenceContent, 0, slightBytes + 1}).c_str());
    if (f.fills.size() > 1) {
        fprintf(out, "The blocks of %zu fills were found in the %u blocks sampled across the file:", f.fills.size(), f.samples);
        for (size_t i = 0; i < f.fills.size(); ++i)
            fprintf(out, "%s tick count %u (%s), %u", i == 0 ? "" : ";", f.fills[i].ticks,
                    timeOfDay(f.fills[i].ticks).c_str(), f.fills[i].samples);
        fprintf(out, ". It is checked against the first, %s.\n",
                f.referenceAtStart ? "the fill the file begins with" : "which most of them hold");
    }
}

// The runs of blocks that differ, the tail, the regions that cannot be read and the holes.
void reportFound(const Findings& f, FILE* out)
{
    if (f.runCount > 0) {
        fprintf(out, "Blocks that differ from it:\n");
        for (size_t i = 0; i < f.runs.size() && i < shownRuns; ++i) {
            const BadRun& run = f.runs[i];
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
    for (size_t i = 0; i < f.holes.size() && i < shownRuns; ++i)
        fprintf(out, "Hole, never written (the file system holds no data there): %s from offset %llu.\n",
                megabytes(f.holes[i].length).c_str(), u(f.holes[i].offset));
    if (f.holeCount > shownRuns) fprintf(out, "  and %llu more holes\n", u(f.holeCount - shownRuns));
    if (f.startScanned)
        fprintf(out, "The start of %s (%s, where the file system keeps its own structures): %s.\n",
                f.device.c_str(), megabytes(f.startBytes).c_str(),
                f.startFillBlocks == 0 ? "no block of the fill"
                                       : (plural(f.startFillBlocks, "block", "blocks") + " of the fill's block").c_str());
}

// The count of what is not as written, and how much is as written before the first of it.
void reportCount(const Findings& f, const Outcome& o, FILE* out)
{
    if (o.firstBad == UINT64_MAX) return;
    const uint64_t unreadableBlocks = (o.unreadableBytes + blockSize - 1) / blockSize;
    fprintf(out, "Bad blocks: %llu of %llu%s; as written before the first bad one: %s.\n", u(o.badBlocks),
            u(f.size / blockSize),
            unreadableBlocks > 0 ? (", " + plural(unreadableBlocks, "block", "blocks") + " unreadable").c_str() : "",
            sizeWithBytes(o.firstBad).c_str());
}

// What an older, longer FILE1.RND left past this fill, as words after a verdict.
std::string olderText(const Findings& f, const Outcome& o)
{
    std::string what = o.olderHoles && o.olderFill ? "holes, never written, and another fill's block"
                       : o.olderHoles              ? "holes, never written"
                                                   : "another fill's block, of tick count " + std::to_string(o.olderTicks) +
                                                         " (" + timeOfDay(o.olderTicks) + ")";
    return "the " + megabytes(f.size - o.fillEnd) + " from offset " + std::to_string(o.fillEnd) +
           " to the end of the file hold " + what +
           ": an older, longer FILE1.RND was there (a fill never makes the file shorter)";
}

// What went wrong before the end of the fill, in a few words.
std::string problemsText(const Outcome& o)
{
    std::string what;
    const auto add = [&](const std::string& part) { what += (what.empty() ? "" : ", ") + part; };
    if (o.badBlocks > 0) {
        std::string blocks;
        if (o.slightBlocks == o.badBlocks)
            blocks = plural(o.badBlocks, "block is", "blocks are") + " slightly changed (a few bytes differ)";
        else if (o.slightBlocks == 0)
            blocks = plural(o.badBlocks, "block differs", "blocks differ");
        else
            blocks = plural(o.badBlocks, "block differs", "blocks differ") + " (" + std::to_string(o.slightBlocks) +
                     " slightly changed, " + std::to_string(o.badBlocks - o.slightBlocks) + " replaced)";
        if (o.runs > 1)
            blocks += ", in " + std::to_string(o.runs) + " places from offset " + std::to_string(o.firstRun) +
                      " to " + std::to_string(o.lastRunEnd);
        add(blocks);
    }
    if (o.tailBad) add("the tail differs");
    if (o.unreadableBytes > 0)
        add(megabytes(o.unreadableBytes) + " cannot be read" +
            (o.unreadableCount > 1 ? " (" + std::to_string(o.unreadableCount) + " regions)" : ""));
    if (o.holeBytes > 0) add(megabytes(o.holeBytes) + " are holes that were never written (not the drive's doing)");
    return what;
}

// What is not as written before the offset, in a few words.
std::string beforeText(const Findings& f, uint64_t offset)
{
    uint64_t blocks = 0, unreadableBytes = 0;
    for (const BadRun& run : f.runs)
        if (run.firstBlock * blockSize < offset) blocks += std::min(run.blocks, offset / blockSize - run.firstBlock);
    for (const Unreadable& r : f.unreadable)
        if (r.offset < offset) unreadableBytes += std::min(r.length, offset - r.offset);
    std::string what;
    if (blocks > 0) what = plural(blocks, "block differs", "blocks differ");
    if (unreadableBytes > 0) what += (what.empty() ? "" : " and ") + megabytes(unreadableBytes) + " cannot be read";
    return what.empty() ? "not all is as written either" : what;
}

// The verdict: the fault named, the drive blamed only for what it accepted and did not give back.
void reportVerdict(const Findings& f, const Outcome& o, FILE* out)
{
    fputs("Verdict: ", out);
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
    if (f.blockKnown && f.ticks.count == 0) {
        fputs("FILE1.RND is not what the fill wrote: it holds no fill's block of any tick count "
              "(another program's file, or the drive lost what was written).\n",
              out);
        return;
    }
    if (f.ticks.count > 1) {
        fputs("FILE1.RND holds less than one block: too short to tell whether it is what the fill wrote.\n", out);
        return;
    }
    const std::string older = o.fillEnd < f.size ? "; " + olderText(f, o) : "";
    if (o.wraps) {
        fprintf(out, "the drive wraps its addresses: the fill's block is at the start of %s, where the file system keeps "
                     "its own structures, so what was written past the drive's real size landed again on what it "
                     "holds. It holds less than the %s it accepted, and a block that reads back as written proves "
                     "nothing there%s.\n",
                f.device.c_str(), megabytes(o.fillEnd).c_str(),
                o.firstBad == UINT64_MAX ? "" : ("; besides, " + problemsText(o)).c_str());
        return;
    }
    if (o.firstBad == UINT64_MAX && o.fillEnd == f.size) {
        fprintf(out, "FILE1.RND is exactly what the fill wrote: all %s read back as written. (A drive that wraps its "
                     "addresses around, so that what is written past its real size lands again on what it holds, "
                     "reads back the same, since the fill writes one block throughout%s.)\n",
                megabytes(f.size).c_str(),
                f.startScanned ? "; the start of the device holds no block of the fill, so this one did not wrap over it"
                               : "");
        return;
    }
    if (o.firstBad == UINT64_MAX && o.olderFill) {
        fprintf(out, "FILE1.RND is what the fill wrote for its first %s only; from there on it holds another "
                     "fill's block, of tick count %u (%s): a fill that stopped there, over the longer file of an "
                     "earlier fill (a fill never makes the file shorter), or a drive that gave back old data.\n",
                megabytes(o.fillEnd).c_str(), o.olderTicks, timeOfDay(o.olderTicks).c_str());
        return;
    }
    if (o.firstBad == UINT64_MAX) {
        fprintf(out, "the drive kept all %s that the fill wrote; %s, and the drive is not to blame for them.\n",
                megabytes(o.fillEnd).c_str(), olderText(f, o).c_str());
        return;
    }
    if (o.lostFrom != UINT64_MAX) {
        const bool before = o.lostFrom > o.firstBad;  // a few scattered blocks
        // Read errors alone from there on: nothing read back differs, so what the drive holds
        // there is not known. A drive that fails past its real size reads so, and so does one
        // that failed or was taken away while it was read.
        bool unreadableOnly = !o.tailBad || (f.size / blockSize) * blockSize < o.lostFrom;
        for (const BadRun& run : f.runs)
            if (runEnd(run) > o.lostFrom && run.firstBlock * blockSize < o.fillEnd) unreadableOnly = false;
        if (unreadableOnly) {
            const std::string kept = before ? " (" + beforeText(f, o.lostFrom) + " there)" : " as written";
            if (o.lostFrom == 0)
                fprintf(out, "FILE1.RND cannot be read: none of the %s the drive accepted read back", megabytes(o.fillEnd).c_str());
            else
                fprintf(out, "FILE1.RND cannot be read from offset %llu on: of the %s the drive accepted, the first %s "
                             "read back%s and the last %s gave read errors",
                        u(o.lostFrom), megabytes(o.fillEnd).c_str(), megabytes(o.lostFrom).c_str(), kept.c_str(),
                        megabytes(o.fillEnd - o.lostFrom).c_str());
            fprintf(out, " (a drive that holds less than it claims may fail so past its real size; so does a medium "
                         "that failed, or was removed, while it was read)%s.\n",
                    older.c_str());
            return;
        }
        const std::string rest = f.unreadableBytes > 0 ? " (the rest differs or cannot be read)" : "";
        if (o.lostFrom == 0)
            fprintf(out, "the drive kept nothing of the %s it accepted%s%s.\n", megabytes(o.fillEnd).c_str(),
                    rest.c_str(), older.c_str());
        else
            fprintf(out, "the drive keeps only the first %s of the %s it accepted%s%s%s",
                    megabytes(o.lostFrom).c_str(), megabytes(o.fillEnd).c_str(), rest.c_str(),
                    before ? ("; before that, " + beforeText(f, o.lostFrom)).c_str() : "", older.c_str());
        // A fill stopped early (Ctrl+C, a size limit) over an older, longer file leaves that
        // file's old data past it, zeros as likely as any: the drive never lost it.
        if (f.roomLeft > 0 && o.lostFrom != 0)
            fprintf(out, "; unless this fill stopped there over an older, longer FILE1.RND, whose data is what lies "
                         "past it: the drive still has %s free, which a fill that ran to a full drive does not leave",
                    megabytes(f.roomLeft).c_str());
        fputs(".\n", out);
        return;
    }
    if (o.largestLost >= bigLoss(o.fillEnd)) {
        // Parts of the file lost in more than one place: its file system put them past the
        // drive's real size wherever it placed them.
        const unsigned c = o.lostContents;
        const std::string content = c == 1 ? "zero bytes" : c == 2 ? "bytes FFh" : c == 8 ? "cannot be read"
                                  : c == 16 ? "another fill's block" : (c & 8) ? "other data or cannot be read"
                                            : "other data";
        fprintf(out, "the drive gives back only %s of the %s it accepted: %s in %s from offset %llu on %s%s "
                     "(a drive that holds less than it claims loses each part of the file that its file system "
                     "placed past its real size)%s.\n",
                megabytes(o.fillEnd - std::min(o.fillEnd, o.lostBytes)).c_str(), megabytes(o.fillEnd).c_str(),
                megabytes(o.lostBytes).c_str(), plural(o.lostPlaces, "place", "places").c_str(), u(o.firstBad),
                c == 8 ? "" : "read back as ",
                content.c_str(), older.c_str());
        return;
    }
    if (o.firstBad == 0)
        fprintf(out, "FILE1.RND is not what the fill wrote: %s, from the first block on%s.\n", problemsText(o).c_str(),
                older.c_str());
    else
        fprintf(out, "FILE1.RND is not what the fill wrote: %s; the first %s are as written%s.\n",
                problemsText(o).c_str(), megabytes(o.firstBad).c_str(), older.c_str());
}

}  // namespace

int verdictStatus(const Findings& f)
{
    const Outcome o = outcomeOf(f);
    if (o.unreadableBytes > 0) return 3;
    if (f.size == 0 || f.endedAt != UINT64_MAX || f.ticks.count != 1 || o.firstBad != UINT64_MAX || o.olderFill ||
        o.wraps)
        return 1;
    return 0;
}

void report(const Findings& f, FILE* out)
{
    const Outcome o = outcomeOf(f);
    reportBlock(f, out);
    reportFound(f, out);
    reportCount(f, o, out);
    reportVerdict(f, o, out);
}

}  // namespace host::check
