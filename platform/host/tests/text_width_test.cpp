// Every text a terminal caller reads, from the host's and from Tidings' text
// blocks, fits an 80-column screen when it is filled with the widest values
// it can be given; a prompt fits with the widest answer typed after it.
#include <textblock/msg_source.hpp>

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace {

constexpr size_t kColumns = 80;

// The widest values of a text's %-codes, in order, and of the answer typed
// at its end (prompts).  A code without a value here gets the widest of its
// kind: a 16-bit number, or a 15-character word.
struct Widest {
    std::vector<std::string> values;
    size_t answer = 0;
};

std::string W(size_t n) { return std::string(n, 'W'); }

const std::string kNumber = "32767";         // article numbers, counts
const std::string kDate = "12/31/26", kTime = "23:59:58";
const std::string kUserId = W(29), kTopic = W(39), kKey = W(15), kFile = W(12), kModule = W(24);

const std::map<std::string, Widest>& TalvoValues() {
    static const std::map<std::string, Widest> v = {
        {"MENU", {{"2.03"}}},
        {"EDMENU", {{"2.03"}}},
        {"HELP", {{"2.03"}}},
        {"PROMPT", {{kNumber, kTopic}, 5}},
        {"EDPROMPT", {{kNumber, kTopic}, 5}},
        {"SELECTED", {{kNumber}}},
        {"SAVED", {{kNumber}}},
        {"SHORTLN", {{kNumber, "365", kTopic}}},
        {"ASKTOPIC", {{}, 39}},
        {"ASKMAIL", {{}, 1}}, {"ASKPERM", {{}, 1}}, {"ASKATT", {{}, 1}}, {"ASKKIND", {{}, 1}},
        {"ASKDL", {{}, 1}}, {"ASKSAVE", {{}, 1}}, {"DELSURE", {{}, 1}}, {"RENSURE", {{}, 1}},
        {"ASKKEEP", {{}, 1}}, {"ASKREAD", {{}, 1}}, {"MODPRMPT", {{}, 1}}, {"MORE", {{}, 0}},
        {"LISTLN", {{"99", W(19)}}},  // "(Key not displayed)"
        {"ASKNUM", {{"class"}, 5}},
        {"ASKFILE", {{}, 12}},
        {"HASATT", {{kFile}}},
        {"STORED", {{kNumber}}},
        {"ASKDEL", {{}, 5}}, {"ASKREN", {{}, 5}}, {"ASKMOD", {{}, 5}},
        {"DELETED", {{kNumber}}},
        {"RENUMED", {{kNumber, kNumber}}},
        {"MODMENU", {{kNumber, "Yes", "Yes", "Yes", "Yes", "Class", kKey, "", "", "", "365 days", kTopic, "Detach",
                      "from", "*"}}},
        {"PERMSET", {{"Yes"}}}, {"MAILSET", {{"Yes"}}}, {"CSSET", {{"Yes"}}}, {"AASET", {{"Yes"}}},
        {"KINDSET", {{"Class"}}},
        {"LIFESET", {{"365"}}},
        {"TOPICSET", {{kTopic}}},
        {"TOPICNOW", {{kTopic}}},
        {"ASKLIFE", {{"365"}, 3}},
        {"ASKKEY", {{}, 15}},
        {"RESTNOT", {{"Class", kKey}}},
        {"RESTSET", {{"Class", kKey}}},
        {"HEADER", {{kNumber, kDate, kTime, kUserId, kTopic}}},
        {"EDHEADER", {{kNumber, kDate, kTime, "365 days", "Class", kKey, kUserId, kTopic}}},
        {"SUMMARY", {{"Yes", kDate, kTime, "365 days", "Class", kKey, "Yes", kUserId, kTopic}}},
    };
    return v;
}

const std::map<std::string, Widest>& PrimeValues() {
    static const std::map<std::string, Widest> v = {
        {"USERID", {{}, 29}},
        {"NEWID", {{}, 29}},
        // The longest reason a User-ID is refused for.
        {"NEWIDBAD", {{"only letters, digits and punctuation are allowed"}}},
        {"PWBAD", {{"it is longer than 128 characters"}}},
        {"ACCTMADE", {{kUserId}}},
        {"WELCOME", {{kUserId}}},
        {"MENUMOD", {{"99", kModule}}},
        {"MENUPRMT", {{}, 24}},
        {"BADCHOIC", {{W(24)}}},
        {"WHOLINE", {{"9999", kUserId, kModule}}},
        {"PAGEWHOM", {{}, 29}},
        {"PAGENOT", {{kUserId}}},
        {"PAGESENT", {{kUserId}}},
        {"PAGEFROM", {{kUserId, "lunch?"}}},  // the page itself is the sender's line
        {"GOODBYE", {{kUserId}}},
        {"IDLEWARN", {{"60"}}},
        {"EDLINE", {{"999"}}},
        {"EDSAVED", {{"999"}}},
        {"EDFULL", {{"32766"}}},
        {"EDNOLINE", {{"999"}}},
        {"EDDELETE", {{"999"}}},
        {"XFERPROT", {{}, 1}},
        {"XFERSTRT", {{"XMODEM-1K", "download", kFile}}},
        {"XFEROK", {{kFile}}},
        {"XFERFAIL", {{kFile}}},
        {"MBOXHEAD", {{"9999"}}},
        {"MBOXLINE", {{"999", kUserId, kTopic}}},
        {"MBOXPRMT", {{}, 5}},
        {"MBOXMSG", {{kUserId, kDate, kTime, kTopic, ""}}},
        {"MBOXDEL", {{"999"}}},
        {"XFERPRMT", {{"XMODEM-1K"}, 1}},
        {"XFERNOFL", {{W(40)}}},
        {"MBOXATT", {{kFile, "2147483647", "999"}}},
        {"MBOXNOAT", {{"999"}}},
        {"ONLINE", {{kUserId}}},
        {"MOREPRMT", {{}, 1}},
        // A terminal reports at most 1000 lines; his own length is up to 127.
        {"SETHEAD", {{"CP437 (IBM PC)", "on: long output stops after each screenful",
                      "1000 lines as your terminal reports; 127 when it does not"}}},
        {"SETLNTRM", {{"1000"}}},
        {"SETLNOWN", {{"127"}}},
        {"SETLNBTH", {{"1000", "127"}}},
        {"SETPRMT", {{}, 1}},
        {"SETCHAR", {{}, 5}},
        {"SETPAGE", {{}, 3}},
        {"SETLINES", {{}, 3}},
    };
    return v;
}

// Texts no terminal shows, or that are a part of another text.
bool NotAScreen(const std::string& file, const std::string& name) {
    if (file == "TALVO.MSG") return name == "LOGENTRY";  // a line of the removal log
    return name == "BOARD";
}

// The text with its %-codes filled in, left-aligned or padded as they ask.
std::string Fill(const std::string& text, const std::vector<std::string>& values) {
    std::string out;
    size_t next = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        if (i + 1 < text.size() && text[i + 1] == '%') {
            out += '%';
            ++i;
            continue;
        }
        size_t j = i + 1;
        bool left = j < text.size() && text[j] == '-';
        if (left) ++j;
        size_t width = 0;
        while (j < text.size() && isdigit(static_cast<unsigned char>(text[j]))) width = width * 10 + (text[j++] - '0');
        while (j < text.size() && text[j] == 'l') ++j;
        char conversion = j < text.size() ? text[j] : 's';
        std::string value = next < values.size() ? values[next]
                            : conversion == 's'  ? W(15)
                                                 : (text[j - 1] == 'l' ? "2147483647" : kNumber);
        ++next;
        if (value.size() < width) value = left ? value + std::string(width - value.size(), ' ')
                                                : std::string(width - value.size(), ' ') + value;
        out += value;
        i = j;
    }
    return out;
}

