// The host's line below the program's screen: what the DOS file functions and the signals
// recorded, put in words when the program ends, and the same account as a record of JSON.
#include "linux/summary.h"

#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/statvfs.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <charconv>

#include "platform/host/drives.h"

namespace host::summary {
namespace {

constexpr uint64_t fatLargestFile = 0xFFFFFFFFull;  // 4 GiB less one byte

struct Record {
    bool open = false;        // the fill file was opened
    std::string path;         // as the program named it: "F:/file1.rnd"
    uint16_t handle = 0;
    uint64_t bytes = 0;       // taken by the program's writes
    uint64_t notTaken = 0;    // answered as written, then not taken by the file system
    timespec started{}, ended{};
    int64_t stoppedAtStart = 0, stoppedAtEnd = 0;  // the process's time stopped, then
    bool stopped = false;     // a write was cut short or failed: the fill is over
    bool cut = false;         // cut short (a full drive, as the program sees it)
    int stopError = 0;        // the host's error of that write, 0 when none was given
    uint16_t writeDosCode = 0;  // the failed write's DOS answer, 0 when it took part of the block
    bool openFailed = false;
    uint16_t dosCode = 0;     // the failed open's DOS answer
    int openError = 0;
    std::string refusal;      // why the file layer refused the fill file, "" when it gave no words
    std::string notReady;     // why the drive was not ready, when the file layer knew
    int closeError = 0;       // handing the last writes to the medium failed at the close
    uint64_t onMedium = 0;    // then known to be on the medium
};
Record run;
// The fill file's handle while its writes are counted (open, not stopped); none otherwise.
constexpr uint32_t noHandle = 0x10000;
uint32_t countedHandle = noHandle;
int pendingError = 0;
const char* pendingRefusal = nullptr;
const char* pendingNotReady = nullptr;
volatile sig_atomic_t signalled = 0;
int recordFile = -1;
bool exitStatusChosen = false;
bool noTerminal = false;            // the terminal went away while the program waited for keys
std::atomic<int64_t> stoppedTotal{0};  // the time the process was stopped, in nanoseconds (told by the signal handlers; lock-free)

timespec now()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t;
}

// The fill is over: its time ends here, and so does the time it was stopped.
void fillEnds()
{
    run.ended = now();
    run.stoppedAtEnd = stoppedTotal;
}

int takeError()
{
    const int error = pendingError;
    pendingError = 0;
    return error;
}

std::string takeNotReady()
{
    std::string why = pendingNotReady != nullptr ? pendingNotReady : "";
    pendingNotReady = nullptr;
    return why;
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

// Columns on a terminal: every character one (the names shown have no control characters).
size_t columnsOf(const std::string& text)
{
    size_t n = 0;
    for (unsigned char c : text) n += (c & 0xC0) != 0x80;
    return n;
}

// The first `columns` columns of a text, whole characters only.
std::string leadingColumns(const std::string& text, size_t columns)
{
    size_t at = 0, seen = 0;
    while (at < text.size()) {
        if ((static_cast<unsigned char>(text[at]) & 0xC0) != 0x80 && seen++ == columns) break;
        ++at;
    }
    return text.substr(0, at);
}

std::string errorName(int error)
{
    const char* name = strerrorname_np(error);
    return name != nullptr ? name : "error " + std::to_string(error);
}

// The host's error in words, in English whatever the locale: "Input/output error (EIO)".
std::string errorText(int error)
{
    const char* words = strerrordesc_np(error);
    return (words != nullptr ? std::string(words) + " (" : "(") + errorName(error) + ")";
}

std::string signalName(int signal)
{
    const char* name = sigabbrev_np(signal);
    return name != nullptr ? std::string("SIG") + name : "signal " + std::to_string(signal);
}

std::string signalText(int signal)
{
    switch (signal) {
    case SIGINT: return "ended by the interrupt key or SIGINT";
    case SIGTERM: return "ended by SIGTERM";
    case SIGHUP: return "ended as the terminal hung up (SIGHUP)";
    case SIGQUIT: return "ended by the quit key or SIGQUIT";
    default: return "ended by " + signalName(signal);
    }
}

// "DOS error 32, sharing violation: another program writes the file"; brief: up to the colon.
std::string dosErrorWords(uint16_t code, bool brief)
{
    std::string words = dosErrorText(code);
    if (brief && words.find(':') != std::string::npos) words.erase(words.find(':'));
    return "DOS error " + std::to_string(code) + (words.empty() ? "" : ", " + words);
}

// The account of the run in its parts, each in full words and in short ones.
struct Account {
    End end = End::ended;
    std::string drive;               // "F:", "" when the answer named none
    const Drive* mapped = nullptr;   // the drive of the table, when the letter has one
    std::string figures, figuresBrief, figuresBare;  // bytes, time and rate; bare: without the rate
    std::string reason, reasonBrief;
    double seconds = 0;
    bool freeKnown = false;
    uint64_t freeBytes = 0;
    int dosError = 0;                // the DOS error that ended the run, 0 for none
};

Account account()
{
    Account a;
    const char letter = letterOf(run.path);
    if (letter != 0) a.drive = std::string(1, upper(letter)) + ":";
    a.mapped = driveOfPath(run.path);
    if (a.mapped != nullptr) a.freeKnown = freeSpace(*a.mapped, a.freeBytes);

    if (!run.open) {
        a.figures = a.figuresBrief = a.figuresBare = "nothing written";
        if (run.openFailed) {
            a.dosError = run.dosCode;
            if (a.mapped == nullptr) {
                a.end = End::noDrive;
                a.reason = a.drive + " is no drive of the drive table";
                a.reasonBrief = "no such drive";
            } else {
                a.end = End::openRefused;
                const std::string cause = run.openError != 0 ? "; " + errorText(run.openError) : "";
                if (run.dosCode == 21) {  // the critical error "drive not ready", as DOS reports it
                    a.reason = "the drive is not ready" +
                               (!run.notReady.empty() ? ": " + run.notReady
                                : run.openError != 0  ? ": " + errorText(run.openError)
                                                      : std::string(": it is no longer the directory mapped at the start")) +
                               " (" + dosErrorWords(run.dosCode, true) + ")";
                    a.reasonBrief = "not ready (DOS error 21)";
                } else if (run.openError == EMFILE || run.openError == ENFILE) {
                    a.reason = "the fill file was refused (" + dosErrorWords(run.dosCode, true) +
                               "): no file descriptor is left to open it";
                    a.reasonBrief = "refused: no file descriptor left";
                } else if (!run.refusal.empty()) {
                    a.reason = "the fill file was refused (" + dosErrorWords(run.dosCode, true) + "): " + run.refusal;
                    a.reasonBrief = "refused: " + run.refusal;
                } else {
                    a.reason = "the fill file was refused (" + dosErrorWords(run.dosCode, false) + cause + ")";
                    a.reasonBrief = "refused: " + dosErrorWords(run.dosCode, true);
                }
            }
        } else if (signalled != 0) {
            a.end = End::interrupted;
        } else if (noTerminal) {
            a.end = End::ended;
            a.reason = "ended as the terminal went away";
            a.reasonBrief = "no terminal";
        } else {
            a.end = End::answerRefused;
            a.reason = "the answer named no drive (a letter and a colon, as in F:)";
            a.reasonBrief = "the answer named no drive";
        }
        if (signalled != 0) {
            if (a.end == End::interrupted) {
                a.reason = signalText(signalled);
                a.reasonBrief = signalName(signalled);
            } else {
                a.reason += "; " + signalText(signalled);
                a.reasonBrief += "; " + signalName(signalled);
            }
        }
        return a;
    }

    // Running time: the time the process was stopped meanwhile is left out.
    const timespec end = run.stopped ? run.ended : now();
    const double stopped = static_cast<double>((run.stopped ? run.stoppedAtEnd : stoppedTotal.load()) - run.stoppedAtStart) / 1e9;
    a.seconds = static_cast<double>(end.tv_sec - run.started.tv_sec) +
                static_cast<double>(end.tv_nsec - run.started.tv_nsec) / 1e9 - stopped;
    if (a.seconds < 0) a.seconds = 0;
    const std::string bytes = std::to_string(run.bytes);
    const std::string time = fixed(a.seconds, 2) + " s";
    const bool rated = a.seconds >= 0.01 && run.bytes > 0;
    const std::string rate = rated ? size(static_cast<uint64_t>(static_cast<double>(run.bytes) / a.seconds)) + "/s" : "";
    a.figures = bytes + " bytes in " + time + (rated ? " (" + rate + ")" : "");
    a.figuresBrief = bytes + " B, " + time + (rated ? ", " + rate : "");
    a.figuresBare = bytes + " B, " + time;
    if (stopped >= 0.01) {
        a.figures += ", stopped for " + fixed(stopped, 2) + " s";
        a.figuresBrief += ", stopped " + fixed(stopped, 2) + " s";
    }

    if (run.cut) {
        uint64_t sizeLimit = 0;
        rlimit limit{};
        if (getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) sizeLimit = limit.rlim_cur;
        const std::string type = a.mapped != nullptr ? a.mapped->type : "";
        const uint64_t* free = a.freeKnown ? &a.freeBytes : nullptr;
        const std::string letterText = a.drive.empty() ? "the drive" : a.drive;
        a.end = run.stopError == ENOSPC ? End::full : End::limit;
        a.reason = cutReason(run.stopError, type, sizeLimit, free, letterText);
        a.reasonBrief = cutReason(run.stopError, type, sizeLimit, free, letterText, true);
    } else if (run.stopped && !run.notReady.empty()) {
        a.end = End::writeFailed;
        a.dosError = 21;
        a.reason = "a write failed: the drive is not ready: " + run.notReady;
        a.reasonBrief = "write failed: not ready";
    } else if (run.stopped) {
        a.end = End::writeFailed;
        a.dosError = run.writeDosCode;
        a.reason = "a write failed";
        a.reasonBrief = "write failed";
        if (run.writeDosCode != 0) {
            a.reason += " (" + dosErrorWords(run.writeDosCode, false) + ")";
            a.reasonBrief += " (" + dosErrorWords(run.writeDosCode, true) + ")";
        }
        if (run.stopError != 0) {
            a.reason += ": " + errorText(run.stopError);
            a.reasonBrief += ": " + errorName(run.stopError);
        }
    } else if (signalled != 0) {
        a.end = End::interrupted;
        a.reason = signalText(signalled);
        a.reasonBrief = signalName(signalled);
    } else if (noTerminal) {
        a.end = End::ended;
        a.reason = "ended as the terminal went away";
        a.reasonBrief = "no terminal";
    } else {
        a.end = End::ended;
        a.reason = "the program ended";
        a.reasonBrief = "ended";
    }
    if (run.closeError != 0) {
        if (a.end == End::full || a.end == End::limit || a.end == End::ended) a.end = End::writeFailed;
        a.reason += "; then handing the last writes to the medium failed: " + errorText(run.closeError) +
                    ", and only the first " + std::to_string(run.onMedium) + " bytes are known to be on it";
        a.reasonBrief += "; last flush failed: " + errorName(run.closeError);
    }
    if (run.notTaken != 0) {
        a.reason += "; " + std::to_string(run.notTaken) +
                    " more bytes the program counted did not fit on the drive after all and are not in the file";
        a.reasonBrief += "; " + std::to_string(run.notTaken) + " B counted did not fit";
    }
    return a;
}

// "filler: F: DIR, FIGURES: REASON"; the directory, where given, already shortened.
std::string compose(const Account& a, const std::string* directory, const std::string& figures,
                    const std::string& reason)
{
    std::string text = "filler: ";
    if (!a.drive.empty()) {
        text += a.drive;
        if (directory != nullptr && !directory->empty()) text += " " + *directory;
        text += ", ";
    }
    return text + figures + ": " + reason;
}

// The directory cut in its middle to `room` columns, its start and end kept; "" when fewer
// than 12 columns are left for it.
std::string cutDirectory(const std::string& directory, size_t room)
{
    if (columnsOf(directory) <= room) return directory;
    if (room < 12 || directory.size() != columnsOf(directory)) return "";
    const size_t head = (room - 3) / 2, tail = room - 3 - head;
    return directory.substr(0, head) + "..." + directory.substr(directory.size() - tail);
}

// The line in the words given, the directory cut to fit in width columns; "" when it does not
// fit even so.
std::string fitted(const Account& a, const std::string& directory, const std::string& figures,
                   const std::string& reason, size_t width)
{
    const std::string whole = compose(a, &directory, figures, reason);
    if (columnsOf(whole) <= width) return whole;
    const std::string none;
    const size_t others = columnsOf(compose(a, &none, figures, reason)) + 1;  // the blank before it
    if (others >= width) return "";
    const std::string cut = cutDirectory(directory, width - others);
    return cut.empty() ? "" : compose(a, &cut, figures, reason);
}

// A JSON string: quotes, backslashes and control characters escaped; a byte that is no UTF-8
// shown as the escape \xNN in the text.
std::string jsonString(const std::string& text)
{
    std::string out = "\"";
    for (size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
            ++i;
            continue;
        }
        if (c < 0x20 || c == 0x7F) {
            char escape[8];
            snprintf(escape, sizeof escape, "\\u%04x", c);
            out += escape;
            ++i;
            continue;
        }
        if (c < 0x80) {
            out += static_cast<char>(c);
            ++i;
            continue;
        }
        // A whole UTF-8 sequence passes; anything else is shown byte by byte.
        const size_t length = c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xF0 && c <= 0xF4 ? 4 : 0;
        bool whole = length != 0 && i + length <= text.size();
        for (size_t k = 1; whole && k < length; ++k) whole = (static_cast<unsigned char>(text[i + k]) & 0xC0) == 0x80;
        if (whole && length >= 3) {
            const unsigned char second = static_cast<unsigned char>(text[i + 1]);
            if ((c == 0xE0 && second < 0xA0) || (c == 0xED && second > 0x9F) || (c == 0xF0 && second < 0x90) ||
                (c == 0xF4 && second > 0x8F))
                whole = false;  // overlong, a surrogate or beyond U+10FFFF
        }
        if (whole) {
            out.append(text, i, length);
            i += length;
        } else {
            char escape[8];
            snprintf(escape, sizeof escape, "\\\\x%02x", c);
            out += escape;
            ++i;
        }
    }
    return out + "\"";
}

std::string jsonNumberOrNull(bool known, uint64_t value) { return known ? std::to_string(value) : "null"; }

}  // namespace

