/* A disk that claims more than it holds, served over NBD on a unix socket, for the virtual
 * machine's USB stick. It says it has CLAIMED bytes and keeps only the first REAL bytes (in
 * memory): in mode "zeros" a write beyond them is taken and forgotten and a read there gives
 * zeros; in mode "wrap" every offset is taken modulo REAL, so that what is written beyond the
 * real size lands again on what the disk holds. Every request is answered as done.
 *
 * Usage: lying_nbd SOCKET zeros|wrap CLAIMED-BYTES REAL-BYTES
 * It serves one client after another until it is killed. Only what QEMU's client asks is
 * answered: the fixed newstyle handshake with NBD_OPT_GO, NBD_OPT_INFO or NBD_OPT_EXPORT_NAME,
 * and then reads, writes, flushes and the disconnect, with simple replies. */
#include <errno.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

enum {
    optExportName = 1, optAbort = 2, optInfo = 6, optGo = 7,
    repAck = 1, repInfo = 3, repErrUnsupported = 0x80000001u,
    infoExport = 0,
    flagFixedNewstyle = 1, flagNoZeroes = 2,
    transmitHasFlags = 1, transmitSendFlush = 4,
    cmdRead = 0, cmdWrite = 1, cmdDisconnect = 2, cmdFlush = 3,
};
static const uint64_t nbdMagic = 0x4e42444d41474943ull;   /* "NBDMAGIC" */
static const uint64_t optionMagic = 0x49484156454F5054ull; /* "IHAVEOPT" */
static const uint64_t replyMagic = 0x0003e889045565a9ull;
static const uint32_t requestMagic = 0x25609513u;
static const uint32_t simpleReplyMagic = 0x67446698u;

static uint8_t* kept;
static uint64_t claimed, real;
static int wrap;

static int readAll(int fd, void* buffer, size_t length)
{
    uint8_t* p = buffer;
    while (length > 0) {
        ssize_t n = read(fd, p, length);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return -1;
        p += n;
        length -= (size_t)n;
    }
    return 0;
}

static int writeAll(int fd, const void* buffer, size_t length)
{
    const uint8_t* p = buffer;
    while (length > 0) {
        ssize_t n = write(fd, p, length);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return -1;
        p += n;
        length -= (size_t)n;
    }
    return 0;
}

/* Big-endian numbers, as the protocol has them. */
static void put(uint8_t* at, uint64_t value, int bytes)
{
    for (int i = bytes - 1; i >= 0; i--, value >>= 8) at[i] = (uint8_t)value;
}
static uint64_t get(const uint8_t* at, int bytes)
{
    uint64_t value = 0;
    for (int i = 0; i < bytes; i++) value = value << 8 | at[i];
    return value;
}

static int optionReply(int fd, uint32_t option, uint32_t type, const uint8_t* data, uint32_t length)
{
    uint8_t head[20];
    put(head, replyMagic, 8);
    put(head + 8, option, 4);
    put(head + 12, type, 4);
    put(head + 16, length, 4);
    if (writeAll(fd, head, sizeof head) != 0) return -1;
    return length > 0 ? writeAll(fd, data, length) : 0;
}

/* The handshake: 0 when the client goes on to transmission, -1 when it went away. */
static int negotiate(int fd)
{
    uint8_t hello[18];
    put(hello, nbdMagic, 8);
    put(hello + 8, optionMagic, 8);
    put(hello + 16, flagFixedNewstyle | flagNoZeroes, 2);
    if (writeAll(fd, hello, sizeof hello) != 0) return -1;
    uint8_t clientFlags[4];
    if (readAll(fd, clientFlags, 4) != 0) return -1;
    const int noZeroes = (get(clientFlags, 4) & flagNoZeroes) != 0;
    for (;;) {
        uint8_t head[16];
        if (readAll(fd, head, sizeof head) != 0 || get(head, 8) != optionMagic) return -1;
        const uint32_t option = (uint32_t)get(head + 8, 4), length = (uint32_t)get(head + 12, 4);
        if (length > 65536) return -1;
        uint8_t data[65536];
        if (readAll(fd, data, length) != 0) return -1;
        uint8_t export[12];
        put(export, infoExport, 2);
        put(export + 2, claimed, 8);
        put(export + 10, transmitHasFlags | transmitSendFlush, 2);
        switch (option) {
        case optExportName: {
            uint8_t answer[10 + 124] = {0};
            memcpy(answer, export + 2, 10);
            return writeAll(fd, answer, noZeroes ? 10 : sizeof answer);
        }
        case optInfo:
        case optGo:
            if (optionReply(fd, option, repInfo, export, sizeof export) != 0) return -1;
            if (optionReply(fd, option, repAck, NULL, 0) != 0) return -1;
            if (option == optGo) return 0;
            break;
        case optAbort:
            optionReply(fd, option, repAck, NULL, 0);
            return -1;
        default:
            if (optionReply(fd, option, repErrUnsupported, NULL, 0) != 0) return -1;
        }
    }
}

