#include <flow/text_merge.hpp>

#include <support/error_sink.hpp>
#include <textblock/format.hpp>
#include <textblock/msg_source.hpp>

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

namespace tidings::flow {
namespace {

constexpr size_t kTextBuffer = 16384;
// This many options are accepted in a file; the next one fails.
constexpr int kMaxOptions = 4799;
constexpr size_t kMaxLanguages = 99;
constexpr const char* kDefaultLanguage = "English/ANSI";

struct Closer {
    // The result of fclose is lost here, which is why the output file is released and closed by
    // hand on success.
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, Closer>;

// An input file whose seeks cost no system call.  The merge moves to and fro
// between the texts of one option many times, and a stream drops its buffer
// at every seek; here a seek only moves a position, and reads are served
// from a window of the file that is read again only when a read leaves it.
// The stream's own buffer is kept small, so that refilling it after a seek
// copies little.
struct Positioned {
    static constexpr size_t kWindow = 65536;
    int fd;
    off64_t position = 0;
    // The window holds the bytes from windowStart up to windowStart + windowSize. A size of 0
    // contains no position, so the first read always fills it.
    off64_t windowStart = 0;
    size_t windowSize = 0;
    std::unique_ptr<char[]> window = std::make_unique<char[]>(kWindow);
};

ssize_t PositionedRead(void* cookie, char* buffer, size_t size) {
    auto* file = static_cast<Positioned*>(cookie);
    if (file->position < file->windowStart ||
        file->position >= file->windowStart + static_cast<off64_t>(file->windowSize)) {
        // Rounds down to a multiple of 4096: position 10000 gives start 8192 and an offset of 1808
        // in the window. A small step back is then often still inside.
        off64_t start = file->position & ~off64_t{4095};
        ssize_t got;
        do {
            got = pread(file->fd, file->window.get(), Positioned::kWindow, start);
        } while (got < 0 && errno == EINTR);
        if (got < 0) return -1;
        file->windowStart = start;
        file->windowSize = static_cast<size_t>(got);
        // Nothing lies at or after the position, and 0 tells the stream that the file has ended.
        if (file->position >= start + got) return 0;
    }
    size_t offset = static_cast<size_t>(file->position - file->windowStart);
    // May give less than was asked at the end of the window; the stream calls again for the rest.
    size_t n = std::min(size, file->windowSize - offset);
    std::memcpy(buffer, file->window.get() + offset, n);
    file->position += static_cast<off64_t>(n);
    return static_cast<ssize_t>(n);
}

int PositionedSeek(void* cookie, off64_t* offset, int whence) {
    auto* file = static_cast<Positioned*>(cookie);
    // A whence that is none of the three leaves the base at -1 and fails below.
    off64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? file->position : -1;
    if (whence == SEEK_END) {
        struct stat st;
        if (fstat(file->fd, &st) != 0) return -1;
        base = st.st_size;
    }
    if (base < 0 || base + *offset < 0) return -1;
    // The stream expects the resulting absolute position back through offset. A position past the
    // end is accepted, and reads there report the end of the file.
    file->position = *offset = base + *offset;
    return 0;
}

// The stream owns the cookie, so closing the stream ends both the descriptor and the cookie.
int PositionedClose(void* cookie) {
    auto* file = static_cast<Positioned*>(cookie);
    int result = close(file->fd);
    delete file;
    return result;
}

// Returns null when the file cannot be opened. The stream has no write function, so it serves
// input only.
std::FILE* OpenForReading(const std::string& path) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return nullptr;
    auto* cookie = new Positioned{fd};
    std::FILE* f = fopencookie(cookie, "rb", {PositionedRead, nullptr, PositionedSeek, PositionedClose});
    if (!f) {
        // No stream exists that would call this later, so the descriptor and cookie are released
        // here.
        PositionedClose(cookie);
        return nullptr;
    }
    std::setvbuf(f, nullptr, _IOFBF, 512);
    return f;
}

// Thrown inside the merge only, caught at its entry.
[[noreturn]] void Fail(const std::string& text) { throw FatalText(text); }

bool SameText(std::string_view a, std::string_view b) {
    // The lengths are compared first: it makes the answer exact and keeps strncasecmp within both
    // views, which need not end in a zero.
    return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

bool HasUnused(std::string_view trailing) {
    static constexpr std::string_view kMark = "UNUSED*";
    // Adding on the left avoids subtracting from a size that may be smaller than the mark, which
    // would wrap around.
    for (size_t i = 0; i + kMark.size() <= trailing.size(); ++i) {
        if (SameText(trailing.substr(i, kMark.size()), kMark)) return true;
    }
    return false;
}

// LEVEL followed by digits only (or nothing), after a leading text "END_UPD".
bool EndsUpdate(std::string_view name, std::string_view leading) {
    if (name.size() < 5 || !SameText(name.substr(0, 5), "LEVEL")) return false;
    for (char c : name.substr(5)) {
        if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    }
    size_t first = leading.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) return false;
    // Only the first 24 characters after the leading blanks are looked at; "\r\nEND_UPD\r\n" is
    // thus reduced to "END_UPD".
    std::string_view text = leading.substr(first, 24);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n')) {
        text.remove_suffix(1);
    }
    return SameText(text, "END_UPD");
}

// Version v of an option has its offset at offsets_[versions + v], for v below count.
struct InstalledOption {
    std::string name;
    uint32_t versions = 0;  // where its version offsets begin in the offset list
    uint32_t count = 0;     // how many versions it has
};

// One merge of three open files, to be run once. The streams are borrowed, and the MergeFiles are
// held by reference for the messages, so both must outlive the object.
class Merge {
public:
    Merge(std::FILE* installed, std::FILE* shipped, std::FILE* out, const MergeFiles& files, std::string updateAll)
        : installed_(installed), shipped_(shipped), out_(out), files_(files), updateAll_(std::move(updateAll)) {
        installedParser_.prepare(kTextBuffer);
        shippedParser_.prepare(kTextBuffer);
    }

