/*
 * Checks the language table and the line scanner against small configuration files written to a
 * fresh folder for each test. The table tests load such a file, or build a table directly from
 * names, and then look at parsed fields, error texts, name lookup and the fallback order. The
 * scanner tests step through the sequence of states that next() reports, so each expected call
 * depends on the ones before it.
 */
#include <textblock/languages.hpp>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;
using tidings::LanguageTable;
using tidings::LineScanner;

// Owns a unique folder under /tmp and removes it with its contents on destruction, so a test that
// stops at a failed ASSERT still cleans up.
class TempDir {
public:
    TempDir() {
        // mkdtemp replaces the X's in place, so this must be a writable array and not a pointer to
        // a literal.
        char pattern[] = "/tmp/msgfmt-lang-XXXXXX";
        path_ = mkdtemp(pattern);
    }
    ~TempDir() { fs::remove_all(path_); }
    const fs::path& path() const { return path_; }
    void write(const std::string& name, const std::string& text) const {
        // Binary mode keeps the \r\n and \x1a bytes exactly as the test spells them. The temporary
        // stream closes at the end of the statement, so the text is on disk before the loader
        // runs.
        std::ofstream(path_ / name, std::ios::binary) << text;
    }

private:
    fs::path path_;
};

// Gives an empty string when the load succeeds, so a faulty configuration that is accepted shows
// up as a mismatch with the expected text.
std::string LoadError(const std::string& config) {
    TempDir dir;
    dir.write("VAVIVA.CFG", config);
    auto table = LanguageTable::Load(dir.path());
    return table.ok() ? "" : table.status().message();
}

TEST(LanguageTable, ReadsLanguagesAfterNLingo) {
    TempDir dir;
    // The LNG= line before nlingo= must not count, and keys match in any case. LNGEXT takes three
    // tokens split at blanks, commas or semicolons and drops the fourth, ZZZ. The \x1a must not
    // end up in the editor name, and the unknown LNGFOO is skipped without an error.
    dir.write("VAVIVA.CFG",
              "LNG=Ignored/ANSI\r\n"
              "TelnetPort=23\r\n"
              "nlingo=  2 \r\n"
              "LNG=English/ANSI\r\n"
              "LNGDSC=English, ANSI colour\r\n"
              "LNGEXT=ANS\r\n"
              "LNGYES=Yes\r\n"
              "LNGNO=No\r\n"
              "LNG=Deutsch/RIP-Grafik-lang\r\n"
              "LNGEXT=RIP, DEU;TXT ZZZ\r\n"
              "LNGEDT=EDIT.EXE\x1a\r\n"
              "LNGFOO=ignored\r\n");
    auto loaded = LanguageTable::Load(dir.path());
    ASSERT_TRUE(loaded.ok()) << loaded.status().message();
    auto& t = *loaded;
    ASSERT_EQ(t.count(), 2);
    EXPECT_EQ(t[0].name, "English/ANSI");
    EXPECT_EQ(t[0].description, "English, ANSI colour");
    EXPECT_EQ(t[0].extension[0], "ANS");
    EXPECT_EQ(t[0].extension[1], "ANS");  // a single token serves all three
    EXPECT_EQ(t[0].extension[2], "ANS");
    EXPECT_EQ(t[0].yes, "Yes");
    EXPECT_EQ(t[0].no, "No");
    EXPECT_EQ(t[1].name, "Deutsch/RIP-Gra");  // 15 characters
    EXPECT_EQ(t[1].extension[0], "RIP");
    EXPECT_EQ(t[1].extension[1], "DEU");
    EXPECT_EQ(t[1].extension[2], "TXT");
    EXPECT_EQ(t[1].editor, "EDIT.EXE");
}

TEST(LanguageTable, ConfigurationErrors) {
    struct Case {
        std::string config;
        std::string error;
    } cases[] = {
        {"NLingo=2\nLNG=A/ANSI\nLNG=B/ANSI\nLNG=C/ANSI\n", "MORE THAN NLINGO \"LNG=\" LINES IN vaviva.cfg"},
        {"NLingo=3\nLNG=A/ANSI\nLNG=B/ANSI\n", "LESS THAN NLINGO \"LNG=\" LINES IN vaviva.cfg"},
        {"NLingo=1\nLNGDSC=first\nLNG=A/ANSI\n", "FIRST LNGXXX= OPTION IN vaviva.cfg MUST BE LNG="},
        {"LNG=A/ANSI\nPort=1\n", "vaviva.cfg IS MISSING THE \"NLingo=\" LINE"},
        {"NLingo=\nLNG=A/ANSI\n", "vaviva.cfg IS MISSING THE \"NLingo=\" LINE"},  // an empty value is no match
    };
    for (auto& c : cases) EXPECT_EQ(LoadError(c.config), c.error) << c.config;
}

TEST(LanguageTable, MissingConfiguration) {
    TempDir dir;
    auto table = LanguageTable::Load(dir.path());
    ASSERT_FALSE(table.ok());
    EXPECT_EQ(table.status().code(), base::StatusCode::kNotFound);
    EXPECT_EQ(table.status().message(), "CANNOT FIND vaviva.cfg");
}

