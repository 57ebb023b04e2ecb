// The host directory of a benchmark that works on record files through the
// record layer and beside it on bare SQLite: a fresh folder under /tmp as
// the host directory, removed with its files at the end.
#pragma once

#include <tessera/core.hpp>
#include <tessera/records.hpp>

#include <sqlite3.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace record_files {

inline std::filesystem::path g_dir;

// Ends the program with what failed when an SQLite call did not succeed.
inline void Check(int rc, const char* what) {
    if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) {
        std::fprintf(stderr, "%s: %s\n", what, sqlite3_errstr(rc));
        std::exit(1);
    }
}

// A new folder /tmp/PREFIX-XXXXXX as the host directory (g_dir); the host's
// fatal errors are thrown.
inline void MakeHostDirectory(const std::string& prefix) {
    std::string pattern = "/tmp/" + prefix + "-XXXXXX";
    if (!mkdtemp(pattern.data())) std::exit(1);
    g_dir = pattern;
    tessera::SetHostDirectory(g_dir);
    tessera::SetFatalHandler([](const std::string& t) { throw std::runtime_error(t); });
}

// A record file whose one key is the 16-bit number at its start, as the
// article file's.
inline void DefineNumbered(const char* name) {
    tessera::records::FileDefinition d;
    d.keys.push_back({{{tessera::records::KeyType::Int16, 0, 2}}, true});
    tessera::records::DefineFile(name, d);
}

// The article file's maximum record length.
inline constexpr unsigned kArticleLength = 8115;

// An article-like record: a 16-bit number, a fixed part, a short text;
// `length` gets the bytes it uses.
inline std::vector<uint8_t> Article(int16_t number, unsigned& length) {
    std::vector<uint8_t> r(kArticleLength, 0);
    std::memcpy(r.data(), &number, 2);
    std::snprintf(reinterpret_cast<char*>(r.data()) + 30, 40, "Topic of article %d", number);
    std::string text(200 + number % 300, 'x');
    std::memcpy(r.data() + 113, text.data(), text.size());
    length = 114 + static_cast<unsigned>(text.size());
    return r;
}

// Closes every record file and removes the folder.
inline void RemoveHostDirectory() {
    tessera::records::CloseAll();
    std::filesystem::remove_all(g_dir);
}

}  // namespace record_files