    void Run() {
        MakeTable();
        Loop();
        // Buffered output may fail to reach the disk only now, so the flush belongs to the success
        // of the merge.
        if (std::fflush(out_) != 0 || std::ferror(out_)) Fail("Disk full!");
    }

private:
    void Check(const msgsrc::Parser& parser) {
        // The parser's reading calls also stop on an error, so this follows them to tell a failure
        // from a normal end.
        if (!parser.ok()) Fail(parser.status().message());
    }
    void CountOption(std::string_view name, int& count) {
        if (++count > kMaxOptions) Fail(Format("chkstf: Maximum msg count exceeded at %.*s!", int(name.size()), name.data()));
    }

    // The installed file's options, names and offsets only.
    void MakeTable() {
        msgsrc::Parser& p = installedParser_;
        p.setFile(installed_);
        int count = 0;
        for (;;) {
            if (!p.nextOption()) break;
            std::string name(p.name());
            CountOption(name, count);
            // The result is handed to trailing() at the end of the round, after the offsets of
            // this option have been collected.
            int next = p.versions();
            Check(p);
            bool language = SameText(name, "LANGUAGE");
            // Languages fix the meaning of the version numbers, so they must be known before the
            // first other option.
            if (language && count > 1) {
                Fail(Format("maktbl: In %s, LANGUAGE{} must be the very first option", files_.installed.c_str()));
            }
            if (count == 1) {
                if (language) {
                    if (p.versionCount() > 100) Fail(Format("maktbl: Too many languages in %s!", files_.installed.c_str()));
                    for (int i = 0; i < p.versionCount(); ++i) {
                        // A gap would leave a slot without a name to match shipped languages
                        // against.
                        if (!p.versionPresent(i)) {
                            Fail(Format("maktbl: Language name #%d omitted in %s", i, files_.installed.c_str()));
                        }
                        p.loadVersion(installed_, i);
                        Check(p);
                        languages_.emplace_back(p.text());
                    }
                    installedHasLanguage_ = true;
                } else {
                    // A file without a LANGUAGE option has one unnamed language, which is taken to
                    // be the default one.
                    languages_.emplace_back(kDefaultLanguage);
                }
            }
            // The row must be added before the offsets, because the present size of the offset
            // list is where this option begins. Two options with 2 and 3 versions begin at 0 and
            // 2.
            table_.push_back({name, static_cast<uint32_t>(offsets_.size()), static_cast<uint32_t>(p.versionCount())});
            for (int i = 0; i < p.versionCount(); ++i) offsets_.push_back(p.versionOffset(i));
            p.trailing(next);
        }
        Check(p);
        // From here on installed texts are read by offset only; a parser
        // without a current file does not move back after each one.
        p.setFile(nullptr);
        // A file without options never got to the first option above, yet slot 0 still needs a
        // language.
        if (languages_.empty()) languages_.emplace_back(kDefaultLanguage);
        // Marks the boundary: languages added later come from the shipped file and are not
        // searched for matches.
        installedLanguages_ = languages_.size();
        byName_.resize(table_.size());
        // Sorting indices instead of the rows leaves table_ in file order.
        for (uint32_t i = 0; i < byName_.size(); ++i) byName_[i] = i;
        std::stable_sort(byName_.begin(), byName_.end(), [&](uint32_t a, uint32_t b) {
            return CompareNames(table_[a].name, table_[b].name) < 0;
        });
        // One slot for each of the 100 languages an installed file may have, so indexing by
        // language stays in range.
        slots_.assign(100, -1);
    }

