// The host's line below the program's screen: what the DOS file functions and the signals
// recorded, put in words when the program ends.
#include "platform/host/summary.h"

#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/statvfs.h>
#include <time.h>
#include <unistd.h>

#include "platform/host/drives.h"

namespace host::summary {
namespace {

constexpr uint64_t fatLargestFile = 0xFFFFFFFFull;  // 4 GiB less one byte

struct Record {
    bool open = false;        // the fill file was opened
    std::string path;         // as the program named it: "F:/file1.rnd"
    uint16_t handle = 0;
    uint64_t bytes = 0;       // taken by the program's writes
    timespec started{}, ended{};
    bool stopped = false;     // a write was cut short or failed: the fill is over
    bool cut = false;         // cut short (a full drive, as the program sees it)
    int stopError = 0;        // the host's error of that write, 0 when none was given
    bool openFailed = false;
    uint16_t dosCode = 0;     // the failed open's DOS answer
    int openError = 0;
};
Record record;
// The fill file's handle while its writes are counted (open, not stopped); none otherwise.
constexpr uint32_t noHandle = 0x10000;
uint32_t countedHandle = noHandle;
int pendingError = 0;
volatile sig_atomic_t signalled = 0;

timespec now()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t;
}

int takeError()
{
    const int error = pendingError;
    pendingError = 0;
    return error;
}

std::string format(const char* pattern, double value)
{
    char text[64];
    snprintf(text, sizeof text, pattern, value);
    return text;
}

// 1,048,576
std::string grouped(uint64_t n)
{
    std::string digits = std::to_string(n), out;
    for (size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
        out += digits[i];
    }
    return out;
}

// 11.6 GiB, 512 bytes
std::string size(uint64_t n)
{
    static const char* const units[] = {"KiB", "MiB", "GiB", "TiB", "PiB"};
    if (n < 1024) return std::to_string(n) + (n == 1 ? " byte" : " bytes");
    double value = static_cast<double>(n) / 1024;
    int unit = 0;
    while (value >= 1024 && unit < 4) {
        value /= 1024;
        ++unit;
    }
    return format(value < 10 ? "%.2f " : value < 100 ? "%.1f " : "%.0f ", value) + units[unit];
}

// 0.25 s, 41.3 s, 2 min 05 s, 1 h 02 min
std::string duration(double seconds)
{
    if (seconds < 10) return format("%.2f s", seconds);
    if (seconds < 60) return format("%.1f s", seconds);
    const long whole = static_cast<long>(seconds);
    char text[32];
    if (whole < 3600)
        snprintf(text, sizeof text, "%ld min %02ld s", whole / 60, whole % 60);
    else
        snprintf(text, sizeof text, "%ld h %02ld min", whole / 3600, whole / 60 % 60);
    return text;
}

char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

char letterOf(const std::string& path) { return path.size() >= 2 && path[1] == ':' ? path[0] : 0; }

const Drive* driveOfPath(const std::string& path)
{
    const char letter = letterOf(path);
    return letter != 0 ? driveOf(letter) : nullptr;
}

// The free space of the drive now, as the file system gives it to this process.
bool freeSpace(const Drive& drive, uint64_t& bytes)
{
    struct statvfs space{};
    if (fstatvfs(drive.descriptor, &space) != 0 && statvfs(drive.directory.c_str(), &space) != 0) return false;
    bytes = uint64_t{space.f_bavail} * space.f_frsize;
    return true;
}

// Where the drive's directory goes in the line; put in when the line's length is known.
constexpr char directoryMark[] = "\x01";

std::string drivePart(const std::string& path)
{
    const char letter = letterOf(path);
    std::string text = letter != 0 ? std::string(1, upper(letter)) + ":" : path;
    if (driveOfPath(path) != nullptr) text += std::string(" ") + directoryMark;
    return text;
}

// Columns on a terminal: every character one (the names shown have no control characters).
size_t columnsOf(const std::string& text)
{
    size_t n = 0;
    for (unsigned char c : text) n += (c & 0xC0) != 0x80;
    return n;
}

// The directory put in, cut in its middle where the whole line would not fit in width columns
// (0: any width), with its start and its end kept.
std::string withDirectory(std::string text, size_t width)
{
    const size_t at = text.find(directoryMark);
    if (at == std::string::npos) return text;
    const Drive* drive = driveOfPath(record.path);
    std::string directory = drive != nullptr ? shownName(drive->directory) : "";
    const size_t others = columnsOf(text) - 1;
    const size_t room = width > others ? width - others : 0;
    if (width > 0 && columnsOf(directory) > room && room >= 12 && directory.size() == columnsOf(directory)) {
        const size_t head = (room - 3) / 2, tail = room - 3 - head;
        directory = directory.substr(0, head) + "..." + directory.substr(directory.size() - tail);
    }
    return text.replace(at, 1, directory);
}

std::string signalText(int signal)
{
    switch (signal) {
    case SIGINT: return "ended by the interrupt key or SIGINT";
    case SIGTERM: return "ended by SIGTERM";
    case SIGHUP: return "ended as the terminal hung up (SIGHUP)";
    case SIGQUIT: return "ended by the quit key or SIGQUIT";
    default: return std::string("ended by ") + strsignal(signal);
    }
}

// Why the write that ended the fill was cut short, for the drive the record names.
std::string cutText(const Drive* drive, const std::string& letter)
{
    uint64_t free = 0;
    const bool known = drive != nullptr && freeSpace(*drive, free);
    uint64_t sizeLimit = 0;
    rlimit limit{};
    if (getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) sizeLimit = limit.rlim_cur;
    return cutReason(record.stopError, drive != nullptr ? drive->type : "", sizeLimit, known ? &free : nullptr, letter);
}

}  // namespace

