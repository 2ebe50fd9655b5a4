// The read-back check of a fill file: the block found from its tick count, the file read from
// the medium in large aligned pieces and compared block by block, and the verdict.
#include "platform/host/check.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "filler/random_block.h"
#include "platform/host/drives.h"
#include "platform/host/errors.h"
#include "platform/host/files.h"
#include "runtime/arith.h"

namespace host::check {
namespace {

constexpr uint32_t multiplier = 134775813;  // the generator's, 08088405h
constexpr uint64_t piece = 4u << 20;        // one read: 4 MiB
constexpr uint64_t smallestPiece = 256u << 10;  // on a slow medium, down to 256 KiB
constexpr uint64_t unit = 4096;             // the smallest read, where a piece fails
constexpr size_t keptRuns = 1000;           // runs and regions kept for the report
constexpr size_t shownRuns = 20;            // of them, shown
constexpr double megabyte = 1048576.0;

// The byte a generator state gives, in integers: its top 31 bits times 255 over 2^31, rounded.
inline uint8_t byteOfState(uint32_t state)
{
    return static_cast<uint8_t>((uint64_t{state >> 1} * 255 + (1u << 30)) >> 31);
}

volatile sig_atomic_t stopSignal = 0;
void onStop(int signal) { stopSignal = signal; }

double now()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// The progress line on a terminal: megabytes read, rate and time left, a few times a second.
class Progress {
public:
    Progress(FILE* out, uint64_t total) : out_(out), total_(total), start_(now()) {}

    void update(uint64_t done)
    {
        if (out_ == nullptr) return;
        const double t = now();
        if (t - shown_ < 0.25) return;
        shown_ = t;
        const double rate = (t - start_) > 0 ? static_cast<double>(done) / megabyte / (t - start_) : 0;
        char left[32] = "";
        if (rate > 0 && done < total_) {
            const uint64_t seconds = static_cast<uint64_t>(static_cast<double>(total_ - done) / megabyte / rate);
            snprintf(left, sizeof left, ", %llu:%02llu:%02llu left", static_cast<unsigned long long>(seconds / 3600),
                     static_cast<unsigned long long>(seconds / 60 % 60), static_cast<unsigned long long>(seconds % 60));
        }
        char line[160];
        int length = snprintf(line, sizeof line, "\rread %.0f of %.0f MB, %.1f MB/s%s",
                              static_cast<double>(done) / megabyte, static_cast<double>(total_) / megabyte, rate, left);
        // Within one row of the terminal, or the carriage return would not reach its start.
        winsize size{};
        if (ioctl(fileno(out_), TIOCGWINSZ, &size) == 0 && size.ws_col > 1 && length > size.ws_col) {
            length = size.ws_col;  // the return and the columns but the last
            line[length] = 0;
        }
        width_ = std::min(width_, size.ws_col > 1 ? static_cast<int>(size.ws_col) : width_);
        fputs(line, out_);
        for (int i = length; i < width_; ++i) fputc(' ', out_);  // over what the last line left
        width_ = std::max(width_, length);
        fflush(out_);
    }

    void clear()
    {
        if (out_ == nullptr || width_ == 0) return;
        fputc('\r', out_);
        for (int i = 1; i < width_; ++i) fputc(' ', out_);
        fputc('\r', out_);
        fflush(out_);
        width_ = 0;
    }

private:
    FILE* out_;
    uint64_t total_;
    double start_;
    double shown_ = 0;
    int width_ = 0;
};

// Compares what was read with the reference block, and keeps the findings.
class Comparer {
public:
    explicit Comparer(Findings& findings) : f_(findings) {}

