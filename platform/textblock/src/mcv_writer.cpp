/*
 * Writes a compiled message file in one pass: texts go straight to a temporary file while their
 * offsets and lengths gather in memory, and the tables and trailer follow at the end. A caller
 * constructs a Writer, adds messages in the order of their numbers and finally commits once, which
 * renames the temporary file to the target. The first failure stays in status_ and turns later
 * calls into no-ops that return it, so an incomplete file does not replace the target.
 */
#include <textblock/mcv.hpp>

#include "failure.hpp"

#include <unistd.h>

#include <system_error>

namespace tidings::mcv {
using namespace textblock_detail;
namespace {

void Put32(std::vector<unsigned char>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<unsigned char>(v >> (8 * i)));
}
void Put16(std::vector<unsigned char>& out, uint16_t v) {
    out.push_back(static_cast<unsigned char>(v));
    out.push_back(static_cast<unsigned char>(v >> 8));
}

}  // namespace

Writer::Writer(const std::filesystem::path& target, std::vector<std::string> languages)
    : target_(target), languages_(std::move(languages)) {
    // A constructor has no result, so a failure here is kept in status_, where the next
    // addMessage() or commit() finds it.
    status_ = Guard([&] { begin(); });
}

void Writer::begin() {
    if (languages_.empty()) languages_.push_back("English/ANSI");
    if (languages_.size() > static_cast<size_t>(kMaxTableEntries))
        Invalid(Format("TOO MANY LANGUAGES (%zu) FOR %s", languages_.size(), target_.filename().c_str()));
    for (auto& name : languages_)
        if (name.size() > kMaxLanguageName || name.find('\0') != std::string::npos)
            Invalid(Format("LANGUAGE NAME \"%s\" IS LONGER THAN %zu CHARACTERS", name.c_str(), kMaxLanguageName));
    temporary_ = target_;
    // The temporary file sits in the target's own directory, so the rename stays within one file
    // system; the process id keeps two processes from writing to the same one.
    temporary_ += ".tmp" + std::to_string(getpid());
    out_ = std::fopen(temporary_.c_str(), "wb");
    if (!out_) IoFail(Format("CANNOT CREATE \"%s\"", temporary_.c_str()));
}

Writer::~Writer() {
    if (out_) std::fclose(out_);
    if (!committed_) {
        std::error_code ec;
        // Removes what an uncommitted writer left behind. The error_code form reports trouble
        // through ec instead of throwing from a destructor.
        std::filesystem::remove(temporary_, ec);
    }
}

void Writer::write(const void* data, size_t size) {
    if (size && std::fwrite(data, 1, size, out_) != size)
        IoFail(Format("CANNOT WRITE \"%s\"", temporary_.c_str()));
    // Stays below the 0x7fffffff bytes that the reader accepts. A refusal comes after the bytes
    // went out, but they are in the temporary file, which is then not committed.
    if (offset_ + size > 0x7fff0000u) Invalid(Format("\"%s\" WOULD BE TOO LARGE", target_.filename().c_str()));
    offset_ += static_cast<uint32_t>(size);
}

base::Status Writer::addMessage(const std::vector<std::optional<std::string>>& versions) {
    if (status_.ok()) status_ = Guard([&] { add(versions); });
    return status_;
}

// May fail after pointers_ or lengths_ has grown; the failed status then keeps these uneven tables
// from being written. A list shorter than the languages leaves the remaining versions omitted.
void Writer::add(const std::vector<std::optional<std::string>>& versions) {
    const size_t languageCount = languages_.size();
    const size_t limit = languageCount > 1 ? static_cast<size_t>(kMaxTableEntries) / languageCount
                                           : static_cast<size_t>(kMaxTableEntries);
    if (pointers_.size() + 1 > limit)
        Invalid(Format("TOO MANY LANGUAGES (%zu) & MESSAGES (%zu) IN \"%s\"", languageCount, pointers_.size() + 1,
                           target_.filename().c_str()));
    if (versions.size() > languageCount)
        Invalid(Format("MESSAGE %zu HAS %zu VERSIONS BUT THE FILE HAS %zu LANGUAGES", pointers_.size(),
                           versions.size(), languageCount));
    pointers_.push_back(offset_);
    for (size_t l = 0; l < languageCount; ++l) {
        const std::optional<std::string>* v = l < versions.size() ? &versions[l] : nullptr;
        bool present = v && v->has_value();
        // A single-language file has no length table: its one version is
        // always there, empty when the source omitted it.
        if (!present && languageCount > 1) {
            // Length 0 marks an omitted version, for which the reader tries another language. A
            // version that is present but empty gets length 1 for its NUL and is used as it is.
            // The versions "Hi", omitted and "" store 4 bytes with lengths 3, 0 and 1.
            lengths_.push_back(0);
            continue;
        }
        const std::string empty;
        const std::string& text = present ? **v : empty;
        if (text.size() > kMaxText)
            Invalid(Format("MESSAGE %zu IS LONGER THAN %zu CHARACTERS", pointers_.size() - 1, kMaxText));
        write(text.data(), text.size());
        write("", 1);
        if (languageCount > 1) lengths_.push_back(static_cast<uint16_t>(text.size() + 1));
    }
}

base::Status Writer::commit() {
    if (status_.ok()) status_ = Guard([&] { finish(); });
    return status_;
}

void Writer::finish() {
    std::vector<unsigned char> tables;
    Trailer t;
    // The tables are built in memory first, so an offset is the end of the texts plus the bytes
    // gathered so far. One language "English/ANSI" and one 4-byte message put the names at 4, the
    // pointers 0 and 4 at 17, and the trailer at 25, for 41 bytes in total.
    t.namesOffset = static_cast<int32_t>(offset_);
    for (auto& name : languages_) {
        tables.insert(tables.end(), name.begin(), name.end());
        tables.push_back(0);
    }
    t.lengthTableOffset = static_cast<int32_t>(offset_ + tables.size());
    if (languages_.size() > 1)
        for (uint16_t length : lengths_) Put16(tables, length);
    t.pointersOffset = static_cast<int32_t>(offset_ + tables.size());
    // Taken before the tables are written, because write() moves offset_ on. It becomes the extra
    // last pointer that gives the final message its size.
    uint32_t end = offset_;
    for (uint32_t p : pointers_) Put32(tables, p);
    Put32(tables, end);
    t.languageCount = static_cast<int16_t>(languages_.size());
    t.messageCount = static_cast<int16_t>(pointers_.size());
    Put32(tables, static_cast<uint32_t>(t.namesOffset));
    Put32(tables, static_cast<uint32_t>(t.lengthTableOffset));
    Put32(tables, static_cast<uint32_t>(t.pointersOffset));
    Put16(tables, static_cast<uint16_t>(t.languageCount));
    Put16(tables, static_cast<uint16_t>(t.messageCount));
    write(tables.data(), tables.size());
    // Buffered bytes may reach the disk only now, so a full disk can first show here. The test
    // must precede the rename, or a truncated file could take the target's place.
    if (std::fflush(out_) != 0 || std::fclose(out_) != 0) {
        out_ = nullptr;
        IoFail(Format("CANNOT WRITE \"%s\"", temporary_.c_str()));
    }
    out_ = nullptr;
    std::error_code ec;
    std::filesystem::rename(temporary_, target_, ec);
    if (ec) IoFail(Format("CANNOT RENAME \"%s\" TO \"%s\"", temporary_.c_str(), target_.c_str()));
    committed_ = true;
}

}  // namespace tidings::mcv
