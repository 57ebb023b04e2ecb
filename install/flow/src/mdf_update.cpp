#include <flow/mdf_update.hpp>

#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace tidings::flow {
namespace {

constexpr const char kNameLabel[] = "Module name:";
constexpr const char kFilesLabel[] = "Dynamic Btrieve files:";
constexpr size_t kMaxName = 49;
// Lines are taken in pieces of this many characters, each tested on its own.
constexpr int kPiece = 100;

struct Closer {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, Closer>;

bool Begins(const char* line, const char* label) { return strncasecmp(line, label, std::strlen(label)) == 0; }

const char* SkipBlanks(const char* p) {
    while (*p == ' ' || *p == '\t') ++p;
    return p;
}

// The line end of a piece, kept so that a CR LF file stays one.
const char* LineEnd(const char* piece) {
    size_t n = std::strlen(piece);
    if (n >= 2 && piece[n - 2] == '\r' && piece[n - 1] == '\n') return "\r\n";
    if (n >= 1 && piece[n - 1] == '\n') return "\n";
    return "";
}

// The line end for a replaced line.  A piece cut from a longer line would
// leave the rest of that line as a line of its own; it belongs to the value
// being replaced and is dropped.
std::string EndOfReplaced(const char* piece, std::FILE* in) {
    std::string end = LineEnd(piece);
    char rest[kPiece];
    while (end.empty() && std::fgets(rest, sizeof rest, in)) end = LineEnd(rest);
    return end.empty() ? "\n" : end;
}

}  // namespace

int updmdf(const std::string& installed, const std::string& shipped, const std::string& output,
           std::string* message) {
    auto fail = [&](const char* what, const std::string& name) {
        if (message) *message = std::string("updmdf: Can't ") + what + " \"" + name + "\"!";
        return -1;
    };

    std::string name;
    bool haveName = false;
    int files = -1;
    {
        File old(std::fopen(installed.c_str(), "r"));
        if (!old) return fail("read from", installed);
        char piece[kPiece];
        while (std::fgets(piece, sizeof piece, old.get())) {
            if (Begins(piece, kNameLabel)) {
                const char* value = SkipBlanks(piece + std::strlen(kNameLabel));
                name.assign(value, std::strcspn(value, "\r\n"));
                if (name.size() > kMaxName) name.resize(kMaxName);
                haveName = true;
            } else if (Begins(piece, kFilesLabel)) {
                files = static_cast<short>(std::atoi(SkipBlanks(piece + std::strlen(kFilesLabel))));
            }
        }
    }

    File fresh(std::fopen(shipped.c_str(), "r"));
    if (!fresh) return fail("read from", shipped);
    File out(std::fopen(output.c_str(), "w"));
    if (!out) return fail("write to", output);
    char piece[kPiece];
    bool written = true;
    while (std::fgets(piece, sizeof piece, fresh.get())) {
        if (haveName && Begins(piece, kNameLabel)) {
            written &= std::fprintf(out.get(), "%s %s%s", kNameLabel, name.c_str(),
                                     EndOfReplaced(piece, fresh.get()).c_str()) >= 0;
        } else if (files != -1 && Begins(piece, kFilesLabel)) {
            written &= std::fprintf(out.get(), "%s %d%s", kFilesLabel, files,
                                     EndOfReplaced(piece, fresh.get()).c_str()) >= 0;
        } else {
            written &= std::fputs(piece, out.get()) >= 0;
        }
    }
    bool readFailed = std::ferror(fresh.get());
    fresh.reset();
    // A full disk shows at the flush; the operator's old definition must then
    // survive under its temporary name.
    written &= std::fflush(out.get()) == 0 && !std::ferror(out.get());
    written &= std::fclose(out.release()) == 0;
    if (readFailed) return fail("read from", shipped);
    if (!written) return fail("write to", output);
    std::remove(installed.c_str());
    std::remove(shipped.c_str());
    return 0;
}

}  // namespace tidings::flow
