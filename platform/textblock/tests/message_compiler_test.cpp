/*
 * Checks the message compiler end to end: a test writes .MSG sources into its own temporary
 * folder, runs the program there through the shell, and judges the exit status, the printed text
 * and the files left behind. Compiled .MCV files are opened again with mcv::File, so writer and
 * reader are tested against each other. Some tests call compiler::Compile or compiler::IsStale
 * directly where the returned status or summary matters more than the printed text. Sources use
 * "\r\n" line ends, and message numbers follow the order of the options from 0, with LANGUAGE not
 * counted.
 */
#include <textblock/mcv.hpp>
#include <textblock/message_compiler.hpp>

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace {

namespace fs = std::filesystem;
using namespace tidings;

struct Outcome {
    // Stays -1 unless the program ended by itself, so death by a signal cannot pass for one of the
    // expected exit codes 0, 1 and 2.
    int status = -1;
    std::string output;  // stdout and stderr
};

// googletest builds a new fixture object for each test, so each one starts with an empty folder
// and may reuse file names such as BAD.MSG.
class CompilerTest : public testing::Test {
protected:
    void SetUp() override {
        // mkdtemp overwrites the six X characters in place, so this must be a writable array and
        // not a pointer to a literal.
        char pattern[] = "/tmp/msgfmt-zovada-XXXXXX";
        dir_ = mkdtemp(pattern);
    }
    void TearDown() override { fs::remove_all(dir_); }
    void write(const std::string& name, const std::string& text) {
        // Binary mode keeps the bytes exactly as given. The stream is a temporary that closes at
        // the end of the statement, so the text is on disk before a command reads it.
        std::ofstream(dir_ / name, std::ios::binary) << text;
    }
    std::string read(const std::string& name) {
        std::ifstream in(dir_ / name, std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    }
    // Runs zovada in the temporary folder.
    Outcome zovada(const std::string& arguments) {
        Outcome r;
        // The cd lets arguments name files without a path. The arguments are not quoted, so the
        // shell splits them into words, and 2>&1 folds the error text into the one pipe that popen
        // reads.
        std::string command = "cd '" + dir_.string() + "' && '" ZOVADA_BIN "' " + arguments + " 2>&1";
        std::FILE* p = popen(command.c_str(), "r");
        char buffer[4096];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, p)) > 0) r.output.append(buffer, n);
        // The loop above has read up to the end of the output, so the program cannot be stuck on a
        // full pipe while pclose waits for it. The result is a wait status and has to be unpacked
        // with the W macros.
        int status = pclose(p);
        r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return r;
    }
    fs::path dir_;
};

TEST_F(CompilerTest, RoundTripKeepsEveryCharacter) {
    const std::string longLine(5000, 'L');
    write("ROUND.MSG",
          "Texts of a test.\r\n"
          "LANGUAGE {English/ANSI},{Deutsch/ANSI}\r\n"
          "\r\n"
          "BRACE {a~}b ~~ c|d ]e~x} T braces\r\n"
          "LINES {one\r\ntwo\r\n\r\nthree\r\n},{eins\r\nzwei} T\r\n"
          "LONG {" + longLine + "}\r\n"
          "ONLYDE {},{nur deutsch} T\r\n"
          "NUM {  42 } N 0 100 a number\r\n");
    Outcome r = zovada("ROUND");
    ASSERT_EQ(r.status, 0) << r.output;

    LanguageTable board({{"English/ANSI"}, {"Deutsch/ANSI"}});
    auto opened = mcv::File::Open(dir_ / "ROUND.MCV", "ROUND.MCV", &board);
    ASSERT_TRUE(opened.ok()) << opened.status().message();
    auto& f = *opened;
    ASSERT_EQ(f->messageCount(), 5);  // LANGUAGE is no message
    EXPECT_EQ(f->languageNames(), (std::vector<std::string>{"English/ANSI", "Deutsch/ANSI"}));
    auto text = [&](int m, int language) { return f->text(m, language).value(); };
    EXPECT_EQ(text(0, 0), "a}b ~ c|d ]e~x");
    EXPECT_EQ(text(0, 1), "a}b ~ c|d ]e~x");  // falls back to English
    EXPECT_EQ(text(1, 0), "one\ntwo\n\nthree\n");
    EXPECT_EQ(text(1, 1), "eins\nzwei");
    EXPECT_EQ(text(2, 0), longLine);
    // An empty first version is a text of its own, so English yields "" and does not borrow the
    // German one. Falling back only goes the other way, from a language without a version to the
    // first.
    EXPECT_EQ(text(3, 0), "");
    EXPECT_EQ(text(3, 1), "nur deutsch");
    // The blanks around 42 survive in the compiled text, although the value is checked as a number
    // from 0 to 100.
    EXPECT_EQ(text(4, 0), "  42 ");
    // With five messages the last number is 4, so 5 is the first one out of range.
    EXPECT_EQ(f->text(5, 0).status().code(), base::StatusCode::kInvalidArgument);
}

