/*
 * Parses a text block source as a stream of options: leading text, a name, a text in braces,
 * alternate versions separated by commas, and trailing information up to the end of the line.
 * nextOption() stores the first text, versions() merely notes where the others start, trailing()
 * continues with the character versions() returned, and loadVersion() goes back for a noted text.
 * They share one cursor and one text buffer, so that order matters and a text must be copied
 * before the next is loaded. The first error stays in status_ and stops further parsing.
 */
#include <textblock/msg_source.hpp>

#include "failure.hpp"

#include <algorithm>
#include <stdexcept>

namespace tidings::msgsrc {
using textblock_detail::Fail;
using textblock_detail::Guard;
namespace {

bool IsBlank(int c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }
bool IsNameChar(int c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}
// A tilde before one of these is dropped and the character taken literally: "a~}b" reads as "a}b",
// while "a~b" keeps its tilde.
bool IsEscapable(int c) { return c == '~' || c == '}' || c == '|' || c == ']'; }

}  // namespace

// Buffers grow but do not shrink here, so a repeated call with a smaller size changes nothing. The
// size includes the NUL that ends a text.
void Parser::prepare(size_t textBufferSize) {
    if (textBufferSize < 1) textBufferSize = 1;
    if (buffer_.size() < textBufferSize) buffer_.assign(textBufferSize, '\0');
    if (offsets_.size() < static_cast<size_t>(kMaxVersions)) offsets_.assign(kMaxVersions, 0);
}

void Parser::release() {
    // Swapping with an empty vector gives the memory back, which clear() would not. The parser
    // then needs prepare() again.
    std::vector<char>().swap(buffer_);
    std::vector<uint32_t>().swap(offsets_);
    textLength_ = fullLength_ = 0;
    versionCount_ = 0;
}

void Parser::requirePrepared() const {
    if (buffer_.empty() || offsets_.empty()) throw std::logic_error("msgsrc::Parser used before prepare()");
}

void Parser::setFile(std::FILE* file) {
    cursor_.file = file;
    cursor_.pos = file ? std::ftell(file) : 0;
    if (cursor_.pos < 0) cursor_.pos = 0;
    cursor_.line = cursor_.pos == 0 ? 1 : 0;
}

void Parser::seek(long offset) {
    if (cursor_.file) std::fseek(cursor_.file, offset, SEEK_SET);
    cursor_.pos = offset;
    cursor_.line = offset == 0 ? 1 : 0;
}

int Parser::get(Cursor& c) {
    // Takes no lock, so a stream must not be used by two threads at once. Reading must go through
    // get() to keep pos and line true to the stream.
    int ch = getc_unlocked(c.file);
    if (ch == EOF) return EOF;
    ++c.pos;
    if (ch == '\n' && c.line) ++c.line;
    return ch;
}

void Parser::unget(Cursor& c, int ch) {
    if (ch == EOF) return;
    std::ungetc(ch, c.file);
    --c.pos;
    if (ch == '\n' && c.line) --c.line;
}

// Starts just behind a "{" and ends just behind its "}". Without store it follows the same escape
// rules but leaves the buffer alone, so the text loaded before stays readable. n counts the stored
// characters and full counts those in the source; full above n means the text was cut.
void Parser::readText(Cursor& c, bool store) {
    const size_t limit = buffer_.size() - 1;
    char* out = buffer_.data();
    size_t n = 0;
    size_t full = 0;
    for (;;) {
        int ch = get(c);
        if (ch == EOF) {
            if (store) {
                out[n] = '\0';
                textLength_ = n;
                fullLength_ = full;
            }
            Fail(base::Status::InvalidArgument(Format("After \"%s {\", we can't find a normal \"}\" in %s", name_.c_str(), kFileLabel)));
        }
        if (ch == '}') break;
        // Carriage returns are dropped and not counted, so both styles of line ending give the
        // same text.
        if (ch == '\r') continue;
        if (ch == '~') {
            int next = get(c);
            if (IsEscapable(next)) {
                ch = next;
            } else {
                // The tilde stays; what follows is an ordinary character.
                if (store && n < limit) out[n++] = '~';
                ++full;
                if (next == EOF) {
                    unget(c, next);
                    continue;  // reported at the top of the loop
                }
                if (next == '\r') continue;
                ch = next;
            }
        }
        if (store && n < limit) out[n++] = static_cast<char>(ch);
        ++full;
    }
    if (store) {
        out[n] = '\0';
        textLength_ = n;
        fullLength_ = full;
    }
}

bool Parser::nextOption() {
    if (!status_.ok()) return false;
    bool found = false;
    status_ = Guard([&] { found = nextOptionUnguarded(); });
    return found && status_.ok();
}

bool Parser::nextOptionUnguarded() {
    requirePrepared();
    if (!cursor_.file) return false;
    Cursor& c = cursor_;
    int ch;
    // Skips blank lines and counts just the indentation of the first line that has something on
    // it. A tab counts as one blank.
    size_t indent = 0;
    for (;;) {
        ch = get(c);
        if (ch == EOF) return false;
        if (ch == '\n') {
            indent = 0;
        } else if (ch == '\r') {
            // not indentation
        } else if (IsBlank(ch)) {
            ++indent;
        } else {
            break;
        }
    }

    leading_.assign(std::min(indent, kMaxLeading), ' ');
    size_t total = indent;  // length of the leading text as read, past any cut
    // Where the kept text would end if the next run were the name: before the
    // blanks and the one line break in front of it.
    size_t tailCut = 0;
    size_t runCut = 0;
    bool inRun = false;
    bool haveRun = false;
    char run[10];
    size_t runLength = 0;
    long runLine = c.line;
    int previous = ' ';
    // The name is the last run of letters and digits before the brace, which is not known until
    // the brace arrives. Each new run therefore notes where the leading text would end if it were
    // the name. In "Max. lines LINES {" the run LINES notes 10, so the leading text becomes "Max.
    // lines".
    while (ch != '{') {
        if (ch == EOF) return false;
        if (leading_.size() < kMaxLeading) leading_.push_back(static_cast<char>(ch));
        if (IsNameChar(ch)) {
            if (!inRun) {
                inRun = haveRun = true;
                runLength = 0;
                runCut = tailCut;
                runLine = c.line;
            }
            // Storing stops at nine characters, so a word of whatever length in the leading text
            // fits into run.
            if (runLength < 9) run[runLength++] = static_cast<char>(ch);
            tailCut = total + 1;
        } else {
            inRun = false;
            if (ch == '\n')
                tailCut = previous == '\r' ? total - 1 : total;
            else if (!IsBlank(ch))
                tailCut = total + 1;
        }
        previous = ch;
        ++total;
        ch = get(c);
    }

    name_.assign(haveRun ? run : "", haveRun ? runLength : 0);
    nameLine_ = haveRun ? runLine : c.line;
    if (name_.size() > kMaxName)
        Fail(base::Status::InvalidArgument(Format("Option name \"%.8s...\" is too long in %s", name_.c_str(), kFileLabel)));
    size_t keep = haveRun ? runCut : tailCut;
    // The positions count characters beyond kMaxLeading too, so a cut past the kept text changes
    // nothing.
    if (keep < leading_.size()) leading_.resize(keep);

    // A position behind a brace is at least 1, which leaves 0 free to mean an omitted version.
    offsets_[0] = static_cast<uint32_t>(c.pos);
    versionCount_ = 1;
    readText(c, true);
    return true;
}

int Parser::versions() {
    if (!status_.ok()) return EOF;
    int next = EOF;
    status_ = Guard([&] { next = versionsUnguarded(); });
    return status_.ok() ? next : EOF;
}

// Returns the first character that belongs to no version, already taken from the stream. Even a
// blank ends the list. For ",,{c} N" it notes version 1 as omitted and version 2 by its position,
// sets the count to 3 and returns the blank.
int Parser::versionsUnguarded() {
    requirePrepared();
    Cursor& c = cursor_;
    int index = 0;
    bool afterBrace = true;
    int ch = get(c);
    for (;;) {
        if (ch == ',') {
            ++index;
            if (index >= kMaxVersions)
                Fail(base::Status::InvalidArgument(Format("There are more than %d languages defined for option\n%s in %s.", kMaxVersions,
                                   name_.c_str(), kFileLabel)));
            // The array is shared by successive options, so an old position must be cleared or an
            // omitted version would load a text of an earlier option.
            offsets_[static_cast<size_t>(index)] = 0;
            afterBrace = false;
            ch = get(c);
            continue;
        }
        if (ch == '{') {
            if (afterBrace)
                Fail(base::Status::InvalidArgument(Format("The alternate language versions of %s in %s\nneed to be separated by commas",
                                   name_.c_str(), kFileLabel)));
            offsets_[static_cast<size_t>(index)] = static_cast<uint32_t>(c.pos);
            readText(c, false);
            afterBrace = true;
            ch = get(c);
            continue;
        }
        break;
    }
    versionCount_ = index + 1;
    return ch;
}

void Parser::trailing(int first) {
    trailing_.clear();
    if (!status_.ok()) return;
    int ch = first;
    while (ch != EOF && ch != '\n') {
        if (ch != '\r' && ch != '\0') {
            if (trailing_.size() == kMaxTrailing) {
                // The character that no longer fits goes back, and the rest of the line is read as
                // leading text of the next option.
                unget(cursor_, ch);
                return;
            }
            trailing_.push_back(static_cast<char>(ch));
        }
        ch = get(cursor_);
    }
}

void Parser::loadVersion(std::FILE* stream, int entry) {
    loadAt(stream, entry >= 0 && entry < versionCount_ ? offsets_[static_cast<size_t>(entry)] : 0);
}

void Parser::loadAt(std::FILE* stream, uint32_t offset) {
    if (!status_.ok()) return;
    requirePrepared();
    // An omitted version, or an entry that loadVersion() finds out of range, gives an empty text
    // and no error.
    if (offset == 0) {
        buffer_[0] = '\0';
        textLength_ = fullLength_ = 0;
        return;
    }
    Cursor saved = cursor_;
    Cursor c{stream, static_cast<long>(offset), 0};
    std::fseek(stream, static_cast<long>(offset), SEEK_SET);
    status_ = Guard([&] { readText(c, true); });
    // When the stream is the one being parsed, its place is restored even after a failed read, so
    // sequential parsing can go on from there.
    if (stream == cursor_.file) {
        std::fseek(stream, saved.pos, SEEK_SET);
        cursor_ = saved;
    }
}

// Returns false at the end of the source and on an error; the parser's status tells which. Option
// may then be partly filled.
bool ReadOption(Parser& parser, std::FILE* second, Option& option) {
    if (!parser.nextOption()) return false;
    option.leading.assign(parser.leadingText());
    option.name.assign(parser.name());
    option.line = parser.line();
    option.versions.clear();
    option.versions.emplace_back(std::string(parser.text()));
    option.cut = parser.fullTextLength() > parser.text().size();
    // The inner call runs first and its result is the first trailing character. Both must precede
    // the loop, which needs the version count.
    parser.trailing(parser.versions());
    if (!parser.ok()) return false;
    option.trailing.assign(parser.trailingInformation());
    for (int i = 1; i < parser.versionCount(); ++i) {
        if (!parser.versionPresent(i)) {
            option.versions.emplace_back(std::nullopt);
            continue;
        }
        // Overwrites the parser's text buffer, so the text is copied into option before the next
        // version is loaded.
        parser.loadVersion(second ? second : parser.file(), i);
        if (!parser.ok()) return false;
        option.versions.emplace_back(std::string(parser.text()));
        if (parser.fullTextLength() > parser.text().size()) option.cut = true;
    }
    return true;
}

}  // namespace tidings::msgsrc
