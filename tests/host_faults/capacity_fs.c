// A file system for the tests that holds CAPACITY bytes in blocks of 4 KiB and reserves nothing:
// the files of one flat directory, kept in a backing directory, a write that does not fit cut at
// the last byte that does (then ENOSPC), the free space told by statfs, and no fallocate. With
// CAPACITY_FS_TAKE=AFTER:BYTES in the environment, once AFTER bytes are in its files another
// writer takes BYTES of the free space, as a second program filling the same drive would.
// Usage: capacity_fs BACKING CAPACITY MOUNTPOINT [fuse options]
#define FUSE_USE_VERSION 31
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <fuse.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

enum { blockBytes = 4096 };
static int backing = -1;
static unsigned long long capacityBlocks, usedBlocks, takenBlocks;
static unsigned long long takeAfter, takeBlocks, writtenBytes;
static int taken;

static unsigned long long blocksFor(off_t length) { return ((unsigned long long)length + blockBytes - 1) / blockBytes; }
static unsigned long long freeBlocks(void)
{
    const unsigned long long held = usedBlocks + takenBlocks;
    return held < capacityBlocks ? capacityBlocks - held : 0;
}
// The name inside the backing directory: only entries of the root.
static const char* entry(const char* path) { return path[1] == 0 ? "." : path + 1; }

static int getAttributes(const char* path, struct stat* st, struct fuse_file_info* fi)
{
    const int done = fi != NULL ? fstat((int)fi->fh, st) : fstatat(backing, entry(path), st, AT_SYMLINK_NOFOLLOW);
    return done == 0 ? 0 : -errno;
}

static int listDirectory(const char* path, void* buffer, fuse_fill_dir_t fill, off_t offset,
                         struct fuse_file_info* fi, enum fuse_readdir_flags flags)
{
    (void)offset, (void)fi, (void)flags;
    if (strcmp(path, "/") != 0) return -ENOTDIR;
    const int fd = openat(backing, ".", O_RDONLY | O_DIRECTORY);
    DIR* directory = fd >= 0 ? fdopendir(fd) : NULL;
    if (directory == NULL) return -errno;
    for (struct dirent* e; (e = readdir(directory)) != NULL;) fill(buffer, e->d_name, NULL, 0, 0);
    closedir(directory);
    return 0;
}

static int openFile(const char* path, struct fuse_file_info* fi)
{
    const int fd = openat(backing, entry(path), (fi->flags & O_ACCMODE) | O_NOFOLLOW);
    if (fd < 0) return -errno;
    fi->fh = (uint64_t)fd;
    return 0;
}

static int createFile(const char* path, mode_t mode, struct fuse_file_info* fi)
{
    const int fd = openat(backing, entry(path), (fi->flags & O_ACCMODE) | O_CREAT | O_EXCL | O_NOFOLLOW, mode);
    if (fd < 0) return -errno;
    fi->fh = (uint64_t)fd;
    return 0;
}

static int readFile(const char* path, char* buffer, size_t size, off_t offset, struct fuse_file_info* fi)
{
    (void)path;
    const ssize_t n = pread((int)fi->fh, buffer, size, offset);
    return n >= 0 ? (int)n : -errno;
}

// What fits of a write: the blocks it adds to the file must be free.
static int writeFile(const char* path, const char* bytes, size_t size, off_t offset, struct fuse_file_info* fi)
{
    (void)path;
    struct stat st;
    if (fstat((int)fi->fh, &st) != 0) return -errno;
    const unsigned long long had = blocksFor(st.st_size);
    const off_t end = offset + (off_t)size;
    if (end > st.st_size && blocksFor(end) > had + freeBlocks()) {
        const off_t room = (off_t)((had + freeBlocks()) * blockBytes) - offset;
        if (room <= 0) return -ENOSPC;
        size = (size_t)room;
    }
    const ssize_t n = pwrite((int)fi->fh, bytes, size, offset);
    if (n < 0) return -errno;
    if (fstat((int)fi->fh, &st) == 0) usedBlocks += blocksFor(st.st_size) - had;
    writtenBytes += (unsigned long long)n;
    if (!taken && takeBlocks != 0 && writtenBytes >= takeAfter) {
        taken = 1;
        takenBlocks = takeBlocks;
    }
    return (int)n;
}

