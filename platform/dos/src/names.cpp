/*
 * Accepts a name in the DOS 8.3 form by checking part lengths, then characters, then reserved
 * device names.
 */
#include <dos/names.hpp>

#include <cctype>
#include <cstring>

namespace dos {

bool IsShortFileName(std::string_view name) {
    static const char kSigns[] = "!#$%&'()-@^_`{}~";
    size_t dot = name.find('.');
    size_t base = dot == std::string_view::npos ? name.size() : dot;
    size_t extension = dot == std::string_view::npos ? 0 : name.size() - dot - 1;
    if (base < 1 || base > 8 || extension > 3 || (dot != std::string_view::npos && extension == 0)) return false;
    for (size_t i = 0; i < name.size(); ++i) {
        // Only the first dot is skipped, so the second dot of "A.B.C" fails the character test.
        if (i == dot) continue;
        unsigned char u = static_cast<unsigned char>(name[i]);
        // strchr also finds the terminating zero, so 0 is ruled out first.
        if (u == 0 || u >= 0x80 || !(std::isalnum(u) || std::strchr(kSigns, u))) return false;
    }
    char stem[9] = {};
    for (size_t i = 0; i < base; ++i) stem[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(name[i])));
    static const char* const kDevices[] = {"CON", "PRN", "AUX", "NUL", "CLOCK$"};
    for (const char* d : kDevices)
        if (std::strcmp(stem, d) == 0) return false;
    // "COM1.TXT" is refused, while "COM10" has five letters and passes.
    bool numbered = (std::strncmp(stem, "COM", 3) == 0 || std::strncmp(stem, "LPT", 3) == 0) && base == 4;
    return !(numbered && stem[3] >= '1' && stem[3] <= '9');
}

}  // namespace dos
