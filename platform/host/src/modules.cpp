// Module loading: every .MDF in the host directory names a module's shared
// object ("Module file:") and its descriptive name ("Module name:").  The
// host opens the object and calls its export _INIT__<NAME>, NAME being the
// definition file's base name in upper case.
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

// The value of a "Field name: value" line of a definition file, or "".
std::string DefinitionField(const std::filesystem::path& file, std::string_view field) {
    std::ifstream in(file);
    std::string line;
    std::string wanted = Upper(std::string(field)) + ":";
    while (std::getline(in, line)) {
        std::string t = TrimSpace(line);
        if (Upper(t.substr(0, wanted.size())) == wanted) return TrimSpace(t.substr(wanted.size()));
    }
    return {};
}

std::vector<std::filesystem::path> DefinitionFiles() {
    std::vector<std::filesystem::path> files;
    std::error_code ec;
    for (auto& entry : std::filesystem::directory_iterator(HostDirectory(), ec)) {
        if (entry.is_regular_file() && Upper(entry.path().extension().string()) == ".MDF")
            files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end(), [](auto& a, auto& b) {
        return Upper(a.filename().string()) < Upper(b.filename().string());
    });
    return files;
}

int LoadModules() {
    // Every module's record files are described before any module starts,
    // so a module may open another's files.
    for (auto& mdf : DefinitionFiles()) {
        auto status = records::LoadDefinitions(mdf);
        if (!status.ok()) Log(mdf.filename().string() + ": " + status.message);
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
        void* handle = path ? dlopen(path->c_str(), RTLD_NOW | RTLD_LOCAL) : nullptr;
        if (!handle) {
            Log(definition + ": cannot load " + file + ": " + (path ? dlerror() : "not inside the host directory"));
            continue;
        }
        std::string base = Upper(mdf.stem().string());
        std::string exportName = "_INIT__" + base;
        auto init = reinterpret_cast<int (*)()>(dlsym(handle, exportName.c_str()));
        if (!init) {
            Log(definition + ": " + file + " has no export " + exportName + ", skipped");
            dlclose(handle);
            continue;
        }
        Modules().push_back({file, definition, handle, nullptr, nullptr, 0});
        int index = static_cast<int>(Modules().size()) - 1;
        BeginModuleInit(index);
        init();
        EndModuleInit();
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
    static std::string name;
    auto path = definitionFile ? tessera::ResolveHostPath(definitionFile) : std::nullopt;
    name = path ? tessera::DefinitionField(*path, "Module name") : std::string();
    return name.c_str();
}