static int cutFile(const char* path, off_t length, struct fuse_file_info* fi)
{
    struct stat st;
    const int fd = fi != NULL ? (int)fi->fh : openat(backing, entry(path), O_WRONLY | O_NOFOLLOW);
    if (fd < 0) return -errno;
    int result = fstat(fd, &st) == 0 ? 0 : -errno;
    if (result == 0 && blocksFor(length) > blocksFor(st.st_size) + freeBlocks()) result = -ENOSPC;
    if (result == 0 && ftruncate(fd, length) != 0) result = -errno;
    if (result == 0) usedBlocks = usedBlocks - blocksFor(st.st_size) + blocksFor(length);
    if (fi == NULL) close(fd);
    return result;
}

static int removeFile(const char* path)
{
    struct stat st;
    if (fstatat(backing, entry(path), &st, AT_SYMLINK_NOFOLLOW) != 0) return -errno;
    if (unlinkat(backing, entry(path), 0) != 0) return -errno;
    if (st.st_nlink == 1) usedBlocks -= blocksFor(st.st_size);
    return 0;
}

static int syncFile(const char* path, int dataOnly, struct fuse_file_info* fi)
{
    (void)path;
    return (dataOnly ? fdatasync((int)fi->fh) : fsync((int)fi->fh)) == 0 ? 0 : -errno;
}

static int releaseFile(const char* path, struct fuse_file_info* fi)
{
    (void)path;
    close((int)fi->fh);
    return 0;
}

static int fileSystemSpace(const char* path, struct statvfs* space)
{
    (void)path;
    memset(space, 0, sizeof *space);
    space->f_bsize = space->f_frsize = blockBytes;
    space->f_blocks = capacityBlocks;
    space->f_bfree = space->f_bavail = freeBlocks();
    space->f_files = space->f_ffree = 1000;
    space->f_namemax = 255;
    return 0;
}

static int noReservation(const char* path, int mode, off_t offset, off_t length, struct fuse_file_info* fi)
{
    (void)path, (void)mode, (void)offset, (void)length, (void)fi;
    return -EOPNOTSUPP;
}

static const struct fuse_operations operations = {
    .getattr = getAttributes,
    .readdir = listDirectory,
    .open = openFile,
    .create = createFile,
    .read = readFile,
    .write = writeFile,
    .truncate = cutFile,
    .unlink = removeFile,
    .fsync = syncFile,
    .release = releaseFile,
    .statfs = fileSystemSpace,
    .fallocate = noReservation,
};

int main(int argc, char** argv)
{
    if (argc < 4) {
        fprintf(stderr, "usage: %s BACKING CAPACITY MOUNTPOINT [fuse options]\n", argv[0]);
        return 2;
    }
    backing = open(argv[1], O_RDONLY | O_DIRECTORY);
    if (backing < 0) {
        perror(argv[1]);
        return 1;
    }
    capacityBlocks = strtoull(argv[2], NULL, 0) / blockBytes;
    const char* take = getenv("CAPACITY_FS_TAKE");
    if (take != NULL && strchr(take, ':') != NULL) {
        takeAfter = strtoull(take, NULL, 0);
        takeBlocks = strtoull(strchr(take, ':') + 1, NULL, 0) / blockBytes;
    }
    // One thread, so that the count of blocks needs no lock; in the foreground for the test.
    char* args[32] = {argv[0], argv[3], "-f", "-s"};
    int count = 4;
    for (int i = 4; i < argc && count < 31; ++i) args[count++] = argv[i];
    return fuse_main(count, args, &operations, NULL);
}
