// A drive for the tests that claims more than it holds, as a FUSE file system. It claims SIZE
// bytes and keeps what is written to its first KEEP bytes in the file STORE; past KEEP, by FAULT:
//   zeros      writes are lost, reads give zero bytes
//   ones       writes are lost, reads give bytes FFh
//   wrap       the address wraps around: what is written at offset D lands at D modulo KEEP
//   change:M   writes are kept (STORE holds all SIZE bytes), but reads give one byte changed at
//              KEEP and every M bytes after it
// With FAKE_DRIVE_IMAGE=NAME the drive is one file NAME of SIZE bytes, the backing of a loop
// device, whose offsets are the drive's addresses; without it the drive is a directory that
// holds one file of any name (FILE1.RND, as the program creates it), whose offsets are the
// addresses, and that is full at SIZE bytes. Reads and writes bypass the page cache, so each
// reaches the drive.
// With FAKE_DRIVE_HOLD=BYTES:MARKER a write that reaches past BYTES waits until the daemon gets
// SIGUSR1; the first one held creates the file MARKER, so that a test knows a writer is held.
// Run it multithreaded (no -s): while a write is held, the rest of the file system answers.
// Usage: fake_drive STORE SIZE KEEP FAULT MOUNTPOINT [fuse options]
#define FUSE_USE_VERSION 31
#include <errno.h>
#include <fcntl.h>
#include <fuse.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <stdbool.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <time.h>
#include <unistd.h>

enum fault { lostAsZeros, lostAsOnes, wraps, changes };

static int store = -1;
static off_t claimed, kept, changeEvery;
static enum fault fault;
static pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
static char fileName[256];  // "/NAME" of the one file, "" while there is none
static off_t fileLength;
static int imageMode;
static off_t holdPast = -1;
static const char* holdMarker;
static volatile sig_atomic_t released;

static void release(int signal) { (void)signal, released = 1; }

static off_t parseSize(const char* text)
{
    char* end;
    off_t n = strtoll(text, &end, 0);
    if (*end == 'K') n <<= 10;
    if (*end == 'M') n <<= 20;
    if (*end == 'G') n <<= 30;
    return n;
}

// Where the piece of the drive at `at`, at most *n bytes long, lands in the store: true with its
// place in *inside and *n cut to what lands there in one run (below the kept size, or wrapped
// onto it), false for a piece past the kept size that the drive does not hold.
static bool placed(off_t at, size_t* n, off_t* inside)
{
    if (fault == changes || at < kept) {
        if (fault != changes && at + (off_t)*n > kept) *n = (size_t)(kept - at);
        *inside = at;
        return true;
    }
    if (fault != wraps) return false;
    *inside = at % kept;
    if ((off_t)*n > kept - *inside) *n = (size_t)(kept - *inside);
    return true;
}

// The bytes of the drive at [address, address + size) as a read gives them.
static int readDrive(char* buffer, size_t size, off_t address)
{
    size_t done = 0;
    while (done < size) {
        size_t n = size - done;
        off_t inside;
        if (placed(address + (off_t)done, &n, &inside)) {
            const ssize_t got = pread(store, buffer + done, n, inside);
            if (got < 0) return -errno;
            if ((size_t)got < n) memset(buffer + done + got, 0, n - (size_t)got);  // never written
        } else {
            memset(buffer + done, fault == lostAsOnes ? 0xFF : 0, n);
        }
        done += n;
    }
    if (fault == changes && changeEvery > 0) {
        off_t first = address <= kept ? kept : kept + (address - kept + changeEvery - 1) / changeEvery * changeEvery;
        for (off_t at = first; at < address + (off_t)size; at += changeEvery) buffer[at - address] ^= 0x5A;
    }
    return 0;
}

static int writeDrive(const char* buffer, size_t size, off_t address)
{
    size_t done = 0;
    while (done < size) {
        size_t n = size - done;
        off_t inside;
        if (placed(address + (off_t)done, &n, &inside) && pwrite(store, buffer + done, n, inside) != (ssize_t)n)
            return -EIO;  // a piece not placed is lost, as the drive has no room for it
        done += n;
    }
    return 0;
}

