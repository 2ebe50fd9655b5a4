// The read-back check of a drive's fill file, as `filler --check L` runs it: the file opened as
// DOS finds it, refused while a fill holds it, every cache between it and the medium emptied
// (check_medium.cpp), read and compared (check_read.cpp), the start of the device looked at for
// a drive that wraps, and reported (check_report.cpp); the block and its tick count are
// check_block.cpp's.
#include "linux/check/check.h"

#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <string>

#include "linux/check/check_parts.h"
#include "platform/host/drives.h"
#include "platform/host/errors.h"
#include "platform/host/files.h"

namespace host::check {
namespace {

// FILE1.RND of the drive opened for reading as DOS finds it; -1 after saying why not.
int openFill(const Drive& drive, char upper)
{
    const std::string path = std::string(1, upper) + ":\\FILE1.RND";
    FileAnswer failure;
    int error = 0;
    const int fd = openForReading(path.c_str(), failure, error);
    if (fd >= 0) return fd;
    const std::string directory = shownName(drive.directory);
    std::string why;
    if (failure.critical >= 0)
        why = "the drive is not ready: " + directory + " is no longer the directory mapped at the start, "
              "or no medium is mounted there";
    else if (failure.ax == dos::fileNotFound)
        why = "there is no FILE1.RND in " + directory;
    else if (failure.ax == dos::tooManyOpenFiles || error == EMFILE || error == ENFILE)
        why = "no file descriptor is left to open it (too many open files)";
    else if (error != 0)
        why = strerror(error);
    else
        why = "access denied: FILE1.RND in " + directory + " is not a regular file of that drive, "
              "or you may not read the drive";
    fprintf(stderr, "filler: cannot read %c:FILE1.RND: %s\n", upper, why.c_str());
    return -1;
}

// A fill holds the file's lock while it writes; what a running fill has not written yet
// cannot be checked. False, after saying so, while one holds it.
bool noFillWriting(int fd, char upper)
{
    int locked;
    while ((locked = flock(fd, LOCK_SH | LOCK_NB)) != 0 && errno == EINTR) {}
    if (locked == 0 || errno != EWOULDBLOCK) return true;
    fprintf(stderr, "filler: cannot read %c:FILE1.RND: another program is writing it (a fill still running?); "
                    "check it once that has ended\n", upper);
    return false;
}

// Whether the drive's FILE1.RND is still the file being read: another program may have removed
// it, renamed it or put another file in its place while it was read.
bool stillNamed(int fd, char upper)
{
    const std::string path = std::string(1, upper) + ":\\FILE1.RND";
    FileAnswer failure;
    int error = 0;
    const int now = openForReading(path.c_str(), failure, error);
    if (now < 0) return error == EMFILE || error == ENFILE || failure.ax == dos::tooManyOpenFiles;
    struct stat read{}, named{};
    const bool same = fstat(fd, &read) == 0 && fstat(now, &named) == 0 && read.st_dev == named.st_dev &&
                      read.st_ino == named.st_ino;
    close(now);
    return same;
}

// The file system's free space beyond the margin a fill leaves for its records (4 MiB and
// 1/512 of its size) and a megabyte more; 0 when it has no more than that.
uint64_t roomLeft(int fd)
{
    struct statvfs fs{};
    if (fstatvfs(fd, &fs) != 0) return 0;
    const uint64_t free = static_cast<uint64_t>(fs.f_bavail) * fs.f_frsize;
    const uint64_t margin = (5u << 20) + static_cast<uint64_t>(fs.f_blocks) * fs.f_frsize / 512;
    return free > margin ? free : 0;
}

// A signal stops the check between two pieces; one the caller had ignored stays ignored.
void stopOnSignals()
{
    struct sigaction action{};
    action.sa_handler = onStop;
    action.sa_flags = SA_RESTART;  // a read goes on; the flag is looked at between pieces
    sigemptyset(&action.sa_mask);
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction before{};
        if (sigaction(signal, nullptr, &before) == 0 && before.sa_handler == SIG_IGN) continue;
        sigaction(signal, &action, nullptr);
    }
}

// Ends as the signal that stopped the check ends a program, so that the shell sees what stopped it.
int endAsStopped()
{
    const int signal = stopSignal;
    struct sigaction fallback{};
    fallback.sa_handler = SIG_DFL;
    sigaction(signal, &fallback, nullptr);
    raise(signal);
    return 128 + signal;
}

}  // namespace

int checkDrive(char letter)
{
    const Drive* drive = driveOf(letter);
    if (drive == nullptr) {
        fprintf(stderr, "filler: --check %c: drive %c: is not in the drive table (see 'filler --list-drives')\n",
                letter, letter);
        return 2;
    }
    const char upper = static_cast<char>(letter & ~0x20);
    const int fd = openFill(*drive, upper);
    if (fd < 0) return 3;
    if (!noFillWriting(fd, upper)) {
        close(fd);
        return 3;
    }
    printf("Checking %c:FILE1.RND in %s.\n", upper, shownName(drive->directory).c_str());
    fflush(stdout);

    // The fill's pages still in the page cache go to the medium and are dropped, so that what
    // is read comes from the medium; where the file system takes direct reads, they bypass the
    // cache altogether. A file system in memory has no medium beneath its cache.
    ReadOptions options;
    uint64_t cachedBytes = 0;
    const Source source = prepareSource(fd, *drive);
    if (source.kind != Source::memory) {
        if (fdatasync(fd) != 0) printf("Writing the file's unwritten pages out failed: %s.\n", strerror(errno));
        posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
        options.direct = takeDirectReads(fd);
        options.dropBehind = true;
        if (!options.direct) cachedBytes = bytesInCache(fd);  // pages another program holds stay there
    }

    stopOnSignals();
    Findings findings = checkFile(fd, options, isatty(STDERR_FILENO) ? stderr : nullptr);
    // A drive that wraps its addresses puts the fill's block over the start of its device.
    if (!findings.interrupted && findings.ticks.count == 1 && findings.size >= blockSize && !source.device.empty())
        scanDeviceStart(source.device, findings);
    const bool moved = !findings.interrupted && !stillNamed(fd, upper);
    findings.roomLeft = roomLeft(fd);
    close(fd);
    printf("%s\n", mediumWords(source, findings, cachedBytes).c_str());
    if (moved)
        printf("FILE1.RND was removed, renamed or replaced while it was read: what follows is of the file that had "
               "the name when the check began.\n");
    report(findings, stdout);
    fflush(stdout);
    if (findings.interrupted) return endAsStopped();
    return verdictStatus(findings);
}

}  // namespace host::check