    // Bytes read at offset (a multiple of the block size); the last part of the file may end
    // inside a block.
    void take(uint64_t offset, const uint8_t* bytes, uint64_t length)
    {
        // Past the length the file had at the start, nothing is looked at.
        length = offset < f_.size ? std::min(length, f_.size - offset) : 0;
        if (length == 0) return;
        if (!f_.blockKnown) choose(offset, bytes, length);
        f_.read += length;
        for (uint64_t at = 0; at < length; at += blockSize) {
            const uint64_t n = std::min<uint64_t>(blockSize, length - at);
            const uint8_t* block = bytes + at;
            if (memcmp(block, reference_, n) == 0) continue;
            const uint64_t first = static_cast<uint64_t>(std::mismatch(block, block + n, reference_).first - block);
            if (n < blockSize) {
                f_.tailBad = true;
                f_.tailDifference = offset + at + first;
                continue;
            }
            bad((offset + at) / blockSize, offset + at + first, block);
        }
    }

private:
    static Content contentOf(const uint8_t* block)
    {
        const uint8_t c = block[0];
        if (c != 0 && c != 0xFF) return Content::other;
        for (unsigned i = 1; i < blockSize; ++i)
            if (block[i] != c) return Content::other;
        return c == 0 ? Content::zeros : Content::ones;
    }

    // The reference: the first block, when some tick count makes it; else the second, when
    // one makes that (the first alone was lost); else the first as it is.
    void choose(uint64_t offset, const uint8_t* bytes, uint64_t length)
    {
        f_.blockKnown = true;
        f_.referenceBlock = offset / blockSize;
        const unsigned first = static_cast<unsigned>(std::min<uint64_t>(length, blockSize));
        f_.ticks = ticksOfBlock(bytes, first);
        if (f_.ticks.count == 0 && offset == 0 && length >= 2 * blockSize) {
            const TickMatch second = ticksOfBlock(bytes + blockSize, blockSize);
            if (second.count > 0) {
                f_.ticks = second;
                f_.referenceBlock += 1;
                bytes += blockSize;
            }
        }
        memcpy(reference_, bytes, first);
        f_.referenceContent = first == blockSize ? contentOf(reference_) : Content::other;
    }

    void bad(uint64_t block, uint64_t difference, const uint8_t* bytes)
    {
        ++f_.badBlocks;
        if (f_.runCount > 0 && block == runEnd_) {
            ++runEnd_;
            if (lastRunKept_) {
                BadRun& run = f_.runs.back();
                ++run.blocks;
                const bool same = run.content == Content::fill ? memcmp(bytes, runFirst_, blockSize) == 0
                                                               : run.content == contentOf(bytes);
                if (!same) run.content = Content::other;
            }
            return;
        }
        ++f_.runCount;
        runEnd_ = block + 1;
        lastRunKept_ = f_.runs.size() < keptRuns;
        if (!lastRunKept_) return;
        BadRun run{block, 1, difference, contentOf(bytes)};
        // Of the runs shown, one of other data may be another fill's block: an older fill that
        // went further, or what the drive kept of one.
        if (run.content == Content::other && f_.runs.size() < shownRuns) {
            const TickMatch match = ticksOfBlock(bytes, blockSize);
            if (match.count == 1) {
                run.content = Content::fill;
                run.ticks = match.ticks;
                memcpy(runFirst_, bytes, blockSize);
            }
        }
        f_.runs.push_back(run);
    }