static int getAttributes(const char* path, struct stat* st, struct fuse_file_info* fi)
{
    (void)fi;
    memset(st, 0, sizeof *st);
    st->st_uid = getuid();
    st->st_gid = getgid();
    st->st_mtime = st->st_ctime = st->st_atime = time(NULL);
    if (strcmp(path, "/") == 0) {
        st->st_mode = S_IFDIR | 0755;
        st->st_nlink = 2;
        return 0;
    }
    pthread_mutex_lock(&lock);
    const int found = fileName[0] != 0 && strcmp(path, fileName) == 0;
    st->st_size = fileLength;
    pthread_mutex_unlock(&lock);
    if (!found) return -ENOENT;
    st->st_mode = S_IFREG | 0644;
    st->st_nlink = 1;
    st->st_blocks = (st->st_size + 511) / 512;
    return 0;
}

static int listDirectory(const char* path, void* buffer, fuse_fill_dir_t fill, off_t offset,
                         struct fuse_file_info* fi, enum fuse_readdir_flags flags)
{
    (void)offset, (void)fi, (void)flags;
    if (strcmp(path, "/") != 0) return -ENOENT;
    fill(buffer, ".", NULL, 0, 0);
    fill(buffer, "..", NULL, 0, 0);
    pthread_mutex_lock(&lock);
    if (fileName[0] != 0) fill(buffer, fileName + 1, NULL, 0, 0);
    pthread_mutex_unlock(&lock);
    return 0;
}

static int openFile(const char* path, struct fuse_file_info* fi)
{
    pthread_mutex_lock(&lock);
    const int found = fileName[0] != 0 && strcmp(path, fileName) == 0;
    if (found && (fi->flags & O_TRUNC) && !imageMode) fileLength = 0;
    pthread_mutex_unlock(&lock);
    if (!found) return -ENOENT;
    fi->direct_io = 1;
    return 0;
}

static int createFile(const char* path, mode_t mode, struct fuse_file_info* fi)
{
    (void)mode;
    if (imageMode || strlen(path) >= sizeof fileName || strchr(path + 1, '/') != NULL) return -EACCES;
    pthread_mutex_lock(&lock);
    int result = 0;
    if (fileName[0] == 0) {
        strcpy(fileName, path);
        fileLength = 0;
    } else if (strcmp(path, fileName) != 0) {
        result = -ENOSPC;  // a drive of one file
    }
    pthread_mutex_unlock(&lock);
    if (result == 0) fi->direct_io = 1;
    return result;
}

static int readFile(const char* path, char* buffer, size_t size, off_t offset, struct fuse_file_info* fi)
{
    (void)path, (void)fi;
    pthread_mutex_lock(&lock);
    const off_t length = fileLength;
    pthread_mutex_unlock(&lock);
    if (offset >= length) return 0;
    if (offset + (off_t)size > length) size = (size_t)(length - offset);
    const int result = readDrive(buffer, size, offset);
    return result < 0 ? result : (int)size;
}

static int writeFile(const char* path, const char* buffer, size_t size, off_t offset, struct fuse_file_info* fi)
{
    (void)path, (void)fi;
    if (holdPast >= 0 && offset + (off_t)size > holdPast && !released) {
        static int marked;
        pthread_mutex_lock(&lock);
        if (!marked++ && holdMarker != NULL) close(open(holdMarker, O_WRONLY | O_CREAT, 0644));
        pthread_mutex_unlock(&lock);
        while (!released) usleep(10000);
    }
    if (offset >= claimed) return -ENOSPC;
    if (offset + (off_t)size > claimed) size = (size_t)(claimed - offset);
    const int result = writeDrive(buffer, size, offset);
    if (result < 0) return result;
    pthread_mutex_lock(&lock);
    if (!imageMode && offset + (off_t)size > fileLength) fileLength = offset + (off_t)size;
    pthread_mutex_unlock(&lock);
    return (int)size;
}

