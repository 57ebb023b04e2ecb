/*
 * Checks the reader of compiled message files: opening, language choice, size limits, the stack of
 * open files and the error texts for damaged input. Image::Build() lays out a valid file in
 * memory, set16() and set32() then spoil single numbers in it, and the fixture writes the bytes to
 * a temporary folder. The readers made here use a throwing sink, so a fatal error arrives as
 * FatalText. One test runs the real compiler instead, so that both sides are also checked against
 * each other.
 */
#include <support/mcv_reader.hpp>
#include <textblock/message_compiler.hpp>

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using tidings::FatalText;
using tidings::LanguageTable;
using tidings::ThrowingSink;
using tidings::mcv::Reader;
using Versions = std::vector<std::optional<std::string>>;

// A compiled file built byte by byte, independent of the writer.
struct Image {
    std::string bytes;
    // Offsets of the three tables inside bytes. They let a test change one entry without working
    // out the layout again.
    size_t names = 0, lengths = 0, pointers = 0;

    // Low byte first, so 0x1234 is stored as 34 12.
    static void Put16(std::string& s, uint32_t v) {
        s.push_back(static_cast<char>(v & 255));
        s.push_back(static_cast<char>((v >> 8) & 255));
    }
    static void Put32(std::string& s, uint32_t v) {
        Put16(s, v & 0xffff);
        Put16(s, v >> 16);
    }
    // Overwrites in place and does not grow the data, so the two bytes must exist already.
    void set16(size_t at, uint16_t v) {
        bytes[at] = static_cast<char>(v & 255);
        bytes[at + 1] = static_cast<char>(v >> 8);
    }
    void set32(size_t at, uint32_t v) {
        set16(at, static_cast<uint16_t>(v & 0xffff));
        set16(at + 2, static_cast<uint16_t>(v >> 16));
    }
    // The last 16 bytes hold three 32-bit offsets, for the names at +0, the lengths at +4 and the
    // pointers at +8, then two 16-bit counts, languages at +12 and messages at +14.
    size_t trailer() const { return bytes.size() - 16; }

    static Image Build(const std::vector<std::string>& languages, const std::vector<Versions>& messages) {
        Image im;
        std::vector<uint32_t> ptr;
        std::vector<uint16_t> len;
        for (auto& m : messages) {
            ptr.push_back(static_cast<uint32_t>(im.bytes.size()));
            for (size_t l = 0; l < languages.size(); ++l) {
                // A missing version and an empty one differ: std::nullopt writes nothing and gets
                // length 0, while "" writes its NUL and gets length 1. A list shorter than the
                // languages counts as missing at its end.
                if (l < m.size() && m[l]) {
                    im.bytes += *m[l];
                    im.bytes.push_back('\0');
                    len.push_back(static_cast<uint16_t>(m[l]->size() + 1));
                } else {
                    len.push_back(0);
                }
            }
        }
        // One pointer more than there are messages marks the end of the last one, so a size is the
        // difference of two neighbours.
        ptr.push_back(static_cast<uint32_t>(im.bytes.size()));
        im.names = im.bytes.size();
        for (auto& n : languages) im.bytes += n + std::string(1, '\0');
        im.lengths = im.bytes.size();
        // With a single language the pointers already give the sizes, so the length table is left
        // out and both offsets are equal.
        if (languages.size() > 1)
            for (auto l : len) Put16(im.bytes, l);
        im.pointers = im.bytes.size();
        for (auto p : ptr) Put32(im.bytes, p);
        Put32(im.bytes, static_cast<uint32_t>(im.names));
        Put32(im.bytes, static_cast<uint32_t>(im.lengths));
        Put32(im.bytes, static_cast<uint32_t>(im.pointers));
        Put16(im.bytes, static_cast<uint16_t>(languages.size()));
        Put16(im.bytes, static_cast<uint16_t>(messages.size()));
        return im;
    }
};

