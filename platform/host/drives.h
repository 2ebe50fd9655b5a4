// DOS drive letters on host directories, and the DOS file functions on them.
//
// A letter A to Z maps to a directory, by the user's --drive option or by the default, which
// takes mounted removable media. Only a mapped letter reaches a host path: any other drive is
// one that does not exist. A drive the default mapped is not ready while its directory lies on
// the file system of / (nothing mounted there, or the medium was pulled).
#pragma once

#include <stdint.h>
#include <stdio.h>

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

// What a DOS file function answers. With critical >= 0 DOS calls the critical-error handler
// with that code; ax then holds the bytes a write did take before the failure.
struct FileAnswer {
    bool carry = false;
    uint16_t ax = 0;
    uint16_t dx = 0;
    int critical = -1;
};

FileAnswer fileOpen(const char* path, uint8_t access);        // 3Dh
FileAnswer fileCreate(const char* path, uint16_t attributes);  // 3Ch
FileAnswer fileClose(uint16_t handle);                         // 3Eh
FileAnswer fileWrite(uint16_t handle, const uint8_t* bytes, uint16_t count);  // 40h
FileAnswer fileSeek(uint16_t handle, uint8_t origin, uint32_t offset);        // 42h
void closeAllFiles();  // DOS at the end of the program: every handle synced and closed

// The most bytes written to a file and not yet on its medium before the file layer waits for
// the medium to take them.
inline constexpr uint64_t syncWindow = 2u << 20;

}  // namespace host