TEST_F(CompilerTest, DamagedOrMissingFilesFailWithAStatus) {
    write("CUT.MSG", "A {x}\r\nB {y}\r\n");
    ASSERT_EQ(zovada("CUT").status, 0);
    std::string whole = read("CUT.MCV");
    // Cutting three bytes off the end must be noticed when the file is opened, before any text is
    // asked for. The shortened file stays in place and is used again at the end of this test.
    write("CUT.MCV", whole.substr(0, whole.size() - 3));
    auto cut = mcv::File::Open(dir_ / "CUT.MCV", "CUT.MCV", nullptr);
    ASSERT_FALSE(cut.ok());
    EXPECT_EQ(cut.status().code(), base::StatusCode::kCorruption) << cut.status().message();
    auto missing = mcv::File::Open(dir_ / "NONE.MCV", "NONE.MCV", nullptr);
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.status().message(), "CANNOT FIND \"NONE.MCV\"");

    // A compile that fails leaves no file behind and says where.
    write("BAD.MSG", "GOOD {x}\r\nBAD {y} N 0 1\r\n");
    auto bad = compiler::Compile(dir_ / "BAD.MSG", dir_ / "BAD.MCV");
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.status().message().rfind("BAD.MSG(2): option BAD:", 0), 0u) << bad.status().message();
    EXPECT_FALSE(fs::exists(dir_ / "BAD.MCV"));
    write("OPEN.MSG", "GOOD {x}\r\nOPEN {never closed\r\n");
    auto open = compiler::Compile(dir_ / "OPEN.MSG", dir_ / "OPEN.MCV");
    ASSERT_FALSE(open.ok());
    EXPECT_EQ(open.status().message().rfind("OPEN.MSG(2): After \"OPEN {\"", 0), 0u) << open.status().message();
    EXPECT_FALSE(fs::exists(dir_ / "OPEN.MCV"));

    // An emptied text block, or one left with no option, is no text block:
    // the compiled texts it would replace stay as they were.
    for (const char* emptied : {"", "Only a comment,\r\nno option.\r\n"}) {
        write("CUT.MSG", emptied);
        Outcome r = zovada("CUT");
        EXPECT_NE(r.status, 0);
        std::string line = *emptied ? "CUT.MSG(3)" : "CUT.MSG(1)";
        EXPECT_NE(r.output.find(line + ": the text block holds no option"), std::string::npos) << r.output;
        // CUT.MCV still holds the shortened bytes written above, so any rewrite by the failed run
        // would show.
        EXPECT_TRUE(read("CUT.MCV") == whole.substr(0, whole.size() - 3));
    }
}

TEST_F(CompilerTest, SingleLanguageWithoutLanguageOption) {
    write("ONE.MSG", "FIRST {x}\r\nSECOND {a},{b}\r\n");
    ASSERT_EQ(zovada("ONE").status, 1);  // two versions, one language
    write("ONE.MSG", "FIRST {x}\r\nSECOND {}\r\nTHIRD {three}\r\n");
    // The lower-case name with its extension must find ONE.MSG, and the result is still called
    // ONE.MCV.
    Outcome r = zovada("one.msg");
    ASSERT_EQ(r.status, 0) << r.output;
    auto f = std::move(mcv::File::Open(dir_ / "ONE.MCV", "ONE.MCV", nullptr).value());
    // Without a LANGUAGE option the file gets this one language by default.
    EXPECT_EQ(f->languageNames(), std::vector<std::string>{"English/ANSI"});
    // The two offsets differ only when there is more than one language to describe.
    EXPECT_EQ(f->trailer().lengthTableOffset, f->trailer().pointersOffset);
    EXPECT_EQ(f->text(2, 0).value(), "three");
    EXPECT_EQ(f->text(1, 0).value(), "");
}

