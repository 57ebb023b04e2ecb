// The loader's search for a library by its DOS name: the current directory,
// the calling object's directory, then a setting; names without regard to
// case.  The loader is called from a shared object copied into a directory
// of the test's choosing, as a module loaded by the host calls it.
#include <extender/extender.h>

#include <dlfcn.h>
#include <stdlib.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Every setting a case below may use; a scene starts with none of them.
const char* const kSettings[] = {"TIDINGS_XPROBE_LIBRARY", "TIDINGS_X_PROBE_LIBRARY", "TIDINGS_ORBDEBUG_LIBRARY",
                                 "TIDINGS_DEBUG_LIBRARY"};

// A fresh tree: cwd/ is the current directory, caller/ holds the object
// that calls the loader, elsewhere/ is neither.  Libraries stay loaded for
// the life of the process, so each scene copies its own files: nothing an
// earlier scene loaded can answer for this one.
class Scene {
public:
    Scene() {
        char pattern[] = "/tmp/extender-test-XXXXXX";
        if (!mkdtemp(pattern)) throw std::runtime_error("mkdtemp failed");
        root_ = fs::canonical(pattern);
        for (const char* d : {"cwd", "caller", "elsewhere"}) fs::create_directory(root_ / d);
        fs::copy_file(CALLER_SO, root_ / "caller" / "CALLER.so");
        caller_ = dlopen((root_ / "caller" / "CALLER.so").c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!caller_) throw std::runtime_error(dlerror());
        load_ = reinterpret_cast<LoadFn>(dlsym(caller_, "CallerLoad"));
        proc_ = reinterpret_cast<ProcFn>(dlsym(caller_, "CallerProc"));
        if (!load_ || !proc_) throw std::runtime_error("caller lacks its exports");
        previous_ = fs::current_path();
        fs::current_path(root_ / "cwd");
        for (const char* s : kSettings) {
            if (const char* v = getenv(s)) saved_.emplace_back(s, v);
            unsetenv(s);
        }
    }
    ~Scene() {
        fs::current_path(previous_);
        for (const char* s : kSettings) unsetenv(s);
        for (auto& [name, value] : saved_) setenv(name.c_str(), value.c_str(), 1);
        dlclose(caller_);
        std::error_code ec;
        fs::remove_all(root_, ec);
    }
    Scene(const Scene&) = delete;
    Scene& operator=(const Scene&) = delete;

    fs::path dir(const char* which) const { return root_ / which; }
    // A copy of the probe library at which/name.
    fs::path put(const char* which, const std::string& name) const {
        fs::path target = root_ / which / name;
        fs::create_directories(target.parent_path());
        fs::copy_file(PROBE_SO, target);
        return target;
    }

    ExtenderModule* load(const char* name, char* failedName = nullptr) const { return load_(name, failedName); }
    void* proc(ExtenderModule* module, const char* name) const { return proc_(module, name); }

    // The file a loaded probe came from, or empty.
    fs::path origin(ExtenderModule* module) const {
        void* routine = module ? proc(module, "ProbeAnswer") : nullptr;
        Dl_info info{};
        if (!routine || !dladdr(routine, &info) || !info.dli_fname) return {};
        return info.dli_fname;
    }
    bool loadedFrom(ExtenderModule* module, const fs::path& file) const {
        fs::path o = origin(module);
        std::error_code ec;
        return !o.empty() && fs::equivalent(o, file, ec);
    }

private:
    using LoadFn = ExtenderModule* (*)(const char*, char*);
    using ProcFn = void* (*)(ExtenderModule*, const char*);
    fs::path root_, previous_;
    void* caller_ = nullptr;
    LoadFn load_ = nullptr;
    ProcFn proc_ = nullptr;
    std::vector<std::pair<std::string, std::string>> saved_;
};

