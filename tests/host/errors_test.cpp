// The host's errors as DOS answers them, case by case.
#include "platform/host/errors.h"

#include <errno.h>
#include <gtest/gtest.h>

namespace {

using host::DosFailure;

// One row of the table: the errno handed to translateErrno and the answer it must give. The name
// is only printed when a check fails, to tell apart rows that expect the same answer.
struct Case {
    int error;
    const char* name;
    DosFailure expected;
};

// The enumerator has to be qualified, since inside this function the bare name means the function
// itself.
constexpr DosFailure dosError(uint8_t code) { return {DosFailure::dosError, code}; }
constexpr DosFailure critical(uint8_t code) { return {DosFailure::critical, code}; }
// Code 5 is also what EACCES gives as a plain DOS error, so only the kind tells a full disk from a
// refused access.
constexpr DosFailure diskFull{DosFailure::diskFull, 5};

// The last two rows sample the fallback: errors as unlike as EINVAL and ETIMEDOUT both come out as
// 31.
const Case cases[] = {
    {ENOENT, "no such file", dosError(2)},
    {ENOTDIR, "a name on the path is no directory", dosError(3)},
    {ENAMETOOLONG, "path too long", dosError(3)},
    {ELOOP, "a symbolic link where a name was looked for", dosError(3)},
    {EMFILE, "no free handle in the process", dosError(4)},
    {ENFILE, "no free handle in the system", dosError(4)},
    {EACCES, "access denied", dosError(5)},
    {EPERM, "operation not permitted", dosError(5)},
    {EISDIR, "a directory", dosError(5)},
    {ETXTBSY, "a program being run", dosError(5)},
    {EEXIST, "made meanwhile by another", dosError(5)},
    {EMLINK, "too many links", dosError(5)},
    {EBUSY, "in use by the system", dosError(5)},
    {EWOULDBLOCK, "another program holds the lock: sharing violation", dosError(32)},
    {EBADF, "bad handle", dosError(6)},
    {ENOMEM, "no memory", dosError(8)},
    {EROFS, "read-only file system: write-protected", critical(0)},
    {ENOMEDIUM, "no medium: not ready", critical(2)},
    {ENODEV, "device gone: not ready", critical(2)},
    {ENXIO, "no such device: not ready", critical(2)},
    {ESTALE, "stale file handle: not ready", critical(2)},
    {ENOTCONN, "the file system's server is gone: not ready", critical(2)},
    {EIO, "input/output error: write fault", critical(10)},
    {ENOSPC, "no space: the disk is full", diskFull},
    {EDQUOT, "quota exhausted: the disk is full", diskFull},
    {EFBIG, "file too large: the disk is full", diskFull},
    {EINVAL, "anything else: general failure", dosError(31)},
    {ETIMEDOUT, "anything else: general failure", dosError(31)},
};

TEST(HostErrors, EachErrnoHasItsDosAnswer)
{
    for (const Case& c : cases) {
        const DosFailure got = host::translateErrno(c.error);
        // Kind and code are both compared because codes repeat across kinds: 2 is ENOENT as a DOS
        // error but ENOMEDIUM as a critical one. EXPECT lets the remaining rows run after a
        // mismatch.
        EXPECT_EQ(got.kind, c.expected.kind) << c.name;
        EXPECT_EQ(got.code, c.expected.code) << c.name;
    }
}

}  // namespace