std::string fixed(double value, int decimals)
{
    char text[64];
    const auto result = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, decimals);
    return result.ec == std::errc() ? std::string(text, result.ptr) : "?";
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
    // The figure rounded as shown: 1023.96 KiB would show as 1024 KiB, so it is 1.00 MiB.
    const int decimals = value < 9.995 ? 2 : value < 99.95 ? 1 : 0;
    if (decimals == 0 && value >= 1023.5 && unit < 4) {
        value /= 1024;
        ++unit;
        return fixed(value, 2) + " " + units[unit];
    }
    return fixed(value, decimals) + " " + units[unit];
}

const char* dosErrorText(uint16_t code)
{
    switch (code) {
    case 1: return "invalid function";
    case 2: return "file not found";
    case 3: return "path not found";
    case 4: return "too many open files";
    case 5: return "access denied";
    case 6: return "invalid handle";
    case 8: return "not enough memory";
    case 12: return "invalid access mode";
    case 15: return "invalid drive";
    case 19: return "write-protected";
    case 20: return "unknown unit";
    case 21: return "drive not ready";
    case 22: return "unknown command";
    case 23: return "data error";
    case 25: return "seek error";
    case 26: return "unknown medium";
    case 27: return "sector not found";
    case 29: return "write fault";
    case 30: return "read fault";
    case 31: return "general failure";
    case 32: return "sharing violation: another program writes the file";
    case 33: return "lock violation";
    case 34: return "invalid disk change";
    case 80: return "file exists";
    case 82: return "cannot make the directory entry";
    default: return "";
    }
}

