// DOS's handle table, over a backend's files: the program's 20 handles, 0 to 4 the standard
// devices (input, output, error, auxiliary, printer), the others given to the files DOS opens,
// the lowest free one first. A backend keeps what a file is to it (a name in its in-memory
// drives, a descriptor of the host) in File; the table keeps which handle holds which.
#pragma once

#include <stdint.h>

#include <utility>

namespace model {

// Handles 0 to 4: the standard devices, which DOS opened before the program ran.
inline bool standardDevice(uint16_t handle) { return handle < 5; }

template <class File>
class HandleTable {
public:
    static constexpr uint16_t size = 20, firstFile = 5;
    static bool standardDevice(uint16_t handle) { return model::standardDevice(handle); }

    unsigned limit = size - firstFile;  // files DOS lets the program have open at once

    bool full() const { return openCount() >= limit; }

    // The lowest free handle, now holding the file; 0 when DOS has none left.
    uint16_t open(File file)
    {
        if (full()) return 0;
        for (uint16_t h = firstFile; h < size; ++h) {
            if (used_[h]) continue;
            used_[h] = true;
            files_[h] = std::move(file);
            return h;
        }
        return 0;
    }

    // The file of a handle that a file holds; nullptr for a standard device or a free handle.
    File* find(uint16_t handle)
    {
        return handle >= firstFile && handle < size && used_[handle] ? &files_[handle] : nullptr;
    }

    // The place of any handle below the table's size, free or not (a free one holds File{}); for a
    // path that must cost no more than an index.
    File* slot(uint16_t handle) { return handle < size ? &files_[handle] : nullptr; }

    void close(uint16_t handle)
    {
        if (!find(handle)) return;
        used_[handle] = false;
        files_[handle] = File{};
    }

    unsigned openCount() const
    {
        unsigned n = 0;
        for (uint16_t h = firstFile; h < size; ++h) n += used_[h];
        return n;
    }

    // Every file open, by its handle, lowest first.
    template <class Visit>
    void forEachOpen(Visit visit)
    {
        for (uint16_t h = firstFile; h < size; ++h)
            if (used_[h]) visit(h, files_[h]);
    }

    void clear()
    {
        for (uint16_t h = firstFile; h < size; ++h) close(h);
    }

private:
    File files_[size]{};
    bool used_[size]{};
};

}  // namespace model