    Findings& f_;
    uint8_t reference_[blockSize]{};
    uint8_t runFirst_[blockSize]{};  // the first block of the last run
    uint64_t runEnd_ = 0;
    bool lastRunKept_ = false;
};

void unreadable(Findings& f, uint64_t offset, uint64_t length, int error)
{
    length = offset < f.size ? std::min(length, f.size - offset) : 0;
    if (length == 0) return;
    f.unreadableBytes += length;
    if (!f.unreadable.empty()) {
        Unreadable& last = f.unreadable.back();
        if (last.offset + last.length == offset && last.error == error) {
            last.length += length;
            return;
        }
    }
    ++f.unreadableCount;
    if (f.unreadable.size() < keptRuns) f.unreadable.push_back(Unreadable{offset, length, error});
}

// The file as it is read: direct reads while the file system takes them.
struct Reader {
    int fd;
    bool direct;
};

// A read of the whole range, the rest asked for again after a short read; the bytes read, or
// -1 with errno. A direct read refused for its alignment is made again through the cache.
ssize_t readRange(Reader& reader, uint8_t* buffer, uint64_t offset, uint64_t length)
{
    uint64_t done = 0;
    while (done < length) {
        const ssize_t n = pread(reader.fd, buffer + done, length - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EINVAL && reader.direct && done % unit == 0) {
            const int flags = fcntl(reader.fd, F_GETFL);
            if (flags >= 0 && fcntl(reader.fd, F_SETFL, flags & ~O_DIRECT) == 0) {
                reader.direct = false;
                continue;
            }
        }
        if (n < 0) return -1;
        if (n == 0) break;
        done += static_cast<uint64_t>(n);
        if (reader.direct && done % unit != 0) break;  // a direct read ends short only at the end
    }
    return static_cast<ssize_t>(done);
}

// One piece as the reader made it: its buffer, and what became of each part of it.
struct Part {
    uint64_t offset = 0, length = 0;
    int error = 0;  // 0: read, its bytes in the buffer at offset - the piece's offset
};
struct Piece {
    uint8_t* buffer = nullptr;
    uint64_t offset = 0;
    std::vector<Part> parts;
    bool last = false;  // no piece follows
};

// Reads [offset, offset + length) into buffer; where that fails, halves the range down to
// single units, so that only the units that cannot be read are lost. The bytes read up to the
// end of the file, which may come before the end of the range.
uint64_t readAround(Reader& reader, uint8_t* buffer, uint64_t offset, uint64_t length, Piece& piece, bool& ended)
{
    const ssize_t n = readRange(reader, buffer, offset, length);
    if (n >= 0) {
        if (n > 0) piece.parts.push_back(Part{offset, static_cast<uint64_t>(n), 0});
        if (static_cast<uint64_t>(n) < length) ended = true;
        return static_cast<uint64_t>(n);
    }
    const int error = errno;
    if (length <= unit || error != EIO) {
        piece.parts.push_back(Part{offset, length, error});
        return length;
    }
    const uint64_t half = (length / 2 + unit - 1) / unit * unit;
    uint64_t done = readAround(reader, buffer, offset, half, piece, ended);
    if (!ended) done += readAround(reader, buffer + half, offset + half, length - half, piece, ended);
    return done;
}

// Two buffers between the thread that reads and the one that compares, so that the medium
// goes on reading while a piece is compared.
class Pieces {
public:
    Pieces()
    {
        for (Piece& p : pieces_) {
            p.buffer = static_cast<uint8_t*>(aligned_alloc(unit, piece));
            if (p.buffer != nullptr) free_.push_back(&p);
        }
    }
    ~Pieces()
    {
        for (Piece& p : pieces_) ::free(p.buffer);
    }
    bool ready() const { return free_.size() == 2; }

    Piece* empty()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [&] { return !free_.empty(); });
        Piece* p = free_.front();
        free_.pop_front();
        return p;
    }
    void fill(Piece* p)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        full_.push_back(p);
        changed_.notify_all();
    }
    Piece* full()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [&] { return !full_.empty(); });
        Piece* p = full_.front();
        full_.pop_front();
        return p;
    }
    void giveBack(Piece* p)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        free_.push_back(p);
        changed_.notify_all();
    }

private:
    Piece pieces_[2];
    std::deque<Piece*> free_, full_;
    std::mutex mutex_;
    std::condition_variable changed_;
};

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

// Turns direct reads on where the file system really makes them for this file, with an
// alignment that the reads in units meet. Some take the flag and still read through the cache
// (ext4 with data=journal): the alignment the kernel gives for direct reads says so, where it
// gives one.
bool takeDirectReads(int fd)
{
#ifdef STATX_DIOALIGN
    struct statx about{};
    if (statx(fd, "", AT_EMPTY_PATH, STATX_DIOALIGN, &about) == 0 && (about.stx_mask & STATX_DIOALIGN) != 0 &&
        (about.stx_dio_offset_align == 0 || about.stx_dio_offset_align > unit || about.stx_dio_mem_align > unit))
        return false;
#endif
    const int flags = fcntl(fd, F_GETFL);
    return flags >= 0 && fcntl(fd, F_SETFL, flags | O_DIRECT) == 0;
}

