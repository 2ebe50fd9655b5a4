// The file layer's paths (files.h has what the rest of the host uses): where a DOS path leads on
// the drive table's directories, found as FAT finds names and never outside the drive, and the
// answers of DOS for what fails on the way.
#pragma once

#include <stdint.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "platform/host/drives.h"
#include "platform/host/files.h"

namespace host {

FileAnswer dosFailure(uint8_t code);
FileAnswer criticalFailure(uint8_t code, uint16_t written = 0);
FileAnswer fromErrno(int error);  // the host's error as DOS reports it

// Where a DOS path leads: the directory that holds its last name, and that name as the
// directory has it (or as given, when there is no such entry).
struct Place {
    const Drive* drive = nullptr;
    int directory = -1;
    std::string name;
    bool exists = false;
    struct stat status{};

    ~Place()
    {
        if (directory >= 0) close(directory);
    }
};

// The file just opened (its status given) is one of the drive's: reached through the drive's own
// mount, not through a file mounted over its name from elsewhere, even of the same file system.
// Where the system cannot tell the file's mount, the file system's device decides (an overlay
// gives its files devices of their own, so its mount is what tells).
bool onDrivesOwnMount(int fd, const struct stat& status, const Drive& drive);

// Finds where a DOS path leads: its drive (ready, and still the directory mapped), the
// directories of its names one by one, and the entry of its last name, if there is one.
FileAnswer resolve(const char* path, Place& place);

}  // namespace host