// The widest screen line of a filled text: colours take no room, CR, LF and
// CR LF end a line.
size_t WidestLine(const std::string& text, std::string* widest) {
    size_t best = 0, column = 0;
    std::string line;
    auto end = [&] {
        if (column > best) best = column, *widest = line;
        column = 0;
        line.clear();
    };
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '\x1b' && i + 1 < text.size() && text[i + 1] == '[') {
            i += 2;
            while (i < text.size() && !isalpha(static_cast<unsigned char>(text[i]))) ++i;
            continue;
        }
        if (c == '\r' || c == '\n') {
            end();
            continue;
        }
        ++column;
        line += c;
    }
    end();
    return best;
}

struct Text {
    std::string name, text, kind;
};

std::vector<Text> ReadTexts(const char* path) {
    std::vector<Text> out;
    tidings::msgsrc::Parser parser;
    parser.prepare(1 << 16);
    FILE* f = fopen(path, "rb");
    if (!f) return out;
    parser.setFile(f);
    while (parser.nextOption()) {
        Text t{std::string(parser.name()), std::string(parser.text()), ""};
        parser.trailing(parser.versions());
        t.kind = std::string(parser.trailingInformation());
        out.push_back(t);
    }
    fclose(f);
    EXPECT_TRUE(parser.ok()) << path << ": " << parser.status().message();
    return out;
}

bool IsText(const std::string& trailing) {
    size_t at = trailing.find_first_not_of(" \t");
    if (at == std::string::npos) return true;
    char k = static_cast<char>(toupper(static_cast<unsigned char>(trailing[at])));
    return k == 'T' && (at + 1 == trailing.size() || trailing[at + 1] == ' ' || trailing[at + 1] == '\t');
}

void CheckFile(const std::string& file, const char* path, const std::map<std::string, Widest>& values) {
    std::vector<Text> texts = ReadTexts(path);
    ASSERT_GT(texts.size(), 20u) << path;
    for (const Text& t : texts) {
        if (!IsText(t.kind) || NotAScreen(file, t.name) || t.name == "LANGUAGE") continue;
        auto it = values.find(t.name);
        Widest w = it == values.end() ? Widest{} : it->second;
        std::string filled = Fill(t.text, w.values);
        bool prompt = !filled.empty() && filled.back() != '\n' && filled.back() != '\r';
        if (prompt) filled += W(w.answer);
        std::string widest;
        size_t columns = WidestLine(filled, &widest);
        EXPECT_LE(columns, kColumns) << file << " " << t.name << (prompt ? " (with its answer)" : "") << ":\n"
                                     << widest;
    }
}

TEST(TextWidth, TidingsTextsFitEightyColumns) { CheckFile("TALVO.MSG", TALVO_MSG, TalvoValues()); }

TEST(TextWidth, HostTextsFitEightyColumns) { CheckFile("TSSPRIME.MSG", TSSPRIME_MSG, PrimeValues()); }

// The check itself: a line one column too wide is found, colours and line
// ends are not counted, and a prompt counts its answer.
TEST(TextWidth, MeasuresWhatTheCallerSees) {
    std::string widest;
    EXPECT_EQ(WidestLine("\x1b[1;33m" + W(80) + "\x1b[0m\r\nshort", &widest), 80u);
    EXPECT_EQ(WidestLine(W(81) + "\n", &widest), 81u);
    EXPECT_EQ(Fill("#%-5d|%3d|%s", {"7", "12", "ab"}), "#7    | 12|ab");
    EXPECT_EQ(Fill("%ld and %s", {}), "2147483647 and " + W(15));
}

}  // namespace