// How much of the file is in the page cache.
uint64_t bytesInCache(int fd)
{
    struct stat status{};
    const long page = sysconf(_SC_PAGESIZE);
    if (fstat(fd, &status) != 0 || page <= 0) return 0;
    const uint64_t size = static_cast<uint64_t>(status.st_size), pageSize = static_cast<uint64_t>(page);
    const uint64_t window = uint64_t{1} << 30;
    std::vector<unsigned char> resident(window / pageSize);
    uint64_t cached = 0;
    for (uint64_t at = 0; at < size; at += window) {
        const uint64_t length = std::min(window, size - at);
        void* map = mmap(nullptr, length, PROT_READ, MAP_SHARED, fd, static_cast<off_t>(at));
        if (map == MAP_FAILED) break;
        if (mincore(map, length, resident.data()) == 0)
            for (uint64_t i = 0; i < (length + pageSize - 1) / pageSize; ++i)
                if (resident[i] & 1) cached += pageSize;
        munmap(map, length);
    }
    return std::min(cached, size);
}

std::string plural(uint64_t n, const char* one, const char* many)
{
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

}  // namespace

// ---- The block and its tick count ----

void blockOfTicks(uint32_t ticks, uint8_t block[blockSize])
{
    rt::arith::chooseArithmetic(false, 0);  // the software arithmetic: the same on every machine
    filler::seedFromTicks(ticks);
    for (unsigned i = 0; i < blockSize; ++i) block[i] = static_cast<uint8_t>(filler::fillByte(filler::nextRandom()));
}

uint32_t seedOfTicks(uint32_t ticks)
{
    // 65536/1193180 as the double nearest to it; the product in double rounds to the same single
    // as the core's in extended precision for every count of the day.
    const double secondsPerTick = std::bit_cast<double>(uint64_t{0x3FAC1F31BA31008B});
    return std::bit_cast<uint32_t>(static_cast<float>(static_cast<double>(ticks) * secondsPerTick));
}

TickMatch ticksOfBlock(const uint8_t* bytes, unsigned length)
{
    TickMatch match;
    if (length == 0) return match;
    length = std::min(length, blockSize);
    for (uint32_t ticks = 0; ticks <= ticksPerDay; ++ticks) {
        uint32_t state = seedOfTicks(ticks);
        unsigned i = 0;
        for (; i < length; ++i) {
            state = state * multiplier + 1;
            if (byteOfState(state) != bytes[i]) break;
        }
        if (i < length) continue;
        // The host's own sums only pick the candidates; the core's generator has the last word.
        uint8_t block[blockSize];
        blockOfTicks(ticks, block);
        if (memcmp(block, bytes, length) != 0) continue;
        if (match.count++ == 0) match.ticks = ticks;
    }
    return match;
}

std::string timeOfDay(uint32_t ticks)
{
    const uint64_t hundredths = uint64_t{ticks} * 65536 * 100 / 1193180;
    char text[32];
    snprintf(text, sizeof text, "%02llu:%02llu:%02llu.%02llu", static_cast<unsigned long long>(hundredths / 360000),
             static_cast<unsigned long long>(hundredths / 6000 % 60),
             static_cast<unsigned long long>(hundredths / 100 % 60), static_cast<unsigned long long>(hundredths % 100));
    return text;
}

// ---- Reading and comparing ----