class ReaderTest : public testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/msgfmt-mcv-XXXXXX";
        dir_ = mkdtemp(pattern);
        // A value inherited from the user's environment would be put before the names and change
        // what the tests see.
        unsetenv("MCVPATH");
    }
    void TearDown() override {
        fs::remove_all(dir_);
        unsetenv("MCVPATH");
    }
    fs::path write(const std::string& name, const std::string& bytes) {
        std::ofstream(dir_ / name, std::ios::binary) << bytes;
        return dir_ / name;
    }
    // A reader whose names resolve inside the temporary folder.
    Reader reader(const LanguageTable* languages = nullptr) {
        Reader r(ThrowingSink(), languages);
        // Drops everything up to the last backslash or colon. For a bare name find_last_of() gives
        // npos, and npos + 1 wraps to 0, which keeps the whole name.
        r.setResolver([this](const std::string& name) { return dir_ / name.substr(name.find_last_of("\\:") + 1); });
        // A reader without a buffer refuses to read messages, so the helper sets one here.
        r.setBufferSize(256);
        return r;
    }
    // Gives the text of the fatal error, or an empty string when the file opens.
    std::string openError(const std::string& bytes, const LanguageTable* languages = nullptr) {
        write("BAD.MCV", bytes);
        Reader r = reader(languages);
        try {
            r.open("BAD.MCV");
        } catch (const FatalText& e) {
            return e.what();
        }
        return "";
    }
    fs::path dir_;
};

// What the compiler writes, the installer reads, in the caller's language.
TEST_F(ReaderTest, ReadsWhatTheCompilerWrote) {
    // Longer than the helper's 256-byte buffer, so the test asks for 8000 bytes to get it back
    // uncut.
    const std::string longLine(5000, 'L');
    write("ROUND.MSG", "LANGUAGE {English/ANSI},{Deutsch/ANSI}\r\nLINES {one},{eins\r\nzwei}\r\nLONG {" + longLine +
                           "}\r\n");
    ASSERT_TRUE(tidings::compiler::Compile(dir_ / "ROUND.MSG", dir_ / "ROUND.MCV").ok());
    LanguageTable board({{"English/ANSI"}, {"Deutsch/ANSI"}});
    Reader r = reader(&board);
    r.setBufferSize(8000);
    r.open("ROUND.MCV");
    r.setCallerLanguage(1);
    // The line break was CR LF in the source and comes back as a single newline.
    EXPECT_STREQ(r.readMessage(0), "eins\nzwei");
    // LONG has one version, so a caller whose language is Deutsch gets the first language's text.
    EXPECT_EQ(std::string(r.readMessage(1)), longLine);
}

TEST_F(ReaderTest, SingleLanguageSizesComeFromThePointers) {
    auto im = Image::Build({"English/ANSI"}, {{"zero"}, {""}, {"two %d"}});
    EXPECT_EQ(im.lengths, im.pointers);  // no length table
    write("ONE.MCV", im.bytes);
    Reader r = reader();
    auto* f = r.open("ONE.MCV");
    EXPECT_EQ(f->messageCount(), 3);
    // The messages start at 0, 5 and 6 and end at 13. Size 5 is thus 5 - 0 and includes the NUL
    // after "zero".
    EXPECT_EQ(r.messageSize(0), 5);
    EXPECT_STREQ(r.readMessage(0), "zero");
    EXPECT_STREQ(r.readMessage(1), "");
    EXPECT_STREQ(r.readMessage(2), "two %d");
    // The context names the message read last.
    EXPECT_EQ(r.context(), "MSG:ONE.MCV/2");
}

