/*
 * Lists the entries that match a pattern. First and Next have the host fill data_, and Take copies
 * it to the object's fields only on success, so a failed step leaves the previous entry in them.
 */
#include <framework/directory_search.hpp>

#include <cstring>

DirectorySearch::DirectorySearch() { std::memset(&data_, 0, sizeof data_); }

bool DirectorySearch::First(const char* pattern, int attributes) {
    if (HostFindFirst(pattern, attributes, &data_) != 0) return false;
    Take();
    return true;
}

bool DirectorySearch::Next() {
    if (HostFindNext(&data_) != 0) return false;
    Take();
    return true;
}

void DirectorySearch::Take() {
    size = data_.size;
    time = data_.time;
    date = data_.date;
    attribute = data_.attribute;
    static_assert(sizeof name == sizeof data_.name);
    std::memcpy(name, data_.name, sizeof name);
    // A name that fills the whole array loses its last character here.
    name[sizeof name - 1] = '\0';
}
