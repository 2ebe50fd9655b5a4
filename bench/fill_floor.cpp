// The floor for the fill's write pattern: one write(2) of a 512-byte block per block until the
// file system takes fewer bytes, then fsync. Prints the bytes written. A file at the largest
// size the process may write ends the same way: the write comes back short, with no signal.
#include <fcntl.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <unistd.h>

int main(int argc, char** argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: fill_floor FILE\n");
        return 2;
    }
    signal(SIGXFSZ, SIG_IGN);
    const int fd = open(argv[1], O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) {
        perror(argv[1]);
        return 1;
    }
    unsigned char block[512];
    for (unsigned i = 0; i < sizeof block; ++i) block[i] = static_cast<unsigned char>(i * 37 + 11);
    uint64_t total = 0;
    for (;;) {
        const ssize_t n = write(fd, block, sizeof block);
        if (n > 0) total += static_cast<uint64_t>(n);
        if (n != static_cast<ssize_t>(sizeof block)) break;
    }
    fsync(fd);
    close(fd);
    printf("%llu\n", static_cast<unsigned long long>(total));
    return 0;
}
