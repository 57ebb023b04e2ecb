// The module registry and module loading: every .MDF in the host directory names a module's shared
// object ("Module file:") and its descriptive name ("Module name:").  The
// host opens the object and calls its export _INIT__<NAME>, NAME being the
// definition file's base name in upper case.
#include "session_parts.hpp"

#include <host/host.h>
#include <tessera/core.hpp>
#include <tessera/files.hpp>
#include <tessera/records.hpp>
#include <tessera/session.hpp>
#include <tessera/text.hpp>

#include <dlfcn.h>

#include <algorithm>
#include <fstream>
#include <string>

namespace tessera {

namespace {

// An entry's index plus one is its module number. Code here appends entries or clears them all, so
// numbers hold until a reset; an append may move the entries, so keep an index rather than a
// reference.
std::vector<LoadedModule> g_modules;
int g_initModule = -1;  // module whose start-up code is running

}  // namespace

std::vector<LoadedModule>& Modules() { return g_modules; }

// Returns the number counted from 1, or 0 when no module has the name. Entries without a
// descriptor are passed over but still counted, and the first of two equal names wins.
int ModuleNumber(std::string_view descriptiveName) {
    for (size_t i = 0; i < g_modules.size(); ++i) {
        ModuleDescriptor* d = g_modules[i].descriptor;
        if (d && HostSameText(d->name, std::string(descriptiveName).c_str())) return static_cast<int>(i) + 1;
    }
    return 0;
}

// The registration calls at the end carry no module argument; this index is how they know whose
// entry to fill. It must therefore be set before a module's start-up code runs and taken back
// right after.
void BeginModuleInit(int index) { g_initModule = index; }
void EndModuleInit() { g_initModule = -1; }
int ModuleInInit() { return g_initModule; }

void ResetModuleRegistry() {
    g_modules.clear();
    g_initModule = -1;
}

// The value of a "Field name: value" line of a definition file, or "".
std::string DefinitionField(const std::filesystem::path& file, std::string_view field) {
    std::ifstream in(file);
    std::string line;
    // The colon is part of the match, so "Module file" does not match a line that begins "Module
    // files:".
    std::string wanted = Upper(std::string(field)) + ":";
    while (std::getline(in, line)) {
        std::string t = TrimSpace(line);
        // The first matching line wins. A line shorter than the wanted name gives a shorter substr
        // and simply does not match.
        if (Upper(t.substr(0, wanted.size())) == wanted) return TrimSpace(t.substr(wanted.size()));
    }
    return {};
}

std::vector<std::filesystem::path> DefinitionFiles() {
    std::vector<std::filesystem::path> files;
    std::error_code ec;
    // With `ec`, a directory that cannot be opened gives an empty list instead of an exception.
    for (auto& entry : std::filesystem::directory_iterator(HostDirectory(), ec)) {
        if (entry.is_regular_file() && Upper(entry.path().extension().string()) == ".MDF")
            files.push_back(entry.path());
    }
    // Directory order is unspecified, and this order decides the module numbers; sorting without
    // regard to case keeps them the same from one start to the next.
    std::sort(files.begin(), files.end(), [](auto& a, auto& b) {
        return Upper(a.filename().string()) < Upper(b.filename().string());
    });
    return files;
}

// Returns how many modules registered a descriptor, which can be fewer than the entries added. A
// definition that fails is logged and skipped, and the others still load.
int LoadModules() {
    // Every module's record files are described before any module starts,
    // so a module may open another's files.
    for (auto& mdf : DefinitionFiles()) {
        auto status = records::LoadDefinitions(mdf);
        if (!status.ok()) Log(mdf.filename().string() + ": " + status.message());
    }
    int registered = 0;
    for (auto& mdf : DefinitionFiles()) {
        std::string definition = mdf.filename().string();
        std::string file = DefinitionField(mdf, "Module file");
        if (file.empty()) {
            Log(definition + ": no \"Module file:\" line, skipped");
            continue;
        }
        auto path = ResolveHostPath(file);
        // RTLD_NOW makes an unresolved function fail here, not at its first call while the board
        // runs. RTLD_LOCAL keeps one module's symbols from being used to resolve another's.
        void* handle = path ? dlopen(path->c_str(), RTLD_NOW | RTLD_LOCAL) : nullptr;
        if (!handle) {
            // dlerror has something to report only if dlopen was tried, hence the separate text
            // for a path that did not resolve.
            Log(definition + ": cannot load " + file + ": " + (path ? dlerror() : "not inside the host directory"));
            continue;
        }
        // Taken from the definition file, not from the object it names: chess.mdf needs the export
        // _INIT__CHESS whatever its "Module file:" line says.
        std::string base = Upper(mdf.stem().string());
        std::string exportName = "_INIT__" + base;
        auto init = reinterpret_cast<int (*)()>(dlsym(handle, exportName.c_str()));
        if (!init) {
            Log(definition + ": " + file + " has no export " + exportName + ", skipped");
            dlclose(handle);
            continue;
        }
        // The entry must exist before init runs, or HostRegisterModule would find no valid index
        // and append a second one.
        Modules().push_back({file, definition, handle, nullptr, nullptr, 0});
        int index = static_cast<int>(Modules().size()) - 1;
        BeginModuleInit(index);
        init();
        EndModuleInit();
        // The descriptor, not init's return value, tells whether the module registered. An entry
        // without one stays in the list and keeps its number.
        if (Modules()[index].descriptor) {
            ++registered;
            Log("loaded " + file + " (" + Modules()[index].descriptor->name + ")");
        } else {
            Log(definition + ": " + file + " started but registered no module");
        }
    }
    return registered;
}

}  // namespace tessera

