// A directory search through the host: after each successful First or Next
// the found entry's size, time, date, attribute byte and name are copied
// into the object's own fields, which stay valid until the next call.
#pragma once

#include <host/host.h>

#include <cstdint>

class DirectorySearch {
public:
    DirectorySearch();

    // pattern: a DOS path with wildcards, relative to the host directory;
    // attributes: DOS attribute bits of entries to include besides files.
    bool First(const char* pattern, int attributes);
    bool Next();  // false when there are no more entries

    uint32_t size = 0;
    uint16_t time = 0;
    uint16_t date = 0;
    uint8_t attribute = 0;
    char name[13] = {};

private:
    void Take();
    HostFindData data_;
};
