// The read-back check's medium: what stands between the reads and the medium of a drive (the
// page cache, the buffers of the block device that a FUSE daemon reads, a layer of an overlay
// kept in memory, a daemon or a server of unknown backing), each cache that can be emptied
// emptied before the reading, and the words that say where the reads came from. Also the start
// of the block device, read past its buffers for the fill's block.
#include <errno.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <linux/magic.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "linux/check/check.h"
#include "linux/check/check_parts.h"
#include "platform/host/drives.h"

namespace host::check {
namespace {

bool inMemory(const struct statfs& system) { return system.f_type == TMPFS_MAGIC || system.f_type == RAMFS_MAGIC; }

// A field of /proc/self/mountinfo with its escapes (\040 for a blank and the like) undone.
std::string unescaped(const std::string& field)
{
    std::string text;
    for (size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size() &&
            std::all_of(field.begin() + static_cast<long>(i) + 1, field.begin() + static_cast<long>(i) + 4,
                        [](char c) { return c >= '0' && c <= '7'; })) {
            text += static_cast<char>(std::stoi(field.substr(i + 1, 3), nullptr, 8));
            i += 3;
        } else {
            text += field[i];
        }
    }
    return text;
}

// The options of the file system mounted as the mount of that number ("" when it is gone).
std::string superOptions(uint64_t mountId)
{
    std::ifstream in("/proc/self/mountinfo");
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        uint64_t id = 0;
        if (!(fields >> id) || id != mountId) continue;
        const size_t dash = line.find(" - ");
        if (dash == std::string::npos) return "";
        std::istringstream rest(line.substr(dash + 3));
        std::string type, source, options;
        rest >> type >> source >> options;
        return options;
    }
    return "";
}

// The directories of an overlay's layers, as its options name them (commas and colons in a
// name are escaped with a backslash there).
std::vector<std::string> overlayLayers(const std::string& options)
{
    std::vector<std::string> layers;
    std::string option;
    const auto take = [&] {
        for (const char* key : {"upperdir=", "lowerdir="}) {
            if (option.rfind(key, 0) != 0) continue;
            std::string dir;
            for (size_t i = strlen(key); i <= option.size(); ++i) {
                if (i == option.size() || option[i] == ':') {
                    if (!dir.empty()) layers.push_back(unescaped(dir));
                    dir.clear();
                } else if (option[i] == '\\' && i + 1 < option.size() && (option[i + 1] == ':' || option[i + 1] == ',' || option[i + 1] == '\\')) {
                    dir += option[++i];
                } else {
                    dir += option[i];
                }
            }
        }
        option.clear();
    };
    for (size_t i = 0; i < options.size(); ++i) {
        if (options[i] == '\\' && i + 1 < options.size()) {
            option += options[i];
            option += options[++i];
        } else if (options[i] == ',') {
            take();
        } else {
            option += options[i];
        }
    }
    take();
    return layers;
}

bool isBlockDevice(const std::string& path)
{
    struct stat status{};
    return !path.empty() && path[0] == '/' && stat(path.c_str(), &status) == 0 && S_ISBLK(status.st_mode);
}

// Writes the device's buffers out and drops them, so that a daemon that reads the device
// reads the medium; "" when done, else why not.
std::string dropDeviceBuffers(const std::string& device)
{
    const int fd = open(device.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return strerror(errno);
    const int done = ioctl(fd, BLKFLSBUF, 0);
    const int error = errno;
    close(fd);
    return done == 0 ? "" : strerror(error);
}

}  // namespace

Source prepareSource(int fd, const Drive& drive)
{
    Source source;
    struct statfs system{};
    if (fstatfs(fd, &system) == 0 && inMemory(system)) {
        source.kind = Source::memory;
        source.words = "Read from the cache: this file system keeps its files in memory only, with no medium beneath.";
        return source;
    }
    const std::string& type = drive.type;
    if (type == "overlay") {
        // The overlay reads the file of one of its layers, past the layer's cache where that
        // layer takes direct reads; a layer in memory has no medium beneath.
        unsigned memoryLayers = 0, layers = 0;
        for (const std::string& layer : overlayLayers(superOptions(drive.mountId))) {
            struct statfs of{};
            ++layers;
            if (statfs(layer.c_str(), &of) == 0 && inMemory(of)) ++memoryLayers;
        }
        if (layers > 0 && memoryLayers == layers) {
            source.kind = Source::memory;
            source.words = "Read from the cache: every layer of this overlay keeps its files in memory only, "
                           "with no medium beneath.";
            return source;
        }
        if (memoryLayers > 0 || layers == 0) {
            source.kind = Source::uncertain;
            source.words = layers == 0 ? "Read through an overlay whose layers could not be told: what was read may "
                                         "have come from memory, not from a medium."
                                       : "Read through an overlay, some of whose layers keep their files in memory "
                                         "only: what was read may have come from memory, not from a medium.";
        }
    } else if (type == "fuseblk" || type.rfind("fuseblk.", 0) == 0) {
        // The daemon reads the block device through the device's own buffers, which the page
        // cache of the file does not cover: they are written out and dropped too.
        source.device = drive.source;
        if (!isBlockDevice(source.device)) {
            source.kind = Source::uncertain;
            source.words = "Read through a FUSE file system whose block device could not be found: what was read may "
                           "have come from the buffers of that device, not from the medium.";
        } else if (const std::string why = dropDeviceBuffers(source.device); !why.empty()) {
            source.kind = Source::uncertain;
            source.words = "Read through a FUSE file system whose daemon reads " + shownName(source.device) +
                           " through that device's buffers, which could not be dropped (" + why +
                           "; as root they can): what was read may have come from them, not from the medium.";
        } else {
            source.deviceDropped = true;
        }
    } else if (type == "fuse" || type.rfind("fuse.", 0) == 0) {
        source.kind = Source::uncertain;
        source.words = "Read through a FUSE file system (" + shownName(type) + ") whose daemon answers the reads "
                       "from storage of its own: what was read may have come from a cache of the daemon's, not from "
                       "a medium.";
    } else if (type == "nfs" || type == "nfs4" || type == "cifs" || type == "smb3" || type == "9p" ||
               type == "ceph" || type == "afs" || type == "virtiofs") {
        source.kind = Source::uncertain;
        source.words = "Read over the network or from the machine's host (" + shownName(type) + "): the caches of "
                       "the server may have answered, not its medium.";
    }
    if (source.device.empty() && isBlockDevice(drive.source)) source.device = drive.source;
    return source;
}