Findings checkFile(int fd, bool direct, bool dropBehind, FILE* progressOut)
{
    Findings f;
    Reader reader{fd, direct};
    struct stat status{};
    if (fstat(fd, &status) == 0) f.size = static_cast<uint64_t>(status.st_size);
    posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);

    Pieces pieces;
    if (!pieces.ready()) {
        unreadable(f, 0, f.size, ENOMEM);
        return f;
    }
    std::atomic<bool> stop{false};
    uint64_t endOffset = 0;  // where the reader ended
    std::thread readerThread([&] {
        bool ended = false;
        uint64_t offset = 0;
        uint64_t size = piece;  // smaller on a slow medium, so that the progress line moves
        while (offset < f.size && !ended && !stop) {
            Piece* p = pieces.empty();
            p->offset = offset;
            p->parts.clear();
            p->last = false;
            const uint64_t length = std::min(size, f.size - offset);
            // A read asks for whole units, so that a direct read at the end of the file is aligned.
            const uint64_t asked = (length + unit - 1) / unit * unit;
            const double started = now();
            const uint64_t got = readAround(reader, p->buffer, offset, asked, *p, ended);
            const double took = now() - started;
            if (took > 0.3 && size > smallestPiece) size /= 2;
            if (took < 0.1 && size < piece) size *= 2;
            // What was read leaves the cache behind the check, to make no room for it there.
            if (!reader.direct && dropBehind)
                posix_fadvise(fd, static_cast<off_t>(offset), static_cast<off_t>(got), POSIX_FADV_DONTNEED);
            offset += got;
            pieces.fill(p);
        }
        endOffset = offset;
        Piece* p = pieces.empty();
        p->parts.clear();
        p->last = true;
        pieces.fill(p);
    });

    Comparer comparer(f);
    Progress progress(progressOut, f.size);
    for (;;) {
        Piece* p = pieces.full();
        if (p->last) break;
        uint64_t through = p->offset;
        for (const Part& part : p->parts) {
            if (part.error == 0)
                comparer.take(part.offset, p->buffer + (part.offset - p->offset), part.length);
            else
                unreadable(f, part.offset, part.length, part.error);
            through = part.offset + part.length;
        }
        pieces.giveBack(p);
        progress.update(std::min(through, f.size));
        if (stopSignal != 0) stop = true;
    }
    readerThread.join();
    f.interrupted = stop || stopSignal != 0;
    f.direct = reader.direct;
    if (!f.interrupted && endOffset < f.size) f.endedAt = endOffset;
    progress.clear();
    return f;
}

int verdictStatus(const Findings& f)
{
    if (f.unreadableBytes > 0) return 3;
    if (f.size == 0 || f.endedAt != UINT64_MAX || f.ticks.count != 1 || f.referenceBlock != 0 ||
        f.badBlocks > 0 || f.tailBad)
        return 1;
    return 0;
}