    // The first installed option of that name, through an index sorted by
    // name (stable, so the first of equal names comes first).
    const InstalledOption* Find(std::string_view name) const {
        // Must use the same comparison as the sort, or the binary search could miss names. A null
        // result means the option is new.
        auto at = std::lower_bound(byName_.begin(), byName_.end(), name, [&](uint32_t i, std::string_view n) {
            return CompareNames(table_[i].name, n) < 0;
        });
        if (at == byName_.end() || CompareNames(table_[*at].name, name) != 0) return nullptr;
        return &table_[*at];
    }
    static int CompareNames(std::string_view a, std::string_view b) {
        // Compares the common length without regard to case, then puts the shorter name first:
        // "LEVEL" comes before "LEVEL1".
        int c = strncasecmp(a.data(), b.data(), std::min(a.size(), b.size()));
        return c != 0 ? c : (a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0);
    }

    void Loop() {
        msgsrc::Parser& p = shippedParser_;
        p.setFile(shipped_);
        int count = 0;
        bool first = true;
        for (;;) {
            if (!p.nextOption()) break;
            std::string name(p.name());
            // Name, leading text and trailing information are copied, since they are written only
            // after the parser has read past the option.
            std::string leading(p.leadingText());
            CountOption(name, count);
            p.trailing(p.versions());
            Check(p);
            std::string trailing(p.trailingInformation());
            bool language = SameText(name, "LANGUAGE");
            if (first) {
                first = false;
                if (language) {
                    for (int i = 0; i < p.versionCount(); ++i) {
                        if (!p.versionPresent(i)) {
                            Fail(Format("ll_merge1: Language name #%d omitted in %s", i, files_.shipped.c_str()));
                        }
                        p.loadVersion(shipped_, i);
                        Check(p);
                        AddLanguage(std::string(p.text()), i);
                    }
                } else {
                    // The shipped file has a single unnamed language; its version 0 belongs to the
                    // first merged slot.
                    slots_[0] = 0;
                }
                // Written when either file names languages, and ahead of any other option, as both
                // readers here demand.
                if (language || installedHasLanguage_) WriteLanguageHeader();
                // A shipped LANGUAGE option is complete with the header. Any other first option
                // goes on to be written below.
                if (language) continue;
            } else if (language) {
                Fail(Format("ll_merge1: In %s, LANGUAGE{} must be the very first option", files_.shipped.c_str()));
            }

            Raw(leading);
            Raw("\r\n");
            Raw(name);
            // Opens the brace of slot 0; the slot writers add braces of their own from slot 1 on
            // and rely on this one.
            Raw(" {");
            // An option marked as unused is not looked up, so the shipped form replaces whatever
            // text was installed.
            const InstalledOption* found = HasUnused(trailing) ? nullptr : Find(name);
            if (!found) {
                WriteShipped(trailing);
            } else if (EndsUpdate(name, leading)) {
                // The rest of the installed file follows the brace just written, beginning with
                // this option's first text. The remaining shipped options are not read.
                CopyInstalledFrom(offsets_[found->versions]);
                return;
            } else {
                WriteMerged(*found, trailing);
            }
        }
        Check(p);
    }

