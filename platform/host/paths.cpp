// DOS paths on host directories: names matched without regard to case as on FAT, and the place
// a path leads to, for the DOS file functions (files.cpp) and the read-back check.
//
// A DOS path is never handed to the host as it stands. It is taken apart into its drive and
// its names; the drive must be a mapped letter whose directory is still the one mapped (the
// directory held since the start, drives.h); every name is looked up in the directory that
// holds it, and only the entries found there (or, for a new file, the name itself, which can
// hold no separator) are opened, relative to that directory, without following symbolic links.
// So nothing outside the mapped directory is ever reached.
#include "platform/host/paths.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <string.h>

#include <vector>

#include "platform/host/account.h"
#include "platform/host/errors.h"
#include "platform/model/characters.h"

namespace host {

// ---- Answers ----

FileAnswer dosFailure(uint8_t code)
{
    FileAnswer answer;
    answer.carry = true;
    answer.ax = code;
    return answer;
}

FileAnswer criticalFailure(uint8_t code, uint16_t written)
{
    FileAnswer answer;
    answer.carry = true;
    answer.ax = written;
    answer.critical = code;
    return answer;
}

FileAnswer fromErrno(int error)
{
    summary::hostError(error);
    const DosFailure failure = translateErrno(error);
    if (failure.kind == DosFailure::critical) return criticalFailure(failure.code);
    return dosFailure(failure.code);
}

// ---- Names ----

namespace {

bool validNameByte(uint8_t c)
{
    if (c < 0x20) return false;
    return strchr("\"*+,/:;<=>?[\\]|", c) == nullptr;
}

// A DOS name in the host's encoding: the code page's letters as UTF-8.
std::string hostName(const std::string& dosName)
{
    std::string out;
    for (unsigned char c : dosName) model::appendUtf8(out, c);
    return out;
}

bool sameName(const char* a, const char* b)
{
    for (;; ++a, ++b) {
        unsigned char x = static_cast<unsigned char>(*a), y = static_cast<unsigned char>(*b);
        if (x >= 'a' && x <= 'z') x = static_cast<unsigned char>(x - 32);
        if (y >= 'a' && y <= 'z') y = static_cast<unsigned char>(y - 32);
        if (x != y) return false;
        if (x == 0) return true;
    }
}

// The entry of the directory that the name stands for, as FAT would find it: the exact name,
// else the first in name order of those that differ from it only in case. 0 when found, ENOENT
// when there is none, else the error that kept the directory from being looked at.
int findEntry(int directory, const std::string& name, std::string& found)
{
    struct stat status{};
    if (fstatat(directory, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0) {
        found = name;
        return 0;
    }
    if (errno != ENOENT) return errno;
    const int listing = openat(directory, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listing < 0) return errno;
    DIR* entries = fdopendir(listing);
    if (entries == nullptr) {
        const int error = errno;
        close(listing);
        return error;
    }
    bool any = false;
    while (const dirent* entry = readdir(entries)) {
        if (!sameName(entry->d_name, name.c_str())) continue;
        if (!any || strcmp(entry->d_name, found.c_str()) < 0) found = entry->d_name;
        any = true;
    }
    closedir(entries);
    return any ? 0 : ENOENT;
}

}  // namespace

bool onDrivesOwnMount(int fd, const struct stat& status, const Drive& drive)
{
    const uint64_t mount = drive.mountId != 0 ? mountIdOf(fd) : 0;
    if (mount != 0) return mount == drive.mountId;
    return status.st_dev == drive.device;
}

FileAnswer resolve(const char* path, Place& place)
{
    // The drive: a letter and a colon; a path without one is on the current drive, C:.
    char letter = 'C';
    const char* rest = path;
    if (path[0] != 0 && path[1] == ':') {
        letter = path[0];
        rest = path + 2;
    }
    const Drive* drive = driveOf(letter);
    if (drive == nullptr) return dosFailure(dos::pathNotFound);

    // The directory held since the drive was mapped, and only while it is still that one.
    const char* why = nullptr;
    switch (driveState(*drive, &why)) {
    case DriveState::ready: break;
    case DriveState::notReady:
        summary::notReady(why);
        return criticalFailure(critical::notReady);
    case DriveState::denied: return dosFailure(dos::accessDenied);
    case DriveState::noDescriptor: return fromErrno(EMFILE);
    }
    place.drive = drive;
    place.directory = fcntl(drive->descriptor, F_DUPFD_CLOEXEC, 0);
    if (place.directory < 0) return fromErrno(errno);

    // The names, with "." and ".." taken as DOS takes them; ".." never leaves the drive.
    std::vector<std::string> names;
    std::string name;
    for (const char* p = rest;; ++p) {
        if (*p == '/' || *p == '\\' || *p == 0) {
            if (name == "..") {
                if (names.empty()) return dosFailure(dos::pathNotFound);
                names.pop_back();
            } else if (!name.empty() && name != ".") {
                names.push_back(name);
            }
            name.clear();
            if (*p == 0) break;
            continue;
        }
        if (!validNameByte(static_cast<uint8_t>(*p))) return dosFailure(dos::pathNotFound);
        name += *p;
    }
    if (names.empty()) return dosFailure(dos::pathNotFound);

    for (size_t i = 0; i + 1 < names.size(); ++i) {
        std::string entry;
        const int error = findEntry(place.directory, hostName(names[i]), entry);
        if (error == ENOENT) return dosFailure(dos::pathNotFound);
        if (error != 0) return fromErrno(error);
        const int next = openat(place.directory, entry.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0) {
            if (errno == ENOENT || errno == ENOTDIR || errno == ELOOP) return dosFailure(dos::pathNotFound);
            return fromErrno(errno);
        }
        close(place.directory);
        place.directory = next;
    }

    const std::string last = hostName(names.back());
    const int error = findEntry(place.directory, last, place.name);
    if (error != 0 && error != ENOENT) return fromErrno(error);
    place.exists = error == 0;
    if (!place.exists) {
        place.name = last;
    } else if (fstatat(place.directory, place.name.c_str(), &place.status, AT_SYMLINK_NOFOLLOW) != 0) {
        return fromErrno(errno);
    }
    return FileAnswer{};
}

int openForReading(const char* path, FileAnswer& failure, int& error)
{
    error = 0;
    Place place;
    failure = resolve(path, place);
    if (failure.carry) return -1;
    if (!place.exists || !S_ISREG(place.status.st_mode)) {
        failure = dosFailure(place.exists ? dos::accessDenied : dos::fileNotFound);
        return -1;
    }
    // Opened without waiting, in case a FIFO took the name meanwhile; only a regular file of the
    // drive's own file system is taken.
    const int fd = openat(place.directory, place.name.c_str(), O_RDONLY | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        error = errno;
        failure = fromErrno(error);
        return -1;
    }
    struct stat status{};
    if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) || !onDrivesOwnMount(fd, status, *place.drive) ||
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
        failure = dosFailure(dos::accessDenied);
        close(fd);
        return -1;
    }
    return fd;
}

}  // namespace host