std::string mediumWords(const Source& source, const Findings& findings, uint64_t cachedBytes)
{
    if (source.kind != Source::medium) return source.words;
    std::string words;
    if (findings.direct)
        words = "Read from the medium with direct reads, past the page cache";
    else if (cachedBytes == 0)
        words = "Read from the medium: the file's pages were written out and dropped from the cache first";
    else
        words = "Read from the medium, except " + megabytes(cachedBytes) +
                " still held in the page cache (by another program?), which were read from there";
    if (source.deviceDropped)
        words += "; the buffers of " + shownName(source.device) +
                 ", which the FUSE daemon reads, were written out and dropped before";
    return words + ".";
}

namespace {

uint32_t little(const uint8_t* at, unsigned bytes)
{
    uint32_t value = 0;
    for (unsigned i = bytes; i-- > 0;) value = value << 8 | at[i];
    return value;
}

// How much of the device's start its file system keeps for its own structures and never gives
// to a file (ext2/3/4: the boot block, the superblock and the group descriptors with the room
// kept for more; FAT: the reserved sectors and the tables; exFAT: all before the cluster heap).
// For one not known here, or whose first sectors no longer say what it is (overwritten by a
// drive that wraps), the first 4 KiB, which every file system keeps for itself.
uint64_t systemArea(const uint8_t* start, uint64_t length)
{
    if (length >= 2048 && little(start + 1024 + 56, 2) == 0xEF53) {
        const uint8_t* super = start + 1024;
        const uint64_t block = uint64_t{1024} << std::min<uint32_t>(little(super + 24, 4), 6);
        const uint64_t first = little(super + 20, 4), blocks = little(super + 4, 4), perGroup = little(super + 32, 4);
        const uint32_t incompatible = little(super + 96, 4);
        if (perGroup == 0 || blocks <= first) return 0;
        if (incompatible & 0x10) return (first + 1) * block;  // meta_bg: the descriptors lie elsewhere
        const uint64_t descriptor = (incompatible & 0x80) && little(super + 254, 2) >= 32 ? little(super + 254, 2) : 32;
        const uint64_t groups = (blocks - first + perGroup - 1) / perGroup;
        const uint64_t tableBlocks = (groups * descriptor + block - 1) / block;
        return (first + 1 + tableBlocks + little(super + 206, 2)) * block;
    }
    if (length >= 512 && start[510] == 0x55 && start[511] == 0xAA) {
        if (memcmp(start + 3, "EXFAT   ", 8) == 0) return uint64_t{little(start + 96, 4)} << std::min<uint32_t>(start[108], 12);
        const uint64_t sector = little(start + 11, 2), reserved = little(start + 14, 2), tables = start[16];
        uint64_t tableSectors = little(start + 22, 2);
        if (tableSectors == 0) tableSectors = little(start + 36, 4);
        if (sector >= 512 && sector <= 4096 && reserved > 0 && tables > 0 && tableSectors > 0)
            return (reserved + tables * tableSectors) * sector;
    }
    return 4096;
}

uint8_t* readStart(int fd, uint64_t length, uint64_t& got)
{
    uint8_t* buffer = static_cast<uint8_t*>(aligned_alloc(4096, length));
    if (buffer == nullptr) return nullptr;
    ssize_t n;
    while ((n = pread(fd, buffer, length, 0)) < 0 && errno == EINTR) {}
    got = n > 0 ? static_cast<uint64_t>(n) : 0;
    return buffer;
}

}  // namespace

bool scanDeviceStart(const std::string& path, Findings& f)
{
    constexpr uint64_t first = 64u << 10, most = 4u << 20;  // read at once; at most
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_DIRECT);
    if (fd < 0) return false;
    uint64_t got = 0;
    uint8_t* buffer = readStart(fd, first, got);
    uint64_t area = buffer != nullptr ? std::min(systemArea(buffer, got), most) : 0;
    if (area > got) {
        ::free(buffer);
        buffer = readStart(fd, (area + 4095) / 4096 * 4096, got);
    }
    close(fd);
    area = std::min(area, got);
    if (buffer == nullptr || area < blockSize) {
        ::free(buffer);
        return false;
    }
    f.startScanned = true;
    f.device = shownName(path);
    f.startBytes = area;
    f.startFillBlocks = 0;
    for (uint64_t at = 0; at + blockSize <= area; at += blockSize)
        if (memcmp(buffer + at, f.reference, blockSize) == 0) ++f.startFillBlocks;
    ::free(buffer);
    return true;
}

}  // namespace host::check