std::string account();

std::string cutReason(int error, const std::string& fileSystemType, uint64_t sizeLimit, const uint64_t* freeBytes,
                      const std::string& letter)
{
    const std::string stillFree =
        freeBytes != nullptr ? "; " + size(*freeBytes) + " of " + letter + " are still free" : "";
    switch (error) {
    case EFBIG:
        if (sizeLimit != 0)
            return "the process's file size limit (ulimit -f) ends the file at " + grouped(sizeLimit) + " bytes" + stillFree;
        if (fileSystemType == "vfat" || fileSystemType == "msdos")
            return "the FAT file system ends a file at 4 GiB (" + grouped(fatLargestFile) + " bytes)" + stillFree;
        return "the file system ends a file at this size" + stillFree;
    case EDQUOT: return "the disk quota is used up" + stillFree;
    default:  // the medium full; room the file system keeps for itself or for root is told too
        return "the drive is full" + (freeBytes != nullptr && *freeBytes >= 512 ? stillFree : std::string());
    }
}

void opened(const char* path, uint16_t handle)
{
    takeError();
    if (record.open) return;  // the fill file is the first file opened
    record.open = true;
    record.openFailed = false;
    record.path = path;
    record.handle = handle;
    countedHandle = handle;
    record.started = now();
}

void openFailed(const char* path, uint16_t dosCode)
{
    const int error = takeError();
    if (record.open) return;
    record.openFailed = true;
    record.path = path;
    record.dosCode = dosCode;
    record.openError = error;
}

void wrote(uint16_t handle, uint16_t offered, uint16_t taken)
{
    // The fill's write, thousands of times a second: all of it taken, no error of the host's.
    if (handle == countedHandle && taken == offered && pendingError == 0) {
        record.bytes += taken;
        return;
    }
    const int error = takeError();
    if (!record.open || handle != record.handle || record.stopped) return;
    record.bytes += taken;
    // Short, the drive full as the program sees it: the medium full or the file at its largest.
    // With any other error of the host's the write failed, though DOS was told to count it
    // (the medium did not take what the file system had taken).
    const bool full = error == 0 || error == ENOSPC || error == EFBIG || error == EDQUOT;
    if (taken < offered && full) {
        record.stopped = true;
        countedHandle = noHandle;
        record.cut = true;
        record.stopError = error != 0 ? error : ENOSPC;
        record.ended = now();
    } else if (error != 0) {
        record.stopped = true;
        countedHandle = noHandle;
        record.stopError = error;
        record.ended = now();
    }
}

void writeFailed(uint16_t handle)
{
    const int error = takeError();
    if (!record.open || handle != record.handle || record.stopped) return;
    record.stopped = true;
    countedHandle = noHandle;
    record.stopError = error;
    record.ended = now();
}

void hostError(int error) { pendingError = error; }

void endSignal(int signal)
{
    if (signalled == 0) signalled = signal;
}

std::string line(size_t width)
{
    return withDirectory(account(), width);
}

std::string account()
{
    std::string text = "filler: ";
    if (!record.open) {
        if (record.openFailed) {
            text += "nothing written: " + drivePart(record.path) + " ";  // the drive, then why
            if (driveOfPath(record.path) == nullptr)
                text += "is no drive of the drive table";
            else if (record.openError != 0)
                text += "refused the fill file: " + std::string(strerror(record.openError));
            else
                text += "refused the fill file (DOS error " + std::to_string(record.dosCode) + ")";
        } else {
            text += "no drive was filled";
        }
        if (signalled != 0) text += "; " + signalText(signalled);
        return text;
    }

    const timespec end = record.stopped ? record.ended : now();
    const double seconds = static_cast<double>(end.tv_sec - record.started.tv_sec) +
                           static_cast<double>(end.tv_nsec - record.started.tv_nsec) / 1e9;
    const char letter = letterOf(record.path);
    const std::string letterText = letter != 0 ? std::string(1, upper(letter)) + ":" : "the drive";
    text += drivePart(record.path) + ", " + grouped(record.bytes) + " bytes in " + duration(seconds);
    if (seconds >= 0.01 && record.bytes > 0) text += " (" + size(static_cast<uint64_t>(record.bytes / seconds)) + "/s)";
    text += ": ";
    if (record.cut)
        text += cutText(driveOfPath(record.path), letterText);
    else if (record.stopped)
        text += "a write failed" + (record.stopError != 0 ? ": " + std::string(strerror(record.stopError)) : "");
    else if (signalled != 0)
        text += signalText(signalled);
    else
        text += "the program ended";
    return text;
}

void copyToStandardError(const std::string& text)
{
    if (!isatty(STDERR_FILENO)) {
        const std::string bytes = text + "\n";
        for (size_t done = 0; done < bytes.size();) {
            const ssize_t n = write(STDERR_FILENO, bytes.data() + done, bytes.size() - done);
            if (n > 0) {
                done += static_cast<size_t>(n);
            } else if (n < 0 && errno != EINTR) {
                break;
            }
        }
    }
}

}  // namespace host::summary
