// The read-back check's reading: the reference block chosen from samples across the file, the
// file read from the medium in large aligned pieces by several threads at once, past its holes,
// a range that fails read again in halves down to single units, the pieces compared block by
// block with the reference block in the order of the file, and the progress line; where direct
// reads and the page cache stand for a file.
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
#include <map>
#include <mutex>
#include <thread>

#include "linux/check/check.h"
#include "linux/check/check_parts.h"

namespace host::check {

volatile sig_atomic_t stopSignal = 0;
void onStop(int signal) { stopSignal = signal; }

namespace {

constexpr uint64_t smallestPiece = 256u << 10;  // on a slow medium, down to 256 KiB
constexpr uint64_t unit = 4096;             // the smallest read, where a piece fails
constexpr size_t hugePage = 2u << 20;       // the buffers are aligned to it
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
        int length = snprintf(line, sizeof line, "\rread %.0f of %.0f MiB, %.1f MiB/s%s",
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

bool uniform(const uint8_t* block, Content& content)
{
    const uint8_t c = block[0];
    if (c != 0 && c != 0xFF) return false;
    for (unsigned i = 1; i < blockSize; ++i)
        if (block[i] != c) return false;
    content = c == 0 ? Content::zeros : Content::ones;
    return true;
}

Content contentOf(const uint8_t* block)
{
    Content content = Content::other;
    uniform(block, content);
    return content;
}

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
        f_.read += length;
        const uint8_t* reference = f_.reference;
        if (!repeated_) {
            for (unsigned i = 0; i < sizeof run_; i += blockSize) memcpy(run_ + i, reference, blockSize);
            repeated_ = true;
        }
        for (uint64_t at = 0; at < length; at += blockSize) {
            // Many blocks at once while they are all the reference; one by one where one is not.
            if (seenReference_ && length - at >= sizeof run_ && memcmp(bytes + at, run_, sizeof run_) == 0) {
                at += sizeof run_ - blockSize;
                continue;
            }
            const uint64_t n = std::min<uint64_t>(blockSize, length - at);
            const uint8_t* block = bytes + at;
            if (memcmp(block, reference, n) == 0) {
                if (!seenReference_ && n == blockSize) {
                    seenReference_ = true;
                    f_.referenceBlock = (offset + at) / blockSize;
                }
                continue;
            }
            const uint64_t first = static_cast<uint64_t>(std::mismatch(block, block + n, reference).first - block);
            if (n < blockSize) {
                f_.tailBad = true;
                f_.tailDifference = offset + at + first;
                continue;
            }
            bad((offset + at) / blockSize, offset + at + first, block);
        }
    }

private:
    // How many bytes of the block differ from the reference, counted up to one past slight.
    unsigned differingBytes(const uint8_t* block) const
    {
        unsigned count = 0;
        for (unsigned i = 0; i < blockSize && count <= slightBytes; ++i) count += block[i] != f_.reference[i];
        return count;
    }