TEST_F(ReaderTest, EmptyVersionsFallBackInOrder) {
    // Board: 0 English/ANSI, 1 English/RIP, 2 Deutsch/ANSI, 3 Deutsch/RIP.
    LanguageTable board({{"English/ANSI"}, {"English/RIP"}, {"Deutsch/ANSI"}, {"Deutsch/RIP"}});
    // The file has them in another order, which the map absorbs.
    auto im = Image::Build({"English/ANSI", "Deutsch/RIP", "Deutsch/ANSI", "English/RIP"},
                           {{"ea", "dr", "da", "er"},
                            {"ea", std::nullopt, "da", "er"},
                            {"ea", std::nullopt, std::nullopt, "er"},
                            {"ea", std::nullopt, std::nullopt, std::nullopt},
                            {std::nullopt, std::nullopt, std::nullopt, std::nullopt}});
    write("LANG.MCV", im.bytes);
    Reader r = reader(&board);
    auto* f = r.open("LANG.MCV");
    EXPECT_FALSE(f->languageMismatch());
    // The caller is Deutsch/RIP. Message 0 has that version; without it Deutsch/ANSI serves, then
    // English/RIP, then English/ANSI. The last message has no version, so the text is empty and
    // the language is reported as 0.
    r.setCallerLanguage(3);
    const char* expected[] = {"dr", "da", "er", "ea", ""};
    // These are positions in the file's own order, not the board's: Deutsch/RIP is 3 for the board
    // but 1 in this file.
    const int fileLanguage[] = {1, 2, 3, 0, 0};
    for (int m = 0; m < 5; ++m) {
        EXPECT_STREQ(r.readMessage(m), expected[m]) << m;
        EXPECT_EQ(r.lastFileLanguage(), fileLanguage[m]) << m;
    }
    r.setCallerLanguage(1);  // English/RIP
    EXPECT_STREQ(r.readMessage(0), "er");
    r.setCallerLanguage(9);  // not a board language: the default
    EXPECT_STREQ(r.readMessage(0), "ea");

    // Without a board table the first language serves.
    Reader plain = reader();
    plain.open("LANG.MCV");
    EXPECT_STREQ(plain.readMessage(0), "ea");
}

// The file still opens and can be read. The mismatch is a mark that the caller may ask for.
TEST_F(ReaderTest, LanguageMismatchIsRememberedNotFatal) {
    LanguageTable board({{"English/ANSI"}, {"Deutsch/ANSI"}});
    // File language 0 is a board language other than 0; "Klingon" is unknown.
    auto im = Image::Build({"Deutsch/ANSI", "English/ANSI", "Klingon"}, {{"d", "e", "k"}});
    write("MIS.MCV", im.bytes);
    Reader r = reader(&board);
    auto* f = r.open("MIS.MCV");
    EXPECT_TRUE(f->languageMismatch());
    r.setCallerLanguage(1);
    EXPECT_STREQ(r.readMessage(0), "d");  // Deutsch is not mapped: language 0 of the file
}

TEST_F(ReaderTest, LongMessageIsCutWithAnAsterisk) {
    auto im = Image::Build({"English/ANSI"}, {{std::string(300, 'a')}, {std::string(9, 'b')}});
    write("LONG.MCV", im.bytes);
    Reader r = reader();
    r.open("LONG.MCV");
    r.setBufferSize(10);  // never shrinks
    // The message needs 301 bytes and the buffer has 256. The cut text is 254 letters, the
    // asterisk and the NUL.
    EXPECT_EQ(r.messageSize(0), 256);
    EXPECT_TRUE(r.truncated());
    std::string text = r.readMessage(0);
    EXPECT_EQ(text, std::string(254, 'a') + "*");
    EXPECT_STREQ(r.readMessage(1), "bbbbbbbbb");
    // The mark belongs to the last message read, so a short message clears it again.
    EXPECT_FALSE(r.truncated());
}

TEST_F(ReaderTest, McvPathIsPutBeforeBareNames) {
    auto im = Image::Build({"English/ANSI"}, {{"x"}});
    write("X.MCV", im.bytes);
    // A backslash is put between the two parts unless the path already ends in one or in a colon.
    // A name that has its own drive or directory is left as it is.
    struct Case {
        const char* mcvpath;
        const char* name;
        const char* opened;
    } cases[] = {
        {"C:\\MSGS", "X.MCV", "C:\\MSGS\\X.MCV"},
        {"C:\\MSGS\\", "X.MCV", "C:\\MSGS\\X.MCV"},
        {"D:", "X.MCV", "D:X.MCV"},
        {"C:\\MSGS", "A:X.MCV", "A:X.MCV"},
        {"C:\\MSGS", "SUB\\X.MCV", "SUB\\X.MCV"},
        {"", "X.MCV", "X.MCV"},
    };
    for (auto& c : cases) {
        setenv("MCVPATH", c.mcvpath, 1);
        std::string seen;
        Reader r(ThrowingSink());
        // The resolver notes the DOS name it was asked for and leads to the same real file each
        // time, so the cases differ in the name alone.
        r.setResolver([&](const std::string& name) {
            seen = name;
            return dir_ / "X.MCV";
        });
        auto* f = r.open(c.name);
        EXPECT_EQ(seen, c.opened) << c.mcvpath << " " << c.name;
        EXPECT_EQ(f->name(), c.opened);
        // The directory is fixed by the first open.
        setenv("MCVPATH", "E:\\OTHER", 1);
        r.open(c.name);
        EXPECT_EQ(seen, c.opened);
    }
}