std::string cutReason(int error, const std::string& fileSystemType, uint64_t sizeLimit, const uint64_t* freeBytes,
                      const std::string& letter, bool brief)
{
    const std::string stillFree = freeBytes == nullptr ? ""
                                  : brief           ? "; " + size(*freeBytes) + " free"
                                                    : "; " + size(*freeBytes) + " of " + letter + " are still free";
    switch (error) {
    case EFBIG:
        if (sizeLimit != 0)
            return (brief ? "ulimit -f at " + std::to_string(sizeLimit)
                          : "the process's file size limit (ulimit -f) ends the file at " + std::to_string(sizeLimit) +
                                " bytes") +
                   stillFree;
        if (fileSystemType == "vfat" || fileSystemType == "msdos")
            return (brief ? std::string("FAT file limit")
                          : "the FAT file system ends a file at 4 GiB (" + std::to_string(fatLargestFile) + " bytes)") +
                   stillFree;
        return (brief ? "largest file" : "the file system ends a file at this size") + stillFree;
    case EDQUOT: return (brief ? "quota used up" : "the disk quota is used up") + stillFree;
    default:  // the medium full; room the file system keeps for itself or for root is told too
        return (brief ? "full" : "the drive is full") +
               (freeBytes != nullptr && *freeBytes >= 512 ? stillFree : std::string());
    }
}

