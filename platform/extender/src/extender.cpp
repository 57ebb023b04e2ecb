// Library loading on the dynamic loader.  A DOS module name carries no
// directory, so it is looked up in a fixed list of places (see extender.h);
// names are compared without regard to case, as DOS does.
#include <extender/extender.h>

#include <dirent.h>
#include <dlfcn.h>
#include <strings.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

namespace {

// Internal linkage, so that its address is always inside the shared object
// this code was linked into, whatever the executable also defines.
void Anchor() {}

bool IsPlainName(const char* name) {
    return name && *name && !std::strchr(name, '/') && !std::strchr(name, '\\') &&
           std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0;
}

// The entry of directory whose name equals name without regard to case; an
// exact match wins over another spelling.
std::optional<std::string> FindInDirectory(const std::string& directory, const char* name) {
    std::string exact = directory + "/" + name;
    if (access(exact.c_str(), R_OK) == 0) return exact;
    DIR* dir = opendir(directory.c_str());
    if (!dir) return std::nullopt;
    std::optional<std::string> found;
    while (dirent* entry = readdir(dir)) {
        if (strcasecmp(entry->d_name, name) == 0) {
            found = directory + "/" + entry->d_name;
            break;
        }
    }
    closedir(dir);
    return found;
}

std::optional<std::string> CurrentDirectory() {
    char buffer[4096];
    if (!getcwd(buffer, sizeof buffer)) return std::nullopt;
    return std::string(buffer);
}

std::optional<std::string> OwnDirectory() {
    Dl_info info{};
    if (!dladdr(reinterpret_cast<void*>(&Anchor), &info) || !info.dli_fname) return std::nullopt;
    std::string path = info.dli_fname;
    auto slash = path.rfind('/');
    if (slash == std::string::npos) return CurrentDirectory();
    return path.substr(0, slash ? slash : 1);
}

std::string SettingName(const char* name) {
    std::string base(name);
    if (auto dot = base.rfind('.'); dot != std::string::npos) base.resize(dot);
    for (auto& c : base) c = std::isalnum(static_cast<unsigned char>(c)) ? std::toupper(static_cast<unsigned char>(c)) : '_';
    return "TIDINGS_" + base + "_LIBRARY";
}

void* Open(const std::string& path) { return dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL); }

void* Load(const char* name) {
    if (!IsPlainName(name)) return nullptr;
    for (auto directory : {CurrentDirectory(), OwnDirectory()}) {
        if (!directory) continue;
        if (auto path = FindInDirectory(*directory, name))
            if (void* handle = Open(*path)) return handle;
    }
    std::string setting = SettingName(name);
    const char* configured = std::getenv(setting.c_str());
    if ((!configured || !*configured) && strcasecmp(name, "ORBDEBUG.DLL") == 0)
        configured = std::getenv("TIDINGS_DEBUG_LIBRARY");
    if (configured && *configured && configured[0] == '/') return Open(configured);
    return nullptr;
}

}  // namespace

extern "C" ExtenderModule* ExtenderLoadModule(const char* name, char* failedName) {
    void* handle = Load(name);
    if (!handle && failedName) {
        std::strncpy(failedName, name ? name : "", EXTENDER_FAILED_NAME_SIZE - 1);
        failedName[EXTENDER_FAILED_NAME_SIZE - 1] = '\0';
    }
    return static_cast<ExtenderModule*>(handle);
}

extern "C" void* ExtenderProcAddress(ExtenderModule* module, const char* name) {
    if (!module || !name) return nullptr;
    return dlsym(module, name);
}
