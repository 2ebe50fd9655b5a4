// The translation of the host's errors into DOS's answers, as one table.
#include "platform/host/errors.h"

#include <errno.h>

namespace host {
namespace {

struct Entry {
    int error;
    DosFailure answer;
};

constexpr DosFailure dosError(uint8_t code) { return {DosFailure::dosError, code}; }
constexpr DosFailure criticalError(uint8_t code) { return {DosFailure::critical, code}; }
// Outside a write, no room (a full directory) is what DOS calls access denied.
constexpr DosFailure full{DosFailure::diskFull, dos::accessDenied};

const Entry table[] = {
    {ENOENT, dosError(dos::fileNotFound)},
    {ENOTDIR, dosError(dos::pathNotFound)},
    {ENAMETOOLONG, dosError(dos::pathNotFound)},
    {ELOOP, dosError(dos::pathNotFound)},
    {EMFILE, dosError(dos::tooManyOpenFiles)},
    {ENFILE, dosError(dos::tooManyOpenFiles)},
    {EACCES, dosError(dos::accessDenied)},
    {EPERM, dosError(dos::accessDenied)},
    {EISDIR, dosError(dos::accessDenied)},
    {ETXTBSY, dosError(dos::accessDenied)},
    {EEXIST, dosError(dos::accessDenied)},
    {EMLINK, dosError(dos::accessDenied)},
    {EBUSY, dosError(dos::accessDenied)},
    // Another program holds the file's lock: what DOS answers for a file another program has open.
    {EWOULDBLOCK, dosError(dos::sharingViolation)},
    {EBADF, dosError(dos::invalidHandle)},
    {ENOMEM, dosError(dos::insufficientMemory)},
    // The medium refuses writes: what a write-protected diskette answers.
    {EROFS, criticalError(critical::writeProtected)},
    // No medium, or the device has gone: the drive is not ready.
    {ENOMEDIUM, criticalError(critical::notReady)},
    {ENODEV, criticalError(critical::notReady)},
    {ENXIO, criticalError(critical::notReady)},
    // The file system's server no longer knows the directory, or cannot be reached.
    {ESTALE, criticalError(critical::notReady)},
    {ENOTCONN, criticalError(critical::notReady)},
    // The medium could not take the data: a write fault. Linux gives EIO when the device
    // failed the transfer itself (bad blocks, a failing stick, writeback that did not reach
    // it); a device that is gone gives ENODEV or ENXIO above, and the file layer answers the
    // error of a medium that has gone from the system, whatever it is, as not ready.
    {EIO, criticalError(critical::writeFault)},
    // No room left, by blocks, by quota, or by the largest file the file system can hold
    // (4 GiB less one byte on FAT): the disk is full.
    {ENOSPC, full},
    {EDQUOT, full},
    {EFBIG, full},
};

}  // namespace

DosFailure translateErrno(int e)
{
    for (const Entry& entry : table)
        if (entry.error == e) return entry.answer;
    return dosError(dos::generalFailure);
}

}  // namespace host
