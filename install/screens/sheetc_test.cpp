// sheetc refuses a sheet it cannot turn into a whole, valid image, and says
// where; a good sheet gives its bytes.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace {

namespace fs = std::filesystem;

// Runs the built converter as a separate process on sheet text in a temporary folder and checks
// its exit status, its messages and the source it produces. Sheet builds the text; run stores it,
// starts the command and returns an Outcome. One test looks for expected bytes in the output, the
// other goes through a table of sheets and the fault each should give.
struct Outcome {
    int status = -1;
    std::string output;
};

class SheetcTest : public testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the X's in place, so this must be a writable array.
        char pattern[] = "/tmp/tidings-sheetc-XXXXXX";
        dir_ = mkdtemp(pattern);
    }
    void TearDown() override { fs::remove_all(dir_); }
    Outcome run(const std::string& sheet) {
        // An output left by an earlier case would break the check that a refused sheet writes
        // nothing.
        fs::remove(dir_ / "out.cpp");
        // The temporary stream is destroyed at the end of this statement, which closes the file
        // before the command reads it.
        std::ofstream(dir_ / "S.txt", std::ios::binary) << sheet;
        std::string command = "'" SHEETC_BIN "' '" + (dir_ / "out.cpp").string() + "' '" + (dir_ / "S.txt").string() + "' 2>&1";
        Outcome r;
        std::FILE* p = popen(command.c_str(), "r");
        char buffer[512];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, p)) > 0) r.output.append(buffer, n);
        int status = pclose(p);
        r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return r;
    }
    static std::string Sheet(int rows, const std::string& row, const std::string& attributes) {
        std::string s = "# test\nlegend\na 1F white on blue\ncells\n";
        for (int i = 0; i < rows; ++i) s += row + "\n";
        s += "attributes\n";
        for (int i = 0; i < 25; ++i) s += attributes + "\n";
        return s + "end\n";
    }
    fs::path dir_;
};

TEST_F(SheetcTest, GoodSheetGivesItsBytes) {
    std::string row = "╔" + std::string(78, ' ') + "◄";
    Outcome r = run(Sheet(25, row, std::string(80, 'a')));
    ASSERT_EQ(r.status, 0) << r.output;
    std::ifstream in(dir_ / "out.cpp");
    std::stringstream s;
    s << in.rdbuf();
    // The first cell: 0xC9 (201) in white on blue (31); the last: 0x11.
    EXPECT_NE(s.str().find("{\n     201,31,32,31,"), std::string::npos);
    EXPECT_NE(s.str().find("17,31,},"), std::string::npos);
}

TEST_F(SheetcTest, FaultsAreNamedWithTheirLine) {
    const std::string good(80, '.'), attributes(80, 'a');
    struct Case {
        std::string sheet;
        std::string error;
    } cases[] = {
        {Sheet(24, good, attributes), "S.txt:29: only 24 of 25 rows"},
        {Sheet(25, good + ".", attributes), "S.txt:5: row 0 has 81 of 80 columns"},
        {Sheet(25, "é" + good.substr(1), attributes), ""},  // in the code page: accepted
        {Sheet(25, "€" + good.substr(1), attributes), "S.txt:5: column 0: U+20AC is no code page 437 character"},
        {Sheet(25, good, "b" + attributes.substr(1)), "S.txt:31: column 0: attribute letter not in the legend"},
        {"legend\na 1F\ncells\n" + good + "\n", "the sheet ends after 1 rows"},
        {"legend\na XY\n", "a legend line is a letter, a blank and two hex digits"},
        {"cells\n", "the legend comes before the cells"},
    };
    for (const auto& c : cases) {
        Outcome r = run(c.sheet);
        // An empty error marks a sheet that must be accepted.
        if (c.error.empty()) {
            EXPECT_EQ(r.status, 0) << r.output;
            continue;
        }
        EXPECT_EQ(r.status, 1) << c.error;
        // Searches for a part, since the message starts with the program name and the sheet's full
        // path.
        EXPECT_NE(r.output.find(c.error), std::string::npos) << r.output;
        EXPECT_FALSE(fs::exists(dir_ / "out.cpp")) << "nothing is written for a bad sheet";
    }
}

}  // namespace