TEST_F(ReaderTest, DamagedFilesGiveTheirTexts) {
    // The valid base for the cases below. Message 0 takes bytes 0 to 3 and message 1 bytes 4 and
    // 5, so the pointers are 0, 4 and 6 and the lengths 2, 2, 2 and 0.
    auto good = Image::Build({"English/ANSI", "Deutsch/ANSI"}, {{"a", "b"}, {"c", std::nullopt}});
    struct Case {
        const char* what;
        std::string bytes;
        std::string error;
    };
    std::vector<Case> cases;
    // Ten bytes are fewer than the 16 of the trailer.
    cases.push_back({"short file", "0123456789", "CANNOT READ \"BAD.MCV\" VARIABLES"});
    {
        auto im = good;
        im.set32(im.trailer(), 0x7fff0000);
        cases.push_back({"names past the end", im.bytes, "CANNOT READ \"BAD.MCV\" VARIABLES"});
    }
    {
        auto im = good;
        im.set16(im.trailer() + 12, 0);
        cases.push_back({"no languages", im.bytes, "CANNOT READ \"BAD.MCV\" VARIABLES"});
    }
    {
        auto im = good;
        // As a signed 16-bit number 0x8000 is -32768.
        im.set16(im.trailer() + 14, 0x8000);
        cases.push_back({"negative message count", im.bytes, "CANNOT READ \"BAD.MCV\" VARIABLES"});
    }
    {
        auto im = good;
        // The table needs 3 x 4 = 12 bytes, but just 4 are left before the trailer.
        im.set32(im.trailer() + 8, static_cast<uint32_t>(im.trailer() - 4));
        cases.push_back({"pointers past the end", im.bytes, "CANNOT READ \"BAD.MCV\" POINTER ARRAY"});
    }
    {
        auto im = good;
        // 30 messages need 31 pointers, 124 bytes, where the file has room for 12.
        im.set16(im.trailer() + 14, 30);
        cases.push_back({"count too large for the pointers", im.bytes, "CANNOT READ \"BAD.MCV\" POINTER ARRAY"});
    }
    {
        auto im = good;
        im.set32(im.pointers + 4, 1);  // message 1 before message 0's end, then message 2 ...
        im.set32(im.pointers + 8, 0);  // ... runs backwards
        cases.push_back({"pointers run backwards", im.bytes, "CANNOT READ \"BAD.MCV\" POINTER ARRAY"});
    }
    {
        auto im = good;
        // The order of the pointers is still right here, so it takes a check against the size of
        // the data to find this one.
        im.set32(im.pointers + 8, 0x100000);
        cases.push_back({"end pointer past the data", im.bytes, "CANNOT READ \"BAD.MCV\" POINTER ARRAY"});
    }
    {
        auto im = good;
        // Four lengths of two bytes do not fit into the 2 bytes before the trailer.
        im.set32(im.trailer() + 4, static_cast<uint32_t>(im.trailer() - 2));
        cases.push_back({"length table past the end", im.bytes, "CANNOT READ \"BAD.MCV\" LENGTH TABLE"});
    }
    {
        auto im = good;
        // Message 0 spans 4 bytes, so a version of 200 would reach into what follows.
        im.set16(im.lengths + 2, 200);  // message 0, language 1: longer than its stretch
        cases.push_back({"length beyond the message", im.bytes, "CANNOT READ \"BAD.MCV\" LENGTH TABLE"});
    }
    {
        auto im = good;
        im.set16(im.lengths, 0xffff);
        cases.push_back({"negative length", im.bytes, "CANNOT READ \"BAD.MCV\" LENGTH TABLE"});
    }
    LanguageTable board({{"English/ANSI"}, {"Deutsch/ANSI"}});
    for (auto& c : cases) {
        EXPECT_EQ(openError(c.bytes), c.error) << c.what;
        // A board table must not change which damage is reported, so the same bytes are opened
        // both ways.
        EXPECT_EQ(openError(c.bytes, &board), c.error) << c.what << " (with languages)";
    }
    // The unspoilt file opens, which shows that the errors above come from the changed numbers.
    EXPECT_EQ(openError(good.bytes, &board), "");
}

