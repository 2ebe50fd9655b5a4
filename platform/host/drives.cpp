// DOS drive letters on host directories: the drive table, the default mapping of removable
// media, and the table as the user sees it.
#include "platform/host/drives.h"

#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <vector>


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

bool rootDevice(dev_t& device)
{
    struct stat root{};
    if (stat("/", &root) != 0) return false;
    device = root.st_dev;
    return true;
}


std::string readLine(const std::string& path)
{
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

// The name of the disk a block device belongs to (sdb for sdb1), its sysfs path, and whether it
// is removable or on USB.
struct BlockDevice {
    std::string disk;
    std::string name;
    bool removable = false;
};

bool blockDevice(dev_t device, BlockDevice& out)
{
    std::ostringstream link;
    link << "/sys/dev/block/" << major(device) << ':' << minor(device);
    char resolved[PATH_MAX];
    if (realpath(link.str().c_str(), resolved) == nullptr) return false;
    std::string path = resolved;
    out.name = path.substr(path.rfind('/') + 1);
    struct stat partition{};
    if (stat((path + "/partition").c_str(), &partition) == 0) path = path.substr(0, path.rfind('/'));
    out.disk = path;
    out.removable = readLine(path + "/removable") == "1" || path.find("/usb") != std::string::npos;
    return true;
}

// A mount point as /proc writes it: blanks and the like as octal escapes.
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

bool driveReady(const Drive& drive, const struct stat& directory)
{
    if (!S_ISDIR(directory.st_mode)) return false;
    if (drive.express) return true;
    dev_t root{};
    return rootDevice(root) && directory.st_dev != root;
}

void mapDrive(char letter, const std::string& directory, bool express, const std::string& origin)
{
    const int index = letterIndex(letter);
    if (index < 0) return;
    drives[index].mapped = true;
    drives[index].drive = Drive{directory, express, origin};
}

const Drive* driveOf(char letter)
{
    const int index = letterIndex(letter);
    if (index < 0 || !drives[index].mapped) return nullptr;
    return &drives[index].drive;
}

void unmapAllDrives()
{
    for (Slot& slot : drives) slot = Slot{};
}

void mapRemovableMedia()
{
    dev_t root{};
    if (!rootDevice(root)) return;
    BlockDevice rootDisk;
    const bool rootKnown = blockDevice(root, rootDisk);

    struct Medium {
        std::string mountPoint;
        std::string device;
    };
    std::vector<Medium> media;
    std::ifstream mounts("/proc/self/mountinfo");
    std::string line;
    while (std::getline(mounts, line)) {
        std::istringstream fields(line);
        std::string id, parent, numbers, subtree, mountPoint;
        if (!(fields >> id >> parent >> numbers >> subtree >> mountPoint)) continue;
        mountPoint = unescape(mountPoint);
        const bool usual = mountPoint.rfind("/media/", 0) == 0 || mountPoint.rfind("/run/media/", 0) == 0 ||
                           mountPoint.rfind("/mnt/", 0) == 0;
        if (!usual) continue;
        struct stat status{};
        if (stat(mountPoint.c_str(), &status) != 0 || !S_ISDIR(status.st_mode) || status.st_dev == root) continue;
        BlockDevice device;
        if (!blockDevice(status.st_dev, device) || !device.removable) continue;
        if (rootKnown && device.disk == rootDisk.disk) continue;
        media.erase(std::remove_if(media.begin(), media.end(),
                                   [&](const Medium& m) { return m.mountPoint == mountPoint; }),
                    media.end());
        media.push_back(Medium{mountPoint, device.name});
    }
    std::sort(media.begin(), media.end(), [](const Medium& a, const Medium& b) { return a.mountPoint < b.mountPoint; });
    int next = 'D' - 'A';
    for (const Medium& medium : media) {
        while (next < 26 && drives[next].mapped) ++next;
        if (next >= 26) break;
        mapDrive(static_cast<char>('A' + next), medium.mountPoint, false, "removable medium " + medium.device);
    }
}

void printDriveTable(FILE* out)
{
    bool any = false;
    for (int i = 0; i < 26; ++i) {
        if (!drives[i].mapped) continue;
        const Drive& drive = drives[i].drive;
        if (!any) fprintf(out, "Drive  Free         Directory\n");
        any = true;
        std::string free = "not ready";
        struct stat status{};
        struct statvfs space{};
        if (stat(drive.directory.c_str(), &status) == 0 && driveReady(drive, status) &&
            statvfs(drive.directory.c_str(), &space) == 0)
            free = sizeText(uint64_t{space.f_bavail} * space.f_frsize);
        fprintf(out, "%c:     %-12s %s  (%s)\n", 'A' + i, free.c_str(), drive.directory.c_str(), drive.origin.c_str());
    }
    if (!any) fprintf(out, "No drive is mapped: name one with --drive LETTER=DIRECTORY.\n");
}

}  // namespace host
