// DOS drive letters on host directories.
//
// A letter A to Z maps to a directory, by the user's --drive option or by the default, which
// takes mounted removable media. Only a mapped letter reaches a host path: any other drive is
// one that does not exist. A drive the default mapped is not ready while its directory lies on
// the file system of / (nothing mounted there, or the medium was pulled).
#pragma once

#include <stdio.h>
#include <sys/stat.h>

#include <string>

namespace host {

struct Drive {
    std::string directory;
    bool express = false;  // the user named this directory with --drive
    std::string origin;    // how it came to be mapped, for the drive table
};

// Maps the letter (A to Z, either case) to the directory; replaces an earlier mapping.
void mapDrive(char letter, const std::string& directory, bool express, const std::string& origin);
const Drive* driveOf(char letter);  // nullptr when the letter is not mapped
void unmapAllDrives();

// The default: every mounted removable medium under /media, /run/media or /mnt, on a letter
// from D: up that the user's options left free. Never the disk that holds /.
void mapRemovableMedia();

// The drive table, letter by letter, with the free space; a line when no drive is mapped.
void printDriveTable(FILE* out);

// The directory of the drive is ready: it is there, and a drive the default mapped does not
// lie on the file system of / (an empty mount point, a medium pulled out).
bool driveReady(const Drive& drive, const struct stat& directory);

}  // namespace host
