// A file system for the tests that passes everything through to a backing directory (a tmpfs
// of the test's own, whose size is the drive's), but answers writes slowly, as a slow medium
// does: each write takes as long as RATE bytes a second would need. A signal that comes during
// a write finds the program inside it, as on a real stick.
// Usage: slow_fs BACKING RATE MOUNTPOINT [fuse options]
#define FUSE_USE_VERSION 31
#define _GNU_SOURCE
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <fuse.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <time.h>
#include <unistd.h>

// Serves a FUSE mount whose callbacks hand their work to a directory held open in backing.
// Callbacks given a path resolve it relative to that descriptor, while opening or creating a file
// stores a descriptor in fi->fh that later calls use until release closes it. Writes are first
// held up by a pause worked out from rate. main must set both variables before fuse_main starts,
// since the callbacks read them without checks.
static int backing = -1;
static double rate;

// The backing directory's name for a path of the file system ("/" is the directory itself).
static const char* inside(const char* path)
{
    while (*path == '/') ++path;
    // The leading slash has to go because openat and its kin ignore the directory descriptor for
    // an absolute path. An empty name would fail with ENOENT, so the root becomes ".".
    return *path ? path : ".";
}

// FUSE wants a negative errno for failure, so this must run before another call can change errno.
// Results of zero or more, such as byte counts, pass unchanged.
static int answer(int result) { return result < 0 ? -errno : result; }

static void takeTime(size_t bytes)
{
    const double seconds = (double)bytes / rate;
    // Whole seconds and the remaining fraction are split: 12288 bytes at a rate of 8192 give 1.5
    // seconds, so {1, 500000000}.
    struct timespec pause = {(time_t)seconds, (long)((seconds - (time_t)seconds) * 1e9)};
    // An interrupted nanosleep stores the time left in pause, so the loop sleeps only the rest and
    // a signal does not shorten the total.
    while (nanosleep(&pause, &pause) != 0 && errno == EINTR) {}
}

static int getAttributes(const char* path, struct stat* st, struct fuse_file_info* fi)
{
    if (fi != NULL) return answer(fstat((int)fi->fh, st));
    return answer(fstatat(backing, inside(path), st, AT_SYMLINK_NOFOLLOW));
}

static int listDirectory(const char* path, void* buffer, fuse_fill_dir_t fill, off_t offset,
                         struct fuse_file_info* fi, enum fuse_readdir_flags flags)
{
    (void)offset, (void)fi, (void)flags;
    const int fd = openat(backing, inside(path), O_RDONLY | O_DIRECTORY);
    if (fd < 0) return -errno;
    DIR* dir = fdopendir(fd);
    if (dir == NULL) {
        close(fd);
        return -errno;
    }
    // Offset 0 passed to fill makes FUSE collect the whole listing in one call, which is why the
    // offset argument can be ignored.
    for (struct dirent* entry; (entry = readdir(dir)) != NULL;) fill(buffer, entry->d_name, NULL, 0, 0);
    // This closes fd as well, since fdopendir took it over.
    closedir(dir);
    return 0;
}

static int openFile(const char* path, struct fuse_file_info* fi)
{
    const int fd = openat(backing, inside(path), fi->flags & ~O_NOFOLLOW);
    if (fd < 0) return -errno;
    fi->fh = (uint64_t)fd;
    return 0;
}

static int createFile(const char* path, mode_t mode, struct fuse_file_info* fi)
{
    const int fd = openat(backing, inside(path), fi->flags | O_CREAT, mode);
    if (fd < 0) return -errno;
    fi->fh = (uint64_t)fd;
    return 0;
}

static int readFile(const char* path, char* buffer, size_t size, off_t offset, struct fuse_file_info* fi)
{
    (void)path;
    return answer((int)pread((int)fi->fh, buffer, size, offset));
}

static int writeFile(const char* path, const char* buffer, size_t size, off_t offset, struct fuse_file_info* fi)
{
    (void)path;
    takeTime(size);
    return answer((int)pwrite((int)fi->fh, buffer, size, offset));
}

static int release(const char* path, struct fuse_file_info* fi)
{
    (void)path;
    close((int)fi->fh);
    return 0;
}

static int syncFile(const char* path, int dataOnly, struct fuse_file_info* fi)
{
    (void)path;
    return answer(dataOnly ? fdatasync((int)fi->fh) : fsync((int)fi->fh));
}

static int truncateFile(const char* path, off_t length, struct fuse_file_info* fi)
{
    if (fi != NULL) return answer(ftruncate((int)fi->fh, length));
    const int fd = openat(backing, inside(path), O_WRONLY);
    if (fd < 0) return -errno;
    // The result is taken before close, which could overwrite errno.
    const int result = answer(ftruncate(fd, length));
    close(fd);
    return result;
}

static int allocate(const char* path, int mode, off_t offset, off_t length, struct fuse_file_info* fi)
{
    (void)path;
    return answer(fallocate((int)fi->fh, mode, offset, length));
}

static int removeFile(const char* path) { return answer(unlinkat(backing, inside(path), 0)); }

static int changeMode(const char* path, mode_t mode, struct fuse_file_info* fi)
{
    if (fi != NULL) return answer(fchmod((int)fi->fh, mode));
    return answer(fchmodat(backing, inside(path), mode, 0));
}

static int setTimes(const char* path, const struct timespec times[2], struct fuse_file_info* fi)
{
    if (fi != NULL) return answer(futimens((int)fi->fh, times));
    return answer(utimensat(backing, inside(path), times, AT_SYMLINK_NOFOLLOW));
}

static int fileSystem(const char* path, struct statvfs* space)
{
    (void)path;
    return answer(fstatvfs(backing, space));
}

// Operations left out here, such as mkdir and rename, are answered by libfuse with ENOSYS.
static const struct fuse_operations operations = {
    .getattr = getAttributes,
    .readdir = listDirectory,
    .open = openFile,
    .create = createFile,
    .read = readFile,
    .write = writeFile,
    .release = release,
    .fsync = syncFile,
    .truncate = truncateFile,
    .fallocate = allocate,
    .unlink = removeFile,
    .chmod = changeMode,
    .utimens = setTimes,
    .statfs = fileSystem,
};

int main(int argc, char* argv[])
{
    if (argc < 4) {
        fprintf(stderr, "usage: slow_fs BACKING RATE MOUNTPOINT [fuse options]\n");
        return 2;
    }
    // Opened before fuse_main, which changes to the root directory when it goes into the
    // background; the descriptor keeps a relative BACKING valid.
    backing = open(argv[1], O_RDONLY | O_DIRECTORY);
    if (backing < 0) {
        perror(argv[1]);
        return 2;
    }
    rate = strtod(argv[2], NULL);
    // Text that strtod cannot read as a number yields 0 and is refused here too; a zero rate would
    // also make takeTime divide by zero.
    if (rate <= 0) {
        fprintf(stderr, "slow_fs: the rate must be above 0 bytes a second\n");
        return 2;
    }
    // FUSE expects a program name first, so it takes RATE's place: {slow_fs, BACKING, RATE,
    // MOUNTPOINT} is passed on as {slow_fs, MOUNTPOINT}, with argc going from 4 to 2.
    argv[2] = argv[0];
    return fuse_main(argc - 2, argv + 2, &operations, NULL);
}