    void bad(uint64_t block, uint64_t difference, const uint8_t* bytes)
    {
        ++f_.badBlocks;
        const unsigned differing = differingBytes(bytes);
        if (differing <= slightBytes) ++f_.slightBlocks;
        if (f_.runCount > 0 && block == runEnd_) {
            ++runEnd_;
            if (lastRunKept_) {
                BadRun& run = f_.runs.back();
                ++run.blocks;
                run.mostBytes = std::max(run.mostBytes, differing);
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
        BadRun run{block, 1, difference, contentOf(bytes), 0, differing};
        // Of the runs shown, one of other data may be another fill's block: an older fill that
        // went further, or what the drive kept of one.
        if (run.content == Content::other && differing > slightBytes && f_.runs.size() < shownRuns) {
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
    uint8_t run_[128 * blockSize];   // the reference block again and again
    bool repeated_ = false;
    uint8_t runFirst_[blockSize]{};  // the first block of the last run
    uint64_t runEnd_ = 0;
    bool lastRunKept_ = false;
    bool seenReference_ = false;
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
    std::atomic<bool> direct;
    std::mutex flags;  // one reader at a time turns direct reads off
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
            std::lock_guard<std::mutex> lock(reader.flags);
            const int flags = fcntl(reader.fd, F_GETFL);
            if (flags >= 0 && ((flags & O_DIRECT) == 0 || fcntl(reader.fd, F_SETFL, flags & ~O_DIRECT) == 0)) {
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

// One piece as a reader made it: its buffer, and what became of each part of it.
struct Part {
    uint64_t offset = 0, length = 0;
    int error = 0;  // 0: read, its bytes in the buffer at offset - the piece's offset
};
struct Piece {
    uint8_t* buffer = nullptr;
    uint64_t offset = 0;
    std::vector<Part> parts;
    uint64_t endedAt = UINT64_MAX;  // where the file ended inside the piece, short of its length
};

// Reads [offset, offset + length) into buffer; where that fails, halves the range down to
// single units, so that only the units that cannot be read are lost. The file ends early when
// a read ends before `until` (its length when the check began).
void readAround(Reader& reader, uint8_t* buffer, uint64_t offset, uint64_t length, uint64_t until, Piece& piece)
{
    const ssize_t n = readRange(reader, buffer, offset, length);
    if (n >= 0) {
        if (n > 0) piece.parts.push_back(Part{offset, static_cast<uint64_t>(n), 0});
        if (static_cast<uint64_t>(n) < length && offset + static_cast<uint64_t>(n) < until)
            piece.endedAt = offset + static_cast<uint64_t>(n);
        return;
    }
    const int error = errno;
    if (length <= unit || error != EIO) {
        piece.parts.push_back(Part{offset, length, error});
        return;
    }
    const uint64_t half = (length / 2 + unit - 1) / unit * unit;
    readAround(reader, buffer, offset, half, until, piece);
    if (piece.endedAt == UINT64_MAX) readAround(reader, buffer + half, offset + half, length - half, until, piece);
}

// The fill's block that most of the file holds: blocks sampled at the start and evenly across
// the file, the most frequent ones confirmed against the generator over every tick of the day.
// With no block of the fill among them, the first block as it is. Pages sampled through the
// cache leave it again.
void chooseReference(Reader& reader, uint8_t* buffer, bool dropBehind, Findings& f)
{
    constexpr unsigned positions = 64;
    struct Seen {
        const uint8_t* block;
        unsigned count;
    };
    std::vector<Seen> seen;
    std::vector<uint8_t> kept(positions * unit);  // what was read, position by position
    uint64_t lastAt = UINT64_MAX;
    const uint8_t* first = nullptr;
    unsigned firstLength = 0;
    for (unsigned i = 0; i < positions; ++i) {
        const uint64_t at = f.size / positions * i / unit * unit;
        if (at >= f.size || at == lastAt) continue;
        lastAt = at;
        const ssize_t n = readRange(reader, buffer, at, unit);
        if (!reader.direct && dropBehind) posix_fadvise(reader.fd, static_cast<off_t>(at), unit, POSIX_FADV_DONTNEED);
        if (n <= 0) continue;
        uint8_t* copy = kept.data() + i * unit;
        memcpy(copy, buffer, static_cast<size_t>(n));
        const uint64_t length = std::min<uint64_t>(static_cast<uint64_t>(n), f.size - at);
        if (first == nullptr) {  // the start, or where the file can first be read
            first = copy;
            firstLength = static_cast<unsigned>(std::min<uint64_t>(length, blockSize));
        }
        for (uint64_t b = 0; b + blockSize <= length; b += blockSize) {
            ++f.samples;
            auto same = std::find_if(seen.begin(), seen.end(),
                                     [&](const Seen& s) { return memcmp(s.block, copy + b, blockSize) == 0; });
            if (same != seen.end())
                ++same->count;
            else if (seen.size() < positions)
                seen.push_back(Seen{copy + b, 1});
        }
    }
    // The fill the file begins with is the last one written over it (a fill starts at the start
    // and never shortens the file): its block is the reference when the start holds it more than
    // once; else, with the first blocks damaged, the fill's block that most of the samples hold.
    Seen* atStart = nullptr;
    for (Seen& s : seen)
        if (first != nullptr && s.block < first + unit && s.count > 1 && (atStart == nullptr || s.block < atStart->block)) {
            Content content;
            if (!uniform(s.block, content) && ticksOfBlock(s.block, blockSize).count == 1) atStart = &s;
        }
    if (atStart != nullptr) std::swap(*atStart, seen.front());
    std::stable_sort(seen.begin() + (atStart != nullptr), seen.end(),
                     [](const Seen& a, const Seen& b) { return a.count > b.count; });
    f.referenceAtStart = atStart != nullptr;
    const uint8_t* chosen = nullptr;
    unsigned tried = 0;
    for (const Seen& s : seen) {
        Content content;
        if (uniform(s.block, content)) continue;
        if (++tried > 8) break;
        const TickMatch match = ticksOfBlock(s.block, blockSize);
        if (match.count != 1) continue;
        if (chosen == nullptr) {
            chosen = s.block;
            f.ticks = match;
        }
        f.fills.push_back(Candidate{match.ticks, s.count});
    }
    f.blockKnown = chosen != nullptr || first != nullptr;
    if (chosen != nullptr) {
        memcpy(f.reference, chosen, blockSize);
        f.referenceContent = Content::other;
        return;
    }
    if (first == nullptr) return;
    // No block of the fill: the first block read as it is, or the whole of a file shorter than one.
    memcpy(f.reference, first, firstLength);
    f.ticks = ticksOfBlock(first, firstLength);
    f.referenceContent = firstLength == blockSize ? contentOf(first) : Content::other;
}

// The buffers that the readers fill and the comparer takes in the order of the file, and what
// is read next: the reading goes from data to data, past the holes of the file, in pieces that
// shrink on a slow medium so that the progress line moves.
class Reading {
public:
    Reading(Reader& reader, const ReadOptions& options, uint64_t size)
        : reader_(reader), size_(size), largest_(std::max(options.pieceBytes / unit * unit, unit)),
          pieceSize_(largest_), dropBehind_(options.dropBehind)
    {
        const unsigned count = std::max(1u, options.inFlight) + 1;
        pieces_.resize(count);
        for (Piece& p : pieces_) {
            // On huge pages where the kernel has them: a direct read pins one page of the buffer
            // instead of 512, which made the reads of an ext4 image on a disk 1.5 times faster.
            p.buffer = static_cast<uint8_t*>(aligned_alloc(hugePage, (largest_ + hugePage - 1) / hugePage * hugePage));
            if (p.buffer != nullptr) madvise(p.buffer, largest_, MADV_HUGEPAGE);
            if (p.buffer == nullptr) return;
            free_.push_back(&p);
        }
        ready_ = true;
    }
    ~Reading()
    {
        for (Piece& p : pieces_) ::free(p.buffer);
    }
    bool ready() const { return ready_; }
    uint8_t* spare() { return pieces_.front().buffer; }  // before the readers start

    // A reader's work: pieces read until there is nothing more to read or the check stops.
    void read()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            changed_.wait(lock, [&] { return !free_.empty() || stop_ || noMore_; });
            if (stop_ || noMore_) break;
            uint64_t offset = 0, length = 0;
            if (!nextPiece(offset, length)) {
                noMore_ = true;
                break;
            }
            Piece* p = free_.front();
            free_.pop_front();
            const uint64_t sequence = next_++;
            const uint64_t size = pieceSize_;
            lock.unlock();
            p->offset = offset;
            p->parts.clear();
            p->endedAt = UINT64_MAX;
            const double started = now();
            // A read asks for whole units, so that a direct read at the end of the file is aligned.
            readAround(reader_, p->buffer, offset, (length + unit - 1) / unit * unit, offset + length, *p);
            const double took = now() - started;
            // Only the data range is compared: a unit that reaches into a hole is cut back.
            for (Part& part : p->parts)
                part.length = part.offset < offset + length ? std::min(part.length, offset + length - part.offset) : 0;
            if (!reader_.direct && dropBehind_)
                posix_fadvise(reader_.fd, static_cast<off_t>(offset), static_cast<off_t>(length), POSIX_FADV_DONTNEED);
            lock.lock();
            if (took > 0.3 && size > smallestPiece) pieceSize_ = std::max(smallestPiece, size / 2);
            if (took < 0.1 && size < largest_) pieceSize_ = std::min(largest_, size * 2);
            if (p->endedAt != UINT64_MAX) noMore_ = true;
            done_[sequence] = p;
            changed_.notify_all();
        }
        --readers_;
        changed_.notify_all();
    }
    // Before the readers start: how many there are, so that the end is known once all have ended.
    void expectReaders(unsigned count)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        readers_ = count;
    }

    // The next piece in the order of the file; nullptr when all are compared.
    Piece* nextDone()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [&] { return done_.count(want_) != 0 || (readers_ == 0 && want_ >= next_); });
        auto it = done_.find(want_);
        if (it == done_.end()) return nullptr;
        Piece* p = it->second;
        done_.erase(it);
        ++want_;
        return p;
    }
    void giveBack(Piece* p)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        free_.push_back(p);
        changed_.notify_all();
    }
    void stop()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
        changed_.notify_all();
    }
    std::vector<Region> holes;  // the holes passed over, in file order
    uint64_t holeBytes = 0, holeCount = 0;

private:
    // The next range of data to read, at most a piece; false at the end of the file.
    bool nextPiece(uint64_t& offset, uint64_t& length)
    {
        if (cursor_ >= dataEnd_) {
            if (cursor_ >= size_) return false;
            // Where the file system says the next data begins and ends; one that cannot say
            // has data everywhere.
            uint64_t dataStart = cursor_, dataStop = size_;
            const off_t data = lseek(reader_.fd, static_cast<off_t>(cursor_), SEEK_DATA);
            if (data < 0 && errno == ENXIO) {
                dataStart = size_;  // a hole to the end
            } else if (data >= 0 && static_cast<uint64_t>(data) >= cursor_) {
                const off_t hole = lseek(reader_.fd, data, SEEK_HOLE);
                dataStart = static_cast<uint64_t>(data);
                if (hole > data) dataStop = static_cast<uint64_t>(hole);
            }
            const uint64_t from = std::min(dataStart / blockSize * blockSize, size_);
            if (from > cursor_) {
                holeBytes += from - cursor_;
                ++holeCount;
                if (holes.size() < keptRuns) holes.push_back(Region{cursor_, from - cursor_});
            }
            cursor_ = std::max(cursor_, from);
            if (cursor_ >= size_) return false;
            dataEnd_ = std::min(dataStop, size_);
            if (dataEnd_ <= cursor_) dataEnd_ = size_;
        }
        offset = cursor_;
        // Pieces start on whole units, so that direct reads stay aligned after a short one.
        length = std::min(pieceSize_ - cursor_ % unit, dataEnd_ - cursor_);
        cursor_ += length;
        return true;
    }