extern "C" const char* HostModuleName(const char* definitionFile) {
    // Static so that the returned pointer outlives the call; the next call overwrites it. A null
    // name, an unresolved path and a missing field all give "".
    static std::string name;
    auto path = definitionFile ? tessera::ResolveHostPath(definitionFile) : std::nullopt;
    name = path ? tessera::DefinitionField(*path, "Module name") : std::string();
    return name.c_str();
}

extern "C" {

// During start-up it fills the entry LoadModules made, and a second call replaces the descriptor.
// Outside start-up it appends a new entry. Returns the module number, counted from 1.
int HostRegisterModule(ModuleDescriptor* descriptor) {
    int index = tessera::ModuleInInit();
    if (index < 0 || static_cast<size_t>(index) >= tessera::Modules().size()) {
        tessera::Modules().push_back({});
        index = static_cast<int>(tessera::Modules().size()) - 1;
    }
    tessera::Modules()[index].descriptor = descriptor;
    tessera::Log("module registered: " + std::string(descriptor ? descriptor->name : "?") + " as " +
                 std::to_string(index + 1));
    return index + 1;
}

void HostRegisterClientApp(ClientAppDescriptor* descriptor) {
    int index = tessera::ModuleInInit();
    // Unlike HostRegisterModule, this and the calls below do nothing outside a module's start-up.
    if (index >= 0 && static_cast<size_t>(index) < tessera::Modules().size()) tessera::Modules()[index].clientApp = descriptor;
}

void HostClientLogonHook(void (*routine)(void)) {
    int index = tessera::ModuleInInit();
    if (index >= 0 && static_cast<size_t>(index) < tessera::Modules().size()) tessera::Modules()[index].clientLogonHook = routine;
}

void HostRegisterClientPacket(const char* application, const char* packetName, const PacketLayout* layout) {
    int index = tessera::ModuleInInit();
    if (index < 0 || static_cast<size_t>(index) >= tessera::Modules().size() || !application || !packetName) return;
    tessera::Modules()[index].packets.push_back({application, packetName, layout});
}

void HostDeclareChannelArea(unsigned size) {
    int index = tessera::ModuleInInit();
    if (index < 0 || static_cast<size_t>(index) >= tessera::Modules().size()) return;
    // A second call replaces the size rather than adding to it. It is stored before the channels'
    // areas are brought up to date, so that they are made with the new size.
    tessera::Modules()[index].areaSize = size;
    tessera::EnsureEveryChannelsAreas();
}

}  // extern "C"
