// The host's message service: board languages, start-up compiles, open
// message files and their texts in the caller's language.
#include <tessera/messages.hpp>

#include <host/host.h>
#include <textblock/languages.hpp>
#include <textblock/mcv.hpp>
#include <textblock/message_compiler.hpp>
#include <tessera/board_settings.hpp>
#include <tessera/core.hpp>
#include <tessera/files.hpp>
#include <tessera/text.hpp>

#include <algorithm>
#include <array>
#include <cctype>
#include <memory>
#include <vector>

struct HostMessageFile {
    std::unique_ptr<tidings::mcv::File> file;
    // The table the file's language map was built from; kept alive with it.
    std::shared_ptr<const tidings::LanguageTable> languages;
};

namespace tessera::messages {
namespace {

namespace fs = std::filesystem;

std::shared_ptr<const tidings::LanguageTable> g_languages =
    std::make_shared<const tidings::LanguageTable>(tidings::LanguageTable::Default());
std::vector<std::unique_ptr<HostMessageFile>> g_open;
HostMessageFile* g_selected = nullptr;
HostMessageFile* g_prime = nullptr;

// Texts handed out stay valid for the next few calls.
std::array<std::string, 8> g_texts;
size_t g_nextText = 0;

// The entry of `dir` named `name` without regard to case.
std::optional<fs::path> FindEntry(const fs::path& dir, const std::string& name) {
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
        if (Upper(it->path().filename().string()) == Upper(name)) return it->path();
    return std::nullopt;
}

int CallerLanguage() { return HostCurrentUser ? HostCurrentUser->language : 0; }

std::optional<std::string> LoadLanguagesChecked(const fs::path& hostDir) {
    auto config = FindEntry(hostDir, "VAVIVA.CFG");
    if (!config) {
        g_languages = std::make_shared<const tidings::LanguageTable>(tidings::LanguageTable::Default());
        return std::nullopt;
    }
    // The board's one settings reader has the language lines.
    auto loaded = tidings::LanguageTable::FromLines(ReadBoardSettings(*config, nullptr).languageLines);
    if (!loaded.ok()) return loaded.status().message();
    auto table = std::move(loaded.value());
    if (table.empty()) table = tidings::LanguageTable::Default();
    g_languages = std::make_shared<const tidings::LanguageTable>(std::move(table));
    return std::nullopt;
}

// Opens a file by its real path; an error text instead of a handle on failure.
HostMessageFile* OpenPath(const fs::path& path, const std::string& name, std::string& error) {
    auto record = std::make_unique<HostMessageFile>();
    record->languages = g_languages;
    auto opened = tidings::mcv::File::Open(path, name, record->languages.get());
    if (!opened.ok()) {
        error = opened.status().message();
        return nullptr;
    }
    record->file = std::move(opened.value());
    if (record->file->languageMismatch())
        Log("message file " + name + ": its languages do not all match the board's");
    g_open.push_back(std::move(record));
    return g_open.back().get();
}

}  // namespace

// Reads message `number` of `file` for the current caller into a text slot.
const char* Text(HostMessageFile* file, int number) {
    std::string error;
    std::string& slot = g_texts[g_nextText];
    g_nextText = (g_nextText + 1) % g_texts.size();
    if (!file) {
        error = "NO MESSAGE FILE SELECTED FOR MESSAGE " + std::to_string(number);
    } else {
        auto read = file->file->read(number, CallerLanguage(), slot);
        if (read.ok()) return slot.c_str();
        error = read.status().message();
    }
    HostFatal("%s", error.c_str());
}

const char* SelectedName() { return g_selected ? g_selected->file->name().c_str() : "(none)"; }
HostMessageFile* Selected() { return g_selected; }

namespace {

// Empty when every option of the compiled file at `target` reads, in every
// language of the board, as a value of the kind its source declares; else
// what is wrong, naming the option.  The compiled file carries no kinds of
// its own, so the source is what it is held against.
std::string CheckCompiled(const fs::path& target, const tidings::compiler::Summary& source) {
    std::string name = target.filename().string();
    auto file = tidings::mcv::File::Open(target, name, g_languages.get());
    if (!file) return file.status().message();
    if ((*file)->messageCount() != static_cast<int>(source.options.size()))
        return name + " holds " + std::to_string((*file)->messageCount()) + " messages, its source " +
               std::to_string(source.options.size());
    std::string text;
    for (const auto& option : source.options) {
        if (option.kind.kind == tidings::compiler::Kind::Text) continue;
        for (int language = 0; language < g_languages->count(); ++language) {
            auto read = (*file)->read(option.number, language, text);
            if (!read) return read.status().message();
            std::string problem = tidings::compiler::CheckValue(option.kind, text);
            if (!problem.empty())
                return name + ": option " + std::to_string(option.number) + " (" + option.name + ", " +
                       (*g_languages)[language].name + "): " + problem;
        }
    }
    return {};
}

}  // namespace

base::Status CompileStale(const fs::path& hostDir) {
    std::vector<fs::path> sources;
    std::error_code ec;
    for (fs::directory_iterator it(hostDir, ec), end; !ec && it != end; it.increment(ec))
        if (it->is_regular_file(ec) && Upper(it->path().extension().string()) == ".MSG") sources.push_back(it->path());
    std::sort(sources.begin(), sources.end());
    for (auto& source : sources) {
        std::string stem = source.stem().string();
        auto existing = FindEntry(hostDir, stem + ".MCV");
        fs::path target = existing ? *existing : hostDir / (stem + (source.extension() == ".msg" ? ".mcv" : ".MCV"));
        bool stale = tidings::compiler::IsStale(source, target);
        // Read even when the compiled file is current: its options are
        // checked against the kinds the source gives them.
        auto summary = tidings::compiler::Compile(source, stale ? std::optional<fs::path>(target) : std::nullopt);
        if (!summary) {
            Log("text block does not compile: " + summary.status().message());
            return summary.status();
        }
        if (stale)
            Log("compiled " + source.filename().string() + " into " + target.filename().string() + " (" +
                std::to_string(summary->options.size()) + " messages)");
        std::string damage = CheckCompiled(target, *summary);
        if (!damage.empty()) {
            // A bad byte in a compiled file would stop the board at the first
            // caller who meets that option; the source is the truth, so the
            // file is made again from it.
            Log("message file " + target.filename().string() + " fails its check (" + damage +
                "): compiled again from " + source.filename().string());
            auto again = tidings::compiler::Compile(source, target);
            damage = again ? CheckCompiled(target, *summary) : again.status().message();
            if (!damage.empty()) {
                std::string error = "MESSAGE FILE " + target.filename().string() + " IS DAMAGED AND COMPILING " +
                                    source.filename().string() + " AGAIN DID NOT MEND IT: " + damage;
                Log(error);
                return base::Status::Corruption(error);
            }
        }
    }
    return base::Status::Ok();
}

void LoadLanguages(const fs::path& hostDir) {
    if (auto error = LoadLanguagesChecked(hostDir)) HostFatal("%s", error->c_str());
}

const tidings::LanguageTable& Languages() { return *g_languages; }

int LanguageIndex(std::string_view name) {
    if (name.empty()) return 0;
    return g_languages->find(name);
}

int CallerLanguage(std::string_view name) {
    int index = LanguageIndex(name);
    return index < 0 ? 0 : index;
}

void CloseAll() {
    g_open.clear();
    g_selected = nullptr;
    g_prime = nullptr;
}

base::Status StartUp(const fs::path& hostDir) {
    if (auto bad = LoadLanguagesChecked(hostDir)) return base::Status::InvalidArgument(*bad);
    if (base::Status compiled = CompileStale(hostDir); !compiled.ok()) return compiled;
    auto prime = FindEntry(hostDir, "TSSPRIME.MCV");
    if (!prime)
        return base::Status::NotFound("CANNOT FIND \"TSSPRIME.MCV\" (the host's texts; TSSPRIME.MSG belongs in " +
                                      hostDir.string() + ")");
    if (g_prime) HostCloseMessageFile(g_prime);
    std::string error;
    g_prime = OpenPath(*prime, "TSSPRIME.MCV", error);
    if (!g_prime) return base::Status::Corruption(error);
    if (g_prime->file->messageCount() < prime::kMessageCount) {
        error = "TSSPRIME.MCV has " + std::to_string(g_prime->file->messageCount()) + " messages, the host needs " +
                std::to_string(prime::kMessageCount);
        HostCloseMessageFile(g_prime);
        g_prime = nullptr;
        return base::Status::Corruption(error);
    }
    return base::Status::Ok();
}

HostMessageFile* PrimeFile() { return g_prime; }

const char* PrimeText(int number) {
    if (!g_prime) HostFatal("THE HOST'S TEXTS (TSSPRIME.MCV) ARE NOT OPEN");
    return Text(g_prime, number);
}

}  // namespace tessera::messages

using namespace tessera::messages;

extern "C" {

HostMessageFile* HostOpenMessageFile(const char* name) {
    std::string dosName = name ? name : "";
    auto path = tessera::ResolveHostPath(dosName);
    std::string error;
    HostMessageFile* file = nullptr;
    if (!path)
        error = "CANNOT FIND \"" + dosName + "\"";
    else
        file = OpenPath(*path, dosName, error);
    if (!file) HostFatal("%s", error.c_str());
    g_selected = file;
    return file;
}

int HostCloseMessageFile(HostMessageFile* file) {
    auto it = std::find_if(g_open.begin(), g_open.end(), [&](auto& f) { return f.get() == file; });
    if (!file || it == g_open.end()) return -1;
    if (g_selected == file) g_selected = nullptr;
    if (g_prime == file) g_prime = nullptr;
    g_open.erase(it);
    return 0;
}

void HostSelectMessageFile(HostMessageFile* file) {
    auto it = std::find_if(g_open.begin(), g_open.end(), [&](auto& f) { return f.get() == file; });
    g_selected = it == g_open.end() ? nullptr : file;
}

const char* HostMessageText(int number) { return Text(g_selected, number); }

const char* HostRawMessageText(int number) { return Text(g_selected, number); }

}  // extern "C"