void opened(const char* path, uint16_t handle)
{
    takeError();
    pendingRefusal = nullptr;
    if (run.open) return;  // the fill file is the first file opened
    run.open = true;
    run.openFailed = false;
    run.path = path;
    run.handle = handle;
    countedHandle = handle;
    run.started = now();
    run.stoppedAtStart = stoppedTotal;
}

void openFailed(const char* path, uint16_t dosCode)
{
    const int error = takeError();
    const std::string why = takeNotReady();
    const char* refusal = pendingRefusal;
    pendingRefusal = nullptr;
    if (run.open) return;
    run.openFailed = true;
    run.path = path;
    run.dosCode = dosCode;
    run.openError = error;
    run.notReady = why;
    run.refusal = refusal != nullptr ? refusal : "";
}

namespace {
// Every write but the fill's that all went well: out of line, so that the fill's write, inlined
// into DOS's write function, carries none of this path's frame.
[[gnu::noinline, gnu::cold]] void wroteOtherwise(uint16_t handle, uint16_t offered, uint16_t taken)
{
    const int error = takeError();
    const std::string why = takeNotReady();
    if (!run.open || handle != run.handle || run.stopped) return;
    run.bytes += taken;
    // The drive went away: a critical error, which the program's handler let pass as a short write.
    if (!why.empty()) {
        run.stopped = true;
        countedHandle = noHandle;
        run.notReady = why;
        fillEnds();
        return;
    }
    // Short, the drive full as the program sees it: the medium full or the file at its largest.
    // With any other error of the host's the write failed, though DOS was told to count it
    // (the medium did not take what the file system had taken).
    const bool full = error == 0 || error == ENOSPC || error == EFBIG || error == EDQUOT;
    if (taken < offered && full) {
        run.stopped = true;
        countedHandle = noHandle;
        run.cut = true;
        run.stopError = error != 0 ? error : ENOSPC;
        fillEnds();
    } else if (error != 0) {
        run.stopped = true;
        countedHandle = noHandle;
        run.stopError = error;
        fillEnds();
    }
}
}  // namespace

