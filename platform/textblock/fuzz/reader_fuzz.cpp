// The compiled message reader over any bytes: open, then every message in
// every board language, through both the file and the installer's reader.
#include <textblock/mcv.hpp>

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string path = "/tmp/fuzz-mcv-" + std::to_string(getpid()) + ".MCV";
    static const tidings::LanguageTable languages({{"English/ANSI"}, {"English/RIP"}, {"Deutsch/ANSI"}, {"Deutsch/RIP"}});
    if (std::FILE* f = std::fopen(path.c_str(), "wb")) {
        std::fwrite(data, 1, size, f);
        std::fclose(f);
    } else {
        return 0;
    }
    for (const tidings::LanguageTable* table : {static_cast<const tidings::LanguageTable*>(nullptr), &languages}) {
        try {
            tidings::mcv::Reader reader(tidings::ThrowingSink(), table);
            reader.setBufferSize(40);
            reader.setResolver([](const std::string&) { return std::filesystem::path(path); });
            auto* file = reader.open("FUZZ.MCV");
            for (int caller = 0; caller < 4; ++caller) {
                reader.setCallerLanguage(caller);
                for (int m = 0; m < file->messageCount() && m < 64; ++m) {
                    reader.readMessage(m);
                    (void)file->text(m, caller, tidings::ThrowingSink());
                }
            }
        } catch (const tidings::FatalText&) {
        }
    }
    std::remove(path.c_str());
    return 0;
}
