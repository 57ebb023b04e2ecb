// What the module's tests share: the module's texts with options changed,
// its records as a board's own tools would see them, and packed dates.
#pragma once

#include <host/host.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <initializer_list>
#include <sstream>
#include <string>
#include <utility>

namespace board_test {

inline std::string ReadSource(const char* path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The shipped TALVO.MSG with the texts of the named options replaced.
inline std::string TextsWith(std::initializer_list<std::pair<std::string, std::string>> changes) {
    std::string texts = ReadSource(TALVO_MSG);
    for (auto& [name, value] : changes) {
        auto at = texts.find("\n" + name + " {");
        auto open = texts.find('{', at);
        auto close = texts.find('}', open);
        texts.replace(open + 1, close - open - 1, value);
    }
    return texts;
}

// Message `number` of `texts` as the module shows it with these arguments
// ("" when the file has no such message).
template <class... A>
std::string Shown(HostMessageFile* texts, int number, A... arguments) {
    HostSelectMessageFile(texts);
    const char* text = HostMessageText(number);
    std::string format = text ? text : "";
    if constexpr (sizeof...(arguments) == 0) {
        return format;
    } else {
        char buffer[16384];
        snprintf(buffer, sizeof buffer, format.c_str(), arguments...);
        return buffer;
    }
}

inline uint16_t Date(int year, int month, int day) {
    return static_cast<uint16_t>(((year - 1980) << 9) | (month << 5) | day);
}

#pragma pack(push, 1)
struct StoredArticle {
    int16_t number;
    uint16_t date, time;
    uint8_t flags, reserved;
    int16_t lifetime;
    int32_t color;
    char classKey[16], topic[40], from[30], attach[13], text[8002];
};
struct StoredUser {
    char id[30];
    int16_t lastSeen;
};
#pragma pack(pop)
static_assert(sizeof(StoredArticle) == 8115 && sizeof(StoredUser) == 32);

enum : uint8_t {
    kDirect = 0x01,
    kClassAccess = 0x02,
    kPermanent = 0x04,
    kShowCS = 0x08,
    kShowAA = 0x10,
    kRTF = 0x20,
    kEmail = 0x40,
};

}  // namespace board_test
