// The release-notes viewer: a read-only full-screen view of a text file,
// indexed lazily (only as far as the viewer has needed), scrolled with the
// cursor keys, Home, End, PgUp and PgDn and left with ESC.
#pragma once

#include <support/screen.hpp>
#include <support/sheets.hpp>

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace tidings::flow {

// The lines of a notes file: at most 120 characters each (a longer line is
// several), carriage returns and line feeds at the end dropped; a line that
// begins or ends with 0x1A ends the text.  Owns its open file.
class NotesText {
public:
    static constexpr size_t kLineWidth = 120;

    explicit NotesText(std::FILE* file) : file_(file) {}
    ~NotesText();
    NotesText(const NotesText&) = delete;
    NotesText& operator=(const NotesText&) = delete;

    // Line n (from 0), nothing before the first or past the end.
    std::optional<std::string> line(long n);
    // Indexes the whole file; the number of lines of the text.
    long count();
    long indexed() const { return static_cast<long>(offsets_.size()); }

private:
    // Reads one line at the file's position into `text`; false at the end.
    bool readLine(std::string& text);
    static bool EndsText(const std::string& stripped, const std::string& raw);

    std::FILE* file_;
    std::vector<uint64_t> offsets_;
    uint64_t next_ = 0;  // where the line after the last indexed one begins
    bool atEnd_ = false;
    long buffered_ = -1;
    std::string buffer_;
};

// Shows the file at `path` until ESC; returns at once when the
// name is empty or the file cannot be opened.
void ShowReleaseNotes(support::Screen& screen, const support::Sheets& sheets, const std::string& path);

}  // namespace tidings::flow
