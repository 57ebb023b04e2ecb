// Tidings as client/server callers reach it: TALVO.DLL loaded by the
// harness, every request and packet sent through the host's client calls.
#include <board_test/board.hpp>
#include <board_test/small_disk.hpp>
#include <cs/records.hpp>
#include <host/host.h>
#include <tessera/harness.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <optional>

using ::testing::HasSubstr;
using ::testing::Not;
using tessera::test::ClientReply;
using tessera::test::Harness;
using namespace board_test;

namespace {

using Changes = std::initializer_list<std::pair<std::string, std::string>>;

// Packs a time of day as DOS does: the hour from bit 11, the minute from bit 5, and the seconds
// halved in the low five bits. Time(10, 30, 0) is 20480 + 960 = 21440. Odd seconds lose one, so
// expectations on stored times use even ones.
uint16_t Time(int hour, int minute, int second) {
    return static_cast<uint16_t>((hour << 11) | (minute << 5) | (second / 2));
}

// An article as a test wants it stored; Put turns it into a StoredArticle and bypasses the module,
// so it can hold states that a client could not send. A case names just the members it cares
// about, and number has no default, so each case has to choose it.
struct Draft {
    int16_t number;
    // By default client/server callers may see the article. kShowAA alone hides it from a reader
    // but not from an editor, and leaving out kDirect makes an attachment a reference.
    uint8_t flags = kShowCS;
    std::string topic;   // empty: "Topic <number>"
    std::string text = "Body";
    std::string classKey = "(NONE)";
    std::string attach;
    // Two days before the day that Start sets, so a default article counts as recent even where
    // WINDOW is 10.
    uint16_t date = Date(2026, 12, 20);
    uint16_t time = Time(10, 30, 0);
    int16_t lifetime = 30;
    int32_t color = 0;
    std::string from = "Author";
};

// The header a client sends: texts padded with blanks, as the client does.
struct HeaderSpec {
    // Ignored by sau:newarticle, which chooses the number itself; sau:articlemodify finds the
    // article to change by it.
    int16_t number = 0;
    // Flags travel as 16-bit numbers, with -1 for yes as the module itself answers them. The
    // creation cases below also send 1, which counts as yes, and 2, which does not.
    int16_t direct = 0, classAccess = 0, permanent = 0, email = 0, showCS = -1, showAA = -1, rtf = 0;
    int16_t lifetime = 30;
    int32_t color = 0;
    std::string classKey = "";
    std::string topic = "New topic";
    std::string attach = "";
};

// Fills the field with blanks first and then lays the text over them, without a terminating zero:
// "New topic" in a 40 byte field is 9 characters and 31 blanks. A text longer than the field is
// cut at its width, which lets a case fill a field to its last byte.
void Pad(char* field, const std::string& text, size_t width) {
    memset(field, ' ', width);
    memcpy(field, text.data(), std::min(text.size(), width));
}

// Builds the raw packet for sau:newarticle and sau:articlemodify. Created and From are given
// values that the stored article must not show: the module takes date, time and author from the
// clock and the caller. The string is made with an explicit length because the record holds zero
// bytes.
std::string HeaderBytes(const HeaderSpec& s) {
    ArticleHeader h{};
    h.Number = s.number;
    h.Created = 12345.5;  // ignored by the module
    h.Direct = s.direct;
    h.ClassAccess = s.classAccess;
    h.Permanent = s.permanent;
    h.Email = s.email;
    h.ShowCS = s.showCS;
    h.ShowAA = s.showAA;
    h.RTFAvailable = s.rtf;
    h.Lifetime = s.lifetime;
    h.BackgroundColor = s.color;
    Pad(h.ClassKey, s.classKey, sizeof h.ClassKey);
    Pad(h.Topic, s.topic, sizeof h.Topic);
    Pad(h.From, "Whoever", sizeof h.From);
    Pad(h.AttachName, s.attach, sizeof h.AttachName);
    return std::string(reinterpret_cast<const char*>(&h), sizeof h);
}

struct Entry {  // an ArticleTopic answer with its name
    int number;
    std::string topic;
    int isNew;
    std::string name;
    bool operator==(const Entry&) const = default;
};
// Lets a failed comparison of entries or of whole walks print readable values instead of raw
// bytes.
std::ostream& operator<<(std::ostream& o, const Entry& e) {
    return o << "{" << e.number << ", \"" << e.topic << "\", " << e.isNew << ", " << e.name << "}";
}

// Turns one list answer into an Entry. The checks here do not stop the test, so the copy is
// limited to the bytes received and a short answer leaves the rest of the record zero. Trailing
// blanks go; for a topic of blanks only, find_last_not_of gives npos, npos + 1 is 0, and the whole
// text is erased.
Entry Decode(const ClientReply& r) {
    EXPECT_EQ(r.kind, ClientReply::Record);
    EXPECT_EQ(r.data.size(), sizeof(ArticleTopic));
    ArticleTopic t{};
    memcpy(&t, r.data.data(), std::min(r.data.size(), sizeof t));
    std::string topic(t.Topic, sizeof t.Topic);
    topic.erase(topic.find_last_not_of(' ') + 1);
    return {t.Number, topic, t.IsNew, r.name};
}

// The expected contents of a blank-padded field. The text must not be longer than width, as the
// count of blanks is an unsigned difference.
std::string Padded(const std::string& text, size_t width) { return text + std::string(width - text.size(), ' '); }

// The callers, one channel each.
enum Channel { kEditor = 1, kReader = 2, kStranger = 3, kBoss = 4, kSysop = 5, kClassEditor = 6 };

// The board that the client/server tests share. A test calls Start, stores articles with Put,
// talks to the module through Ask, Send or Walk, and then looks at the store, the files and the
// mailboxes. Tests of the logon notice pass logon = false, store their articles and log the caller
// on themselves.
class ClientServer : public TalvoBoard {
protected:
    ClientServer() : TalvoBoard(12) {}

