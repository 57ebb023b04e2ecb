// The compiled message reader over any bytes: open, then every message in
// every board language, with and without a board language table.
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
        auto opened = tidings::mcv::File::Open(path, "FUZZ.MCV", table);
        if (!opened.ok()) continue;
        auto& file = *opened;
        for (int caller = 0; caller < 4; ++caller) {
            for (int m = 0; m < file->messageCount() && m < 64; ++m) {
                auto at = file->locate(m, caller);
                // Whatever the bytes, a located version lies inside the file.
                if (at.offset + static_cast<uint64_t>(at.size) > size) __builtin_trap();
                (void)file->text(m, caller);
            }
        }
    }
    std::remove(path.c_str());
    return 0;
}