static int truncateFile(const char* path, off_t length, struct fuse_file_info* fi)
{
    (void)path, (void)fi;
    if (imageMode) return length == claimed ? 0 : -EPERM;
    if (length > claimed) return -ENOSPC;
    pthread_mutex_lock(&lock);
    fileLength = length;
    pthread_mutex_unlock(&lock);
    return 0;
}

static int removeFile(const char* path)
{
    if (imageMode) return -EPERM;
    pthread_mutex_lock(&lock);
    const int found = fileName[0] != 0 && strcmp(path, fileName) == 0;
    if (found) fileName[0] = 0, fileLength = 0;
    pthread_mutex_unlock(&lock);
    return found ? 0 : -ENOENT;
}

static int fileSystem(const char* path, struct statvfs* st)
{
    (void)path;
    memset(st, 0, sizeof *st);
    st->f_bsize = st->f_frsize = 4096;
    st->f_blocks = (fsblkcnt_t)(claimed / 4096);
    pthread_mutex_lock(&lock);
    const off_t used = imageMode ? claimed : (fileLength + 4095) / 4096 * 4096;
    pthread_mutex_unlock(&lock);
    st->f_bfree = st->f_bavail = (fsblkcnt_t)((claimed - used) / 4096);
    st->f_files = 2;
    st->f_ffree = fileName[0] == 0;
    st->f_namemax = 255;
    return 0;
}

static int syncFile(const char* path, int data, struct fuse_file_info* fi)
{
    (void)path, (void)data, (void)fi;
    return fdatasync(store) == 0 ? 0 : -errno;
}

static int setTimes(const char* path, const struct timespec tv[2], struct fuse_file_info* fi)
{
    (void)path, (void)tv, (void)fi;
    return 0;
}

static const struct fuse_operations operations = {
    .getattr = getAttributes,
    .unlink = removeFile,
    .truncate = truncateFile,
    .open = openFile,
    .read = readFile,
    .write = writeFile,
    .statfs = fileSystem,
    .fsync = syncFile,
    .readdir = listDirectory,
    .create = createFile,
    .utimens = setTimes,
};

int main(int argc, char* argv[])
{
    if (argc < 6) {
        fprintf(stderr, "usage: fake_drive STORE SIZE KEEP zeros|ones|wrap|change:M MOUNTPOINT [fuse options]\n");
        return 2;
    }
    store = open(argv[1], O_RDWR | O_CREAT, 0644);
    if (store < 0) {
        perror(argv[1]);
        return 2;
    }
    claimed = parseSize(argv[2]);
    kept = parseSize(argv[3]);
    if (strcmp(argv[4], "zeros") == 0) fault = lostAsZeros;
    else if (strcmp(argv[4], "ones") == 0) fault = lostAsOnes;
    else if (strcmp(argv[4], "wrap") == 0) fault = wraps;
    else if (strncmp(argv[4], "change:", 7) == 0) fault = changes, changeEvery = parseSize(argv[4] + 7);
    else {
        fprintf(stderr, "fake_drive: unknown fault %s\n", argv[4]);
        return 2;
    }
    if (claimed <= 0 || kept <= 0 || kept > claimed) {
        fprintf(stderr, "fake_drive: KEEP must lie between 1 and SIZE\n");
        return 2;
    }
    const char* image = getenv("FAKE_DRIVE_IMAGE");
    if (image != NULL && *image != 0) {
        imageMode = 1;
        snprintf(fileName, sizeof fileName, "/%s", image);
        fileLength = claimed;
    }
    const char* hold = getenv("FAKE_DRIVE_HOLD");
    if (hold != NULL && strchr(hold, ':') != NULL) {
        holdPast = parseSize(hold);
        holdMarker = strchr(hold, ':') + 1;
        signal(SIGUSR1, release);
    }
    argv[4] = argv[0];
    return fuse_main(argc - 4, argv + 4, &operations, NULL);
}