TEST_F(ReaderTest, TooManyLanguagesAndMessages) {
    // 2 x 16384 = 32768 does not fit; the table itself is never read.
    auto im = Image::Build({"English/ANSI", "Deutsch/ANSI"}, {});
    // The old pointer table and trailer are cut off, and larger ones are put in their place.
    std::string bytes = im.bytes.substr(0, im.pointers);
    size_t pointers = bytes.size();
    // 16385 entries, one for each message and one for the end, so the file is not refused for a
    // short table.
    for (int i = 0; i <= 16384; ++i) Image::Put32(bytes, 0);
    Image::Put32(bytes, static_cast<uint32_t>(im.names));
    Image::Put32(bytes, static_cast<uint32_t>(im.lengths));
    Image::Put32(bytes, static_cast<uint32_t>(pointers));
    Image::Put16(bytes, 2);
    Image::Put16(bytes, 16384);
    EXPECT_EQ(openError(bytes), "TOO MANY LANGUAGES (2) & MESSAGES (16384) IN \"BAD.MCV\"");
}

TEST_F(ReaderTest, LookupErrors) {
    write("ONE.MCV", Image::Build({"English/ANSI"}, {{"x"}}).bytes);
    Reader fresh(ThrowingSink());
    fresh.setResolver([this](const std::string& n) { return dir_ / n; });
    // Opening works without a buffer; it is the reading that asks for one.
    fresh.open("ONE.MCV");
    try {
        fresh.readMessage(0);
        FAIL();
    } catch (const FatalText& e) {
        EXPECT_STREQ(e.what(), "INIMSG NOT CALLED");
    }
    Reader r = reader();
    r.open("ONE.MCV");
    // With a single message, number 0 is valid and these are its nearest neighbours on both sides.
    for (int m : {-1, 1}) {
        try {
            r.readMessage(m);
            FAIL();
        } catch (const FatalText& e) {
            EXPECT_EQ(std::string(e.what()), "MESSAGE NUMBER " + std::to_string(m) + " OUT OF RANGE IN ONE.MCV");
        }
    }
    try {
        r.open("NONE.MCV");
        FAIL();
    } catch (const FatalText& e) {
        EXPECT_STREQ(e.what(), "CANNOT FIND \"NONE.MCV\"");
    }
}

TEST_F(ReaderTest, OpenPushesAndPopRestores) {
    write("A.MCV", Image::Build({"English/ANSI"}, {{"from a"}}).bytes);
    write("B.MCV", Image::Build({"English/ANSI"}, {{"from b"}}).bytes);
    Reader r = reader();
    auto* a = r.open("A.MCV");
    auto* b = r.open("B.MCV");
    EXPECT_EQ(r.current(), b);
    EXPECT_STREQ(r.readMessage(0), "from b");
    // pop() goes back to the file opened before and does not close the one it leaves, so b can
    // still be passed to close().
    r.pop();
    EXPECT_EQ(r.current(), a);
    EXPECT_STREQ(r.readMessage(0), "from a");
    r.close(b);
    r.close(a);
    EXPECT_EQ(r.current(), nullptr);
    // With no file open the context is empty, and nothing is added to an error's text.
    EXPECT_EQ(r.context(), "");
}

TEST_F(ReaderTest, MissingTerminatorNeverLeaksPastTheMessage) {
    // A single-language message without its NUL, followed by the names.
    auto im = Image::Build({"English/ANSI"}, {{"abc"}});
    // The message spans bytes 0 to 3, and byte 3 was its NUL. The names start at byte 4, so a
    // reader looking for the next NUL would run on into "English/ANSI".
    im.bytes[3] = 'X';
    write("NUL.MCV", im.bytes);
    Reader r = reader();
    r.open("NUL.MCV");
    EXPECT_STREQ(r.readMessage(0), "abcX");
}

}  // namespace
