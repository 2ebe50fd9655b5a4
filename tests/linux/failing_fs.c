// A file system for the tests with one file, FILE1.RND, whose bytes are those of a backing
// file, except that a read touching the range [FIRST, END) fails with EIO, as a medium with
// unreadable sectors does; each read takes DELAY milliseconds, as on a slow medium. Reads
// bypass the page cache, so every read reaches it. With FAILING_FS_CUT=N:LENGTH in the
// environment, the file is LENGTH bytes long once N reads were answered, as if another program
// had cut it short.
// Usage: failing_fs BACKING FIRST END DELAY MOUNTPOINT [fuse options]
#define FUSE_USE_VERSION 31
#include <errno.h>
#include <fcntl.h>
#include <fuse.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

static int backing = -1;
static off_t badFirst, badEnd;
static long delay;
static long cutAfter = -1, answered;
static off_t cutLength;

static off_t lengthNow(void)
{
    struct stat b;
    if (fstat(backing, &b) != 0) return -1;
    if (cutAfter >= 0 && answered >= cutAfter && b.st_size > cutLength) return cutLength;
    return b.st_size;
}
static const char name[] = "/FILE1.RND";

static int getAttributes(const char* path, struct stat* st, struct fuse_file_info* fi)
{
    (void)fi;
    memset(st, 0, sizeof *st);
    if (strcmp(path, "/") == 0) {
        st->st_mode = S_IFDIR | 0755;
        st->st_nlink = 2;
        return 0;
    }
    if (strcmp(path, name) != 0) return -ENOENT;
    const off_t length = lengthNow();
    if (length < 0) return -errno;
    st->st_mode = S_IFREG | 0444;
    st->st_nlink = 1;
    st->st_size = length;
    return 0;
}

static int listDirectory(const char* path, void* buffer, fuse_fill_dir_t fill, off_t offset,
                         struct fuse_file_info* fi, enum fuse_readdir_flags flags)
{
    (void)offset, (void)fi, (void)flags;
    if (strcmp(path, "/") != 0) return -ENOENT;
    fill(buffer, ".", NULL, 0, 0);
    fill(buffer, "..", NULL, 0, 0);
    fill(buffer, name + 1, NULL, 0, 0);
    return 0;
}

static int openFile(const char* path, struct fuse_file_info* fi)
{
    if (strcmp(path, name) != 0) return -ENOENT;
    if ((fi->flags & O_ACCMODE) != O_RDONLY) return -EROFS;
    fi->direct_io = 1;
    return 0;
}

static int readFile(const char* path, char* buffer, size_t size, off_t offset, struct fuse_file_info* fi)
{
    (void)path, (void)fi;
    if (delay > 0) usleep((useconds_t)delay * 1000);
    if (offset < badEnd && offset + (off_t)size > badFirst) return -EIO;
    const off_t length = lengthNow();
    ++answered;
    if (length < 0) return -errno;
    if (offset >= length) return 0;
    if (offset + (off_t)size > length) size = (size_t)(length - offset);
    ssize_t n = pread(backing, buffer, size, offset);
    return n < 0 ? -errno : (int)n;
}

static const struct fuse_operations operations = {
    .getattr = getAttributes,
    .open = openFile,
    .read = readFile,
    .readdir = listDirectory,
};

int main(int argc, char* argv[])
{
    if (argc < 6) {
        fprintf(stderr, "usage: failing_fs BACKING FIRST END DELAY MOUNTPOINT [fuse options]\n");
        return 2;
    }
    backing = open(argv[1], O_RDONLY);
    if (backing < 0) {
        perror(argv[1]);
        return 2;
    }
    badFirst = strtoll(argv[2], NULL, 0);
    badEnd = strtoll(argv[3], NULL, 0);
    delay = strtol(argv[4], NULL, 0);
    const char* cut = getenv("FAILING_FS_CUT");
    if (cut != NULL && strchr(cut, ':') != NULL) {
        cutAfter = strtol(cut, NULL, 0);
        cutLength = strtoll(strchr(cut, ':') + 1, NULL, 0);
    }
    argv[4] = argv[0];
    return fuse_main(argc - 4, argv + 4, &operations, NULL);
}