TEST_F(CompilerTest, BadOptionsNameFileOptionAndLine) {
    // Each case is a single faulty option and a part of the text it must produce. Several sit just
    // past a limit: 11 for an upper bound of 10, 40000 for bounds that end at 32767, a nine-letter
    // name, and 32767 characters where 32766 are allowed.
    struct Case {
        std::string option;  // written on line 3
        std::string message;
    } cases[] = {
        {"OPT {abc} N 0 10", "option OPT: number (English/ANSI) \"abc\" is not a number from 0 to 10"},
        {"OPT {11} N 0 10", "option OPT: number (English/ANSI) \"11\" is not a number from 0 to 10"},
        {"OPT {40000} N 0 40000", "option OPT: kind N needs two bounds from -32768 to 32767"},
        {"OPT {3000000000} L 0 2147483647", "\"3000000000\" is not a number from 0 to 2147483647"},
        {"OPT {5} N 9 1", "kind N needs two bounds"},
        {"OPT {maybe} B", "option OPT: yes/no (English/ANSI) \"maybe\" is neither YES nor NO"},
        {"OPT {SOMETIMES} E NEVER,ALWAYS", "\"SOMETIMES\" is not one of NEVER, ALWAYS"},
        {"OPT {toolong} S 3", "is 7 characters long, more than 3"},
        {"OPT {x} S", "kind S needs a maximum length"},
        {"OPT {x} Q", "unknown kind \"Q\""},
        {"OPT {} B", "option OPT: yes/no (English/ANSI) \"\" is neither YES nor NO"},
        {"OPT {1},{2} N 0 5", "2 versions, but the file has 1 languages"},
        {"FIRST {again}", "option FIRST: the name is used by an earlier option"},
        {"LANGUAGE {English/ANSI}", "LANGUAGE{} must be the very first option"},
        {"OPT {a}{b}", "The alternate language versions of OPT in the .MSG file\nneed to be separated by commas"},
        {"OPTIONNINE {a}", "Option name \"OPTIONNI...\" is too long in the .MSG file"},
        {"OPT {" + std::string(32767, 'x') + "}", "a text is longer than 32766 characters"},
    };
    for (auto& c : cases) {
        write("BAD.MSG", "FIRST {1} N 0 5\r\n\r\n" + c.option + "\r\n");
        fs::remove(dir_ / "BAD.MCV");
        Outcome r = zovada("BAD");
        // The option is shortened for the failure message because one case is over 32000
        // characters long.
        EXPECT_EQ(r.status, 1) << c.option.substr(0, 60);
        EXPECT_NE(r.output.find("BAD.MSG(3): "), std::string::npos) << r.output;
        EXPECT_NE(r.output.find(c.message), std::string::npos) << r.output;
        EXPECT_FALSE(fs::exists(dir_ / "BAD.MCV")) << c.option.substr(0, 60);
    }
    // Nothing is left behind, not even a temporary file.
    for (auto& e : fs::directory_iterator(dir_)) EXPECT_EQ(e.path().filename(), "BAD.MSG");
}

TEST_F(CompilerTest, GoodKindsCompile) {
    write("KINDS.MSG",
          "TXT {anything} T free text\r\n"
          "STR {abc} S 3\r\n"
          "NUM { -5 } N -10 10 a bounded number\r\n"
          "LNG {3000000000} L 0 4000000000\r\n");
    EXPECT_EQ(zovada("KINDS").status, 1);  // the long bound is beyond 32 bits
    // Values are matched loosely: blanks around -5, a line break after "No", and lower-case "yes"
    // and "logon" are all accepted.
    write("KINDS.MSG",
          "TXT {anything} T free text\r\n"
          "STR {abc} S 3\r\n"
          "NUM { -5 } N -10 10 a bounded number\r\n"
          "LNG {2000000000} L 0 2147483647\r\n"
          "YES {yes} B\r\n"
          "NOO {No\r\n} B\r\n"
          "CHO {logon} E NONE,LOGON,ALWAYS how notices go\r\n"
          "UNU {old} T UNUSED* kept for old files\r\n");
    Outcome r = zovada("KINDS");
    ASSERT_EQ(r.status, 0) << r.output;
    // With no output path the call is used for its summary alone.
    auto compiled = compiler::Compile(dir_ / "KINDS.MSG", std::nullopt);
    ASSERT_TRUE(compiled.ok()) << compiled.status().message();
    auto& summary = *compiled;
    ASSERT_EQ(summary.options.size(), 8u);
    EXPECT_EQ(summary.options[2].kind.kind, compiler::Kind::Numeric);
    EXPECT_EQ(summary.options[2].kind.minimum, -10);
    EXPECT_EQ(summary.options[2].kind.description, "a bounded number");
    EXPECT_EQ(summary.options[6].kind.words, (std::vector<std::string>{"NONE", "LOGON", "ALWAYS"}));
    // An option marked UNUSED* still takes its number, so the eighth option is 7 and the numbers
    // of others do not shift.
    EXPECT_EQ(summary.options[7].number, 7);
}