// Case does not matter. "deutsch" fits one entry and gives 2, while "English" fits both 0 and 1
// and gives -1, the same answer as for a name that fits nothing.
TEST(LanguageTable, FindByNameOrUniqueAbbreviation) {
    LanguageTable t({{"English/ANSI"}, {"English/RIP"}, {"Deutsch/ANSI"}});
    EXPECT_EQ(t.find("deutsch"), 2);
    EXPECT_EQ(t.find("English"), -1);
    EXPECT_EQ(t.find("english/rip"), 1);
    EXPECT_EQ(t.find("ENGLISH/ANSI"), 0);
    EXPECT_EQ(t.find("Francais"), -1);
}

// Deutsch/RIP tries itself, then Deutsch/ANSI, then English/RIP, and ends at entry 0. An entry
// appears once even if two steps lead to it, and Deutsch/ANSI does not fall back to Deutsch/RIP.
TEST(LanguageTable, FallbackOrder) {
    LanguageTable t({{"English/ANSI"}, {"English/RIP"}, {"Deutsch/ANSI"}, {"Deutsch/RIP"}, {"Plain"}});
    EXPECT_EQ(t.chain(3), (std::vector<int>{3, 2, 1, 0}));  // Deutsch/RIP
    EXPECT_EQ(t.chain(2), (std::vector<int>{2, 0}));        // Deutsch/ANSI: itself, English/ANSI is 0
    EXPECT_EQ(t.chain(1), (std::vector<int>{1, 0}));
    EXPECT_EQ(t.chain(4), (std::vector<int>{4, 0}));        // no "/": straight to 0
    EXPECT_EQ(t.chain(0), (std::vector<int>{0}));
    // The stage is carried from call to call and must start at 0 for a new search. The calls then
    // give the chain one entry at a time without the language itself: 2, 1, 0.
    int stage = 0;
    EXPECT_EQ(t.fallback(3, stage), 2);
    EXPECT_EQ(t.fallback(3, stage), 1);
    EXPECT_EQ(t.fallback(3, stage), 0);
}

TEST(LineScanner, StatesLinesAndValues) {
    TempDir dir;
    dir.write("A.CFG", "first line   \r\nKEY =  value here\r\n");
    dir.write("b.cfg", std::string(130, 'x') + "\n");
    dir.write("c.txt", "not matched\n");
    LineScanner s(dir.path());
    // The pattern matches in any case, so A.CFG and b.cfg count and c.txt does not. Each file then
    // yields kOpening, its lines and kEndOfFile.
    EXPECT_EQ(s.open("*.cfg"), 2);
    EXPECT_EQ(s.state(), LineScanner::kFound);
    EXPECT_EQ(s.next(), LineScanner::kOpening);
    EXPECT_EQ(s.next(), LineScanner::kLine);
    EXPECT_EQ(s.line(), "first line");
    EXPECT_FALSE(s.match("KEY"));
    EXPECT_EQ(s.next(), LineScanner::kLine);
    EXPECT_TRUE(s.match("key"));
    EXPECT_EQ(s.value(), "=  value here");
    // Makes the value the text for the next match, so a line can be taken apart piece by piece:
    // first "key", then "=". Blanks after each matched piece are skipped.
    s.takeValue();
    EXPECT_TRUE(s.match("="));
    EXPECT_EQ(s.value(), "value here");
    EXPECT_EQ(s.next(), LineScanner::kEndOfFile);
    EXPECT_EQ(s.next(), LineScanner::kOpening);
    EXPECT_EQ(s.next(), LineScanner::kLine);
    EXPECT_EQ(s.line().size(), 128u);  // the rest is the next line
    EXPECT_EQ(s.next(), LineScanner::kLine);
    EXPECT_EQ(s.line(), "xx");
    EXPECT_EQ(s.next(), LineScanner::kEndOfFile);
    EXPECT_EQ(s.next(), LineScanner::kDone);
    EXPECT_EQ(s.open("none.*"), 0);
    EXPECT_EQ(s.state(), LineScanner::kDone);
}

// A path of 80 characters is refused and one of 79 is accepted, which also clears the earlier
// error. In the last case the directory part is 69 characters with its backslash, and 69 + 13 = 82
// is over the limit although the whole path has only 70.
TEST(LineScanner, PathTooLong) {
    LineScanner s;
    EXPECT_EQ(s.open(std::string(80, 'a')), 0);
    EXPECT_EQ(s.state(), LineScanner::kDone);
    EXPECT_EQ(s.status().message(), "TFSCAN:  Path too long:\n\"" + std::string(80, 'a') + "\"");
    s.open(std::string(79, 'a'));
    EXPECT_TRUE(s.status().ok());
    s.open(std::string(68, 'd') + "\\x");  // directory part + 13 > 80
    EXPECT_EQ(s.status().code(), base::StatusCode::kInvalidArgument);
}

}  // namespace