    Reader& reader_;
    const uint64_t size_, largest_;
    uint64_t pieceSize_;
    const bool dropBehind_;
    bool ready_ = false;
    std::vector<Piece> pieces_;
    std::deque<Piece*> free_;
    std::map<uint64_t, Piece*> done_;
    uint64_t next_ = 0, want_ = 0;
    uint64_t cursor_ = 0, dataEnd_ = 0;
    unsigned readers_ = 0;
    bool stop_ = false, noMore_ = false;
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

Findings checkFile(int fd, const ReadOptions& options, FILE* progressOut)
{
    Findings f;
    Reader reader{fd, {options.direct}, {}};
    struct stat status{};
    if (fstat(fd, &status) == 0) f.size = static_cast<uint64_t>(status.st_size);
    posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);

    Reading reading(reader, options, f.size);
    if (!reading.ready()) {
        unreadable(f, 0, f.size, ENOMEM);
        return f;
    }
    chooseReference(reader, reading.spare(), options.dropBehind, f);

    std::vector<std::thread> readers;
    const unsigned count = std::max(1u, options.inFlight);
    reading.expectReaders(count);
    for (unsigned i = 0; i < count; ++i) readers.emplace_back([&] { reading.read(); });
    Comparer comparer(f);
    Progress progress(progressOut, f.size);
    while (Piece* p = reading.nextDone()) {
        uint64_t through = p->offset;
        for (const Part& part : p->parts) {
            if (part.error == 0)
                comparer.take(part.offset, p->buffer + (part.offset - p->offset), part.length);
            else
                unreadable(f, part.offset, part.length, part.error);
            through = part.offset + part.length;
        }
        const uint64_t endedAt = p->endedAt;
        reading.giveBack(p);
        progress.update(std::min(through, f.size));
        if (endedAt != UINT64_MAX) {
            f.endedAt = endedAt;  // what comes after it was read from a file that changed
            break;
        }
        if (stopSignal != 0) break;
    }
    reading.stop();
    for (std::thread& t : readers) t.join();
    f.interrupted = stopSignal != 0;
    if (f.interrupted) f.endedAt = UINT64_MAX;
    f.direct = reader.direct;
    f.holes = std::move(reading.holes);
    f.holeBytes = reading.holeBytes;
    f.holeCount = reading.holeCount;
    progress.clear();
    return f;
}

}  // namespace host::check
