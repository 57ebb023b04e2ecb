// What the module's tests share: the module's texts with options changed,
// its records as a board's own tools would see them (stored_records.hpp),
// and the fixture of a board with the module installed.
#pragma once

#include <host/host.h>
#include <tessera/harness.hpp>

#include <gtest/gtest.h>

#include <board_test/stored_records.hpp>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <initializer_list>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace board_test {

inline std::string ReadSource(const char* path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The shipped TALVO.MSG with the texts of the named options replaced.
inline std::string TextsWith(const std::vector<std::pair<std::string, std::string>>& changes) {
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

#ifdef TALVO_DLL  // the tests that load the module as built
// A board with TALVO installed, driven through the harness, and the
// module's texts and record files opened beside it as the board's own tools
// would open them.  A test adds its classes and users (before or after),
// then calls StartBoard.
class TalvoBoard : public ::testing::Test {
protected:
    explicit TalvoBoard(int channels = 8) : h(channels) {}

    void StartBoard(const std::string& texts = ReadSource(TALVO_MSG)) {
        h.writeFile("TALVO.MSG", texts);
        h.installModule(TALVO_MDF, TALVO_DLL);
        ASSERT_TRUE(h.start()) << h.fatal().value_or("");
        texts_ = HostOpenMessageFile("TALVO.MCV");
        ASSERT_NE(texts_, nullptr);
        articles_ = HostRecordOpen("TALVOART.DAT", sizeof(StoredArticle), 0, 0);
        ASSERT_NE(articles_, nullptr);
    }
    void TearDown() override {
        if (h.fatal()) return;  // the host has stopped; the harness lets go of it
        if (users_) HostRecordClose(users_);
        if (articles_) HostRecordClose(articles_);
        if (texts_) HostCloseMessageFile(texts_);
    }

    // Message `number` as the module shows it with these arguments.
    template <class... A>
    std::string Msg(int number, A... arguments) {
        std::string text = Shown(texts_, number, arguments...);
        EXPECT_FALSE(text.empty()) << "message " << number;
        return text;
    }

    // A caller logged on and brought into Tidings, his screen so far taken.
    void Enter(int channel, const std::string& user) {
        h.logon(channel, user);
        h.enter(channel, "Tidings");
        h.take(channel);
    }
    std::string Say(int channel, std::string_view line) {
        h.input(channel, line);
        return h.take(channel);
    }
    std::string Script(int channel, const std::vector<std::string>& lines) {
        std::string out;
        for (auto& line : lines) out += Say(channel, line);
        return out;
    }

    // Stores the article as the module does: the fixed part and `textLength`
    // bytes of text (without the text's end, by default).
    void Insert(const StoredArticle& a, unsigned textLength) {
        HostRecordSelect(articles_);
        ASSERT_TRUE(HostRecordInsertVar(&a, 114 + textLength));
    }
    void Insert(const StoredArticle& a) { Insert(a, static_cast<unsigned>(strnlen(a.text, sizeof a.text))); }
    std::optional<StoredArticle> Stored(int16_t number) {
        HostRecordSelect(articles_);
        StoredArticle a{};
        if (!HostRecordGet(&a, &number, 0, HOST_GET_EQUAL, 0)) return std::nullopt;
        return a;
    }

    // The module's user file, opened on first use.
    HostRecordFile* Users() {
        if (!users_) users_ = HostRecordOpen("TALVOUSR.DAT", sizeof(StoredUser), 0, 0);
        return users_;
    }
    // The last article the user has seen, -1 when he has no record.
    int LastSeen(const char* id) {
        char key[30] = {};
        strncpy(key, id, sizeof key - 1);
        StoredUser u;
        HostRecordSelect(Users());
        return HostRecordGet(&u, key, 0, HOST_GET_EQUAL, 0) ? u.lastSeen : -1;
    }

    tessera::test::Harness h;
    HostMessageFile* texts_ = nullptr;
    HostRecordFile* articles_ = nullptr;
    HostRecordFile* users_ = nullptr;
};
#endif

}  // namespace board_test