/* Where a byte of the claimed disk is kept, or NULL when it is not. */
static uint8_t* place(uint64_t offset)
{
    if (wrap) return kept + offset % real;
    return offset < real ? kept + offset : NULL;
}

static void transmit(int fd)
{
    static uint8_t buffer[32 << 20];
    for (;;) {
        uint8_t request[28];
        if (readAll(fd, request, sizeof request) != 0 || get(request, 4) != requestMagic) return;
        const uint32_t type = (uint32_t)get(request + 6, 2);
        const uint64_t offset = get(request + 16, 8);
        const uint32_t length = (uint32_t)get(request + 24, 4);
        uint32_t error = 0;
        if ((type == cmdRead || type == cmdWrite) && (length > sizeof buffer || offset > claimed || length > claimed - offset))
            error = EINVAL;
        if (type == cmdWrite && length <= sizeof buffer) {
            if (readAll(fd, buffer, length) != 0) return;
            for (uint32_t i = 0; error == 0 && i < length; i++) {
                uint8_t* at = place(offset + i);
                if (at != NULL) *at = buffer[i];
            }
        }
        if (type == cmdRead && error == 0)
            for (uint32_t i = 0; i < length; i++) {
                const uint8_t* at = place(offset + i);
                buffer[i] = at != NULL ? *at : 0;
            }
        if (type == cmdDisconnect) return;
        uint8_t reply[16];
        put(reply, simpleReplyMagic, 4);
        put(reply + 4, error, 4);
        memcpy(reply + 8, request + 8, 8);
        if (writeAll(fd, reply, sizeof reply) != 0) return;
        if (type == cmdRead && error == 0 && writeAll(fd, buffer, length) != 0) return;
    }
}

int main(int argc, char** argv)
{
    if (argc != 5 || (strcmp(argv[2], "zeros") != 0 && strcmp(argv[2], "wrap") != 0)) {
        fprintf(stderr, "usage: lying_nbd SOCKET zeros|wrap CLAIMED-BYTES REAL-BYTES\n");
        return 2;
    }
    wrap = strcmp(argv[2], "wrap") == 0;
    claimed = strtoull(argv[3], NULL, 10);
    real = strtoull(argv[4], NULL, 10);
    if (real == 0 || real > claimed) {
        fprintf(stderr, "lying_nbd: the real size must be above 0 and at most the claimed size\n");
        return 2;
    }
    kept = calloc(1, real);
    if (kept == NULL) {
        perror("lying_nbd: memory");
        return 1;
    }
    struct sockaddr_un address = {.sun_family = AF_UNIX};
    if (strlen(argv[1]) >= sizeof address.sun_path) {
        fprintf(stderr, "lying_nbd: the socket's path is too long\n");
        return 2;
    }
    strcpy(address.sun_path, argv[1]);
    const int listener = socket(AF_UNIX, SOCK_STREAM, 0);
    unlink(argv[1]);
    if (listener < 0 || bind(listener, (struct sockaddr*)&address, sizeof address) != 0 || listen(listener, 4) != 0) {
        perror("lying_nbd: socket");
        return 1;
    }
    for (;;) {
        const int client = accept(listener, NULL, NULL);
        if (client < 0) {
            if (errno == EINTR) continue;
            perror("lying_nbd: accept");
            return 1;
        }
        if (negotiate(client) == 0) transmit(client);
        close(client);
    }
}
