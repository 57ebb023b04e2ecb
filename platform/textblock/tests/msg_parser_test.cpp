/*
 * Checks how .MSG source text is split into options and how it is written back. Most tests go
 * through ParseAll, which puts the bytes into temporary files, calls ReadOption until it reports
 * no more, and returns the options with the fatal text. A table covers the grammar one case at a
 * time, and separate tests cover the size limits, line numbers and file offsets. The last tests
 * feed the Writer's output back to the parser and make a write fail.
 */
#include <textblock/msg_source.hpp>

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace {

using tidings::msgsrc::Option;
using tidings::msgsrc::Parser;
using tidings::msgsrc::ReadOption;
using tidings::msgsrc::Writer;

struct Closer {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using FilePtr = std::unique_ptr<std::FILE, Closer>;

FilePtr Memory(const std::string& bytes) {
    // fmemopen does not accept an empty buffer; a temporary file works for all.
    std::FILE* f = std::tmpfile();
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    // The stream stands at its end after writing; without this the parser would see an empty file.
    // C also requires a reposition between writing and reading the same stream.
    std::rewind(f);
    return FilePtr(f);
}

struct Parsed {
    std::vector<Option> options;
    std::string error;  // the fatal text, empty when none
};

// The parser walks one copy of the bytes while ReadOption gets a second handle with its own read
// position. The buffer size limits the length of a version's text, and the default is large enough
// for the tests that do not set it.
Parsed ParseAll(const std::string& bytes, size_t buffer = 16384) {
    Parsed out;
    auto main = Memory(bytes);
    auto second = Memory(bytes);
    Parser parser;
    parser.prepare(buffer);
    parser.setFile(main.get());
    // The same Option is passed to each call and copied into the list, so a field that ReadOption
    // failed to reset would show up in the next option.
    Option o;
    while (ReadOption(parser, second.get(), o)) out.options.push_back(o);
    out.error = parser.status().message();
    // A parser that has failed stays failed.
    if (!parser.ok() && parser.nextOption()) out.error = "went on after an error";
    return out;
}

// Tells an omitted version from an empty one: "abc", omitted, "" is shown as "[abc]-[]".
std::string Show(const std::vector<std::optional<std::string>>& versions) {
    std::string s;
    for (auto& v : versions) s += v ? "[" + *v + "]" : "-";
    return s;
}

struct Case {
    const char* title;
    std::string input;
    std::string name;       // of the first option
    std::string versions;   // as Show() prints them
    std::string trailing;
    std::string leading;
    // When this is set, only the error is compared and the fields above are ignored.
    std::string error;      // expected fatal text instead
};
// The case's title stands for it in test names, which must not change between builds.
void PrintTo(const Case& c, std::ostream* os) { *os << c.title; }

class ParserCases : public testing::TestWithParam<Case> {};

// Only the first option of the input is compared; walks over several options have their own tests
// below.
TEST_P(ParserCases, FirstOption) {
    const Case& c = GetParam();
    Parsed p = ParseAll(c.input);
    SCOPED_TRACE(c.input);
    if (!c.error.empty()) {
        EXPECT_EQ(p.error, c.error);
        return;
    }
    ASSERT_EQ(p.error, "");
    ASSERT_FALSE(p.options.empty());
    const Option& o = p.options[0];
    EXPECT_EQ(o.name, c.name);
    EXPECT_EQ(Show(o.versions), c.versions);
    EXPECT_EQ(o.trailing, c.trailing);
    EXPECT_EQ(o.leading, c.leading);
}

// A comma promises another version, and one with no brace right after it counts as omitted:
// "{abc},,x" gives "[abc]--" with "x" as trailing text. A blank before the comma ends the list
// instead. A tilde vanishes before "}", "|", "]" and "~" but stays before any other character. The
// NUL case passes its length because a C string would end at the NUL.
INSTANTIATE_TEST_SUITE_P(
    Source, ParserCases,
    testing::Values(
        Case{"versions", "NAME {abc},{def},,{ghi} T Some text\r\n", "NAME", "[abc][def]-[ghi]", " T Some text", ""},
        Case{"blank before comma ends the list", "NAME {abc} ,{def}\r\n", "NAME", "[abc]", " ,{def}", ""},
        Case{"trailing comma omits a last version", "NAME {abc},\r\n", "NAME", "[abc]-", "", ""},
        Case{"comma not followed by brace", "NAME {abc},,x\r\n", "NAME", "[abc]--", "x", ""},
        Case{"escaped brace", "NAME {A~}B}\n", "NAME", "[A}B]", "", ""},
        Case{"tilde before other stays", "NAME {A~xB}\n", "NAME", "[A~xB]", "", ""},
        Case{"escaped bar and bracket and tilde", "NAME {A~|B~]C~~D}\n", "NAME", "[A|B]C~D]", "", ""},
        Case{"carriage returns dropped, line feeds kept", "NAME {one\r\ntwo}\r\n", "NAME", "[one\ntwo]", "", ""},
        Case{"name is the last run", "SOME_TEXT NAME {x}\n", "NAME", "[x]", "", "SOME_TEXT"},
        Case{"leading text ends before the line break", "A comment\r\nline two\r\nNAME {x}\n", "NAME", "[x]", "",
             "A comment\r\nline two"},
        Case{"leading text with LF only", "A comment\nNAME {x}\n", "NAME", "[x]", "", "A comment"},
        Case{"blank line kept", "A comment\r\n\r\nNAME {x}\n", "NAME", "[x]", "", "A comment\r\n"},
        Case{"indentation of the first line", "\n   indented\r\nNAME {x}\n", "NAME", "[x]", "", "   indented"},
        Case{"indented name", "text\r\n  NAME {x}\n", "NAME", "[x]", "", "text"},
        Case{"eight letters", "ABCDEFGH {x}\n", "ABCDEFGH", "[x]", "", ""},
        Case{"empty first text", "NAME {},{b}\n", "NAME", "[][b]", "", ""},
        Case{"NUL dropped from trailing", std::string("NAME {x} a\0b\r\n", 13), "NAME", "[x]", " ab", ""},
        Case{"versions need commas", "NAME {abc}{def}\n", "", "", "", "",
             "The alternate language versions of NAME in the .MSG file\nneed to be separated by commas"},
        Case{"comma then two texts", "NAME {abc},{def}{ghi}\n", "", "", "", "",
             "The alternate language versions of NAME in the .MSG file\nneed to be separated by commas"},
        Case{"nine letters", "ABCDEFGHI {x}\n", "", "", "", "", "Option name \"ABCDEFGH...\" is too long in the .MSG file"},
        Case{"long run keeps nine", "ABCDEFGHIJKLMNOP {x}\n", "", "", "", "",
             "Option name \"ABCDEFGH...\" is too long in the .MSG file"},
        Case{"end inside a text", "NAME {abc", "", "", "", "", "After \"NAME {\", we can't find a normal \"}\" in the .MSG file"},
        Case{"end after a tilde", "NAME {abc~", "", "", "", "", "After \"NAME {\", we can't find a normal \"}\" in the .MSG file"},
        Case{"end inside a later version", "NAME {abc},{de", "", "", "", "",
             "After \"NAME {\", we can't find a normal \"}\" in the .MSG file"}),
    [](const testing::TestParamInfo<Case>& info) {
        std::string n;
        // googletest allows only letters, digits and underscores here, so "nine letters" becomes
        // nine_letters. Titles must still differ after this replacement, since names within a
        // suite have to be unique. The cast is needed because isalnum is undefined for negative
        // char values.
        for (const char* p = info.param.title; *p; ++p) n += isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
        return n;
    });

TEST(Parser, HundredVersionsAreTheLimit) {
    std::string hundred = "NAME {0}";
    // Together with {0} this makes versions 0 to 99, exactly one hundred; the {100} added further
    // down is the first one too many.
    for (int i = 1; i < 100; ++i) hundred += ",{" + std::to_string(i) + "}";
    Parsed ok = ParseAll(hundred + "\n");
    ASSERT_EQ(ok.error, "");
    EXPECT_EQ(ok.options[0].versions.size(), 100u);
    EXPECT_EQ(*ok.options[0].versions[99], "99");

    Parsed bad = ParseAll(hundred + ",{100}\n");
    EXPECT_EQ(bad.error, "There are more than 100 languages defined for option\nNAME in the .MSG file.");
}

TEST(Parser, LeadingTextIsCutAtThousand) {
    std::string comment(1200, 'c');
    Parsed p = ParseAll(comment + "\r\nNAME {x}\n");
    ASSERT_EQ(p.error, "");
    // The surplus 200 characters are dropped without an error, and the option after them is still
    // found.
    EXPECT_EQ(p.options[0].leading, std::string(1000, 'c'));
}

TEST(Parser, TrailingInformationStopsAt128AndTheRestLeadsTheNextOption) {
    std::string tail(130, 't');
    Parsed p = ParseAll("ONE {x}" + tail + "\r\nTWO {y}\n");
    ASSERT_EQ(p.error, "");
    ASSERT_EQ(p.options.size(), 2u);
    EXPECT_EQ(p.options[0].trailing, std::string(128, 't'));
    // Of the 130 characters 128 fit; the other two are not lost but read as text in front of TWO.
    EXPECT_EQ(p.options[1].leading, "tt");
    EXPECT_EQ(p.options[1].name, "TWO");
}

TEST(Parser, LongTextIsCutToTheBuffer) {
    // A buffer of 21 holds 20 characters of text. The rest of each version must still be skipped
    // up to its closing brace, or the second version would not be found. Cutting is reported by a
    // flag, not as an error.
    Parsed p = ParseAll("NAME {" + std::string(100, 'a') + "},{" + std::string(50, 'b') + "}\n", 21);
    ASSERT_EQ(p.error, "");
    EXPECT_EQ(*p.options[0].versions[0], std::string(20, 'a'));
    EXPECT_EQ(*p.options[0].versions[1], std::string(20, 'b'));
    EXPECT_TRUE(p.options[0].cut);
}

TEST(Parser, EndOfFileWithoutBraceEndsTheWalk) {
    // Text after the last option that never reaches a brace is a normal end, unlike an end inside
    // an open text.
    Parsed p = ParseAll("ONE {x}\r\n\r\njust a comment at the end\r\n");
    EXPECT_EQ(p.error, "");
    EXPECT_EQ(p.options.size(), 1u);
    EXPECT_TRUE(ParseAll("").options.empty());
    EXPECT_TRUE(ParseAll(" \r\n\t ").options.empty());
}

TEST(Parser, OffsetsPointAfterTheBracesAndVersionsLoadFromThem) {
    // Counting from 0, the texts begin at 3 ("a"), 7 ("bc") and 13 ("d~}e"). The third version is
    // omitted and has offset 0, which no real text can have because a brace always comes before
    // it.
    const std::string src = "X {a},{bc},,{d~}e}\n";
    auto f = Memory(src);
    Parser parser;
    parser.prepare(100);
    parser.setFile(f.get());
    ASSERT_TRUE(parser.nextOption());
    EXPECT_EQ(parser.versionOffset(0), 3u);
    // versions() has to read one character beyond the list to know that it has ended. It returns
    // that character, and the caller must hand it on to trailing(), as done below.
    int next = parser.versions();
    EXPECT_EQ(next, '\n');
    ASSERT_EQ(parser.versionCount(), 4);
    EXPECT_EQ(parser.versionOffset(1), 7u);
    EXPECT_EQ(parser.versionOffset(2), 0u);
    EXPECT_EQ(parser.versionOffset(3), 13u);
    long before = parser.position();
    // This reads from the very file the parser is walking, so the position has to be put back
    // afterwards or the walk would go on from the wrong place.
    parser.loadVersion(f.get(), 3);
    EXPECT_EQ(parser.text(), "d}e");
    EXPECT_EQ(parser.position(), before);  // the current file is where it was
    parser.loadVersion(f.get(), 2);
    // Loading an omitted version must clear the text, or "d}e" from the load before would remain.
    EXPECT_EQ(parser.text(), "");
    parser.trailing(next);
    EXPECT_FALSE(parser.nextOption());
}

TEST(Parser, LinesOfOptions) {
    Parsed p = ParseAll("comment\r\nONE {a\r\nb}\r\n\r\nTWO {c}\r\n");
    ASSERT_EQ(p.options.size(), 2u);
    EXPECT_EQ(p.options[0].line, 2);
    EXPECT_EQ(p.options[1].line, 5);
}

// Writing puts the escapes back; what is written reads back the same.
TEST(Writer, EscapesAndRoundTrip) {
    std::FILE* out = std::tmpfile();
    {
        // The inner block ends the Writer before the file is read. The Writer does not close the
        // stream, which is rewound, read and closed here.
        Writer w(out);
        w.languageHeader({"English/ANSI", "Deutsch/ANSI"});
        // Only "}" and "~" need a tilde when written; "|" and "]" go out as they are, and "\n"
        // becomes "\r\n". The omitted last version leaves no trace, not even a comma.
        w.option("A comment\r\nwith two lines", "NAME", {std::string("A}B~C|D]E\nF"), std::nullopt}, " T trail");
        // An omitted first version has to be written as "{}", since an option needs its opening
        // brace. The one in the middle becomes two commas in a row, and the last one is dropped.
        w.option("", "OTHER", {std::nullopt, std::string("x"), std::nullopt, std::string("y"), std::nullopt}, "");
    }
    std::rewind(out);
    std::string written;
    // c is an int so that EOF stays distinct from a byte of value 255.
    for (int c; (c = std::fgetc(out)) != EOF;) written.push_back(static_cast<char>(c));
    std::fclose(out);
    EXPECT_NE(written.find("NAME {A~}B~~C|D]E\r\nF} T trail\r\n\r\n"), std::string::npos) << written;
    EXPECT_NE(written.find("OTHER {},{x},,{y}\r\n\r\n"), std::string::npos) << written;

    Parsed p = ParseAll(written);
    ASSERT_EQ(p.error, "");
    ASSERT_EQ(p.options.size(), 3u);
    EXPECT_EQ(p.options[0].name, "LANGUAGE");
    EXPECT_EQ(Show(p.options[0].versions), "[English/ANSI][Deutsch/ANSI]");
    EXPECT_EQ(p.options[1].leading, "A comment\r\nwith two lines");
    EXPECT_EQ(Show(p.options[1].versions), "[A}B~C|D]E\nF]");
    EXPECT_EQ(p.options[1].trailing, " T trail");
    // The round trip is not exact for omitted versions: the first comes back as an empty text and
    // the last is gone.
    EXPECT_EQ(Show(p.options[2].versions), "[][x]-[y]");
}

TEST(Writer, FailedWriteIsDiskFull) {
    // On Linux each write to this device fails as if the disk had no room left.
    std::FILE* full = std::fopen("/dev/full", "wb");
    if (!full) GTEST_SKIP() << "no /dev/full";
    // Without buffering the write fails inside option(), where the status can record it; otherwise
    // the error might only appear on closing. This call must come before the first output to the
    // stream.
    setvbuf(full, nullptr, _IONBF, 0);
    Writer w(full);
    w.option("", "NAME", {std::string("x")}, "");
    EXPECT_EQ(w.status().code(), base::StatusCode::kIOError);
    EXPECT_EQ(w.status().message(), "Disk full!");
    std::fclose(full);
}

}  // namespace