    // Gives a shipped language its merged slot. With English/ANSI and Spanish installed, a shipped
    // list of Spanish and Dutch sets slots_[1] = 0 for Spanish, then appends Dutch as language 2
    // with slots_[2] = 1.
    void AddLanguage(const std::string& name, int version) {
        for (size_t j = 0; j < installedLanguages_; ++j) {
            if (SameText(languages_[j], name)) {
                slots_[j] = version;
                return;
            }
        }
        if (languages_.size() >= kMaxLanguages) {
            Fail(Format("addnew: Too many languages to import from %s!", files_.shipped.c_str()));
        }
        // The size before the push is the index that the new language receives.
        slots_[languages_.size()] = version;
        languages_.push_back(name);
    }

    // Two languages give "LANGUAGE {English/ANSI},{Spanish}". The order is that of the slots,
    // which the texts of later options follow.
    void WriteLanguageHeader() {
        Raw("\r\nLANGUAGE {");
        for (size_t j = 0; j < languages_.size(); ++j) {
            if (j > 0) Raw(",{");
            Raw(languages_[j]);
            Raw("}");
        }
        Raw("\r\n\r\n");
    }

    // Asks about the shipped parser's current option, so the answer holds only until that parser
    // moves to the next one.
    bool ShippedHas(size_t slot) const {
        int v = slots_[slot];
        return v >= 0 && shippedParser_.versionPresent(v);
    }

    // One slot's shipped text, or the pending comma of an omitted one.
    void Slot(size_t j, msgsrc::Parser* from, int version) {
        if (!from) {
            // An omitted slot is held back as a comma until a later text needs it; slot 0 has to
            // close the brace that is already open. Texts in slots 0 and 2 of three give
            // "{A},,{C}", while omitted slots at the end leave no commas.
            if (j > 0)
                ++pending_;
            else
                Raw("}");
            return;
        }
        Raw(std::string(pending_, ','));
        pending_ = 0;
        if (j > 0) Raw(",{");
        from->loadVersion(shipped_, version);
        Check(*from);
        Escaped(from->text());
        Raw("}");
    }

    void WriteShipped(const std::string& trailing) {
        // Drops the commas left over from the end of the previous option.
        pending_ = 0;
        for (size_t j = 0; j < languages_.size(); ++j) {
            Slot(j, ShippedHas(j) ? &shippedParser_ : nullptr, slots_[j]);
        }
        Raw(trailing);
        Raw("\r\n\r\n");
    }

    // Picks a text for each slot in this order: the installed one, unless its language is to be
    // updated; the shipped one; the installed one after all; none. An empty updateAll_ therefore
    // keeps every installed text.
    void WriteMerged(const InstalledOption& option, const std::string& trailing) {
        pending_ = 0;
        for (size_t j = 0; j < languages_.size(); ++j) {
            bool update = !updateAll_.empty() && SameText(languages_[j], updateAll_);
            // 0 stands for no installed text, which also covers languages that this option has no
            // version for.
            uint32_t installedAt = j < option.count ? offsets_[option.versions + j] : 0;
            if (!update && installedAt) {
                InstalledSlot(j, installedAt);
            } else if (ShippedHas(j)) {
                Slot(j, &shippedParser_, slots_[j]);
            } else if (installedAt) {
                // Reached for a language being updated when the shipped option has no text in it;
                // the installed text is better than a gap.
                InstalledSlot(j, installedAt);
            } else {
                Slot(j, nullptr, -1);
            }
        }
        Raw(trailing);
        Raw("\r\n\r\n");
    }