    // The client access key is NEWSREAD, the editor key NEWSEDIT.
    void Start(Changes changes = {}, bool logon = true) {
        // The test's own options follow the client access key, so a test passes only what it wants
        // to differ, such as LIFETIME or WINDOW.
        std::vector<std::pair<std::string, std::string>> all = {{"CSKEY", "NEWSREAD"}};
        all.insert(all.end(), changes.begin(), changes.end());
        // The clock is fixed before the board starts. New articles are expected to carry this date
        // and time, and a WINDOW of days is counted back from it.
        h.setToday(2026, 12, 22);
        h.setNow(9, 0, 0);
        h.addClass({.name = "NORMAL", .keys = {"CHAT"}});
        h.addClass({.name = "EDITORS", .keys = {"NEWSREAD", "NEWSEDIT"}});
        // These four classes try the two bits that hide a class: 0x14 and 0xff have both 0x10 and
        // 0x04 set and are left out of sau:classlist, while 0x10 or 0x04 alone leaves the class
        // listed.
        h.addClass({.name = "HIDDEN", .flags = 0x14});
        h.addClass({.name = "HALF", .flags = 0x10});
        h.addClass({.name = "QUARTER", .flags = 0x04});
        h.addClass({.name = "ALLBITS", .flags = 0xff});
        // Client callers log on as any caller does: the module keeps its
        // terminal notice to terminal callers by itself.
        const uint32_t quiet = 0;
        // The users differ in how they get their rights: Editor by his own keys, ClassEditor by
        // his class, Boss with the key SYSOP on top, and Sysop by his user ID with nothing but the
        // reading key. Stranger has neither key and serves as the one whom reading rows refuse.
        h.addUser({.id = "Editor", .keys = {"NEWSREAD", "NEWSEDIT"}, .flags = quiet});
        h.addUser({.id = "Reader", .keys = {"NEWSREAD"}, .flags = quiet});
        h.addUser({.id = "Stranger", .flags = quiet});
        h.addUser({.id = "Boss", .keys = {"NEWSREAD", "NEWSEDIT", "SYSOP"}, .flags = quiet});
        h.addUser({.id = "Sysop", .keys = {"NEWSREAD"}, .flags = quiet});
        h.addUser({.id = "ClassEditor", .className = "EDITORS", .flags = quiet});
        StartBoard(TextsWith(all));
        // A failed ASSERT inside StartBoard returns from StartBoard alone, so it has to be asked
        // for here before the board is used.
        if (HasFatalFailure()) return;
        ASSERT_NE(Users(), nullptr);
        if (logon) {
            // Indexed by channel number, so the order must follow the Channel enum. Channels start
            // at 1, and the empty first element only fills place 0.
            const char* ids[] = {"", "Editor", "Reader", "Stranger", "Boss", "Sysop", "ClassEditor"};
            for (int c = kEditor; c <= kClassEditor; ++c) h.clientLogon(c, ids[c]);
        }
    }
    // Stores a draft directly in the article file. The texts are copied without a length check, so
    // a draft has to fit the fields of StoredArticle.
    void Put(const Draft& s) {
        // Starting from zeros ends the article text, which is copied without its terminating zero;
        // the length handed to Insert does not count that zero either.
        StoredArticle a{};
        a.number = s.number;
        a.date = s.date;
        a.time = s.time;
        a.flags = s.flags;
        a.lifetime = s.lifetime;
        a.color = s.color;
        strcpy(a.classKey, s.classKey.c_str());
        strcpy(a.topic, (s.topic.empty() ? "Topic " + std::to_string(s.number) : s.topic).c_str());
        strcpy(a.from, s.from.c_str());
        strcpy(a.attach, s.attach.c_str());
        memcpy(a.text, s.text.data(), s.text.size());
        Insert(a, static_cast<unsigned>(s.text.size()));
    }
    // The stored article and the length it was stored with.
    std::optional<StoredArticle> Get(int16_t number, unsigned* length = nullptr) {
        StoredArticle a{};
        // The get names no file, so it reads from whichever one was selected last. The module's
        // own calls move that selection, hence the select before each access.
        HostRecordSelect(articles_);
        if (!HostRecordGet(&a, &number, 0, HOST_GET_EQUAL, 0)) return std::nullopt;
        // Must be read directly after the get, as it is the length of the last record read from
        // this file.
        if (length) *length = articles_->lastLength;
        return a;
    }
    // Inserts a new user record and does not update one, so it is called before the user's first
    // logon. Because it uses ASSERT it has to return void.
    void SetLastSeen(const char* id, int16_t lastSeen) {
        StoredUser u{};
        strcpy(u.id, id);
        u.lastSeen = lastSeen;
        HostRecordSelect(Users());
        ASSERT_TRUE(HostRecordInsert(&u));
    }

