// The DOS file functions on host directories: the handle table and the open, create, write,
// seek and close of DOS (files.cpp), at the places DOS paths lead to (paths.cpp) on the drives
// of the drive table (drives.h).
#pragma once

#include <stdint.h>

#include "platform/model/files.h"

namespace host {

// What a DOS file function answers (a critical error with the code DOS reports to the handler).
using model::FileAnswer;

FileAnswer fileOpen(const char* path, uint8_t access);        // 3Dh
FileAnswer fileCreate(const char* path, uint16_t attributes);  // 3Ch
FileAnswer fileClose(uint16_t handle);                         // 3Eh
FileAnswer fileWrite(uint16_t handle, const uint8_t* bytes, uint16_t count);  // 40h
FileAnswer fileSeek(uint16_t handle, uint8_t origin, uint32_t offset);        // 42h
void closeAllFiles();  // DOS at the end of the program: every handle synced and closed

// Opens the file that a DOS path names for reading, found as the DOS open finds it (a drive of
// the drive table, names matched as FAT matches them, no link followed, regular files only),
// outside the handle table. The descriptor; or -1, with what DOS would answer in failure and,
// where the host's open itself failed, its errno in error (else 0).
int openForReading(const char* path, FileAnswer& failure, int& error);

// Writes are gathered and handed to the host in large writes. This hands on what is gathered,
// so that every byte DOS has counted as written is with the host: called before the terminal
// shows anything, so that no figure on the screen runs ahead of the file. A failure is kept and
// reported by the next call on the handle.
void handOnGatheredWrites();

// The most bytes written to a file and not yet on its medium before the file layer waits for
// the medium to take them.
inline constexpr uint64_t syncWindow = 2u << 20;

// A data sync of the whole file, its length and its place on the medium included, after at most
// this many bytes or milliseconds since the last: what a crash or a pulled medium can take from
// what was counted as written.
inline constexpr uint64_t dataSyncBytes = 128u << 20;
inline constexpr int64_t dataSyncMilliseconds = 2000;

// Room on the medium reserved ahead of a file's position for the writes to be gathered into;
// near a full medium the steps shrink. At most one step lies beyond the end of the file.
inline constexpr uint64_t reserveStep = 8u << 20;

}  // namespace host