void report(const Findings& f, FILE* out)
{
    const auto u = [](uint64_t n) { return static_cast<unsigned long long>(n); };
    const uint64_t whole = f.size / blockSize, tail = f.size % blockSize;
    fprintf(out, "Length: %llu bytes (%s): %s of 512 bytes%s.\n", u(f.size), megabytes(f.size).c_str(),
            plural(whole, "whole block", "whole blocks").c_str(),
            tail == 0 ? " and no tail" : (" and a tail of " + plural(tail, "byte", "bytes")).c_str());

    if (f.blockKnown) {
        const std::string which =
            f.referenceBlock == 0 ? "The first block" : "Block " + std::to_string(f.referenceBlock);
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

    // The first block that is not as written: one that differs, the tail, or one that cannot be read.
    uint64_t firstBad = UINT64_MAX;
    if (!f.runs.empty()) firstBad = f.runs.front().firstBlock * blockSize;
    if (!f.unreadable.empty()) firstBad = std::min(firstBad, f.unreadable.front().offset / blockSize * blockSize);
    if (f.tailBad) firstBad = std::min(firstBad, whole * blockSize);
    const uint64_t unreadableBlocks = (f.unreadableBytes + blockSize - 1) / blockSize;
    if (firstBad != UINT64_MAX)
        fprintf(out, "Bad blocks: %llu of %llu%s; as written before the first bad one: %s.\n",
                u(f.badBlocks), u(whole),
                unreadableBlocks > 0 ? (", " + plural(unreadableBlocks, "block", "blocks") + " unreadable").c_str() : "",
                firstBad < 1048576 ? megabytes(firstBad).c_str()
                                   : (megabytes(firstBad) + " (" + std::to_string(firstBad) + " bytes)").c_str());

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
    const bool tailLost = tail == 0 || f.tailBad ||
                          (!f.unreadable.empty() && f.unreadable.back().offset + f.unreadable.back().length >= f.size);
    const bool lostFromThere = blocksFromThere > 0 && f.badBlocks + unreadableBlocks >= blocksFromThere && tailLost;
    const char* unread = f.unreadableBytes > 0 ? " (the rest differs or cannot be read)" : "";
    const BadRun* firstRun = f.runs.empty() ? nullptr : &f.runs.front();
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
    if (lostFromThere) {
        fprintf(out, "the drive kept nothing of the %s it accepted%s.\n", megabytes(f.size).c_str(), unread);
        return;
    }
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

// ---- The check of a drive ----

int checkDrive(char letter)
{
    const Drive* drive = driveOf(letter);
    if (drive == nullptr) {
        fprintf(stderr, "filler: --check %c: drive %c: is not in the drive table (see 'filler --list-drives')\n",
                letter, letter);
        return 2;
    }
    const char upper = static_cast<char>(letter & ~0x20);
    const std::string path = std::string(1, upper) + ":\\FILE1.RND";
    FileAnswer failure;
    int error = 0;
    const int fd = openForReading(path.c_str(), failure, error);
    const std::string directory = shownName(drive->directory);
    if (fd < 0) {
        std::string why;
        if (failure.critical >= 0)
            why = "the drive is not ready: " + directory + " is no longer the directory mapped at the start, "
                  "or no medium is mounted there";
        else if (failure.ax == dos::fileNotFound)
            why = "there is no FILE1.RND in " + directory;
        else if (error != 0)
            why = strerror(error);
        else
            why = "access denied: FILE1.RND in " + directory + " is not a regular file of that drive, "
                  "or you may not read the drive";
        fprintf(stderr, "filler: cannot read %c:FILE1.RND: %s\n", upper, why.c_str());
        return 3;
    }

    // A fill holds the file's lock while it writes; what a running fill has not written yet
    // cannot be checked.
    int locked;
    while ((locked = flock(fd, LOCK_SH | LOCK_NB)) != 0 && errno == EINTR) {}
    if (locked != 0 && errno == EWOULDBLOCK) {
        fprintf(stderr, "filler: cannot read %c:FILE1.RND: another program is writing it (a fill still running?); "
                        "check it once that has ended\n", upper);
        close(fd);
        return 3;
    }

    printf("Checking %c:FILE1.RND in %s.\n", upper, directory.c_str());
    fflush(stdout);

    // The fill's pages still in the page cache go to the medium and are dropped, so that what
    // is read comes from the medium; where the file system takes direct reads, they bypass the
    // cache altogether. A file system in memory has no medium beneath its cache.
    struct statfs system{};
    const bool inMemory = fstatfs(fd, &system) == 0 && (system.f_type == TMPFS_MAGIC || system.f_type == RAMFS_MAGIC);
    bool direct = false;
    uint64_t cachedBytes = 0;
    if (!inMemory) {
        if (fdatasync(fd) != 0) printf("Writing the file's unwritten pages out failed: %s.\n", strerror(errno));
        posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
        direct = takeDirectReads(fd);
        if (!direct) cachedBytes = bytesInCache(fd);  // pages another program holds stay there
    }

    // A signal stops the check between two pieces; one the caller had ignored stays ignored.
    struct sigaction action{};
    action.sa_handler = onStop;
    action.sa_flags = SA_RESTART;  // a read goes on; the flag is looked at between pieces
    sigemptyset(&action.sa_mask);
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction before{};
        if (sigaction(signal, nullptr, &before) == 0 && before.sa_handler == SIG_IGN) continue;
        sigaction(signal, &action, nullptr);
    }

    const Findings findings = checkFile(fd, direct, !inMemory, isatty(STDERR_FILENO) ? stderr : nullptr);
    close(fd);
    if (inMemory)
        printf("Read from the cache: this file system keeps its files in memory only, with no medium beneath.\n");
    else if (findings.direct)
        printf("Read from the medium with direct reads, past the page cache.\n");
    else if (cachedBytes == 0)
        printf("Read from the medium: the file's pages were written out and dropped from the cache first.\n");
    else
        printf("Read from the medium, except %s still held in the page cache (by another program?), "
               "which were read from there.\n",
               megabytes(cachedBytes).c_str());
    report(findings, stdout);
    fflush(stdout);
    if (findings.interrupted) {
        // Ends as the signal ends a program, so that the shell sees what stopped it.
        const int signal = stopSignal;
        struct sigaction fallback{};
        fallback.sa_handler = SIG_DFL;
        sigaction(signal, &fallback, nullptr);
        raise(signal);
        return 128 + signal;
    }
    return verdictStatus(findings);
}

}  // namespace host::check
