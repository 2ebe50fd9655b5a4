// DOS drive letters on host directories.
//
// A letter A to Z maps to a directory, by the user's --drive option or by the default, which
// takes mounted removable media. The table is made once, at the start: each directory is opened
// then and held for the whole run, and what it is is recorded (its device and inode, the mount
// it was reached through). A letter fills that directory or nothing: once the directory is no
// longer the one mapped (removed, replaced, its medium unmounted or exchanged) the drive is not
// ready. A directory on the file system of / is mapped only when the user allows it in so many
// words. Only a mapped letter reaches a host path.
#pragma once

#include <stdint.h>
#include <sys/types.h>

#include <istream>
#include <string>
#include <vector>

namespace host {

struct Drive {
    std::string directory;  // absolute and free of symbolic links, as it was when mapped
    std::string origin;     // how it came to be mapped: "--drive", "removable USB" and the like
    // The directory, held from the mapping on (a path descriptor, no symbolic link followed);
    // -1 when the user may not reach it, which makes every file function on it access denied.
    int descriptor = -1;
    dev_t device = 0;
    ino_t inode = 0;
    uint64_t mountId = 0;    // the mount it lies on, as /proc/self/mountinfo numbers it; 0: unknown
    std::string mountPoint;  // where that mount is; "" when /proc/self/mountinfo did not say
    std::string source;      // what is mounted there (a device, or the file system's own name)
    std::string type;        // the file system type
    // Where the file system keeps what is written to it, when that is not a device of its own:
    // "" for one that is; the directory of another file system it is stacked on (an overlay's
    // upper directory); "unknown" when the system cannot tell (a file system in user space).
    std::string backing;
    bool onBlockDevice = false;  // device named a block device of the system when it was mapped
};

// The letter's drive (A to Z, either case); nullptr when the letter is not mapped.
const Drive* driveOf(char letter);

// Whether the drive is still the directory that was mapped: ready; not ready when it was
// removed or replaced, or its mount is gone (unmounted, the medium exchanged); denied when the
// user may not reach it; noDescriptor when no file descriptor was left to look at it. With why,
// what made it not ready, in words ("its medium was unmounted").
enum class DriveState { ready, notReady, denied, noDescriptor };
DriveState driveState(const Drive& drive, const char** why = nullptr);

// Whether the drive's medium has gone from the system: its file system lay on a block device
// that the kernel no longer lists (a USB stick pulled, a card taken out), even where the mount
// is still there. Not ready, as DOS says of a drive whose medium was taken out.
bool mediumRemoved(const Drive& drive);
inline constexpr const char* mediumRemovedText = "its medium was removed";  // why, in words

// What a file function learns when the mounts of the system change: whether any mount was made,
// moved or taken away since the last call (the first call says yes). Cheap enough for every
// refresh of the screen: it reads the mount table only when the system says it changed, and
// when it cannot watch the table it says yes every 32nd call.
bool mountsChanged();

// The mount id of what the descriptor was reached through (0: the system does not say).
uint64_t mountIdOf(int descriptor);

// Maps the letter to the directory the user named. Returns "" when it is mapped, else why not,
// as a message for the user: the letter mapped already, no such directory, a path too long, no
// descriptor left, a directory whose writes land on the file system of / (itself, or a file
// system stacked on it) without allowSystemDisk, a file system of the kernel's own (/dev,
// /proc, /sys and the like), and so on. A directory the user may not reach is mapped, as a
// drive that is access denied.
std::string mapDirectory(char letter, const std::string& directory, bool allowSystemDisk,
                         const std::string& origin = "--drive");

void unmapAllDrives();  // every held directory closed

// ---- The default mapping ----

// One line of /proc/self/mountinfo.
struct Mount {
    uint64_t id = 0;
    unsigned major = 0, minor = 0;
    std::string root;        // the directory of the file system that is mounted there
    std::string mountPoint;  // with the escapes of the file (\040 for a blank) undone
    std::string type, source;
    std::string superOptions;  // the file system's own options (an overlay's upperdir=...)
};
std::vector<Mount> readMountinfo(std::istream& in);

// A mounted medium that the default maps, and what its block device is.
struct Medium {
    uint64_t mountId;
    std::string mountPoint;
    std::string device;  // the block device's name: sdb1, mmcblk0p1
    std::string kind;    // USB, SD/MMC, removable
};

// The removable media among the mounts, as sysfs (at sysRoot) describes their block devices: a
// disk on USB, an SD or MMC card (a card reader's included), or one that says it is removable.
// Only mount points under /media, /run/media and /mnt count; of mounts on one mount point the
// last; a disk that also holds / only with allowSystemDisk. In the order of the mount points.
std::vector<Medium> removableMedia(const std::vector<Mount>& mounts, const std::string& sysRoot,
                                   bool allowSystemDisk);

// The default, when the user named no drive: every removable medium now mounted, on a letter
// from D: up.
void mapRemovableMedia(bool allowSystemDisk);

// ---- As the user sees it ----

// The drive table, one line a letter: the letter, the directory, the device, the free space (or
// why the drive is not ready) and how it came to be mapped; a line when no drive is mapped.
std::string driveTable();

// The value of one option of a mount's option field ("upperdir" of
// "lowerdir=/l,upperdir=/u,workdir=/w"), its escapes undone; false when it has none.
bool mountOption(const std::string& options, const std::string& name, std::string& value);

// Whether a file system type is one of the kernel's own, which holds no medium (proc, sysfs,
// devtmpfs, devpts, cgroup and the like).
bool kernelFileSystem(const std::string& type);

// A name as it may be shown on a terminal: control characters, and bytes that are no UTF-8,
// as escapes (\n, \x1b, \xc2\x9b), a backslash doubled.
std::string shownName(const std::string& name);

}  // namespace host