    // Ask sends one request and Send one packet, each giving one reply. The tests tell three
    // outcomes apart: ClientReply::Default for a refusal or a negative answer, None where nothing
    // is answered at all, and Text, Status or Record for a result.
    ClientReply Ask(int channel, const std::string& text) { return h.request(channel, "TALVO", text); }
    ClientReply Send(int channel, const std::string& name, const std::string& data) {
        return h.packet(channel, "TALVO", name, data);
    }
    // Runs a list to its end and decodes the records in the order they came. Answers of other
    // kinds are passed over, so the negative answer that ends a walk does not appear in the
    // result.
    std::vector<Entry> Walk(int channel, const std::string& text) {
        std::vector<Entry> out;
        for (const ClientReply& r : h.stream(channel, "TALVO", text))
            if (r.kind == ClientReply::Record) out.push_back(Decode(r));
        return out;
    }
    bool Exists(const char* dosName) { return h.readFile(dosName).has_value(); }

};

// ---- the tables ---------------------------------------------------------------

struct RowCase {
    // Selects Send for a packet and Ask for a request; for a request the data stays empty and
    // unused.
    bool packet;
    std::string text;
    std::string data;        // packets: what they carry
    int holder, refused;     // callers with and without the row's key
    ClientReply::Kind kind;  // the holder's answer
    std::string answer;      // its text, or a prefix of it ("" for records and none)
};

// Sends each case twice, first by a caller without the row's key and then by one with it. The pair
// of callers tells which key is meant: reader against stranger for the client access key, editor
// against reader for the editor key.
TEST_F(ClientServer, EveryRowAdmitsOnlyHoldersOfItsKey) {
    Start();
    // Article 1 serves the reading, download and modify rows, article 9 the delete row.
    // TALVO\1.NEW belongs to channel 1, the editor's, and not to article 1; it is what
    // sau:detachfile 0 removes.
    Put({.number = 1, .flags = kShowCS | kDirect, .attach = "A.TXT"});
    Put({.number = 9});
    h.writeFile("TALVO\\1.ATT", "attachment");
    h.writeFile("TALVO\\1.RTF", "{\\rtf1}");
    h.writeFile("TALVO\\1.NEW", "pending");
    // The cases share one board, so their order matters: the deletes run after the reads. Answers
    // are compared as prefixes; "Article added 0000000" stops before the last digit and leaves the
    // number open, and "NORMAL\t" checks only the first class.
    const RowCase cases[] = {
        {false, "sau:startup", "", kReader, kStranger, ClientReply::Text, "2.03"},
        {false, "sauf:articledl 1", "", kReader, kStranger, ClientReply::Text, "TALVO\\1.ATT"},
        {false, "sauf:getarticlertf 1", "", kReader, kStranger, ClientReply::Text, "TALVO\\1.RTF"},
        {false, "sau:article 0", "", kReader, kStranger, ClientReply::Record, ""},
        {false, "sau:dmarticle 0", "", kReader, kStranger, ClientReply::Record, ""},
        {false, "sau:articletext 1", "", kReader, kStranger, ClientReply::Text, "Body"},
        {false, "sau:articlehead 1", "", kReader, kStranger, ClientReply::Record, ""},
        {false, "sau:detachfile 0", "", kEditor, kReader, ClientReply::Text, "File detached"},
        {false, "sau:delarticle 9", "", kEditor, kReader, ClientReply::Text, "Article deleted!"},
        {false, "sau:classlist", "", kEditor, kReader, ClientReply::Text, "NORMAL\t"},
        {false, "sau:keylist", "", kEditor, kReader, ClientReply::Text, "NEWSREAD\t"},
        {false, "sau:hassysop", "", kEditor, kReader, ClientReply::Text, "Not Sysop"},
        {false, "sau:iseditor", "", kReader, kStranger, ClientReply::Text, "No"},
        {false, "sau:defaultdays", "", kEditor, kReader, ClientReply::Text, "30"},
        {true, "sau:newarticle", HeaderBytes({}), kEditor, kReader, ClientReply::Status, "Article added 0000000"},
        {true, "sauf:articleul 0", "", kEditor, kReader, ClientReply::None, ""},
        {true, "sauf:articlertf 1", "", kEditor, kReader, ClientReply::None, ""},
        {true, "sau:newarticletext 1", "Body", kEditor, kReader, ClientReply::Status, "Text received"},
        {true, "sau:articlemodify", HeaderBytes({.number = 1}), kEditor, kReader, ClientReply::Status,
         "Article updated"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // The refusal comes first: it must leave everything as it was for
        // the holder's turn.
        ClientReply refused = c.packet ? Send(c.refused, c.text, c.data) : Ask(c.refused, c.text);
        // A missing key gives the same negative answer as a missing article, so the client cannot
        // tell the two apart by the kind of reply.
        EXPECT_EQ(refused.kind, ClientReply::Default);
        ClientReply r = c.packet ? Send(c.holder, c.text, c.data) : Ask(c.holder, c.text);
        EXPECT_EQ(r.kind, c.kind);
        if (!c.answer.empty()) {
            EXPECT_EQ(r.data.substr(0, c.answer.size()), c.answer);
        }
    }
    // The holders' turns had their effect: the article is deleted and the editor's pending file
    // detached.
    EXPECT_FALSE(Get(9));
    EXPECT_FALSE(Exists("TALVO\\1.NEW"));
}

// Boss holds both keys, so a negative answer here can only come from the name. The table's rows
// with an argument end in a blank, which "sau:article" lacks, and "sau:startup now" has a text
// after a row that takes none.
TEST_F(ClientServer, UnmatchedRequestsAndPackets) {
    Start();
    Put({.number = 1});
    for (const char* text : {"sau:anyarticle", "sau:article", "sau:articletex 1", "sau:startup now", "", "TALVO"})
        EXPECT_EQ(Ask(kBoss, text).kind, ClientReply::Default) << text;
    // A packet that no row takes is not answered at all.
    EXPECT_EQ(Send(kBoss, "sau:whatever", "data").kind, ClientReply::None);
    // One letter short of sau:newarticletext. The check of article 1 below shows that its text was
    // not replaced by a near match.
    EXPECT_EQ(Send(kBoss, "sau:newarticletex 1", "data").kind, ClientReply::None);
    EXPECT_EQ(Get(1)->text, std::string("Body"));
}

// An argument that yields 0 or a negative number finds no article, so it is answered as a missing
// one. The three large values are 2 more than 2^16, 2^32 and 2^64: cut to 16, 32 or 64 bits they
// would give the text of article 2.
TEST_F(ClientServer, ArgumentForms) {
    Start();
    Put({.number = 1, .text = "one"});
    Put({.number = 2, .text = "two"});
    struct Case {
        const char* text;
        ClientReply::Kind kind;
        const char* answer;
    } cases[] = {
        {"sau:articletext 2", ClientReply::Text, "two"},
        {"sau:articletext 00000002", ClientReply::Text, "two"},
        {"sau:articletext 000000002", ClientReply::Text, "two"},
        {"sau:articletext 0000000000000000002", ClientReply::Text, "two"},
        {"sau:articletext    2", ClientReply::Text, "two"},
        {"sau:articletext +2", ClientReply::Text, "two"},
        {"sau:articletext 2abc", ClientReply::Text, "two"},
        {"SAU:ARTICLETEXT 1", ClientReply::Text, "one"},
        {"sau:articletext -2", ClientReply::Default, ""},
        {"sau:articletext ", ClientReply::Default, ""},   // no digits: 0
        {"sau:articletext x2", ClientReply::Default, ""},
        {"sau:articletext 65538", ClientReply::Default, ""},  // never wraps onto 2
        {"sau:articletext 4294967298", ClientReply::Default, ""},
        {"sau:articletext 18446744073709551618", ClientReply::Default, ""},  // past any machine word
        {"sau:articletext - 2", ClientReply::Default, ""},
    };
    for (const auto& c : cases) {
        ClientReply r = Ask(kReader, c.text);
        EXPECT_EQ(r.kind, c.kind) << c.text;
        if (c.kind == ClientReply::Text) {
            EXPECT_EQ(r.data, c.answer) << c.text;
        }
    }
    // The walks start after the argument: none and every negative start at
    // the beginning; nothing lies beyond the highest number.
    for (const char* text : {"sau:dmarticle ", "sau:dmarticle -1", "sau:dmarticle -99999", "sau:dmarticle 0"})
        EXPECT_EQ(Decode(Ask(kReader, text)).number, 1) << text;
    // The plus sign is part of the number, so the walk starts after article 1.
    EXPECT_EQ(Decode(Ask(kReader, "sau:dmarticle +1")).number, 2);
    // 99999999 also guards against wrapping: its low 16 bits are 57599, or -7937 as a signed
    // number, and a walk from there would begin again at article 1.
    for (const char* text : {"sau:dmarticle 2", "sau:dmarticle 32767", "sau:dmarticle 99999999"})
        EXPECT_EQ(Ask(kReader, text).kind, ClientReply::Default) << text;
}

// ---- the list walks -------------------------------------------------------------

TEST_F(ClientServer, ArticleWalkSkipsMailsAndDeniesInvisibleArticles) {
    Start();
    Put({.number = 1});
    Put({.number = 2, .flags = kShowAA});  // not for client/server callers
    Put({.number = 3, .flags = kShowCS | kEmail | kDirect, .text = "Mail body", .attach = "NOTE.TXT"});
    Put({.number = 4});
    h.writeFile("TALVO\\3.ATT", "mail attachment");
    // An article the reader may not see still gets an entry, with number 0 and no topic of its
    // own. Its name carries the real number, so the client can ask for the one after it. The
    // e-mail article 3 has no entry at all.
    const std::vector<Entry> first = {
        {1, "Topic 1", 1, "sau:article 00000001"},
        {0, "Access Denied", 0, "sau:article 00000002"},
        {4, "Topic 4", 1, "sau:article 00000004"},
    };
    EXPECT_EQ(Walk(kReader, "sau:article 000000000"), first);
    // The mark goes to the highest article passed, and that is what keeps article 3 from being
    // mailed again on the second walk.
    EXPECT_EQ(LastSeen("Reader"), 4);
    auto mail = h.mailbox("Reader");
    // Stops the test before mail[0] is read from an empty mailbox.
    ASSERT_EQ(mail.size(), 1u);
    EXPECT_EQ(mail[0].from, "Author");
    EXPECT_EQ(mail[0].to, "Reader");
    EXPECT_EQ(mail[0].subject, "Topic 3");
    EXPECT_EQ(mail[0].text, "Mail body");  // the mail store drops the leading CR
    EXPECT_EQ(mail[0].attachmentName, "NOTE.TXT");
    EXPECT_EQ(mail[0].attachmentContents, "mail attachment");

    // Nothing is new the second time, and the mail is not sent again.
    const std::vector<Entry> second = {
        {1, "Topic 1", 0, "sau:article 00000001"},
        {0, "Access Denied", 0, "sau:article 00000002"},
        {4, "Topic 4", 0, "sau:article 00000004"},
    };
    EXPECT_EQ(Walk(kReader, "sau:article 000000000"), second);
    EXPECT_EQ(h.mailbox("Reader").size(), 1u);
    EXPECT_EQ(Ask(kReader, "sau:article 00000004").kind, ClientReply::Default);

    // The new mark is measured against LastSeen as it stood: once 5 was
    // passed, 2 is not new to him.
    Put({.number = 5});
    // The editor starts after 4, so his first answer is article 5 and his LastSeen jumps to 5.
    // Article 2, asked for next, lies below it and is not new although he has not been shown it.
    EXPECT_EQ(Decode(Ask(kEditor, "sau:article 00000004")), (Entry{5, "Topic 5", 1, "sau:article 00000005"}));
    EXPECT_EQ(Decode(Ask(kEditor, "sau:article 00000001")), (Entry{2, "Topic 2", 0, "sau:article 00000002"}));
    EXPECT_EQ(LastSeen("Editor"), 5);
    // Editors see article 2 and get the mail like anybody else.
    EXPECT_EQ(h.mailbox("Editor").size(), 0u);
    // The entries do not matter here; the walk passes article 3 again to show that it is not
    // mailed.
    Walk(kEditor, "sau:article 0");
    EXPECT_EQ(h.mailbox("Editor").size(), 0u);  // 3 was below his LastSeen already
}

TEST_F(ClientServer, WalkEndingInMailsEndsWithTheNegativeAnswer) {
    Start();
    Put({.number = 1});
    Put({.number = 2, .flags = kShowCS | kEmail});
    Put({.number = 3, .flags = kShowCS | kEmail});
    EXPECT_EQ(Decode(Ask(kReader, "sau:article 0")).number, 1);
    // Starting after 1, this one request passes both e-mail articles, mails them and finds nothing
    // left to answer with. LastSeen still moves to 3, or the next request would mail them again.
    EXPECT_EQ(Ask(kReader, "sau:article 1").kind, ClientReply::Default);
    EXPECT_EQ(h.mailbox("Reader").size(), 2u);
    EXPECT_EQ(LastSeen("Reader"), 3);
}

// A reference in a mailed article reaches the reader's mailbox: the host's
// stores stay out of it, the mail itself still goes.
TEST_F(ClientServer, MailedReferenceNeverCarriesTheHostsStores) {
    Start();
    // Gives the first reference a file that really exists, so an empty attachment means it was
    // held back and not just missing.
    h.writeFile("VAVIVA.CFG", "TelnetPort=0\n");
    const char* targets[] = {"VAVIVA.CFG", "talvousr.dat", "TALVOART.DAT"};
    int16_t number = 0;
    // Each article lacks kDirect, so its .ATT file is read as the path of another file. One path
    // is in lower case: the spelling must not get it past the check.
    for (const char* target : targets) {
        ++number;
        Put({.number = number, .flags = kShowCS | kEmail, .text = "Body", .attach = "REF.TXT"});
        h.writeFile("TALVO\\" + std::to_string(number) + ".ATT", target);
    }
    // With only e-mail articles stored, a single request mails all three and ends in the negative
    // answer.
    EXPECT_EQ(Ask(kReader, "sau:article 0").kind, ClientReply::Default);
    auto mail = h.mailbox("Reader");
    ASSERT_EQ(mail.size(), 3u);
    for (const auto& m : mail) {
        EXPECT_EQ(m.text, "Body");
        EXPECT_TRUE(m.attachmentContents.empty()) << m.subject << ": " << m.attachmentContents.size() << " bytes";
    }
}

TEST_F(ClientServer, DeleteModifyListShowsMailsAndLeavesLastSeen) {
    Start();
    Put({.number = 1});
    Put({.number = 2, .flags = kShowAA});
    Put({.number = 3, .flags = kShowCS | kEmail});
    // Unlike sau:article, this list gives the e-mail article its own entry and marks nothing as
    // new. The entry that denies access is the same in both.
    const std::vector<Entry> expected = {
        {1, "Topic 1", 0, "sau:dmarticle 00000001"},
        {0, "Access Denied", 0, "sau:dmarticle 00000002"},
        {3, "Topic 3", 0, "sau:dmarticle 00000003"},
    };
    EXPECT_EQ(Walk(kReader, "sau:dmarticle 000000000"), expected);
    // A walk with sau:article would have raised the mark to 3 and mailed that article.
    EXPECT_EQ(LastSeen("Reader"), -1);
    EXPECT_TRUE(h.mailbox("Reader").empty());
    EXPECT_EQ(Walk(kEditor, "sau:dmarticle 0").size(), 3u);
    // The second entry shows the topic to an editor where the reader got "Access Denied".
    EXPECT_EQ(Walk(kEditor, "sau:dmarticle 0")[1], (Entry{2, "Topic 2", 0, "sau:dmarticle 00000002"}));
}

// ---- header and text ---------------------------------------------------------------

TEST_F(ClientServer, HeaderRecord) {
    Start();
    Put({.number = 5,
         .flags = kDirect | kClassAccess | kPermanent | kShowCS | kRTF,
         .topic = "Header topic",
         .classKey = "NORMAL",
         .attach = "PIC.GIF",
         .date = Date(2026, 12, 20),
         .time = Time(10, 30, 0),
         .lifetime = 45,
         .color = 0x00FF8040,
         .from = "Editor"});
    Put({.number = 6, .flags = kShowAA});
    ClientReply r = Ask(kReader, "sau:articlehead 00000005");
    ASSERT_EQ(r.kind, ClientReply::Record);
    EXPECT_EQ(r.name, "");
    // The record has no gaps: 8 bytes for Created, nine 16-bit numbers, 4 for the colour, and
    // texts of 16, 40, 30 and 13, together 8 + 18 + 4 + 99 = 129. A client reads it by these
    // offsets, so padding would shift its fields.
    ASSERT_EQ(r.data.size(), 129u);
    ArticleHeader hd;
    memcpy(&hd, r.data.data(), sizeof hd);
    using namespace std::chrono;
    // Created counts days from 30 December 1899, with the time of day as the fraction. 20 December
    // 2026 is day 46376 and 10:30 is 37800 / 86400 = 0.4375, so 46376.4375 is expected.
    double days = (sys_days{year{2026} / 12 / 20} - sys_days{year{1899} / 12 / 30}).count();
    EXPECT_DOUBLE_EQ(double{hd.Created}, days + (10 * 3600 + 30 * 60) / 86400.0);
    EXPECT_EQ(hd.Number, 5);
    EXPECT_EQ(hd.Direct, -1);
    EXPECT_EQ(hd.ClassAccess, -1);
    EXPECT_EQ(hd.Permanent, -1);
    EXPECT_EQ(hd.Email, 0);
    EXPECT_EQ(hd.ShowCS, -1);
    EXPECT_EQ(hd.ShowAA, 0);
    EXPECT_EQ(hd.RTFAvailable, -1);
    EXPECT_EQ(hd.Lifetime, 45);
    EXPECT_EQ(int32_t{hd.BackgroundColor}, 0x00FF8040);
    EXPECT_EQ(std::string(hd.ClassKey, 16), Padded("NORMAL", 16));
    EXPECT_EQ(std::string(hd.Topic, 40), Padded("Header topic", 40));
    EXPECT_EQ(std::string(hd.From, 30), Padded("Editor", 30));
    EXPECT_EQ(std::string(hd.AttachName, 13), Padded("PIC.GIF", 13));
    EXPECT_EQ(LastSeen("Reader"), 5);

    // An article that exists but is hidden gets an error text, while a number without an article
    // gets the negative answer. The refusal must not move LastSeen, which stays at the 5 set by
    // the header read above.
    EXPECT_TRUE(Ask(kReader, "sau:articlehead 6").isText("Er:No access!"));
    EXPECT_EQ(LastSeen("Reader"), 5);
    EXPECT_EQ(Ask(kReader, "sau:articlehead 77").kind, ClientReply::Default);
    // The editor sees everything.
    EXPECT_EQ(Ask(kEditor, "sau:articlehead 6").kind, ClientReply::Record);
}

TEST_F(ClientServer, TextAnswersEndLinesWithCarriageReturnLineFeed) {
    Start();
    Put({.number = 7, .text = "a\rb\rc\rd\re\rf"});
    Put({.number = 8, .flags = kShowAA, .text = "secret"});
    // A text of 8001 carriage returns is the worst case for the reply: each becomes two bytes,
    // which makes the 16002 expected below.
    Put({.number = 9, .text = std::string(8001, '\r')});
    Put({.number = 10, .text = ""});
    ClientReply r = Ask(kReader, "sau:articletext 7");
    ASSERT_EQ(r.kind, ClientReply::Text);
    EXPECT_EQ(r.data, "a\r\nb\r\nc\r\nd\r\ne\r\nf");
    // The stored text has 11 bytes and 5 line ends, so one line feed is added for each and the
    // answer has 16.
    EXPECT_EQ(r.data.size(), strlen("a\rb\rc\rd\re\rf") + 5);
    EXPECT_EQ(Ask(kReader, "sau:articletext 9").data.size(), 16002u);
    // An empty article is still a text answer, distinct from the negative one that number 11 gets.
    EXPECT_TRUE(Ask(kReader, "sau:articletext 10").isText(""));
    EXPECT_TRUE(Ask(kReader, "sau:articletext 8").isText("Er:Dont have access!"));
    EXPECT_EQ(Ask(kReader, "sau:articletext 11").kind, ClientReply::Default);
}

// ---- downloads -----------------------------------------------------------------------

TEST_F(ClientServer, DownloadsNameTheBoardsFile) {
    Start();
    Put({.number = 1, .flags = kShowCS | kDirect, .attach = "A.TXT"});
    Put({.number = 2, .flags = kShowCS, .attach = "B.ZIP"});  // reference form
    Put({.number = 3, .flags = kShowAA | kDirect, .attach = "C.TXT"});
    h.writeFile("TALVO\\1.ATT", "direct");
    // The path of a reference ends at the first blank; the words after it are a description and
    // must not reach the client as part of the name.
    h.writeFile("TALVO\\2.ATT", "FILES\\B.ZIP and more");
    h.writeFile("TALVO\\3.ATT", "hidden");
    h.writeFile("TALVO\\1.RTF", "{\\rtf1 one}");
    h.writeFile("TALVO\\3.RTF", "{\\rtf1 three}");
    struct Case {
        const char* text;
        ClientReply::Kind kind;
        const char* path;
    } cases[] = {
        {"sauf:articledl 00000001", ClientReply::Text, "TALVO\\1.ATT"},
        {"sauf:articledl 2", ClientReply::Text, "FILES\\B.ZIP"},
        {"sauf:articledl 3", ClientReply::Default, ""},   // not visible to him
        {"sauf:articledl 4", ClientReply::Default, ""},   // no such article
        {"sauf:getarticlertf 1", ClientReply::Text, "TALVO\\1.RTF"},
        {"sauf:getarticlertf 2", ClientReply::Default, ""},  // no rich text
        {"sauf:getarticlertf 3", ClientReply::Default, ""},
        {"sauf:getarticlertf 4", ClientReply::Default, ""},
    };
    for (const auto& c : cases) {
        ClientReply r = Ask(kReader, c.text);
        EXPECT_EQ(r.kind, c.kind) << c.text;
        if (c.kind == ClientReply::Text) {
            EXPECT_EQ(r.data, c.path) << c.text;
        }
    }
    // The same rich text was refused to the reader above, so it is the visibility of the article
    // and not its file that decides.
    EXPECT_TRUE(Ask(kEditor, "sauf:getarticlertf 3").isText("TALVO\\3.RTF"));
}

// ---- queries -----------------------------------------------------------------------

TEST_F(ClientServer, ClassAndKeyListsAndTheCallersRights) {
    Start();
    // Classes with both 0x10 and 0x04 set are left out.
    const std::string classes = "NORMAL\tEDITORS\tHALF\tQUARTER\t";
    EXPECT_TRUE(Ask(kEditor, "sau:classlist").isText(classes));
    // The walk leaves the caller's class as it was: his class keys follow.
    EXPECT_TRUE(Ask(kEditor, "sau:keylist").isText("NEWSREAD\tNEWSEDIT\tCHAT"));
    EXPECT_TRUE(Ask(kClassEditor, "sau:classlist").isText(classes));
    EXPECT_TRUE(Ask(kClassEditor, "sau:keylist").isText("NEWSREAD\tNEWSEDIT"));  // no leading tab

    // Two different rights are asked for. Sysop counts as an editor by his user ID, yet he does
    // not hold the editor key that the sau:hassysop row wants, so he is refused there. Boss
    // answers "Sysop" through his key.
    struct Case {
        int channel;
        const char* text;
        std::optional<std::string> answer;  // nullopt: refused
    } cases[] = {
        {kReader, "sau:hassysop", std::nullopt},  // the row wants the editor key
        {kEditor, "sau:hassysop", "Not Sysop"},
        {kBoss, "sau:hassysop", "Sysop"},
        {kSysop, "sau:hassysop", std::nullopt},
        {kReader, "sau:iseditor", "No"},
        {kEditor, "sau:iseditor", "Yes"},
        {kClassEditor, "sau:iseditor", "Yes"},
        {kSysop, "sau:iseditor", "Yes"},          // by his user ID
        {kStranger, "sau:iseditor", std::nullopt},
        {kEditor, "sau:defaultdays", "30"},
        {kEditor, "sau:startup", "2.03"},
    };
    for (const auto& c : cases) {
        ClientReply r = Ask(c.channel, c.text);
        if (c.answer) {
            EXPECT_TRUE(r.isText(*c.answer)) << c.text << " on " << c.channel << ": " << r.data;
        } else {
            EXPECT_EQ(r.kind, ClientReply::Default) << c.text << " on " << c.channel;
        }
    }
}

// ---- new articles, texts, modification -----------------------------------------------

TEST_F(ClientServer, NewArticlesFromTheirHeaders) {
    Start({{"LIFETIME", "40"}});
    // A lifetime of 0 or below becomes the LIFETIME option, 500 is kept, and an empty class key
    // becomes "(NONE)". Texts lose their outer blanks and the last byte of the field: 40
    // characters of topic give 39, 16 of the key give 15. kDirect is set although direct is 0,
    // because this editor lacks the key SYSOP.
    struct Case {
        HeaderSpec header;
        int16_t lifetime;
        std::string topic, classKey;
        uint8_t flags;
    } cases[] = {
        {{.lifetime = 0}, 40, "New topic", "(NONE)", kDirect | kShowCS | kShowAA},
        {{.lifetime = -3}, 40, "New topic", "(NONE)", kDirect | kShowCS | kShowAA},
        {{.lifetime = 500}, 500, "New topic", "(NONE)", kDirect | kShowCS | kShowAA},
        {{.direct = 0, .classAccess = -1, .permanent = 2, .email = 1, .showCS = -1, .showAA = 0, .rtf = -1,
          .classKey = "  VIP   ", .topic = std::string(40, 'X')},
         30, std::string(39, 'X'), "VIP", kDirect | kClassAccess | kEmail | kShowCS | kRTF},
        {{.classKey = std::string(16, 'K'), .topic = "   Padded topic"}, 30, "Padded topic", std::string(15, 'K'),
         kDirect | kShowCS | kShowAA},
    };
    int16_t number = 0;
    for (const auto& c : cases) {
        ++number;
        SCOPED_TRACE(number);
        HeaderSpec header = c.header;
        header.number = 999;  // the module chooses the number
        // A different colour for each article shows that the stored one came from this packet.
        header.color = 0x123456 + number;
        ClientReply r = Send(kEditor, "sau:newarticle", HeaderBytes(header));
        char expected[32];
        snprintf(expected, sizeof expected, "Article added %08d", number);
        EXPECT_EQ(r.kind, ClientReply::Status);
        EXPECT_EQ(r.code, 1);
        EXPECT_EQ(r.data, expected);
        unsigned length = 0;
        auto a = Get(number, &length);
        ASSERT_TRUE(a);
        // 114 bytes come before the text, and the text is the single blank checked below. The real
        // text follows in a packet of its own, sau:newarticletext.
        EXPECT_EQ(length, 115u);
        EXPECT_EQ(a->lifetime, c.lifetime);
        EXPECT_EQ(a->topic, c.topic);
        EXPECT_EQ(a->classKey, c.classKey);
        EXPECT_EQ(a->flags, c.flags);
        EXPECT_EQ(int32_t{a->color}, 0x123456 + number);
        EXPECT_EQ(a->date, Date(2026, 12, 22));
        EXPECT_EQ(a->time, Time(9, 0, 0));
        EXPECT_STREQ(a->from, "Editor");
        EXPECT_STREQ(a->text, " ");
        // The author has seen his own article, so it will not be announced to him as new.
        EXPECT_EQ(LastSeen("Editor"), number);
        // The last number used is also kept in a file, which the module reads at start-up.
        EXPECT_EQ(h.readFile("TALVOLST.NUM").value_or(""), std::to_string(number));
    }
    EXPECT_FALSE(Get(999));
}

// The name of a direct attachment is what readers' programs save the file
// under, so the client is held to the DOS names the terminal takes; a
// reference (SYSOP's) names a board file and is not one.
TEST_F(ClientServer, AttachmentNamesAreDosNamesUnlessAReference) {
    Start();
    // The names are tried in one run on one board, so the count of numbers used at the end covers
    // them all.
    struct Case {
        const char* name;
        bool stored;
    } cases[] = {
        {"REPORT.PDF", true}, {"report.pdf", true}, {"A", true}, {"", true},
        {"MY FILE.TXT", false}, {"..\\X.TXT", false}, {"A/B.TXT", false}, {"CON.TXT", false},
        {"LPT1", false}, {"ONE.TWO.TXT", false}, {"LONGERNAME.X", false}, {"*.TXT", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ClientReply r = Send(kEditor, "sau:newarticle", HeaderBytes({.topic = "New", .attach = c.name}));
        // A refused name must not give the status answer, whatever else the reply may be.
        EXPECT_EQ(r.kind == ClientReply::Status, c.stored) << r.data;
    }
    // Four of the twelve names are accepted, the empty one included, so the last number is 4.
    EXPECT_EQ(h.readFile("TALVOLST.NUM").value_or(""), "4");  // no number taken by a refusal

    Put({.number = 8, .flags = kDirect | kShowCS, .topic = "Old", .attach = "OLD.TXT"});
    // One bad field refuses the whole change: the topic sent along with it is not stored either.
    EXPECT_EQ(Send(kEditor, "sau:articlemodify", HeaderBytes({.number = 8, .topic = "Bad", .attach = "BAD NAME"})).kind,
              ClientReply::Default);
    EXPECT_STREQ(Get(8)->topic, "Old");
    EXPECT_STREQ(Get(8)->attach, "OLD.TXT");
    // SYSOP's reference names a board file with a description.
    EXPECT_TRUE(Send(kBoss, "sau:articlemodify", HeaderBytes({.number = 8, .direct = 0, .attach = "FILES\\B Zip"}))
                    .isText("Article updated"));
    // The blank that made "BAD NAME" fail is allowed here, since with direct 0 from a holder of
    // SYSOP the name is not checked as a DOS name.
    EXPECT_STREQ(Get(8)->attach, "FILES\\B Zip");
}

TEST_F(ClientServer, NewArticleNeverTakesAStoredNumber) {
    h.writeFile("TALVOLST.NUM", "3");  // behind the file: read at start-up
    Start();
    Put({.number = 4, .topic = "Older"});
    Put({.number = 5, .topic = "Old"});
    // The number file says 3, so 4 would be next; 4 and 5 are both stored already and the first
    // free number is 6. Reusing 4 would put the new article in place of an old one.
    ClientReply r = Send(kEditor, "sau:newarticle", HeaderBytes({.topic = "Fresh"}));
    EXPECT_TRUE(r.isText("Article added 00000006")) << r.data;
    EXPECT_STREQ(Get(4)->topic, "Older");
    EXPECT_STREQ(Get(5)->topic, "Old");
    EXPECT_STREQ(Get(6)->topic, "Fresh");
}

TEST_F(ClientServer, ArticleTextIsStoredAsReceivedUpToItsEnd) {
    Start();
    Put({.number = 3, .text = "old"});
    // The byte 0xEC ends the text and is not stored, nor is what follows it; blanks and line ends
    // before it are kept. Text beyond 8001 bytes is dropped. All cases write to article 3, so the
    // empty ones run after the longest and must leave nothing of it behind.
    struct Case {
        std::string data, stored;
    } cases[] = {
        {"Hello\r\nWorld \xEC" "trailing", "Hello\r\nWorld "},
        {"up to\0zero", "up to"},
        {std::string(9000, 'x') + " \xEC", std::string(8001, 'x')},
        {"", ""},
        {"\xEC", ""},
    };
    for (const auto& c : cases) {
        ClientReply r = Send(kEditor, "sau:newarticletext 00000003", c.data);
        EXPECT_TRUE(r.isText("Text received"));
        unsigned length = 0;
        auto a = Get(3, &length);
        ASSERT_TRUE(a);
        EXPECT_EQ(std::string(a->text), c.stored);
        // The record is only as long as its text needs, without counting the terminating zero: the
        // case cut to 8001 bytes is stored with 8115.
        EXPECT_EQ(length, 114 + c.stored.size());
    }
    // A text for a number that is not stored is refused and must not create an article.
    EXPECT_EQ(Send(kEditor, "sau:newarticletext 4", "text").kind, ClientReply::Default);
    EXPECT_FALSE(Get(4));
}

TEST_F(ClientServer, PendingAttachmentBecomesTheNewArticlesFile) {
    Start();
    // Number 0 stands for an article that does not exist yet. The file waits under the channel's
    // number until sau:newarticle from the same channel takes it, so the upload has to come first.
    ClientReply r = h.upload(kEditor, "TALVO", "sauf:articleul 000000000", "PENDING BYTES");
    EXPECT_TRUE(r.isText("Upload successful")) << r.kind << " " << r.data;
    EXPECT_EQ(r.kind, ClientReply::Status);
    EXPECT_EQ(h.readFile("TALVO\\1.NEW").value_or(""), "PENDING BYTES");  // channel 1's

    EXPECT_TRUE(Send(kEditor, "sau:newarticle", HeaderBytes({.attach = "DOC.TXT"})).isText("Article added 00000001"));
    // The pending file is moved and not copied; left in place, it would be attached to the next
    // article made on this channel.
    EXPECT_EQ(h.readFile("TALVO\\1.ATT").value_or(""), "PENDING BYTES");
    EXPECT_FALSE(Exists("TALVO\\1.NEW"));
    EXPECT_STREQ(Get(1)->attach, "DOC.TXT");
    EXPECT_TRUE(Ask(kReader, "sauf:articledl 1").isText("TALVO\\1.ATT"));

    // Without a pending file the record names an attachment that has no file.
    EXPECT_TRUE(Send(kEditor, "sau:newarticle", HeaderBytes({.attach = "GONE.TXT"})).isText("Article added 00000002"));
    EXPECT_STREQ(Get(2)->attach, "GONE.TXT");
    EXPECT_FALSE(Exists("TALVO\\2.ATT"));

    // Uploads for a stored article go to its own files; a failed one is not
    // answered and leaves the file it was to replace.
    EXPECT_TRUE(h.upload(kEditor, "TALVO", "sauf:articleul 00000001", "NEW BYTES").isText("Upload successful"));
    EXPECT_EQ(h.readFile("TALVO\\1.ATT").value_or(""), "NEW BYTES");
    // The last argument makes the upload fail after the module has accepted its name, which is
    // when the old file could be lost.
    EXPECT_EQ(h.upload(kEditor, "TALVO", "sauf:articleul 1", "BROKEN UPLOAD", false).kind, ClientReply::None);
    EXPECT_EQ(h.readFile("TALVO\\1.ATT").value_or(""), "NEW BYTES");
    EXPECT_TRUE(h.upload(kEditor, "TALVO", "sauf:articlertf 00000002", "{\\rtf1 x}").isText("Upload successful"));
    EXPECT_EQ(h.readFile("TALVO\\2.RTF").value_or(""), "{\\rtf1 x}");
    // Refused for want of the editor key; the check after it shows that the file was not touched.
    EXPECT_EQ(h.upload(kReader, "TALVO", "sauf:articlertf 2", "{\\rtf1 y}").kind, ClientReply::Default);
    EXPECT_EQ(h.readFile("TALVO\\2.RTF").value_or(""), "{\\rtf1 x}");
}

TEST_F(ClientServer, ModificationKeepsNumberDateAndText) {
    Start();
    Put({.number = 8,
         .flags = kDirect | kShowCS,
         .topic = "Old",
         .text = "Keep this",
         .attach = "OLD.TXT",
         .date = Date(2026, 11, 3),
         .time = Time(8, 15, 20)});
    // Nearly every field differs from the stored article, so a value that was not taken over shows
    // up below.
    HeaderSpec change{.number = 8, .direct = 0, .classAccess = -1, .permanent = -1, .email = 0, .showCS = -1,
                      .showAA = -1, .rtf = 0, .lifetime = 0, .color = 7, .classKey = "NORMAL",
                      .topic = "  New topic ", .attach = ""};
    EXPECT_TRUE(Send(kEditor, "sau:articlemodify", HeaderBytes(change)).isText("Article updated"));
    unsigned length = 0;
    auto a = Get(8, &length);
    ASSERT_TRUE(a);
    // Clearing Direct would make the file a reference: not for an editor
    // without the key SYSOP (below).
    EXPECT_EQ(a->flags, kDirect | kClassAccess | kPermanent | kShowCS | kShowAA);
    EXPECT_EQ(a->lifetime, 0);  // no range check here
    EXPECT_EQ(int32_t{a->color}, 7);
    EXPECT_STREQ(a->classKey, "NORMAL");
    EXPECT_STREQ(a->topic, "New topic");
    EXPECT_STREQ(a->attach, "");
    // The draft was by "Author": a change makes the caller the author, whatever name the header
    // carries.
    EXPECT_STREQ(a->from, "Editor");
    EXPECT_STREQ(a->text, "Keep this");
    EXPECT_EQ(a->date, Date(2026, 11, 3));
    EXPECT_EQ(a->time, Time(8, 15, 20));
    // Changing the header must not alter the length: 114 bytes and the 9 of "Keep this".
    EXPECT_EQ(length, 114u + 9u);
    // The same packet from a holder of SYSOP does clear kDirect.
    EXPECT_TRUE(Send(kBoss, "sau:articlemodify", HeaderBytes(change)).isText("Article updated"));
    EXPECT_EQ(Get(8)->flags, kClassAccess | kPermanent | kShowCS | kShowAA);
    // A reference the key's holder made stays one when an editor sends it back.
    EXPECT_TRUE(Send(kEditor, "sau:articlemodify", HeaderBytes(change)).isText("Article updated"));
    EXPECT_EQ(Get(8)->flags, kClassAccess | kPermanent | kShowCS | kShowAA);

    change.number = 9;
    // A change does not create an article for a number that is not stored.
    EXPECT_EQ(Send(kEditor, "sau:articlemodify", HeaderBytes(change)).kind, ClientReply::Default);
    EXPECT_FALSE(Get(9));
    // A header cut short never reaches the module's record.
    EXPECT_EQ(Send(kEditor, "sau:articlemodify", HeaderBytes({.number = 8}).substr(0, 100)).kind,
              ClientReply::Default);
    EXPECT_STREQ(Get(8)->topic, "New topic");
}

// Files for numbers no article has would belong to none; an uploaded
// attachment is the file itself, never a reference to be followed.
TEST_F(ClientServer, UploadsGoOnlyToStoredArticlesAndAreNeverReferences) {
    Start();
    Put({.number = 5, .flags = kShowCS, .attach = "REF.TXT"});  // a reference
    h.writeFile("TALVO\\5.ATT", "FILES\\B.ZIP");
    h.writeFile("FILES\\B.ZIP", "zip");
    // Each case names the file its upload would have made, so a refusal is checked on disk and not
    // only by the reply. For 99999 that is 32767.RTF, the name a number held at the 16-bit limit
    // would give. Number 0 is taken for an attachment but not for rich text.
    struct Case {
        const char* packet;
        bool taken;
        const char* file;
    } cases[] = {
        {"sauf:articlertf 0", false, "TALVO\\0.RTF"},
        {"sauf:articlertf -1", false, "TALVO\\-1.RTF"},
        {"sauf:articlertf -32768", false, "TALVO\\-32768.RTF"},
        {"sauf:articlertf 6", false, "TALVO\\6.RTF"},
        {"sauf:articlertf 99999", false, "TALVO\\32767.RTF"},
        {"sauf:articleul -1", false, "TALVO\\-1.ATT"},
        {"sauf:articleul 6", false, "TALVO\\6.ATT"},
        {"sauf:articlertf 5", true, "TALVO\\5.RTF"},
        {"sauf:articleul 0", true, "TALVO\\1.NEW"},  // the pending file of a creation
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.packet);
        ClientReply r = h.upload(kEditor, "TALVO", c.packet, "BYTES");
        EXPECT_EQ(r.isText("Upload successful"), c.taken) << r.kind;
        EXPECT_EQ(Exists(c.file), c.taken);
    }
    // Before the upload the article has no kDirect, so its file is read as a path and the client
    // is sent there.
    EXPECT_TRUE(Ask(kReader, "sauf:articledl 5").isText("FILES\\B.ZIP"));
    // Uploaded over the reference file, "FILES\B.ZIP" is what the file holds.
    EXPECT_TRUE(h.upload(kEditor, "TALVO", "sauf:articleul 5", "FILES\\B.ZIP").isText("Upload successful"));
    // The upload sets kDirect. Without it the uploaded bytes would be followed as a path, and an
    // editor could point the download at a board file of his choice.
    EXPECT_EQ(Get(5)->flags, kShowCS | kDirect);
    EXPECT_TRUE(Ask(kReader, "sauf:articledl 5").isText("TALVO\\5.ATT"));
}

// ---- detach and delete --------------------------------------------------------------

TEST_F(ClientServer, DetachRemovesOnlyTheFile) {
    Start();
    Put({.number = 8, .flags = kDirect | kShowCS, .attach = "OLD.TXT"});
    h.writeFile("TALVO\\8.ATT", "old");
    h.writeFile("TALVO\\1.NEW", "pending");
    EXPECT_TRUE(Ask(kEditor, "sau:detachfile 00000008").isText("File detached"));
    EXPECT_FALSE(Exists("TALVO\\8.ATT"));
    // The article keeps the attachment's name; only the file on disk is gone.
    EXPECT_STREQ(Get(8)->attach, "OLD.TXT");
    // Detaching again finds no file, and that is a negative answer and not a success.
    EXPECT_EQ(Ask(kEditor, "sau:detachfile 8").kind, ClientReply::Default);
    // Number 0 means the pending file of the caller's channel, here 1, as it does for uploads.
    EXPECT_TRUE(Ask(kEditor, "sau:detachfile 0").isText("File detached"));
    EXPECT_FALSE(Exists("TALVO\\1.NEW"));
    EXPECT_EQ(Ask(kEditor, "sau:detachfile 0").kind, ClientReply::Default);
}

TEST_F(ClientServer, DeleteRemovesArticleFilesAndLogsTheRemoval) {
    Start();
    Put({.number = 9, .flags = kDirect | kShowCS, .topic = "Doomed", .text = "Last words", .attach = "A.TXT"});
    Put({.number = 10});
    h.writeFile("TALVO\\9.ATT", "attached");
    h.writeFile("TALVO\\9.RTF", "{\\rtf1}");
    EXPECT_TRUE(Ask(kEditor, "sau:delarticle 00000009").isText("Article deleted!"));
    EXPECT_FALSE(Get(9));
    EXPECT_TRUE(Get(10));
    EXPECT_FALSE(Exists("TALVO\\9.ATT"));
    EXPECT_FALSE(Exists("TALVO\\9.RTF"));
    // The log is read after the article is gone, so the topic and text found in it must have been
    // written from the record before it was lost.
    std::string log = h.readFile("TALVO\\REMOVED.LOG").value_or("");
    EXPECT_THAT(log, HasSubstr("removed by Editor: article 9 "));
    EXPECT_THAT(log, HasSubstr("Topic: Doomed\nLast words"));
    EXPECT_EQ(Ask(kEditor, "sau:delarticle 9").kind, ClientReply::Default);
}

// The record file refuses the delete: the client hears that nothing was
// deleted, and the article keeps its files and leaves no log line.
TEST_F(ClientServer, DeleteOnAFullDiskIsRefusedAndRemovesNothing) {
    // The small disk must be in place before Start makes the board's files on it. Where it cannot
    // be mounted the test is skipped, as there is no full disk to try.
    SmallDisk disk(h.dir(), "4m");
    if (!disk.mounted()) GTEST_SKIP() << disk.why();
    Start();
    Put({.number = 9, .flags = kDirect | kShowCS, .attach = "A.TXT"});
    h.writeFile("TALVO\\9.ATT", "attached");
    h.writeFile("TALVO\\9.RTF", "{\\rtf1}");
    // Filled after the article and its files are stored, so that the delete is the first write to
    // fail.
    ASSERT_TRUE(disk.Fill());
    // The record has to go before the files and the log line: in another order a refused delete
    // would leave an article without its attachment, or a log of a removal that did not happen.
    EXPECT_EQ(Ask(kEditor, "sau:delarticle 9").kind, ClientReply::Default);
    EXPECT_TRUE(Get(9));
    EXPECT_EQ(h.readFile("TALVO\\9.ATT"), "attached");
    EXPECT_EQ(h.readFile("TALVO\\9.RTF"), "{\\rtf1}");
    EXPECT_FALSE(h.readFile("TALVO\\REMOVED.LOG"));

    // With room again the same request succeeds, so the refusal left nothing behind that blocks a
    // later try.
    disk.Free();
    EXPECT_TRUE(Ask(kEditor, "sau:delarticle 9").isText("Article deleted!"));
    EXPECT_FALSE(Get(9));
    EXPECT_FALSE(Exists("TALVO\\9.ATT"));
    EXPECT_THAT(h.readFile("TALVO\\REMOVED.LOG").value_or(""), HasSubstr("removed by Editor: article 9 "));
}

// ---- the logon notice --------------------------------------------------------------------

TEST_F(ClientServer, LogonNoticeForEditorsWithNewArticles) {
    Start({}, false);
    Put({.number = 1});
    Put({.number = 2});
    Put({.number = 3, .flags = kShowCS | kEmail});
    h.clientLogon(kEditor, "Editor");
    // Two ordinary articles make the plural; the e-mail one is not counted.
    EXPECT_EQ(h.clientNotice(kEditor), "There are new Tidings articles!");
    // As long as there are ordinary articles to announce, the e-mail ones are not sent at logon;
    // they go out when the editor walks the list.
    EXPECT_TRUE(h.mailbox("Editor").empty());
    // The notice does not mark anything as seen, so the articles are still new when he opens the
    // list.
    EXPECT_EQ(LastSeen("Editor"), 0);

    // Readers without the editor key are told nothing, nor mailed.
    h.clientLogon(kReader, "Reader");
    EXPECT_EQ(h.clientNotice(kReader), std::nullopt);
    EXPECT_TRUE(h.mailbox("Reader").empty());
}

TEST_F(ClientServer, LogonNoticeOfOneArticle) {
    Start({}, false);
    Put({.number = 1, .flags = kShowAA});  // editors see it too
    Put({.number = 2, .flags = kShowCS | kEmail});
    h.clientLogon(kEditor, "Editor");
    // Article 1 is the only one counted. Counting the e-mail article as well would give the
    // plural.
    EXPECT_EQ(h.clientNotice(kEditor), "There is a new Tidings article!");
    EXPECT_TRUE(h.mailbox("Editor").empty());
}

TEST_F(ClientServer, LogonWithOnlyMailsNewSendsThem) {
    Start({}, false);
    // Articles 1 and 2 lie at the mark, so only the two e-mail articles are new and there is
    // nothing to announce.
    SetLastSeen("Editor", 2);
    Put({.number = 1});
    Put({.number = 2});
    Put({.number = 3, .flags = kShowCS | kEmail, .text = "Read me"});
    Put({.number = 4, .flags = kShowCS | kEmail, .text = "And me"});
    h.clientLogon(kEditor, "Editor");
    EXPECT_EQ(h.clientNotice(kEditor), std::nullopt);
    auto mail = h.mailbox("Editor");
    ASSERT_EQ(mail.size(), 2u);
    EXPECT_EQ(mail[0].text, "Read me");
    EXPECT_EQ(mail[1].text, "And me");
    // Sending them moves the mark past the last one, and this is what stops the next logon from
    // sending them again.
    EXPECT_EQ(LastSeen("Editor"), 4);
    // Nothing is left for the next logon.
    h.clientLogon(kBoss, "Editor");
    EXPECT_EQ(h.clientNotice(kBoss), std::nullopt);
    EXPECT_EQ(h.mailbox("Editor").size(), 2u);
}

// FORCE shows new articles on the terminal and mails the e-mail ones with
// Sleep between the steps: a client caller must meet none of it.
TEST_F(ClientServer, TerminalNoticeNeverRunsForAClientCaller) {
    Start({{"NOTICE", "FORCE"}}, false);
    Put({.number = 1, .topic = "Shown to terminals"});
    Put({.number = 2, .flags = kShowCS | kEmail, .text = "Mailed to terminals"});
    h.clientLogon(kReader, "Reader");
    EXPECT_EQ(h.fatal(), std::nullopt);
    EXPECT_THAT(h.take(kReader), Not(HasSubstr("Shown to terminals")));
    EXPECT_TRUE(h.mailbox("Reader").empty());
    // A mark of 0 is accepted as well as the -1 of a user who has seen nothing; reading either
    // article would have raised it to 1 or 2.
    EXPECT_LE(LastSeen("Reader"), 0) << "nothing was marked seen";
}

TEST_F(ClientServer, LogonNoticeWindowAndEmptyFile) {
    Start({{"WINDOW", "10"}}, false);
    // The first logon meets an empty article file, where the walk has no first record to read.
    h.clientLogon(kEditor, "Editor");
    EXPECT_EQ(h.clientNotice(kEditor), std::nullopt);
    // Ten days back from 22 December is the 12th, so this article is left out and the one of 15
    // December makes the singular notice.
    Put({.number = 1, .date = Date(2026, 11, 1)});  // older than the window
    Put({.number = 2, .date = Date(2026, 12, 15)});
    h.clientLogon(kBoss, "Boss");
    EXPECT_EQ(h.clientNotice(kBoss), "There is a new Tidings article!");
}

}  // namespace

namespace {

// The notice counts and mails only above the editor's LastSeen: the
// articles at or below it, e-mail ones included, never count, whatever
// else they are.
struct NoticeFrom {
    // The mark stored before logon, from which the walk starts.
    int16_t lastSeen;
    // Empty when the editor must get no notice, which is not the same as an empty text.
    std::optional<std::string> notice;
    std::vector<std::string> mailed;
    // Differs from lastSeen only in the case where e-mail articles are sent.
    int16_t seenAfter;
};
// Test names show where the walk starts, never the bytes of the case.
void PrintTo(const NoticeFrom& c, std::ostream* os) { *os << "last_seen_" << c.lastSeen; }

class ClientNoticeWalk : public ClientServer, public ::testing::WithParamInterface<NoticeFrom> {};

// Runs one logon over a fixed set of eight articles; only the stored mark changes from case to
// case.
TEST_P(ClientNoticeWalk, StartsAboveLastSeen) {
    const NoticeFrom& c = GetParam();
    Start({{"WINDOW", "10"}}, false);
    SetLastSeen("Editor", c.lastSeen);
    // A negative number sorts before the rest and lies below even a mark of 0, so it must not add
    // to any count.
    Put({.number = -1});
    Put({.number = 1});
    Put({.number = 2, .flags = kShowCS | kEmail, .text = "mail 2"});
    Put({.number = 3, .date = Date(2026, 11, 1)});  // older than the window
    Put({.number = 4, .flags = kShowCS | kEmail, .text = "mail 4"});
    // Hidden from readers by its flags and bound to a class key, yet it counts for an editor and
    // decides most of the cases.
    Put({.number = 5, .flags = 0, .classKey = "SECRET"});  // editors see every article
    // The window holds for e-mail articles too: this one is above the mark in the case that starts
    // at 5 and is still not sent.
    Put({.number = 6, .flags = kShowCS | kEmail, .text = "mail 6", .date = Date(2026, 11, 1)});
    Put({.number = 7, .flags = kShowCS | kEmail, .text = "mail 7"});
    h.clientLogon(kEditor, "Editor");
    EXPECT_EQ(h.clientNotice(kEditor), c.notice);
    std::vector<std::string> mailed;
    for (const auto& m : h.mailbox("Editor")) mailed.push_back(m.text);
    EXPECT_EQ(mailed, c.mailed);
    EXPECT_EQ(LastSeen("Editor"), c.seenAfter);
}

// From 0, articles 1 and 5 count and give the plural; 3 is too old and 2, 4, 6 and 7 are e-mail.
// From 1 or 3 only 5 is left, hence the singular, and nothing is mailed. From 5 no ordinary
// article remains, so 7 is mailed and the mark moves to 7. From 7 nothing is new.
INSTANTIATE_TEST_SUITE_P(
    LastSeen, ClientNoticeWalk,
    ::testing::Values(NoticeFrom{0, "There are new Tidings articles!", {}, 0},
                      NoticeFrom{1, "There is a new Tidings article!", {}, 1},
                      NoticeFrom{5, std::nullopt, {"mail 7"}, 7},
                      NoticeFrom{3, "There is a new Tidings article!", {}, 3},
                      NoticeFrom{7, std::nullopt, {}, 7}));

}  // namespace