void wrote(uint16_t handle, uint16_t offered, uint16_t taken)
{
    // The fill's write, thousands of times a second: all of it taken, no error of the host's.
    if (handle == countedHandle && taken == offered && pendingError == 0 && pendingNotReady == nullptr) {
        run.bytes += taken;
        return;
    }
    wroteOtherwise(handle, offered, taken);
}

void writeFailed(uint16_t handle, uint16_t dosCode)
{
    const int error = takeError();
    const std::string why = takeNotReady();
    if (!run.open || handle != run.handle || run.stopped) return;
    run.stopped = true;
    countedHandle = noHandle;
    run.stopError = error;
    run.notReady = why;
    run.writeDosCode = dosCode;
    fillEnds();
}

void hostError(int error) { pendingError = error; }

void refusedBecause(const char* why) { pendingRefusal = why; }

void notReady(const char* why) { pendingNotReady = why; }

void closed(uint16_t handle, int error, uint64_t onMedium)
{
    if (!run.open || handle != run.handle || error == 0) return;
    run.closeError = error;
    run.onMedium = onMedium < run.bytes ? onMedium : run.bytes;
}

void terminalGone() { noTerminal = true; }

void stoppedFor(int64_t nanoseconds) { stoppedTotal += nanoseconds; }

void notTaken(uint64_t bytes)
{
    if (!run.open) return;
    const uint64_t lost = bytes < run.bytes ? bytes : run.bytes;
    run.bytes -= lost;
    run.notTaken += lost;
}

bool progress(Progress& now)
{
    if (!run.open || run.stopped) return false;
    const timespec t = summary::now();
    now.letter = upper(letterOf(run.path));
    now.bytes = run.bytes;
    const double elapsed = static_cast<double>(t.tv_sec - run.started.tv_sec) +
                           static_cast<double>(t.tv_nsec - run.started.tv_nsec) / 1e9;
    // Running time only, as on the line: the time stopped since the fill began is left out.
    now.seconds = std::max(0.0, elapsed - static_cast<double>(stoppedTotal.load() - run.stoppedAtStart) / 1e9);
    return true;
}