TEST(ExtenderLoad, LooksInTheCurrentDirectoryThenTheCallersThenTheSetting) {
    struct Case {
        bool inCurrent, inCaller, inSetting;
        const char* expected;  // the directory it is loaded from; null: none
    };
    const Case cases[] = {
        {true, true, true, "cwd"},
        {true, false, false, "cwd"},
        {false, true, true, "caller"},
        {false, true, false, "caller"},
        {false, false, true, "elsewhere"},
        {false, false, false, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "current " << c.inCurrent << ", caller's " << c.inCaller << ", setting "
                                        << c.inSetting);
        Scene s;
        if (c.inCurrent) s.put("cwd", "XPROBE.DLL");
        if (c.inCaller) s.put("caller", "XPROBE.DLL");
        if (c.inSetting) setenv("TIDINGS_XPROBE_LIBRARY", s.put("elsewhere", "XPROBE.DLL").c_str(), 1);
        char failed[EXTENDER_FAILED_NAME_SIZE] = "";
        ExtenderModule* module = s.load("XPROBE.DLL", failed);
        if (!c.expected) {
            EXPECT_EQ(module, nullptr);
            EXPECT_STREQ(failed, "XPROBE.DLL");
            continue;
        }
        ASSERT_NE(module, nullptr) << failed;
        EXPECT_TRUE(s.loadedFrom(module, s.dir(c.expected) / "XPROBE.DLL")) << s.origin(module);
    }
}

TEST(ExtenderLoad, NamesAreComparedWithoutRegardToCase) {
    struct Case {
        const char* where;
        const char* onDisk;
        const char* asked;
        bool found;
    };
    const Case cases[] = {
        {"cwd", "xprobe.dll", "XPROBE.DLL", true},
        {"cwd", "XProbe.Dll", "xPROBE.dLL", true},
        {"caller", "xprobe.dll", "XPROBE.DLL", true},
        {"cwd", "XPROBE.DL", "XPROBE.DLL", false},    // not a prefix match
        {"cwd", "XPROBE.DLLX", "XPROBE.DLL", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.where << "/" << c.onDisk << " asked as " << c.asked);
        Scene s;
        fs::path file = s.put(c.where, c.onDisk);
        ExtenderModule* module = s.load(c.asked);
        if (c.found)
            EXPECT_TRUE(s.loadedFrom(module, file)) << s.origin(module);
        else
            EXPECT_EQ(module, nullptr);
    }
}

TEST(ExtenderLoad, AnExactSpellingWinsOverAnother) {
    Scene s;
    fs::path upper = s.put("cwd", "XPROBE.DLL");
    fs::path lower = s.put("cwd", "xprobe.dll");
    // Both spellings are asked for, so whichever the directory lists first,
    // a search that ignored the exact entry would fail one of them.
    EXPECT_TRUE(s.loadedFrom(s.load("xprobe.dll"), lower));
    EXPECT_TRUE(s.loadedFrom(s.load("XPROBE.DLL"), upper));
}

TEST(ExtenderLoad, OnlyPlainNamesAreLookedUp) {
    Scene s;
    fs::path nested = s.put("cwd", "sub/XPROBE.DLL");
    const std::string absolute = nested.string();
    const char* const names[] = {"sub/XPROBE.DLL", "sub\\XPROBE.DLL", absolute.c_str(), "", nullptr};
    for (const char* name : names) {
        SCOPED_TRACE(name ? name : "(null)");
        char failed[EXTENDER_FAILED_NAME_SIZE] = "previous";
        EXPECT_EQ(s.load(name, failed), nullptr);
        EXPECT_EQ(std::string(failed), std::string(name ? name : "").substr(0, EXTENDER_FAILED_NAME_SIZE - 1));
    }
}

