// The read-back check's reading: the file read from the medium in large aligned pieces by a
// thread of its own, a range that fails read again in halves down to single units, the pieces
// compared block by block with the reference block, and the progress line; where direct reads
// and the page cache stand for a file.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "platform/host/check.h"
#include "platform/host/check_parts.h"

namespace host::check {

volatile sig_atomic_t stopSignal = 0;
void onStop(int signal) { stopSignal = signal; }

namespace {

constexpr uint64_t piece = 4u << 20;        // one read: 4 MiB
constexpr uint64_t smallestPiece = 256u << 10;  // on a slow medium, down to 256 KiB
constexpr uint64_t unit = 4096;             // the smallest read, where a piece fails
constexpr size_t keptRuns = 1000;           // runs and regions kept for the report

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

    Piece* empty() { return take(free_); }      // a buffer to read into, when one is free
    void fill(Piece* p) { put(full_, p); }      // read: to be compared
    Piece* full() { return take(full_); }       // the next piece read, when there is one
    void giveBack(Piece* p) { put(free_, p); }  // compared: free to be read into again

private:
    Piece* take(std::deque<Piece*>& from)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [&] { return !from.empty(); });
        Piece* p = from.front();
        from.pop_front();
        return p;
    }
    void put(std::deque<Piece*>& to, Piece* p)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        to.push_back(p);
        changed_.notify_all();
    }

    Piece pieces_[2];
    std::deque<Piece*> free_, full_;
    std::mutex mutex_;
    std::condition_variable changed_;
};

}  // namespace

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

}  // namespace host::check