TEST_F(CompilerTest, CompiledFileCarriesTheSourceStamp) {
    write("STAMP.MSG", "A {x}\r\n");
    // The source time becomes 1700000001.5, an odd second with a fraction. The compiled file must
    // carry it rounded down to an even second, 1700000000.
    auto odd = fs::file_time_type::clock::from_sys(std::chrono::sys_seconds(std::chrono::seconds(1700000001)));
    fs::last_write_time(dir_ / "STAMP.MSG", odd + std::chrono::milliseconds(500));
    // No STAMP.MCV exists yet, and a missing compiled file counts as stale.
    EXPECT_TRUE(compiler::IsStale(dir_ / "STAMP.MSG", dir_ / "STAMP.MCV"));
    ASSERT_EQ(zovada("STAMP").status, 0);
    auto stamp = fs::last_write_time(dir_ / "STAMP.MCV");
    EXPECT_EQ(fs::file_time_type::clock::to_sys(stamp).time_since_epoch(), std::chrono::seconds(1700000000));
    // The source is 1.5 seconds newer than the stamp, yet this is not stale: a plain "newer than"
    // comparison would recompile forever.
    EXPECT_FALSE(compiler::IsStale(dir_ / "STAMP.MSG", dir_ / "STAMP.MCV"));
    fs::last_write_time(dir_ / "STAMP.MSG", odd + std::chrono::seconds(3));
    EXPECT_TRUE(compiler::IsStale(dir_ / "STAMP.MSG", dir_ / "STAMP.MCV"));
}

TEST_F(CompilerTest, HeaderNamesTheNumbers) {
    // LANGUAGE gets no constant, so FIRST is 0. Names are put in upper case, and 1ST gains the
    // prefix MSG_ because a C++ identifier cannot begin with a digit.
    write("TALVO.MSG", "LANGUAGE {English/ANSI}\r\nFIRST {a}\r\nkeyacc {KEY} S 15\r\n1ST {x}\r\n");
    Outcome r = zovada("--header TALVO.MSG --output talvo.hpp");
    ASSERT_EQ(r.status, 0) << r.output;
    std::string h = read("talvo.hpp");
    EXPECT_NE(h.find("namespace talvo_msg {"), std::string::npos) << h;
    EXPECT_NE(h.find("inline constexpr int FIRST = 0;"), std::string::npos) << h;
    EXPECT_NE(h.find("inline constexpr int KEYACC = 1;"), std::string::npos) << h;
    EXPECT_NE(h.find("inline constexpr int MSG_1ST = 2;"), std::string::npos) << h;
    EXPECT_NE(h.find("kMessageCount = 3;"), std::string::npos) << h;
    EXPECT_FALSE(fs::exists(dir_ / "TALVO.MCV"));

    // The header compiles.
    write("use.cpp", "#include \"talvo.hpp\"\nstatic_assert(talvo_msg::KEYACC == 1);\nint main() { return talvo_msg::FIRST; }\n");
    // Only the syntax check runs, which is enough to evaluate the static_assert. It needs a c++
    // command on the path.
    EXPECT_EQ(std::system(("cd '" + dir_.string() + "' && c++ -std=c++20 -fsyntax-only use.cpp").c_str()), 0);

    write("BAD.MSG", "A {x} N 0 1\r\n");
    // Writing a header checks the values too: "x" is no number from 0 to 1.
    EXPECT_EQ(zovada("--header BAD.MSG").status, 1);
}

TEST_F(CompilerTest, DumpShowsMessagesForTheOperator) {
    write("D.MSG", "LANGUAGE {English/ANSI},{Deutsch/ANSI}\r\nHELLO {Hello},{Hallo}\r\nBYE {Bye}\r\n");
    ASSERT_EQ(zovada("D").status, 0);
    Outcome all = zovada("--dump D.MCV");
    EXPECT_EQ(all.status, 0);
    EXPECT_NE(all.output.find("2 messages; languages: English/ANSI, Deutsch/ANSI"), std::string::npos) << all.output;
    EXPECT_NE(all.output.find("--- 0 (English/ANSI)\nHello\n"), std::string::npos) << all.output;
    // "deutsch" selects "Deutsch/ANSI", so case is ignored and the part before the slash is
    // enough. A single message is printed bare, with no heading and no added line break.
    Outcome one = zovada("--dump D.MCV --language deutsch 0");
    EXPECT_EQ(one.output, "Hallo");
    Outcome fallback = zovada("--dump D.MCV --language Deutsch 1");
    EXPECT_EQ(fallback.output, "Bye");
    EXPECT_EQ(zovada("--dump D.MCV --language Klingon").status, 1);
    Outcome range = zovada("--dump D.MCV 7");
    EXPECT_EQ(range.status, 1);
    EXPECT_NE(range.output.find("MESSAGE NUMBER 7 OUT OF RANGE IN D.MCV"), std::string::npos);
    // A call without arguments ends with 2, which keeps wrong usage apart from the 1 of a failed
    // job.
    EXPECT_EQ(zovada("").status, 2);
}

}  // namespace