TEST(ExtenderLoad, TheSettingNamesAFullPath) {
    enum Value { kCopyA, kCopyB, kRelative, kEmpty, kNotALibrary };
    struct Case {
        const char* name;
        std::vector<std::pair<const char*, Value>> settings;
        const char* expected;  // "A", "B", or null for no library
    };
    const Case cases[] = {
        {"XPROBE.DLL", {{"TIDINGS_XPROBE_LIBRARY", kCopyA}}, "A"},
        {"xprobe.dll", {{"TIDINGS_XPROBE_LIBRARY", kCopyA}}, "A"},
        {"X-PROBE.DLL", {{"TIDINGS_X_PROBE_LIBRARY", kCopyA}}, "A"},
        {"XPROBE", {{"TIDINGS_XPROBE_LIBRARY", kCopyA}}, "A"},
        {"XPROBE.DLL", {{"TIDINGS_XPROBE_LIBRARY", kRelative}}, nullptr},  // resolvable, but not full
        {"XPROBE.DLL", {{"TIDINGS_XPROBE_LIBRARY", kEmpty}}, nullptr},
        {"XPROBE.DLL", {{"TIDINGS_XPROBE_LIBRARY", kNotALibrary}}, nullptr},
        {"XPROBE.DLL", {{"TIDINGS_DEBUG_LIBRARY", kCopyA}}, nullptr},  // the debug library's alone
        {"ORBDEBUG.DLL", {{"TIDINGS_ORBDEBUG_LIBRARY", kCopyA}}, "A"},
        {"ORBDEBUG.DLL", {{"TIDINGS_DEBUG_LIBRARY", kCopyA}}, "A"},
        {"orbdebug.dll", {{"TIDINGS_DEBUG_LIBRARY", kCopyA}}, "A"},
        {"ORBDEBUG.DLL", {{"TIDINGS_ORBDEBUG_LIBRARY", kCopyA}, {"TIDINGS_DEBUG_LIBRARY", kCopyB}}, "A"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.name << " with " << c.settings.front().first << " (case "
                                        << (&c - cases) << ")");
        Scene s;
        const fs::path a = s.put("elsewhere", "A.DLL");
        const fs::path b = s.put("elsewhere", "B.DLL");
        const fs::path text = s.dir("elsewhere") / "TEXT.DLL";
        std::ofstream(text) << "not a library\n";
        for (auto& [setting, value] : c.settings) {
            std::string v = value == kCopyA      ? a.string()
                            : value == kCopyB    ? b.string()
                            : value == kRelative ? "../elsewhere/A.DLL"
                            : value == kEmpty    ? ""
                                                 : text.string();
            setenv(setting, v.c_str(), 1);
        }
        ExtenderModule* module = s.load(c.name);
        if (!c.expected)
            EXPECT_EQ(module, nullptr) << s.origin(module);
        else
            EXPECT_TRUE(s.loadedFrom(module, *c.expected == 'A' ? a : b)) << s.origin(module);
    }
}

TEST(ExtenderLoad, FailedNameIsCutToFitItsBuffer) {
    struct Case {
        const char* name;
        const char* failed;
    };
    const Case cases[] = {
        {"ABSENT.DLL", "ABSENT.DLL"},
        {"ABCDEFGHIJKLMNOPQRS", "ABCDEFGHIJKLMNOPQRS"},  // 19 characters: fits exactly
        {"ABCDEFGHIJKLMNOPQRST.DLL", "ABCDEFGHIJKLMNOPQRS"},
        {nullptr, ""},
    };
    Scene s;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name ? c.name : "(null)");
        char buffer[EXTENDER_FAILED_NAME_SIZE + 4];
        std::memset(buffer, '#', sizeof buffer);
        EXPECT_EQ(s.load(c.name, buffer), nullptr);
        EXPECT_STREQ(buffer, c.failed);
        EXPECT_EQ(std::string(buffer + EXTENDER_FAILED_NAME_SIZE, 4), "####");  // nothing past the 20 bytes
        EXPECT_EQ(s.load(c.name, nullptr), nullptr);  // no buffer is fine too
    }
}

TEST(ExtenderProcAddress, FindsTheModulesOwnExportsOnly) {
    Scene s;
    s.put("cwd", "XPROBE.DLL");
    ExtenderModule* module = s.load("XPROBE.DLL");
    ASSERT_NE(module, nullptr);
    auto answer = reinterpret_cast<int (*)()>(s.proc(module, "ProbeAnswer"));
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(answer(), 42);
    EXPECT_EQ(s.proc(module, "NoSuchExport"), nullptr);
    EXPECT_EQ(s.proc(module, nullptr), nullptr);
    // A null module is not the whole process: malloc is everywhere else.
    EXPECT_EQ(s.proc(nullptr, "malloc"), nullptr);
}

}  // namespace