void forgetRun()
{
    run = Record{};
    countedHandle = noHandle;
    pendingError = 0;
    pendingNotReady = nullptr;
    signalled = 0;
    pendingRefusal = nullptr;
    noTerminal = false;
    stoppedTotal = 0;
}

void endSignal(int signal)
{
    if (signalled == 0) signalled = signal;
}

End end() { return account().end; }

const char* endWord(End end)
{
    switch (end) {
    case End::full: return "full";
    case End::limit: return "limit";
    case End::writeFailed: return "write_failed";
    case End::answerRefused: return "answer_refused";
    case End::noDrive: return "no_drive";
    case End::openRefused: return "open_refused";
    case End::interrupted: return "interrupted";
    case End::ended: break;
    }
    return "ended";
}

int exitStatus()
{
    switch (end()) {
    case End::full: return exitFull;
    case End::answerRefused:
    case End::noDrive:
    case End::openRefused: return exitNothingFilled;
    case End::interrupted: return exitSignalBase + signalled;
    default: return run.open ? exitFillEnded : exitNothingFilled;  // ended at the prompt: no fill
    }
}

void chooseExitStatus(bool on) { exitStatusChosen = on; }

int returnCode(int dosReturnCode) { return exitStatusChosen ? exitStatus() : dosReturnCode; }

std::string line(size_t width)
{
    const Account a = account();
    const std::string directory = a.mapped != nullptr ? shownName(a.mapped->directory) : "";
    const std::string whole = compose(a, &directory, a.figures, a.reason);
    if (width == 0 || columnsOf(whole) <= width) return whole;
    // The directory cut first, then the short words, then the directory left out, then the rate.
    std::string text = fitted(a, directory, a.figures, a.reason, width);
    if (text.empty()) text = fitted(a, directory, a.figuresBrief, a.reasonBrief, width);
    if (text.empty()) text = compose(a, nullptr, a.figuresBrief, a.reasonBrief);
    if (columnsOf(text) > width) text = compose(a, nullptr, a.figuresBare, a.reasonBrief);
    if (columnsOf(text) > width) text = width > 3 ? leadingColumns(text, width - 3) + "..." : leadingColumns(text, width);
    return text;
}

std::string record()
{
    const Account a = account();
    std::string json = "{\"drive\":" + (a.drive.empty() ? std::string("null") : jsonString(a.drive));
    json += ",\"directory\":" + (a.mapped != nullptr ? jsonString(a.mapped->directory) : "null");
    json += ",\"device\":" + (a.mapped != nullptr ? jsonString(a.mapped->source) : "null");
    json += ",\"filesystem\":" + (a.mapped != nullptr ? jsonString(a.mapped->type) : "null");
    json += ",\"bytes\":" + std::to_string(run.open ? run.bytes : 0);
    json += ",\"seconds\":" + fixed(a.seconds, 3);
    json += ",\"end\":" + jsonString(endWord(a.end));
    json += ",\"dos_error\":" + jsonNumberOrNull(a.dosError != 0, static_cast<uint64_t>(a.dosError));
    json += ",\"signal\":" + (signalled != 0 ? jsonString(signalName(signalled)) : "null");
    json += ",\"free_bytes\":" + jsonNumberOrNull(a.freeKnown, a.freeBytes);
    json += ",\"reason\":" + jsonString(a.reason);
    return json + "}";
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

void setRecordFile(int descriptor) { recordFile = descriptor; }

void writeRecord()
{
    if (recordFile < 0) return;
    const std::string bytes = record() + "\n";
    // One write on a file opened for appending: the line lands whole after every other line.
    ssize_t n;
    do n = write(recordFile, bytes.data(), bytes.size());
    while (n < 0 && errno == EINTR);
    if (n != static_cast<ssize_t>(bytes.size()))
        dprintf(STDERR_FILENO, "filler: the record of the run was not written whole to the --summary file: %s\n",
                n < 0 ? strerrordesc_np(errno) : "a short write");
    fsync(recordFile);
}

}  // namespace host::summary