    // An installed text, read by its offset.
    void InstalledSlot(size_t j, uint32_t offset) {
        Raw(std::string(pending_, ','));
        pending_ = 0;
        if (j > 0) Raw(",{");
        // Loading by offset through the installed parser leaves the shipped parser at its current
        // option, which the next slots still ask about.
        installedParser_.loadAt(installed_, offset);
        Check(installedParser_);
        Escaped(installedParser_.text());
        Raw("}");
    }

    void CopyInstalledFrom(uint32_t offset) {
        if (std::fseek(installed_, static_cast<long>(offset), SEEK_SET) != 0) {
            Fail(Format("ll_merge1: Can't open %s for input!", files_.installed.c_str()));
        }
        char buffer[16384];
        size_t got;
        // Copied byte for byte without Escaped, because the file already holds its texts in
        // escaped form.
        while ((got = std::fread(buffer, 1, sizeof buffer, installed_)) > 0) {
            if (std::fwrite(buffer, 1, got, out_) != got) Fail("Disk full!");
        }
    }

    void Raw(std::string_view text) {
        // The unlocked call skips the stream lock for the many short pieces; the output is written
        // from one thread here.
        if (!text.empty() && fwrite_unlocked(text.data(), 1, text.size(), out_) != text.size()) Fail("Disk full!");
    }
    // Turns a loaded text into its file form: a line feed becomes CR LF, and "}" and "~" get a "~"
    // before them, so that a brace in a text does not end it. "a}b~" is written as "a~}b~~".
    // Stretches without such characters are written in one piece.
    void Escaped(std::string_view text) {
        size_t run = 0;
        for (size_t i = 0; i < text.size(); ++i) {
            char c = text[i];
            if (c != '\n' && c != '}' && c != '~') continue;
            Raw(text.substr(run, i - run));
            Raw(c == '\n' ? "\r\n" : c == '}' ? "~}" : "~~");
            run = i + 1;
        }
        Raw(text.substr(run));
    }

    std::FILE* installed_;
    std::FILE* shipped_;
    std::FILE* out_;
    const MergeFiles& files_;
    std::string updateAll_;
    msgsrc::Parser installedParser_;
    msgsrc::Parser shippedParser_;
    std::vector<InstalledOption> table_;
    std::vector<uint32_t> offsets_;  // every installed version's text, option by option
    std::vector<std::string> languages_;
    // The first so many entries of languages_ come from the installed file.
    size_t installedLanguages_ = 0;
    bool installedHasLanguage_ = false;
    std::vector<int> slots_;  // merged slot -> shipped version, -1 for none
    std::vector<uint32_t> byName_;  // table_ indices in name order
    // Omitted slots of the current option whose commas are not written yet.
    size_t pending_ = 0;
};

}  // namespace

int ll_merge1(const MergeFiles& files, const std::string& updateAll, std::string* message) {
    auto fail = [&](std::string text) {
        if (message) *message = std::move(text);
        return -1;
    };
    File shipped(OpenForReading(files.shipped));
    if (!shipped) return fail(Format("ll_merge1: Can't open %s for input!", files.shipped.c_str()));
    File installed(OpenForReading(files.installed));
    if (!installed) {
        if (std::rename(files.output.c_str(), files.installed.c_str()) != 0) {
            return fail(Format("ll_merge1: Error in renaming %s to %s!", files.output.c_str(), files.installed.c_str()));
        }
        installed.reset(OpenForReading(files.installed));
        if (!installed) return fail(Format("ll_merge1: Can't open %s for input!", files.installed.c_str()));
    }
    File out(std::fopen(files.output.c_str(), "wb"));
    if (!out) return fail(Format("ll_merge1: Can't open %s for output!", files.output.c_str()));
    std::setvbuf(out.get(), nullptr, _IOFBF, 65536);
    try {
        Merge(installed.get(), shipped.get(), out.get(), files, updateAll).Run();
    } catch (const FatalText& failure) {
        return fail(failure.what());
    }
    if (std::fclose(out.release()) != 0) return fail("Disk full!");
    return 0;
}

}  // namespace tidings::flow
