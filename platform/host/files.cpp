// DOS's handles on host files: the open, create, write, seek and close of DOS on POSIX files, at
// the places that paths.cpp finds for DOS paths. Only regular files on the drive's own file
// system are opened; a file to be written must have no second name, and one program at a time
// may write it. Writes are gathered and handed to the host in large writes.
#include "platform/host/files.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <time.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/statfs.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/host/account.h"
#include "platform/host/drives.h"
#include "platform/host/errors.h"
#include "platform/host/paths.h"
#include "platform/model/handles.h"

namespace host {
namespace {

// ---- Answers ----

// Whether the host's error is that of a medium gone from the system: the device says it is no
// longer there, or, whatever the file system made of a transfer to it (an I/O error, mostly),
// the kernel no longer lists it. A stick pulled out fails the transfers under way a moment
// before the kernel takes its device away, so an I/O error on a block device waits up to two
// seconds for the device to go before it counts as the medium's own fault, once: a device that
// stayed is not waited for again.
bool mediumGone(const Drive* drive, int error)
{
    static const Drive* stayed = nullptr;  // waited for, and still there
    if (error == ENOSPC || error == EDQUOT || error == EFBIG || drive == nullptr || !drive->onBlockDevice) return false;
    if (error == ENODEV || error == ENXIO || error == ENOMEDIUM) return true;
    const int looks = error == EIO && drive != stayed ? 100 : 1;
    for (int look = 0; look < looks; ++look) {
        if (mediumRemoved(*drive)) return true;
        if (look + 1 < looks) {
            const timespec pause{0, 20 * 1000 * 1000};
            nanosleep(&pause, nullptr);
        }
    }
    if (looks > 1) stayed = drive;
    return false;
}

// The medium did not take what was counted as written: a write fault, unless the error says
// that the device or the medium is gone or write-protected, or the medium has left the system.
FileAnswer syncFailure(const Drive* drive, int error, uint16_t written)
{
    if (mediumGone(drive, error)) {
        summary::notReady(mediumRemovedText);
        return criticalFailure(critical::notReady, written);
    }
    summary::hostError(error);
    const DosFailure failure = translateErrno(error);
    return criticalFailure(failure.kind == DosFailure::critical ? failure.code : critical::writeFault, written);
}

// ---- Handles ----

// A handle's file. Consecutive writes are gathered in memory and handed to the host in large
// writes, but only while the file system has room for them: free space beyond a margin that the
// file system's own records cannot eat, or near the end room reserved for the file where such a
// reservation holds. Without either the writes go to the host one by one, and the file system
// itself cuts the last one at the exact byte. The write that completes a megabyte hands on what
// is gathered before DOS hears of it, so that no figure the screen shows is ahead of the file.
struct OpenFile {
    int fd = -1;
    const Drive* drive = nullptr;  // the drive it is on, watched while the file is written
    bool writing = false;
    uint64_t position = 0;     // DOS's position: every byte before it is counted as written
    uint64_t windowStart = 0;  // written since the last wait for the medium
    uint64_t previousStart = 0, previousEnd = 0;  // handed to the medium, not yet waited for
    bool rangeSync = true;     // the file system takes ranges to write out
    uint64_t syncedTo = 0;     // the file, its length and place on the medium, is there up to here
    int64_t syncedAt = -1;     // when that was, in milliseconds of the monotonic clock
    std::unique_ptr<uint8_t[]> gathered;  // the bytes just before position, not yet handed on
    uint32_t gatheredLength = 0;
    uint64_t roomEnd = 0;      // the gathered writes have room from position up to here
    bool reservedPastEnd = false;  // room reserved for the file lies beyond its end
    bool gathering = true;     // room for gathered writes is to be had
    bool probed = false;       // the file system was asked what it is
    uint64_t exactFree = 0;    // free space known exactly (after a sync), 0 before it is asked
    uint64_t exactAt = 0;      // the position then
    bool reserves = true;      // room it reserves for the file holds for the writes into it
    bool reservesAhead = false;  // and reserving it a step ahead pays
    int laterError = 0;        // gathered bytes the host refused outside a DOS call
    const char* lost = nullptr;  // the drive went away under the file: why, for the next write
    std::string rootName;  // a file written in the drive's directory: its name there, watched
    uint64_t holeFrom = 0;  // handed on at the last look for a hole: it is looked for from there
};

using Handles = model::HandleTable<OpenFile>;
Handles files;  // the program's handle table, as DOS gives it

OpenFile* fileOf(uint16_t handle) { return files.find(handle); }

// A writer holds the file's locks from the open to the close, so that no second program writes
// the same file: the whole-file lock that fillers and readers of the file take, and a record
// lock of the whole file on the open file itself, which conflicts with the record locks other
// programs take (lockf, fcntl). False when another program holds either; a file system that
// keeps no locks has nothing to hold.
bool lockForWriting(int fd)
{
    while (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR) continue;
        if (errno == EWOULDBLOCK) return false;
        break;
    }
    struct flock whole{};
    whole.l_type = F_WRLCK;
    whole.l_whence = SEEK_SET;  // from offset 0 to whatever end the file comes to have
    while (fcntl(fd, F_OFD_SETLK, &whole) != 0) {
        if (errno == EINTR) continue;
        return errno != EAGAIN && errno != EACCES;
    }
    return true;
}

// The drive is no longer there under the file being written: its directory removed, the file
// removed, or (when the mounts changed, or thorough is asked) the drive not ready as its table
// says. Why, in words; nullptr while it is there.
const char* driveGone(OpenFile& file, bool thorough)
{
    struct stat status{};
    if (file.drive != nullptr && fstat(file.drive->descriptor, &status) == 0 && status.st_nlink == 0)
        return "its directory was removed";
    if (fstat(file.fd, &status) == 0 && status.st_nlink == 0) return "FILE1.RND was removed";
    // A hole in what was handed to the file system: another program cut the file short (it
    // grows again with the next write, over a hole where what the screen counted was). A cut
    // leaves a hole up to where the file had come, so the look starts a megabyte before where
    // the last one ended (a cut just after it leaves its hole there): the file system walks
    // only what was written since. The writes go at the file's offset, which the look moves:
    // it is put back.
    const uint64_t handed = file.position - std::min<uint64_t>(file.position, file.gatheredLength);
    if (file.writing && handed > file.holeFrom) {
        const off_t at = lseek(file.fd, 0, SEEK_CUR);
        const off_t hole = at >= 0 ? lseek(file.fd, static_cast<off_t>(file.holeFrom - std::min<uint64_t>(file.holeFrom, 1u << 20)), SEEK_HOLE) : -1;
        if (at >= 0) lseek(file.fd, at, SEEK_SET);
        if (hole >= 0 && static_cast<uint64_t>(hole) < handed) return "FILE1.RND was cut short by another program";
        file.holeFrom = handed;
    }
    // Renamed, or another file put in its place: the drive's FILE1.RND is no longer the file
    // being written, and a fill that went on would fill a file of no name the drive shows.
    struct stat named{};
    if (file.drive != nullptr && !file.rootName.empty() &&
        (fstatat(file.drive->descriptor, file.rootName.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 ?
             errno == ENOENT || errno == ENOTDIR :
             named.st_dev != status.st_dev || named.st_ino != status.st_ino)) {
        // The name may have gone because the file or its directory is being removed, after the
        // looks above: asked again, they tell that apart from a rename.
        if (fstat(file.drive->descriptor, &status) == 0 && status.st_nlink == 0) return "its directory was removed";
        if (fstat(file.fd, &status) == 0 && status.st_nlink == 0) return "FILE1.RND was removed";
        return "FILE1.RND was renamed or replaced";
    }
    const char* why = nullptr;
    if (!thorough || file.drive == nullptr || driveState(*file.drive, &why) != DriveState::notReady) return nullptr;
    return why;
}

// The file just opened becomes the handle's, if it may: a regular file on the drive's own file
// system and, to be written, with no other name (a second hard link would make the file one
// outside the drive as well) and no other program writing it. A file that is there already and
// is created anew is emptied only then.
FileAnswer opened(int fd, const Place& place, bool writing, bool empty)
{
    struct stat status{};
    FileAnswer refusal = dosFailure(dos::accessDenied);
    bool taken = fstat(fd, &status) == 0 && S_ISREG(status.st_mode);
    if (!taken) summary::refusedBecause("it is not a regular file");
    if (taken && !onDrivesOwnMount(fd, status, *place.drive)) {
        summary::refusedBecause("it is another mount's file");
        taken = false;
    }
    if (taken && writing && status.st_nlink > 1) {
        summary::refusedBecause("it has a second hard link");
        taken = false;
    }
    if (taken && writing && !lockForWriting(fd)) {
        summary::refusedBecause("another program writes it");
        refusal = dosFailure(dos::sharingViolation);
        taken = false;
    }
    // Opened without waiting, in case a FIFO took the name meanwhile; a regular file waits as usual.
    if (taken && fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
        refusal = fromErrno(errno);
        taken = false;
    }
    if (taken && empty && ftruncate(fd, 0) != 0) {
        refusal = fromErrno(errno);
        taken = false;
    }
    if (!taken) {
        close(fd);
        return refusal;
    }
    const uint16_t handle = files.open(OpenFile{});
    OpenFile* file = files.find(handle);
    file->fd = fd;
    file->drive = place.drive;
    file->writing = writing;
    struct stat directory{};
    if (writing && place.drive != nullptr && fstat(place.directory, &directory) == 0 &&
        directory.st_dev == place.drive->device && directory.st_ino == place.drive->inode)
        file->rootName = place.name;
    FileAnswer answer;
    answer.ax = static_cast<uint16_t>(handle);
    return answer;
}

// An entry DOS could not open for writing: a directory, anything but a regular file, or a
// file with the read-only attribute, which is what a file that nobody may write has on FAT.
bool refusesWriting(const struct stat& status)
{
    return !S_ISREG(status.st_mode) || (status.st_mode & 0222) == 0;
}

int64_t milliseconds()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
    return int64_t{now.tv_sec} * 1000 + now.tv_nsec / 1000000;
}

// The file's data reaches the medium by ranges, but its length and the places of its data there
// wait for the file system's own schedule (on ext4 the journal's): a data sync of the whole file,
// every dataSyncBytes or dataSyncMilliseconds, whichever comes first, bounds what a crash or a
// pulled medium can take from what was counted.
bool keepFileOnMedium(OpenFile& file, int& error)
{
    const int64_t now = milliseconds();
    if (file.syncedAt < 0) file.syncedAt = now;
    if (file.position < file.syncedTo) file.syncedTo = file.position;
    if (file.position - file.syncedTo < dataSyncBytes && now - file.syncedAt < dataSyncMilliseconds) return true;
    if (fdatasync(file.fd) != 0) {
        error = errno;
        return false;
    }
    file.syncedTo = file.position;
    file.syncedAt = milliseconds();
    return true;
}

// Hands the window just written to the medium and waits until the one before it is there, so
// that what the program counts never runs more than two windows ahead of the medium.
bool keepUpWithMedium(OpenFile& file, int& error)
{
    if (file.position < file.windowStart) file.windowStart = file.position;
    if (file.position - file.windowStart < syncWindow) return true;
    if (file.rangeSync) {
        const off64_t start = static_cast<off64_t>(file.windowStart);
        const off64_t length = static_cast<off64_t>(file.position - file.windowStart);
        if (sync_file_range(file.fd, start, length, SYNC_FILE_RANGE_WRITE) == 0) {
            if (file.previousEnd > file.previousStart &&
                sync_file_range(file.fd, static_cast<off64_t>(file.previousStart),
                                static_cast<off64_t>(file.previousEnd - file.previousStart),
                                SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE |
                                    SYNC_FILE_RANGE_WAIT_AFTER) != 0) {
                error = errno;
                return false;
            }
            file.previousStart = file.windowStart;
            file.previousEnd = file.position;
            file.windowStart = file.position;
            return keepFileOnMedium(file, error);
        }
        if (errno != EINVAL && errno != ESPIPE && errno != ENOSYS && errno != EOPNOTSUPP) {
            error = errno;
            return false;
        }
        file.rangeSync = false;
    }
    if (fdatasync(file.fd) != 0) {
        error = errno;
        return false;
    }
    file.windowStart = file.position;
    file.syncedTo = file.position;
    return true;
}

// ---- Gathering writes ----

constexpr uint32_t megabyte = 1u << 20;          // the unit of the figure the screen shows
constexpr uint32_t gatherSize = megabyte + (64u << 10);  // a megabyte and the largest DOS write
constexpr uint64_t smallestReserve = 64u << 10;  // near a full medium the steps shrink to this
// Within this much free space of the end (a fixed part, and 1/512 of the file system's size)
// the free space is asked only once it is exact, and each step takes at most half of what is
// free beyond the last part, endTail: the other half, and endTail, stay for the file system's
// own records (block maps, extents, copy-on-write metadata; an ext2 of 1 KiB blocks needs
// 1/256 of the data for its indirect blocks). Within endTail of the end the blocks go one by one.
constexpr uint64_t fixedMargin = 4u << 20;
constexpr unsigned marginShare = 512;
constexpr uint64_t endTail = 256u << 10;
constexpr unsigned long btrfsMagic = 0x9123683E;  // BTRFS_SUPER_MAGIC
constexpr unsigned long ext4Magic = 0xEF53;       // EXT4_SUPER_MAGIC, also ext2's and ext3's
constexpr uint16_t blockSize = 512;  // the fill's write: the unit one write per block takes

// The fill's block into the gathered bytes: 512 bytes in 32 moves of 16, in a straight line;
// in 16 moves of 32 where the processor has them (decided once, at the first block).
typedef uint8_t Bytes16 __attribute__((vector_size(16)));
template <unsigned at = 0>
[[gnu::always_inline]] inline void copyBlock16(uint8_t* to, const uint8_t* from)
{
    if constexpr (at < 512) {
        Bytes16 some;
        __builtin_memcpy(&some, from + at, 16);
        __builtin_memcpy(to + at, &some, 16);
        copyBlock16<at + 16>(to, from);
    }
}

#if defined(__x86_64__) && defined(__GNUC__)
typedef uint8_t Bytes32 __attribute__((vector_size(32)));
template <unsigned at = 0>
[[gnu::always_inline, gnu::target("avx2")]] inline void copyBlock32(uint8_t* to, const uint8_t* from)
{
    if constexpr (at < 512) {
        Bytes32 some;
        __builtin_memcpy(&some, from + at, 32);
        __builtin_memcpy(to + at, &some, 32);
        copyBlock32<at + 32>(to, from);
    }
}
[[gnu::noinline, gnu::target("avx2")]] void copyBlockWide(uint8_t* to, const uint8_t* from) { copyBlock32(to, from); }
const bool wideMoves = (__builtin_cpu_init(), __builtin_cpu_supports("avx2"));
inline void copyBlock(uint8_t* to, const uint8_t* from)
{
    if (wideMoves)
        copyBlockWide(to, from);
    else
        copyBlock16(to, from);
}
#else
inline void copyBlock(uint8_t* to, const uint8_t* from) { copyBlock16(to, from); }
#endif

// No room, by blocks, by quota or by the largest file: the drive is full as DOS sees it.
bool isFull(int error) { return translateErrno(error).kind == DosFailure::diskFull; }

// Offers bytes to the host as one write per block would, until the file system takes no more
// (error then says why). The bytes taken.
uint32_t writeBlockByBlock(int fd, const uint8_t* bytes, uint32_t length, int& error)
{
    uint32_t done = 0;
    while (done < length) {
        const uint32_t piece = length - done < blockSize ? length - done : blockSize;
        const ssize_t n = write(fd, bytes + done, piece);
        if (n > 0) {
            done += static_cast<uint32_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        error = n == 0 ? ENOSPC : errno;
        return done;
    }
    error = 0;
    return done;
}

// Hands what is gathered to the host; then keeps the medium within the window. Where the file
// system refuses room it seemed to have (room reserved that did not hold, free space another
// program took meanwhile), the rest goes to it block by block, as one write per block would
// have offered it, and the file goes on one write per block. What the host still refuses is not
// in the file: the position goes back to what is, and error says why.
bool handOn(OpenFile& file, int& error)
{
    uint32_t done = 0;
    while (done < file.gatheredLength) {
        const ssize_t n = write(file.fd, file.gathered.get() + done, file.gatheredLength - done);
        if (n > 0) {
            done += static_cast<uint32_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        error = n == 0 ? ENOSPC : errno;
        if (isFull(error)) {
            file.gathering = false;
            file.reserves = false;
            file.roomEnd = 0;
            done += writeBlockByBlock(file.fd, file.gathered.get() + done, file.gatheredLength - done, error);
            if (done == file.gatheredLength) break;
        }
        file.position -= file.gatheredLength - done;
        file.gatheredLength = 0;
        return false;
    }
    file.gatheredLength = 0;
    return keepUpWithMedium(file, error);
}

// The largest file the process may write, where the host would cut a write short.
uint64_t largestFile()
{
    rlimit limit{};
    if (getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) return limit.rlim_cur;
    return UINT64_MAX;
}

// Reserves room from the position on for a write of count bytes and a step beyond it, in
// shrinking steps near a full medium, never past the largest file. false when none is to be
// had; a file system that gives no reservations is not asked again.
bool reserve(OpenFile& file, uint16_t count, uint64_t largest)
{
    for (uint64_t step = reserveStep; file.reserves && step >= smallestReserve;) {
        uint64_t end = file.position + (step > count ? step : count);
        if (end > largest) end = largest;
        if (end < file.position + count) return false;
        if (fallocate(file.fd, FALLOC_FL_KEEP_SIZE, static_cast<off_t>(file.position),
                      static_cast<off_t>(end - file.position)) == 0) {
            file.roomEnd = end;
            file.reservedPastEnd = true;
            return true;
        }
        if (errno == EINTR) continue;
        if (errno != ENOSPC && errno != EDQUOT) {  // no reservations here, or the file is at its largest
            if (errno != EFBIG) file.reserves = file.reservesAhead = false;
            return false;
        }
        step /= 4;
    }
    return false;
}

// Room from the position on for a write of count bytes and up to a step beyond it, never past
// the largest file. Far from the end the file system's free space less its margin is room
// enough, asked once a step; near the end room is reserved for the file, where the file
// system's reservations hold. Measured side by side (fresh file systems, rotated order): on
// ext4 reserving each step ahead takes a third of the kernel time off a fill, as its own
// allocation at the write-out costs more; on a tmpfs (which then allocates and clears its pages
// twice) and on XFS it costs more than it saves, so there it is kept for the end. On btrfs a
// reserved range is no promise that a write into it succeeds (its copy-on-write metadata is not
// part of what was reserved): it gets no reservations. false when no room is to be had: the
// writes then go to the host one by one.
bool findRoom(OpenFile& file, uint16_t count)
{
    const uint64_t largest = largestFile();
    struct statfs space{};
    bool known = fstatfs(file.fd, &space) == 0;
    if (!file.probed) {
        file.probed = true;
        const unsigned long type = known ? static_cast<unsigned long>(space.f_type) : 0;
        if (type == btrfsMagic) file.reserves = false;
        file.reservesAhead = type == ext4Magic;
    }
    if (file.reservesAhead && reserve(file, count, largest)) return true;
    const auto room = [&space](uint64_t& free, uint64_t& margin) {
        const uint64_t unit = static_cast<uint64_t>(space.f_frsize != 0 ? space.f_frsize : space.f_bsize);
        free = uint64_t{space.f_bavail} * unit;
        margin = fixedMargin + uint64_t{space.f_blocks} * unit / marginShare;
    };
    uint64_t free = 0, margin = 0;
    if (known) room(free, margin);
    // The free space a file system tells may lag behind what it has taken (btrfs counts data
    // only once its transaction is committed, some seconds later): what this file took since
    // the free space was last known exactly is taken off, and the first time and near the end
    // (until the reckoning says the end is reached) the file system is synced so that what it
    // tells is exact.
    const uint64_t since = file.position > file.exactAt ? file.position - file.exactAt : 0;
    if (known && file.exactFree >= since && file.exactFree - since < free) free = file.exactFree - since;
    const bool nearEnd = free < margin + 2 * reserveStep;
    if (known && (file.exactFree == 0 || (nearEnd && free > endTail + 2 * smallestReserve))) {
        known = (syncfs(file.fd) == 0 || fdatasync(file.fd) == 0) && fstatfs(file.fd, &space) == 0;
        if (known) {
            room(free, margin);
            file.exactFree = free != 0 ? free : 1;
            file.exactAt = file.position;
        }
    }
    const uint64_t spare = free > endTail ? (free - endTail) / 2 : 0;
    if (known && spare >= smallestReserve) {
        uint64_t end = file.position + (spare < reserveStep ? spare : reserveStep);
        if (end > largest) end = largest;
        if (end >= file.position + count) {
            file.roomEnd = end;
            return true;
        }
    }
    if (reserve(file, count, largest)) return true;
    file.gathering = false;
    file.roomEnd = 0;
    return false;
}

// Takes the write into the gathered bytes when it has room. false, with error 0, when it is to
// go to the host by itself.
bool gather(OpenFile& file, const uint8_t* bytes, uint16_t count, int& error)
{
    error = 0;
    if (file.position + count > file.roomEnd) {
        // Room is found only once what is gathered is handed on, so that the file system's free
        // space counts it and the file never holds more than a step of room beyond its end.
        if (!handOn(file, error) || !findRoom(file, count)) return false;
    } else if (file.gatheredLength + count > gatherSize && !handOn(file, error)) {
        return false;
    }
    if (!file.gathered) file.gathered.reset(new uint8_t[gatherSize]);
    memcpy(file.gathered.get() + file.gatheredLength, bytes, count);
    file.gatheredLength += count;
    file.position += count;
    return true;
}

// Gives back the room reserved beyond the end of the file: cutting the file at its own length
// frees what lies past it.
void giveBackReservation(OpenFile& file)
{
    if (!file.reservedPastEnd) return;
    struct stat status{};
    if (fstat(file.fd, &status) == 0) {
        while (ftruncate(file.fd, status.st_size) != 0 && errno == EINTR) {
        }
    }
    file.reservedPastEnd = false;
    file.roomEnd = 0;
}

// ---- Answers to DOS writes ----

FileAnswer written(uint16_t count)
{
    FileAnswer answer;
    answer.ax = count;
    return answer;
}

// The drive is full: every byte the program has counted is on the medium before it hears so.
// A file system that is full because it is no longer the drive's is not the drive full: the
// drive is not ready.
FileAnswer fullAnswer(OpenFile& file, uint16_t taken, int error)
{
    if (const char* why = driveGone(file, true)) {
        file.lost = why;
        summary::notReady(why);
        return criticalFailure(critical::notReady, taken);
    }
    summary::hostError(error);
    if (fsync(file.fd) != 0) return syncFailure(file.drive, errno, taken);
    file.syncedTo = file.position;
    return written(taken);
}

// The answer to a write of count bytes made at before, when handing on the gathered bytes
// failed: with the drive full, the part of this write that is in the file, and the blocks
// counted before it that did not fit are named on the line below the screen (the figure shown
// is not among them: a megabyte is handed on before it is counted); otherwise the failure.
FileAnswer refusedWrite(OpenFile& file, uint64_t before, uint16_t count, int error)
{
    if (!isFull(error)) return syncFailure(file.drive, error, 0);
    if (before > file.position) summary::notTaken(before - file.position);
    const uint64_t taken = file.position > before ? file.position - before : 0;
    return fullAnswer(file, static_cast<uint16_t>(taken < count ? taken : count), error);
}

// A write that completes a megabyte: what is gathered goes to the host before DOS hears of it.
FileAnswer handOnMegabyte(OpenFile& file, uint16_t count)
{
    const uint64_t before = file.position - count;
    int error = 0;
    if (handOn(file, error)) return written(count);
    return refusedWrite(file, before, count, error);
}

// The standard devices: standard output and error go where the process has them.
FileAnswer writeDevice(uint16_t handle, const uint8_t* bytes, uint16_t count)
{
    if (handle == 1 || handle == 2) {
        for (uint16_t done = 0; done < count;) {
            const ssize_t n = write(handle, bytes + done, count - done);
            if (n <= 0 && errno != EINTR) break;
            if (n > 0) done = static_cast<uint16_t>(done + n);
        }
    }
    return written(count);
}

// Gathered bytes the host refused when they were handed on between two calls: a full drive
// makes this write short, any other failure fails it.
FileAnswer laterAnswer(OpenFile& file)
{
    const int error = file.laterError;
    file.laterError = 0;
    if (isFull(error)) return fullAnswer(file, 0, error);
    return syncFailure(file.drive, error, 0);
}

// A count of 0 sets the file's length to the position, as DOS does.
FileAnswer setLength(OpenFile& file)
{
    const uint64_t before = file.position;
    int error = 0;
    if (!handOn(file, error)) return refusedWrite(file, before, 0, error);
    if (ftruncate(file.fd, static_cast<off_t>(file.position)) != 0) return fromErrno(errno);
    file.reservedPastEnd = false;  // the cut freed what lay beyond
    file.roomEnd = 0;
    return FileAnswer{};
}

// One DOS write is one or more host writes: the rest is offered again until all is taken, or
// the file system has no more room, which makes the write short.
FileAnswer writeThrough(OpenFile& file, const uint8_t* bytes, uint16_t count)
{
    uint16_t done = 0;
    while (done < count) {
        const ssize_t n = write(file.fd, bytes + done, count - done);
        if (n > 0) {
            done = static_cast<uint16_t>(done + n);
            file.position += static_cast<uint64_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        const int error = n == 0 ? ENOSPC : errno;
        if (isFull(error)) return fullAnswer(file, done, error);
        if (mediumGone(file.drive, error)) return syncFailure(file.drive, error, done);
        summary::hostError(error);
        FileAnswer answer = fromErrno(error);
        if (answer.critical >= 0) answer.ax = done;
        return answer;
    }
    int error = 0;
    if (!keepUpWithMedium(file, error)) return syncFailure(file.drive, error, done);
    return written(done);
}
}  // namespace

// ---- The DOS file functions ----

FileAnswer fileOpen(const char* path, uint8_t access)
{
    const int mode = access & 7;
    if (mode > 2) return dosFailure(dos::invalidAccessCode);
    Place place;
    const FileAnswer found = resolve(path, place);
    if (found.carry) return found;
    if (!place.exists) return dosFailure(dos::fileNotFound);
    if (!S_ISREG(place.status.st_mode) || (mode != 0 && refusesWriting(place.status))) {
        summary::refusedBecause(S_ISREG(place.status.st_mode) ? "it is read-only" : "it is not a regular file");
        return dosFailure(dos::accessDenied);
    }
    if (files.full()) return dosFailure(dos::tooManyOpenFiles);
    const int flags = mode == 0 ? O_RDONLY : mode == 1 ? O_WRONLY : O_RDWR;
    const int fd = openat(place.directory, place.name.c_str(), flags | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return fromErrno(errno);
    return opened(fd, place, mode != 0, false);
}

FileAnswer fileCreate(const char* path, uint16_t attributes)
{
    // A file that another program makes between the look and the create is found as there
    // already at the next try: two programs creating the file at once meet at its lock.
    for (int tries = 0;; ++tries) {
        Place place;
        const FileAnswer found = resolve(path, place);
        if (found.carry) return found;
        if (place.exists && refusesWriting(place.status)) {
            summary::refusedBecause(S_ISREG(place.status.st_mode) ? "it is read-only" : "it is not a regular file");
            return dosFailure(dos::accessDenied);
        }
        if (files.full()) return dosFailure(dos::tooManyOpenFiles);
        // An old file is emptied once it is known to be the drive's and this program's alone.
        const int flags =
            O_RDWR | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK | O_CLOEXEC | (place.exists ? 0 : O_CREAT | O_EXCL);
        const mode_t mode = (attributes & 1) ? 0444 : 0666;  // bit 0: the read-only attribute
        const int fd = openat(place.directory, place.name.c_str(), flags, mode);
        if (fd < 0 && !place.exists && errno == EEXIST && tries < 8) continue;
        if (fd < 0) return fromErrno(errno);
        return opened(fd, place, true, place.exists);
    }
}

FileAnswer fileClose(uint16_t handle)
{
    OpenFile* file = fileOf(handle);
    if (file == nullptr) return dosFailure(dos::invalidHandle);
    // A drive that went away under the file has nothing left to fail: its writes ended there.
    int error = file->lost != nullptr ? 0 : file->laterError;
    const uint64_t before = file->position;
    bool handed = handOn(*file, error) && error == 0;
    // Blocks that did not fit at the end are named; the file holds all else, and is synced.
    if (!handed && isFull(error)) {
        if (before > file->position) summary::notTaken(before - file->position);
        handed = true;
        error = 0;
    }
    giveBackReservation(*file);
    const int synced = fsync(file->fd);
    if (handed && synced != 0) error = errno;
    if (close(file->fd) != 0 && error == 0 && errno != EINTR) error = errno;
    if (error != 0 && mediumGone(file->drive, error)) error = ENOMEDIUM;
    // A failure of the last writes is told on the line below the screen, with what is known to
    // be on the medium.
    if (file->writing && file->lost == nullptr) summary::closed(handle, error, file->syncedTo);
    const Drive* drive = file->drive;
    files.close(handle);
    if (error != 0) return syncFailure(drive, error, 0);
    return FileAnswer{};
}

namespace {
// Every write but one that the gathered bytes have room for: out of line, so that the fill's
// write carries none of this path's frame.
[[gnu::noinline]] FileAnswer writeOtherwise(uint16_t handle, const uint8_t* bytes, uint16_t count)
{
    OpenFile* file = fileOf(handle);
    if (file == nullptr) {
        if (!Handles::standardDevice(handle)) return dosFailure(dos::invalidHandle);
        return writeDevice(handle, bytes, count);
    }
    // The drive went away under the file, as the watch between two calls found: not ready.
    if (file->lost != nullptr) {
        summary::notReady(file->lost);
        return criticalFailure(critical::notReady);
    }
    if (file->laterError != 0) return laterAnswer(*file);
    if (count == 0) return setLength(*file);

    const uint64_t before = file->position;
    int error = 0;
    if (file->gathering) {
        if (gather(*file, bytes, count, error)) {
            if ((file->position & (megabyte - 1)) < count) return handOnMegabyte(*file, count);
            return written(count);
        }
        if (error != 0) return refusedWrite(*file, before, count, error);
    }
    if (!handOn(*file, error)) return refusedWrite(*file, before, count, error);
    return writeThrough(*file, bytes, count);
}
}  // namespace

FileAnswer fileWrite(uint16_t handle, const uint8_t* bytes, uint16_t count)
{
    // A write that the gathered bytes have room for: the fill's write, thousands of times a
    // second. The one that completes a megabyte hands them on.
    if (OpenFile* slot = files.slot(handle)) {
        OpenFile& open = *slot;
        if (count != 0 && open.position + count <= open.roomEnd && open.gatheredLength + count <= gatherSize &&
            open.laterError == 0) {
            uint8_t* to = open.gathered.get() + open.gatheredLength;
            if (count == 512)
                copyBlock(to, bytes);
            else
                memcpy(to, bytes, count);
            open.gatheredLength += count;
            open.position += count;
            if ((open.position & (megabyte - 1)) < count) return handOnMegabyte(open, count);
            return written(count);
        }
    }
    return writeOtherwise(handle, bytes, count);
}

FileAnswer fileSeek(uint16_t handle, uint8_t origin, uint32_t offset)
{
    OpenFile* file = fileOf(handle);
    if (file == nullptr) return dosFailure(dos::invalidHandle);
    if (origin > 2) return dosFailure(dos::invalidFunction);
    int error = file->laterError;
    file->laterError = 0;
    const uint64_t before = file->position;
    if (!handOn(*file, error) || error != 0) {
        if (isFull(error) && before > file->position) summary::notTaken(before - file->position);
        return syncFailure(file->drive, error, 0);
    }
    file->roomEnd = 0;  // room is found afresh from the new position
    const off_t distance = origin == 0 ? static_cast<off_t>(offset) : static_cast<off_t>(static_cast<int32_t>(offset));
    const off_t at = lseek(file->fd, distance, origin == 0 ? SEEK_SET : origin == 1 ? SEEK_CUR : SEEK_END);
    if (at < 0) return fromErrno(errno);
    file->position = static_cast<uint64_t>(at);
    file->windowStart = file->position;
    file->syncedTo = file->position;
    FileAnswer answer;
    answer.ax = static_cast<uint16_t>(at);
    answer.dx = static_cast<uint16_t>(static_cast<uint64_t>(at) >> 16);
    return answer;
}

void handOnGatheredWrites()
{
    // The drives of the files being written are watched here too, at each refresh of the screen:
    // a few system calls, and the mount table read only when it changed (and only while a file
    // is written).
    int watched = -1;  // not yet asked; then 0 or 1
    files.forEachOpen([&watched](uint16_t, OpenFile& file) {
        const uint64_t before = file.position;
        int error = 0;
        if (file.gatheredLength != 0 && !handOn(file, error) && file.laterError == 0) {
            if (isFull(error) && before > file.position) summary::notTaken(before - file.position);
            file.laterError = error;
        }
        if (file.writing && file.lost == nullptr) {
            if (watched < 0) watched = mountsChanged();
            file.lost = driveGone(file, watched == 1);
            if (file.lost != nullptr && file.laterError == 0) file.laterError = ENODEV;  // no write takes the quick way now
        }
    });
}

void closeAllFiles()
{
    files.forEachOpen([](uint16_t handle, OpenFile&) { fileClose(handle); });
}

}  // namespace host
