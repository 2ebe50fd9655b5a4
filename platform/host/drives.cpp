// DOS drive letters on host directories: the drive table, the default mapping of removable
// media, and the table as the user sees it.
//
// A directory is held by a path descriptor (O_PATH): it names the directory itself, whatever
// later happens to its path, and needs no right to read the directory, so a directory the user
// may not write is found out at the open of a file in it, as DOS would find it out.
#include "platform/host/drives.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <optional>
#include <sstream>

#include "platform/model/characters.h"

namespace host {
namespace {

// ---- The drive table ----

struct Slot {
    bool mapped = false;
    Drive drive;
};
Slot drives[26];

int letterIndex(char letter)
{
    if (letter >= 'a' && letter <= 'z') return letter - 'a';
    if (letter >= 'A' && letter <= 'Z') return letter - 'A';
    return -1;
}

// The mounts as /proc/self/mountinfo shows them now; with read, whether it could be read at all
// (without a file descriptor left it cannot).
std::vector<Mount> currentMounts(bool* read = nullptr)
{
    std::ifstream in("/proc/self/mountinfo");
    if (read != nullptr) *read = in.is_open();
    return readMountinfo(in);
}

// The mount of that number as /proc/self/mountinfo shows it now; none when it is not there (or,
// with read false, when the table could not be read).
std::optional<Mount> mountWithId(uint64_t id, bool* read = nullptr)
{
    for (Mount& mount : currentMounts(read))
        if (mount.id == id) return std::move(mount);
    return std::nullopt;
}

// Opens the directory itself, following no symbolic link in its last name. -1 with errno.
int holdDirectory(const std::string& path)
{
    return open(path.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// Whether the kernel lists the block device: its entry in sysfs goes when the device is removed.
// A file system on no device (tmpfs, FUSE, a network file system) has a device number of major
// 0, which names no block device.
bool blockDeviceListed(dev_t device)
{
    if (major(device) == 0) return false;
    char path[64];
    snprintf(path, sizeof path, "/sys/dev/block/%u:%u", major(device), minor(device));
    struct stat entry{};
    return lstat(path, &entry) == 0 || errno != ENOENT;
}

// The descriptor's device, inode and mount into the drive.
bool recordIdentity(Drive& drive)
{
    struct stat status{};
    if (fstat(drive.descriptor, &status) != 0) return false;
    drive.device = status.st_dev;
    drive.inode = status.st_ino;
    drive.onBlockDevice = blockDeviceListed(drive.device);
    drive.mountId = mountIdOf(drive.descriptor);
    if (const std::optional<Mount> mount = mountWithId(drive.mountId)) {
        drive.mountPoint = mount->mountPoint;
        drive.source = mount->source;
        drive.type = mount->type;
    }
    return true;
}

// A file system on the file system of /: the same device, or the same block device mounted
// (another part of it) elsewhere.
bool sameAsRoot(dev_t device, const std::string& source)
{
    struct stat root{};
    if (stat("/", &root) == 0 && root.st_dev == device) return true;
    if (source.rfind("/dev/", 0) != 0) return false;
    std::string rootSource;
    for (const Mount& mount : currentMounts())
        if (mount.mountPoint == "/") rootSource = mount.source;
    return rootSource == source;
}

// The file systems that keep what is written to them in a directory of another one, and the
// file systems whose storage the system cannot see (a file system in user space may keep it
// anywhere; one on a block device of its own, fuseblk, names it).
bool stackedOnDirectory(const std::string& type) { return type == "ecryptfs" || type == "shiftfs"; }
bool storageUnknown(const std::string& type)
{
    return (type == "fuse" || type.rfind("fuse.", 0) == 0) && type != "fuseblk";
}

// Where the writes to a file system land, followed down through the file systems it is stacked
// on: on the file system of /, on another one, or where the system cannot tell. The first
// directory it is stacked on, or "unknown", into backing.
enum class Landing { elsewhere, systemDisk, unknown };
Landing landing(dev_t device, const std::string& source, const std::string& type, const std::string& options,
                std::string& backing, int depth = 0)
{
    if (sameAsRoot(device, source)) return Landing::systemDisk;
    if (storageUnknown(type)) {
        if (backing.empty()) backing = "unknown";
        return Landing::unknown;
    }
    std::string below;
    if (type == "overlay") {
        // Without an upper directory an overlay takes no writes at all.
        if (!mountOption(options, "upperdir", below)) return Landing::elsewhere;
    } else if (stackedOnDirectory(type) && !source.empty() && source[0] == '/') {
        below = source;
    } else {
        return Landing::elsewhere;
    }
    if (backing.empty()) backing = below;
    // The directory as this process sees it; one that the mounter saw in another mount namespace
    // may not be reachable here, and one it named relative to its own working directory cannot
    // be found from here at all.
    const int held = below[0] == '/' ? open(below.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC) : -1;
    struct stat status{};
    if (held < 0 || depth >= 8 || fstat(held, &status) != 0) {
        if (held >= 0) close(held);
        backing = "unknown";
        return Landing::unknown;
    }
    const std::optional<Mount> mount = mountWithId(mountIdOf(held));
    close(held);
    if (!mount) return sameAsRoot(status.st_dev, "") ? Landing::systemDisk : Landing::unknown;
    std::string deeper = backing;
    return landing(status.st_dev, mount->source, mount->type, mount->superOptions, deeper, depth + 1);
}

// The directory lies on the file system of /, or on one that keeps what is written to it
// there (an overlay whose upper directory is on it).
bool onSystemDisk(Drive& drive)
{
    std::string options;
    if (const std::optional<Mount> mount = mountWithId(drive.mountId)) options = mount->superOptions;
    if (landing(drive.device, drive.source, drive.type, options, drive.backing) == Landing::systemDisk) return true;
    // The upper directory an overlay names is the text its mounter gave: relative to the
    // mounter's working directory, or through links that may point elsewhere since. What the
    // overlay reports of its size is its upper file system's own: the same size, blocks and
    // inodes as / mean that the writes land on /, whatever the name now leads to.
    if (drive.type != "overlay") return false;
    struct statfs overlay{};
    struct statfs root{};
    if (fstatfs(drive.descriptor, &overlay) != 0 || statfs("/", &root) != 0) return false;
    if (overlay.f_bsize != root.f_bsize || overlay.f_blocks != root.f_blocks || overlay.f_files != root.f_files)
        return false;
    drive.backing = "unknown";
    return true;
}

// Where the kernel keeps file systems of its own, which hold no medium: a directory there is
// never a drive, whatever is mounted on it (in a container /dev and /sys/fs/cgroup may be a
// tmpfs).
bool kernelPlace(const std::string& directory)
{
    for (const char* place : {"/dev", "/proc", "/sys"}) {
        const size_t n = strlen(place);
        if (directory.compare(0, n, place) == 0 && (directory.size() == n || directory[n] == '/')) return true;
    }
    return false;
}

void store(int index, Drive drive)
{
    drives[index].mapped = true;
    drives[index].drive = std::move(drive);
}

std::string absolute(const std::string& path)
{
    if (!path.empty() && path[0] == '/') return path;
    char here[PATH_MAX];
    if (getcwd(here, sizeof here) == nullptr) return path;
    return std::string(here) + "/" + path;
}

// Why a directory cannot be mapped, for the errors of finding and opening it.
std::string unusable(int error)
{
    switch (error) {
    case ENOENT: return "there is no such directory";
    case ENOTDIR: return "that is not a directory";
    case ENAMETOOLONG:
        return "the path is longer than the system allows (" + std::to_string(PATH_MAX - 1) +
               " bytes, and " + std::to_string(NAME_MAX) + " a name)";
    case ELOOP: return "there are too many symbolic links on the path";
    case EMFILE:
    case ENFILE: return "no file descriptor is left to hold the directory open (too many open files)";
    default: return strerror(error);
    }
}

// ---- The block devices of sysfs ----

std::string readLine(const std::string& path)
{
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

// A mount point or a source as /proc writes them: blanks and the like as octal escapes.
std::string unescape(const std::string& field)
{
    std::string out;
    for (size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size()) {
            const std::string digits = field.substr(i + 1, 3);
            if (digits.find_first_not_of("01234567") == std::string::npos) {
                out += static_cast<char>(strtol(digits.c_str(), nullptr, 8));
                i += 3;
                continue;
            }
        }
        out += field[i];
    }
    return out;
}

// The disk that a block device is or is a part of (sdb for sdb1), as a sysfs directory, with the
// device's own name; false when sysfs knows no block device of that number (NFS, tmpfs).
bool blockDevice(const std::string& sysRoot, unsigned major, unsigned minor, std::string& disk, std::string& name)
{
    const std::string link = sysRoot + "/dev/block/" + std::to_string(major) + ":" + std::to_string(minor);
    char resolved[PATH_MAX];
    if (realpath(link.c_str(), resolved) == nullptr) return false;
    disk = resolved;
    name = disk.substr(disk.rfind('/') + 1);
    struct stat partition{};
    if (stat((disk + "/partition").c_str(), &partition) == 0) disk = disk.substr(0, disk.rfind('/'));
    return true;
}

// What makes the disk removable: it hangs on USB (a stick, a card reader, a disk in a case), it
// is an SD or MMC card (also in a reader built into the machine, which need not say removable),
// or it says so itself. "" when it is none of these.
std::string removableKind(const std::string& disk)
{
    std::istringstream parts(disk);
    std::string part;
    while (std::getline(parts, part, '/')) {
        if (part.size() > 3 && part.compare(0, 3, "usb") == 0 &&
            part.find_first_not_of("0123456789", 3) == std::string::npos)
            return "USB";
    }
    const std::string type = readLine(disk + "/device/type");
    if (type == "SD" || type == "MMC" || disk.find("/mmc_host/") != std::string::npos) return "SD/MMC";
    if (readLine(disk + "/removable") == "1") return "removable";
    return "";
}

bool usualMountPoint(const std::string& path)
{
    for (const char* place : {"/media", "/run/media", "/mnt"}) {
        const size_t n = strlen(place);
        if (path.compare(0, n, place) == 0 && (path.size() == n || path[n] == '/')) return true;
    }
    return false;
}

// ---- Names and sizes as shown ----

// The columns a UTF-8 text takes, near enough for a table: its characters.
size_t textWidth(const std::string& text)
{
    size_t width = 0;
    for (unsigned char c : text) width += (c & 0xC0) != 0x80;
    return width;
}

std::string padded(const std::string& text, size_t width)
{
    const size_t have = textWidth(text);
    return have >= width ? text : text + std::string(width - have, ' ');
}

std::string sizeText(uint64_t bytes)
{
    static const char* units[] = {"bytes", "KiB", "MiB", "GiB", "TiB"};
    double value = static_cast<double>(bytes);
    unsigned unit = 0;
    while (value >= 1024 && unit < 4) {
        value /= 1024;
        ++unit;
    }
    char text[32];
    if (unit == 0)
        snprintf(text, sizeof text, "%llu bytes", static_cast<unsigned long long>(bytes));
    else
        snprintf(text, sizeof text, "%.1f %s", value, units[unit]);
    return text;
}

}  // namespace

// ---- The drive table ----

uint64_t mountIdOf(int descriptor)
{
    struct statx status{};
    if (statx(descriptor, "", AT_EMPTY_PATH, STATX_MNT_ID, &status) == 0 && (status.stx_mask & STATX_MNT_ID))
        return status.stx_mnt_id;
    std::ifstream info("/proc/self/fdinfo/" + std::to_string(descriptor));
    std::string key;
    uint64_t value = 0;
    while (info >> key) {
        if (key == "mnt_id:" && info >> value) return value;
    }
    return 0;
}

const Drive* driveOf(char letter)
{
    const int index = letterIndex(letter);
    if (index < 0 || !drives[index].mapped) return nullptr;
    return &drives[index].drive;
}

bool mediumRemoved(const Drive& drive)
{
    return drive.onBlockDevice && !blockDeviceListed(drive.device);
}

DriveState driveState(const Drive& drive, const char** why)
{
    auto notReady = [&](const char* reason) {
        if (why != nullptr) *why = reason;
        return DriveState::notReady;
    };
    if (drive.descriptor < 0) return DriveState::denied;
    if (mediumRemoved(drive)) return notReady(mediumRemovedText);
    struct stat held{};
    if (fstat(drive.descriptor, &held) != 0 || held.st_nlink == 0) return notReady("its directory was removed");
    if (!drive.mountPoint.empty()) {
        // Unmounted (lazily: a plain unmount finds the directory busy) or moved elsewhere. The
        // mount is known when /proc showed it at the start.
        bool read = false;
        errno = 0;
        const std::optional<Mount> mount = mountWithId(drive.mountId, &read);
        if (!read && (errno == EMFILE || errno == ENFILE)) return DriveState::noDescriptor;
        if (read && !mount) return notReady("its medium was unmounted");
        if (mount && mount->mountPoint != drive.mountPoint) return notReady("its medium was moved to another place");
    }
    // The path still leads to this directory, through the same mount: not replaced by another
    // directory or a link, nothing mounted over it.
    const int now = holdDirectory(drive.directory);
    if (now < 0) {
        if (errno == EACCES) return DriveState::denied;
        if (errno == EMFILE || errno == ENFILE) return DriveState::noDescriptor;
        if (errno == ENOENT) return notReady("its directory is no longer there");
        return notReady("its directory was replaced, or another medium mounted there");
    }
    struct stat there{};
    const bool same = fstat(now, &there) == 0 && there.st_dev == drive.device && there.st_ino == drive.inode &&
                      (drive.mountId == 0 || mountIdOf(now) == drive.mountId);
    close(now);
    return same ? DriveState::ready : notReady("its directory was replaced, or another medium mounted there");
}

bool mountsChanged()
{
    // The mount table signals a change to poll as an exceptional condition, until it is read again.
    static int table = -2;
    static unsigned calls = 0;
    if (table == -2) {
        table = open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
        return true;
    }
    if (table < 0) return ++calls % 32 == 0;
    pollfd watch{table, POLLPRI, 0};
    if (poll(&watch, 1, 0) <= 0 || (watch.revents & (POLLPRI | POLLERR)) == 0) return false;
    char buffer[4096];
    lseek(table, 0, SEEK_SET);
    while (read(table, buffer, sizeof buffer) > 0) {
    }
    return true;
}

std::string mapDirectory(char letter, const std::string& directory, bool allowSystemDisk, const std::string& origin)
{
    const int index = letterIndex(letter);
    if (index < 0) return "'" + shownName(std::string(1, letter)) + "' is not a drive letter (A to Z)";
    if (drives[index].mapped)
        return std::string("drive ") + static_cast<char>('A' + index) + ": is given twice (first as " +
               shownName(drives[index].drive.directory) + "); give each letter one directory";

    Drive drive;
    drive.origin = origin;
    char resolved[PATH_MAX];
    if (directory.size() >= PATH_MAX) return unusable(ENAMETOOLONG);
    if (realpath(directory.c_str(), resolved) == nullptr) {
        if (errno == ENOTDIR) return "a name on the path is not a directory";
        if (errno != EACCES) return unusable(errno);
        drive.directory = absolute(directory);  // the user may not reach it: access denied
        store(index, std::move(drive));
        return "";
    }
    drive.directory = resolved;
    drive.descriptor = holdDirectory(drive.directory);
    if (drive.descriptor < 0) {
        if (errno != EACCES) return unusable(errno);
        store(index, std::move(drive));
        return "";
    }
    if (!recordIdentity(drive)) {
        const int error = errno;
        close(drive.descriptor);
        return unusable(error);
    }
    if (kernelPlace(drive.directory) || kernelFileSystem(drive.type)) {
        close(drive.descriptor);
        const std::string what =
            kernelFileSystem(drive.type)
                ? " is on " + shownName(drive.type) + ", a file system of the kernel's own"
                : " lies under " + drive.directory.substr(0, drive.directory.find('/', 1)) +
                      ", where the kernel keeps file systems of its own";
        return shownName(drive.directory) + what +
               " (as /dev, /proc, /sys, cgroup and devpts are), which hold no medium and are no drive; for a "
               "USB stick or a card, mount it and name the directory it is mounted on";
    }
    const bool system = onSystemDisk(drive);
    if (system && !allowSystemDisk) {
        close(drive.descriptor);
        if (!drive.backing.empty() && drive.backing != "unknown")
            return shownName(drive.directory) + " is on " + shownName(drive.type) +
                   ", which keeps what is written to it in " + shownName(drive.backing) +
                   " on the file system of /, the system disk, which filler fills only with "
                   "--allow-system-disk; for a USB stick or a card, mount it and name the directory it is "
                   "mounted on";
        return shownName(drive.directory) +
               " lies on the file system of /, the system disk, which filler fills only with "
               "--allow-system-disk; for a USB stick or a card, mount it and name the directory it is "
               "mounted on";
    }
    store(index, std::move(drive));
    return "";
}

void unmapAllDrives()
{
    for (Slot& slot : drives) {
        if (slot.mapped && slot.drive.descriptor >= 0) close(slot.drive.descriptor);
        slot = Slot{};
    }
}

// ---- The default mapping ----

std::vector<Mount> readMountinfo(std::istream& in)
{
    std::vector<Mount> mounts;
    std::string line;
    while (std::getline(in, line)) {
        // id parent major:minor root mount-point options [optional fields] - type source options
        std::istringstream fields(line);
        Mount mount;
        std::string parent, numbers, options, field;
        if (!(fields >> mount.id >> parent >> numbers >> mount.root >> mount.mountPoint >> options)) continue;
        if (sscanf(numbers.c_str(), "%u:%u", &mount.major, &mount.minor) != 2) continue;
        while (fields >> field && field != "-") {
        }
        if (field != "-" || !(fields >> mount.type >> mount.source)) continue;
        fields >> mount.superOptions;
        mount.root = unescape(mount.root);
        mount.mountPoint = unescape(mount.mountPoint);
        mount.source = unescape(mount.source);
        mounts.push_back(std::move(mount));
    }
    return mounts;
}

std::vector<Medium> removableMedia(const std::vector<Mount>& mounts, const std::string& sysRoot, bool allowSystemDisk)
{
    // The disk of /, whose other partitions are the system's too.
    const Mount* root = nullptr;
    for (const Mount& mount : mounts)
        if (mount.mountPoint == "/") root = &mount;
    std::string rootDisk, name;
    if (root != nullptr && !blockDevice(sysRoot, root->major, root->minor, rootDisk, name)) rootDisk.clear();

    std::vector<Medium> media;
    for (const Mount& mount : mounts) {
        if (!usualMountPoint(mount.mountPoint)) continue;
        // A later mount on the same mount point hides the earlier one.
        media.erase(std::remove_if(media.begin(), media.end(),
                                   [&](const Medium& m) { return m.mountPoint == mount.mountPoint; }),
                    media.end());
        std::string disk, device;
        if (!blockDevice(sysRoot, mount.major, mount.minor, disk, device)) continue;
        const std::string kind = removableKind(disk);
        if (kind.empty()) continue;
        const bool system = (root != nullptr && root->major == mount.major && root->minor == mount.minor) ||
                            (!rootDisk.empty() && disk == rootDisk);
        if (system && !allowSystemDisk) continue;
        media.push_back(Medium{mount.id, mount.mountPoint, device, kind});
    }
    std::sort(media.begin(), media.end(), [](const Medium& a, const Medium& b) { return a.mountPoint < b.mountPoint; });
    return media;
}

void mapRemovableMedia(bool allowSystemDisk)
{
    int next = 'D' - 'A';
    for (const Medium& medium : removableMedia(currentMounts(), "/sys", allowSystemDisk)) {
        while (next < 26 && drives[next].mapped) ++next;
        if (next >= 26) break;
        // The mount point as it is now: the medium's own mount, not one hidden under another.
        Drive drive;
        drive.directory = medium.mountPoint;
        drive.origin = "removable " + medium.kind + " " + medium.device;
        drive.descriptor = holdDirectory(medium.mountPoint);
        if (drive.descriptor < 0) continue;
        if (!recordIdentity(drive) || drive.mountId != medium.mountId || (!allowSystemDisk && onSystemDisk(drive))) {
            close(drive.descriptor);
            continue;
        }
        store(next, std::move(drive));
    }
}

// ---- As the user sees it ----

std::string driveTable()
{
    struct Line {
        std::string letter, directory, device, free, origin;
    };
    std::vector<Line> lines{{"Drive", "Directory", "Device", "Free", "Mapped by"}};
    for (int i = 0; i < 26; ++i) {
        if (!drives[i].mapped) continue;
        const Drive& drive = drives[i].drive;
        Line line{std::string(1, static_cast<char>('A' + i)) + ":", shownName(drive.directory), "", "", drive.origin};
        if (!drive.source.empty()) {
            line.device = shownName(drive.source) + " (" + shownName(drive.type);
            if (drive.backing == "unknown")
                line.device += ", its storage unknown";
            else if (!drive.backing.empty())
                line.device += ", on " + shownName(drive.backing);
            line.device += ")";
        }
        switch (driveState(drive)) {
        case DriveState::ready: {
            struct statvfs space{};
            line.free = fstatvfs(drive.descriptor, &space) == 0 ? sizeText(uint64_t{space.f_bavail} * space.f_frsize)
                                                                 : "unknown";
            break;
        }
        case DriveState::notReady: line.free = "not ready"; break;
        case DriveState::denied: line.free = "access denied"; break;
        case DriveState::noDescriptor: line.free = "unknown: no file descriptor left"; break;
        }
        lines.push_back(line);
    }
    if (lines.size() == 1) return "No drive is mapped: name one with --drive LETTER=DIRECTORY.\n";
    size_t widths[4] = {};
    for (const Line& line : lines) {
        widths[0] = std::max(widths[0], textWidth(line.letter));
        widths[1] = std::max(widths[1], textWidth(line.directory));
        widths[2] = std::max(widths[2], textWidth(line.device));
        widths[3] = std::max(widths[3], textWidth(line.free));
    }
    std::string table;
    for (const Line& line : lines)
        table += padded(line.letter, widths[0] + 2) + padded(line.directory, widths[1] + 2) +
                 padded(line.device, widths[2] + 2) + padded(line.free, widths[3] + 2) + line.origin + "\n";
    return table;
}

bool mountOption(const std::string& options, const std::string& name, std::string& value)
{
    // The options are separated by commas; a comma, a blank or a backslash in a value is an
    // octal escape, as in the rest of the line.
    std::istringstream parts(options);
    std::string part;
    while (std::getline(parts, part, ',')) {
        if (part.size() > name.size() && part.compare(0, name.size(), name) == 0 && part[name.size()] == '=') {
            value = unescape(part.substr(name.size() + 1));
            return true;
        }
    }
    return false;
}

bool kernelFileSystem(const std::string& type)
{
    static const char* const kernels[] = {
        "proc",       "sysfs",     "devtmpfs", "devpts",     "cgroup",      "cgroup2",  "securityfs",
        "debugfs",    "tracefs",   "pstore",   "bpf",        "configfs",    "fusectl",  "mqueue",
        "binfmt_misc", "efivarfs", "autofs",   "rpc_pipefs", "nsfs",        "selinuxfs", "hugetlbfs",
        "nfsd",       "devfs",     "usbfs",    "smackfs",    "apparmorfs",
    };
    for (const char* kernel : kernels)
        if (type == kernel) return true;
    return false;
}

std::string shownName(const std::string& name)
{
    static const char hex[] = "0123456789abcdef";
    std::string out;
    auto escape = [&](unsigned char c) {
        out += "\\x";
        out += hex[c >> 4];
        out += hex[c & 15];
    };
    for (size_t i = 0; i < name.size();) {
        const unsigned char c = static_cast<unsigned char>(name[i]);
        if (c == '\\') {
            out += "\\\\";
            ++i;
        } else if (c == '\n' || c == '\t' || c == '\r') {
            out += c == '\n' ? "\\n" : c == '\t' ? "\\t" : "\\r";
            ++i;
        } else if (c < 0x20 || c == 0x7F) {
            escape(c);
            ++i;
        } else if (c < 0x80) {
            out += static_cast<char>(c);
            ++i;
        } else {
            // A UTF-8 sequence, whole and shortest; the controls U+0080 to U+009F are escaped.
            const model::Utf8Character character = model::utf8CharacterAt(name, i);
            if (character.length == 0) {
                escape(c);
                ++i;
            } else if (character.codePoint < 0xA0) {
                for (size_t k = 0; k < character.length; ++k) escape(static_cast<unsigned char>(name[i + k]));
                i += character.length;
            } else {
                out.append(name, i, character.length);
                i += character.length;
            }
        }
    }
    return out;
}

}  // namespace host
