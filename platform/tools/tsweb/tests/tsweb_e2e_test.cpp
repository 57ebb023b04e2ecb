// tsweb against a real board: `tessera` with the news module as a child
// process, its article file filled before it starts, tsweb logged on as
// Guest (or an editor), and HTTP from this test, Python's feed parser and
// headless Chromium.
#include <term/board_process.hpp>

#include <board_test/stored_records.hpp>
#include <cslink/client.hpp>

#include <httplib.h>
#include <sqlite3.h>
#include <strings.h>
#include <sys/socket.h>
#include <netinet/in.h>
#include <arpa/inet.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <ctime>
#include <regex>

using testing::HasSubstr;
using testing::Not;
namespace fs = std::filesystem;

namespace {

constexpr const char* kPassword = "guest password 3";

struct Stored {
    int number;
    uint8_t flags;
    const char* classKey;
    std::string topic, from, text;
    int daysAgo = 0;
    int16_t lifetime = 30;
    const char* attach = "";
};

std::time_t DaysAgo(int days) { return std::time(nullptr) - static_cast<std::time_t>(days) * 86400; }

void Fill(const fs::path& file, const std::vector<Stored>& articles) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK) << file;
    sqlite3_stmt* insert = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "INSERT INTO records (data, k0_0) VALUES (?1, ?2)", -1, &insert, nullptr), SQLITE_OK)
        << sqlite3_errmsg(db);
    for (const Stored& s : articles) {
        board_test::StoredArticle a{};
        std::time_t when = DaysAgo(s.daysAgo);
        std::tm t{};
        localtime_r(&when, &t);
        a.number = static_cast<int16_t>(s.number);
        a.date = board_test::Date(t.tm_year + 1900, t.tm_mon + 1, t.tm_mday);
        a.time = static_cast<uint16_t>(t.tm_hour << 11 | t.tm_min << 5);
        a.flags = static_cast<uint8_t>(s.flags | board_test::kDirect);
        a.lifetime = s.lifetime;
        std::strcpy(a.classKey, s.classKey);
        std::snprintf(a.topic, sizeof a.topic, "%s", s.topic.c_str());
        std::snprintf(a.from, sizeof a.from, "%s", s.from.c_str());
        std::snprintf(a.attach, sizeof a.attach, "%s", s.attach);
        std::snprintf(a.text, sizeof a.text, "%s", s.text.c_str());
        sqlite3_bind_blob(insert, 1, &a, static_cast<int>(offsetof(board_test::StoredArticle, text) + std::strlen(a.text) + 1),
                          SQLITE_TRANSIENT);
        sqlite3_bind_int(insert, 2, s.number);
        ASSERT_EQ(sqlite3_step(insert), SQLITE_DONE) << sqlite3_errmsg(db);
        sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    sqlite3_close(db);
}

fs::path FindNoCase(const fs::path& dir, const std::string& name) {
    for (const auto& entry : fs::recursive_directory_iterator(dir))
        if (strcasecmp(entry.path().filename().c_str(), name.c_str()) == 0) return entry.path();
    return {};
}

std::optional<int> Port(const std::string& log, const char* pattern) {
    std::smatch m;
    if (!std::regex_search(log, m, std::regex(pattern))) return std::nullopt;
    return std::stoi(m[1]);
}

// tsweb as a child process, its output in a file of the board's folder.
class Tsweb {
public:
    Tsweb(const fs::path& dir, int boardPort, const std::string& name) : out_(dir / (name + ".out")) {
        pid_ = fork();
        if (pid_ == 0) {
            int o = open(out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            dup2(o, 1);
            dup2(o, 2);
            std::string port = std::to_string(boardPort), d = dir.string();
            execl(TSWEB_BIN, TSWEB_BIN, "-d", d.c_str(), "--port", "0", "--board-port", port.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        for (int i = 0; i < 400 && !port_; ++i) {
            if (auto p = Port(tessera::test::ReadFile(out_), "serving http://127.0.0.1:([0-9]+)/")) port_ = *p;
            else std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
    }
    ~Tsweb() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }
    int port() const { return port_; }
    std::string output() const { return tessera::test::ReadFile(out_); }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

private:
    fs::path out_;
    pid_t pid_ = -1;
    int port_ = 0;
};

// An RTF whose text and fields try to get a script, a link, a style and a
// picture into the page.
const char kHostileRtf[] =
    "{\\rtf1\\ansi{\\fonttbl{\\f0 Arial;}}{\\colortbl;\\red255\\green0\\blue0;}"
    "\\f0 {\\b Bold words} and {\\i slanted} ones.\\par "
    "<script>alert('rtf')</script> <style>body{display:none}</style>\\par "
    "{\\field{\\*\\fldinst HYPERLINK \"javascript:alert(1)\"}{\\fldrslt Click me}}\\par "
    "{\\*\\htmltag <img src=x onerror=alert(2)>}\\cf1 red <a href=\"http://evil.invalid\">x</a>\\par }";

class WebEndToEnd : public testing::Test {
protected:
    void SetUp() override {
        board.Install(TALVO_MDF, TALVO_DLL);
        fs::copy_file(TALVO_MSG, board.dir() / "TALVO.MSG");
        auto add = [&](const std::vector<std::string>& args) {
            auto r = board.Command(args, std::string(kPassword) + "\n");
            ASSERT_EQ(r.status, 0) << r.out;
        };
        add({"user", "add", "Guest", "--password-stdin"});
        add({"user", "add", "Patron", "--class", "PATRON", "--keys", "SECRETKEY", "--password-stdin"});
        add({"user", "add", "Editor", "--keys", "NEWSEDIT", "--password-stdin"});
        board.Write("web.pw", std::string(kPassword) + "\n");
        // The module makes its files at the first start.
        ASSERT_TRUE(board.Start("sysop password 5")) << board.log();
        board.Stop();
        fs::path file = FindNoCase(board.dir(), "TALVOART.DAT");
        ASSERT_FALSE(file.empty()) << "no article file in " << board.dir();
        data = FindNoCase(board.dir(), "TALVO");
        if (data.empty() || !fs::is_directory(data)) data = board.dir() / "TALVO";
        fs::create_directories(data);
        const uint8_t both = board_test::kShowCS | board_test::kShowAA;
        Fill(file, {
                       {1, both, "(NONE)", "Welcome to the board", "Sysop", "First line.\rSecond line.", 0, 30, "NOTES.TXT"},
                       {2, both | board_test::kClassAccess, "PATRON", "Hidden by class", "Sysop", "class text"},
                       {3, both, "SECRETKEY", "Hidden by key", "Sysop", "key text"},
                       {4, both | board_test::kEmail, "(NONE)", "Hidden as mail", "Sysop", "mail text"},
                       {5, board_test::kShowAA, "(NONE)", "Hidden from the client side", "Sysop", "terminal text"},
                       {6, both, "(NONE)", "Hidden as expired", "Sysop", "old text", 40, 10},
                       {7, both, "(NONE)", "<script>alert('topic')</script>", "<b>Mallory</b>",
                        "<img src=x onerror=alert(3)> & \"quotes\""},
                       {8, both | board_test::kRTF, "(NONE)", "Rich text", "Sysop", "plain copy of the rich text"},
                       {9, both | board_test::kPermanent, "(NONE)", "Old but permanent", "Sysop", "kept", 400, 10},
                   });
        std::ofstream(data / "1.ATT", std::ios::binary) << attachment;
        std::ofstream(data / "8.RTF", std::ios::binary) << kHostileRtf;
        board.Write("VAVIVA.CFG", board.Read("VAVIVA.CFG") + "WebUser=Guest\nWebPasswordFile=web.pw\nWebRefreshSeconds=0\n");
        StartBoard();
    }
    void TearDown() override {
        if (HasFailure()) std::cerr << "board log:\n" << board.log();
    }
    void StartBoard() {
        ASSERT_TRUE(board.Start("sysop password 5")) << board.log();
        auto p = Port(board.run(), "client/server callers on [^ ]+ port ([0-9]+)");
        ASSERT_TRUE(p) << board.log();
        clientPort = *p;
    }

    httplib::Result Get(const Tsweb& web, const std::string& path, const httplib::Headers& headers = {}) {
        httplib::Client c(web.url());
        c.set_read_timeout(10, 0);
        return c.Get(path.c_str(), headers);
    }

    tessera::test::BoardProcess board{"LoginDelay=0\n"};
    fs::path data;
    int clientPort = 0;
    const std::string attachment = tessera::test::Binary(70000, 7);
};

// Guest sees the public articles only; an editor sees every article the
// board shows him, but never the mail-only and expired ones.  Hidden
// articles are absent from the list, the feed and their own addresses.
TEST_F(WebEndToEnd, EachAccountSeesWhatTheBoardLetsItSee) {
    struct Case {
        const char* user;
        std::vector<int> shown, hidden;
    } cases[] = {
        {"Guest", {1, 7, 8, 9}, {2, 3, 4, 5, 6}},
        {"Patron", {1, 2, 3, 7, 8, 9}, {4, 5, 6}},
        {"Editor", {1, 2, 3, 5, 7, 8, 9}, {4, 6}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.user);
        std::string cfg = std::regex_replace(board.Read("VAVIVA.CFG"), std::regex("WebUser=[A-Za-z]*"), std::string("WebUser=") + c.user);
        board.Write("VAVIVA.CFG", cfg);
        Tsweb web(board.dir(), clientPort, c.user);
        ASSERT_GT(web.port(), 0) << web.output();
        auto list = Get(web, "/");
        ASSERT_TRUE(list);
        ASSERT_EQ(list->status, 200) << list->body << web.output();
        auto feed = Get(web, "/feed.atom");
        ASSERT_TRUE(feed);
        ASSERT_EQ(feed->status, 200);
        for (int n : c.shown) {
            EXPECT_THAT(list->body, HasSubstr("href=\"/article/" + std::to_string(n) + "\"")) << n;
            EXPECT_THAT(feed->body, HasSubstr(":article-" + std::to_string(n) + "-")) << n;
            auto page = Get(web, "/article/" + std::to_string(n));
            ASSERT_TRUE(page);
            EXPECT_EQ(page->status, 200) << n;
        }
        for (int n : c.hidden) {
            EXPECT_THAT(list->body, Not(HasSubstr("href=\"/article/" + std::to_string(n) + "\""))) << n;
            EXPECT_THAT(feed->body, Not(HasSubstr(":article-" + std::to_string(n) + "-"))) << n;
            auto page = Get(web, "/article/" + std::to_string(n));
            ASSERT_TRUE(page);
            EXPECT_EQ(page->status, 404) << n;
            EXPECT_THAT(page->body, Not(HasSubstr("text"))) << n;
        }
        EXPECT_THAT(list->body, Not(HasSubstr("Hidden as")));
        if (std::string(c.user) == "Guest") {
            EXPECT_THAT(list->body, Not(HasSubstr("Hidden")));
        }
    }
    EXPECT_THAT(board.log(), Not(HasSubstr("unknown setting Web")));
}

// Texts of the board never become markup, and the rich text keeps its
// emphasis but none of its script, links, styles or pictures.
TEST_F(WebEndToEnd, HostileTextsAndRichTextAreShownAsText) {
    Tsweb web(board.dir(), clientPort, "guest");
    ASSERT_GT(web.port(), 0) << web.output();
    auto list = Get(web, "/");
    ASSERT_TRUE(list);
    EXPECT_THAT(list->body, HasSubstr("&lt;script&gt;alert(&#39;topic&#39;)&lt;/script&gt;"));
    EXPECT_THAT(list->body, HasSubstr("&lt;b&gt;Mallory&lt;/b&gt;"));
    EXPECT_THAT(list->get_header_value("Content-Security-Policy"), HasSubstr("default-src 'none'"));

    auto plain = Get(web, "/article/7");
    ASSERT_TRUE(plain);
    EXPECT_THAT(plain->body, HasSubstr("&lt;img src=x onerror=alert(3)&gt; &amp; &quot;quotes&quot;"));
    auto rich = Get(web, "/article/8");
    ASSERT_TRUE(rich);
    ASSERT_EQ(rich->status, 200);
    EXPECT_THAT(rich->body, HasSubstr("<b>Bold words</b>"));
    EXPECT_THAT(rich->body, HasSubstr("<i>slanted</i>"));
    EXPECT_THAT(rich->body, HasSubstr("&lt;script&gt;"));
    EXPECT_THAT(rich->body, Not(HasSubstr("plain copy")));
    for (const char* p : {"/", "/article/1", "/article/7", "/article/8"}) {
        auto r = Get(web, p);
        ASSERT_TRUE(r);
        // Every tag in the page is one of the page's own.
        static const std::regex tag("<([a-zA-Z!/][^>]*)>");
        for (std::sregex_iterator it(r->body.begin(), r->body.end(), tag), end; it != end; ++it) {
            std::string t = (*it)[1];
            EXPECT_TRUE(std::regex_match(t, std::regex(
                R"(!DOCTYPE html|/?(html|head|body|header|main|title|h1|div|p|b|i|u|s|sup|sub|br|ul|ol|li|table|thead|tbody|tr|th|td|time|span|strong)( (class|lang|datetime|rowspan|colspan)="[^"<>]*")*|html lang="en"|meta charset="utf-8"|meta name="viewport" content="width=device-width, initial-scale=1"|link rel="stylesheet" href="/style.css"|link rel="alternate" type="application/atom\+xml" title="News feed" href="/feed.atom"|a href="/(feed.atom|article/[0-9]+(/attachment"( download)?)?)?"?|/a)")))
                << p << ": <" << t << ">";
        }
        EXPECT_THAT(r->body, Not(HasSubstr("javascript:")));
        EXPECT_THAT(r->body, Not(HasSubstr("evil.invalid\"")));
    }
}

// ETag and Last-Modified on the list, an article and the feed; the list's
// tag tells what is new since the browser's last visit.
TEST_F(WebEndToEnd, ConditionalGetsAndWhatIsNewSinceTheLastVisit) {
    Tsweb web(board.dir(), clientPort, "guest");
    ASSERT_GT(web.port(), 0) << web.output();
    for (const char* p : {"/", "/article/1", "/feed.atom", "/style.css"}) {
        SCOPED_TRACE(p);
        auto first = Get(web, p);
        ASSERT_TRUE(first);
        ASSERT_EQ(first->status, 200);
        std::string tag = first->get_header_value("ETag");
        ASSERT_FALSE(tag.empty());
        auto again = Get(web, p, {{"If-None-Match", tag}});
        ASSERT_TRUE(again);
        EXPECT_EQ(again->status, 304);
        EXPECT_TRUE(again->body.empty());
        auto other = Get(web, p, {{"If-None-Match", "\"something else\""}});
        ASSERT_TRUE(other);
        EXPECT_EQ(other->status, 200);
        if (std::string modified = first->get_header_value("Last-Modified"); !modified.empty()) {
            auto since = Get(web, p, {{"If-Modified-Since", modified}});
            ASSERT_TRUE(since);
            EXPECT_EQ(since->status, 304);
            auto before = Get(web, p, {{"If-Modified-Since", "Mon, 01 Jan 1990 00:00:00 GMT"}});
            ASSERT_TRUE(before);
            EXPECT_EQ(before->status, 200);
        }
    }
    auto first = Get(web, "/");
    ASSERT_TRUE(first);
    EXPECT_THAT(first->body, Not(HasSubstr("class=\"mark\"")));
    // A browser that last saw article 7 as the newest: 8 and 9 are new.
    auto later = Get(web, "/", {{"If-None-Match", "W/\"m7-0123456789abcdef\""}});
    ASSERT_TRUE(later);
    ASSERT_EQ(later->status, 200);
    EXPECT_THAT(later->body, HasSubstr("<tr class=\"new\"><td class=\"n\">9</td>"));
    EXPECT_THAT(later->body, HasSubstr("<tr class=\"new\"><td class=\"n\">8</td>"));
    EXPECT_THAT(later->body, HasSubstr("<tr><td class=\"n\">7</td>"));
}

// Only the pages answer; nothing reaches a file.  The attachment comes
// whole, under a name that cannot break the header.
TEST_F(WebEndToEnd, OnlyThePagesAnswerAndTheAttachmentComesWhole) {
    Tsweb web(board.dir(), clientPort, "guest");
    ASSERT_GT(web.port(), 0) << web.output();
    for (const char* p : {"/VAVIVA.CFG", "/../VAVIVA.CFG", "/%2e%2e/VAVIVA.CFG", "/article/1/../../VAVIVA.CFG",
                          "/article/..%2fVAVIVA.CFG", "/article/abc", "/article/99999", "/article/100000", "/article/9/attachment",
                          "/article/2/attachment", "/TALVO/1.ATT", "/style.css/x", "/index.html"}) {
        auto r = Get(web, p);
        ASSERT_TRUE(r) << p;
        EXPECT_EQ(r->status, 404) << p;
        EXPECT_THAT(r->body, Not(HasSubstr("NLingo"))) << p;
    }
    auto file = Get(web, "/article/1/attachment");
    ASSERT_TRUE(file);
    ASSERT_EQ(file->status, 200);
    EXPECT_TRUE(file->body == attachment) << file->body.size() << " bytes";
    EXPECT_EQ(file->get_header_value("Content-Disposition"), "attachment; filename=\"NOTES.TXT\"");
    EXPECT_EQ(file->get_header_value("Content-Type"), "application/octet-stream");
}

// The feed parses as Atom with the elements Atom requires, and its ids stay
// the same from one fetch to the next.
TEST_F(WebEndToEnd, TheFeedIsAtomAFeedReaderReads) {
    if (!fs::exists("/usr/bin/python3") ||
        std::system("/usr/bin/python3 -c 'import feedparser' >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "no /usr/bin/python3 with feedparser (python3-feedparser)";
    Tsweb web(board.dir(), clientPort, "guest");
    ASSERT_GT(web.port(), 0) << web.output();
    auto feed = Get(web, "/feed.atom");
    ASSERT_TRUE(feed);
    ASSERT_EQ(feed->status, 200);
    EXPECT_THAT(feed->get_header_value("Content-Type"), HasSubstr("application/atom+xml"));
    fs::path saved = board.dir() / "feed.atom", report = board.dir() / "feed.txt";
    std::ofstream(saved, std::ios::binary) << feed->body;
    std::string command = "/usr/bin/python3 " FEED_CHECK " " + saved.string() + " > " + report.string() + " 2>&1";
    int status = std::system(command.c_str());
    std::string out = tessera::test::ReadFile(report);
    ASSERT_EQ(status, 0) << out;
    EXPECT_THAT(out, HasSubstr("entry 9 Old but permanent\n"));
    EXPECT_THAT(out, HasSubstr("entry 7 <script>alert('topic')</script>\n"));
    auto again = Get(web, "/feed.atom");
    ASSERT_TRUE(again);
    EXPECT_EQ(again->body, feed->body);

    // An editor gives the old article 9 a new text: its entry keeps its id
    // and says it was updated now.
    auto entry = [](const std::string& xml, int n) {
        std::smatch m;
        std::regex e("<entry>\n<id>([^<]*:article-" + std::to_string(n) +
                     "-[0-9]+)</id>\n<title>[^<]*</title>\n<updated>([^<]*)</updated>\n<published>([^<]*)</published>"
                     "[^]*?<summary>([^<]*)</summary>");
        return std::regex_search(xml, m, e) ? std::vector<std::string>{m[1], m[2], m[3], m[4]} : std::vector<std::string>{};
    };
    auto before = entry(feed->body, 9);
    ASSERT_EQ(before.size(), 4u) << feed->body;
    EXPECT_EQ(before[1], before[2]);
    EXPECT_EQ(before[3], "kept");
    auto link = cslink::Client::Connect("127.0.0.1", clientPort, 10);
    ASSERT_TRUE(link) << link.status().message();
    std::string password = kPassword;
    ASSERT_TRUE((*link)->Login("Editor", password).ok());
    auto sent = (*link)->Packet("TALVO", "sau:newarticletext 9", cslink::Item{cslink::ItemKind::Text, "A new text\xec", {}, 0, {}});
    ASSERT_TRUE(sent);
    ASSERT_EQ(sent->data, "Text received");
    (*link)->Bye();
    auto changed = Get(web, "/feed.atom");
    ASSERT_TRUE(changed);
    auto after = entry(changed->body, 9);
    ASSERT_EQ(after.size(), 4u) << changed->body;
    EXPECT_EQ(after[0], before[0]);
    EXPECT_EQ(after[2], before[2]);
    EXPECT_GT(after[1], before[1]);
    EXPECT_EQ(after[3], "A new text");
    EXPECT_NE(changed->get_header_value("ETag"), feed->get_header_value("ETag"));
}

// A board that restarts: the pages say so while it is down and come back
// on their own.  Clients that send nothing, or too many at once, do not
// stop the others.
TEST_F(WebEndToEnd, SurvivesARestartingBoardAndIdleOrTooManyClients) {
    board.Write("VAVIVA.CFG", board.Read("VAVIVA.CFG") + "WebThreads=2\nWebMaxConnections=3\nWebReadTimeout=1\n");
    Tsweb web(board.dir(), clientPort, "guest");
    ASSERT_GT(web.port(), 0) << web.output();
    auto up = Get(web, "/");
    ASSERT_TRUE(up);
    ASSERT_EQ(up->status, 200);

    // Three silent connections take both threads and the one waiting place;
    // the next is told the server is busy, not kept waiting.
    auto open = [&] {
        int s = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(web.port()));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        return s;
    };
    std::vector<int> silent;
    // The server accepts in the order of connection: these three come first.
    for (int i = 0; i < 3; ++i) silent.push_back(open());
    auto busy = Get(web, "/");
    ASSERT_TRUE(busy);
    EXPECT_EQ(busy->status, 503);
    // The read timeout ends the silent ones; then pages come again.
    for (int s : silent) {
        char b;
        EXPECT_EQ(recv(s, &b, 1, 0), 0);
        close(s);
    }
    auto after = Get(web, "/");
    ASSERT_TRUE(after);
    EXPECT_EQ(after->status, 200);

    board.Stop();
    auto down = Get(web, "/");
    ASSERT_TRUE(down);
    EXPECT_EQ(down->status, 503);
    EXPECT_THAT(down->body, HasSubstr("cannot be read just now"));
    // The board picks a new port at each start in this test; tsweb is told
    // the old one, so the board must come back on it.
    board.Write("VAVIVA.CFG", std::regex_replace(board.Read("VAVIVA.CFG"), std::regex("ClientPort=0"),
                                                 "ClientPort=" + std::to_string(clientPort)));
    StartBoard();
    int status = 0;
    for (int i = 0; i < 100 && status != 200; ++i) {
        auto r = Get(web, "/");
        status = r ? r->status : 0;
        if (status != 200) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(status, 200);
}

// A socket to tsweb from a loopback address of the test's choosing.
int Connect(int port, const char* from = "127.0.0.1") {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    timeval tv{10, 0};
    setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    inet_pton(AF_INET, from, &a.sin_addr);
    EXPECT_EQ(bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0) << from;
    a.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
    EXPECT_EQ(connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    return s;
}

// Sends a request, reads the answer up to the server's close.
std::string Exchange(int s, const std::string& request) {
    EXPECT_EQ(send(s, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
    std::string answer;
    char buffer[4096];
    for (ssize_t n; (n = recv(s, buffer, sizeof buffer, 0)) > 0;) answer.append(buffer, static_cast<size_t>(n));
    close(s);
    return answer;
}

// A client that sends its request a byte at a time is cut off when its
// request takes longer than WebRequestSeconds=, though it is never silent
// for a read timeout; one address cannot take more than its share (more
// connections are cut at once), while another is still served.
TEST_F(WebEndToEnd, ASlowClientOrOneBusyAddressDoesNotStopTheOthers) {
    board.Write("VAVIVA.CFG", board.Read("VAVIVA.CFG") +
                                  "WebThreads=2\nWebMaxConnections=8\nWebMaxPerAddress=2\nWebReadTimeout=5\nWebRequestSeconds=1\n");
    Tsweb web(board.dir(), clientPort, "guest");
    ASSERT_GT(web.port(), 0) << web.output();
    const char kGet[] = "GET / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";

    int slow = Connect(web.port());
    std::atomic<bool> cut{false};
    std::thread trickle([&] {
        // Twenty-five bytes, one each 200 ms: five seconds of a request that
        // is never silent for long.
        std::string request = "GET / HTTP/1.1\r\nX-Slow: aaaaaaaaaaaaaa";
        for (size_t i = 0; i < 25 && !cut; ++i) {
            if (send(slow, &request[i], 1, MSG_NOSIGNAL) != 1) cut = true;
            else std::this_thread::sleep_for(std::chrono::milliseconds(200));
            char b;
            if (recv(slow, &b, 1, MSG_DONTWAIT) == 0) cut = true;
        }
    });
    int silent = Connect(web.port());
    std::string third = Exchange(Connect(web.port()), kGet);
    EXPECT_EQ(third, "") << "a third connection from one address is cut unanswered";
    std::string other = Exchange(Connect(web.port(), "127.0.0.2"), kGet);
    EXPECT_THAT(other, testing::StartsWith("HTTP/1.1 200")) << "another address";
    trickle.join();
    EXPECT_TRUE(cut) << "the slow request was let run for five seconds";
    char b;
    EXPECT_EQ(recv(silent, &b, 1, 0), 0);
    close(silent);
    close(slow);
}

// Headless Chromium loads the list and an article; the screenshots are for
// a person to look at (TSWEB_SCREENSHOTS=DIR keeps them).
TEST_F(WebEndToEnd, ChromiumShowsTheListAndAnArticle) {
    const char* chromium = "/usr/bin/chromium";
    if (!fs::exists(chromium)) GTEST_SKIP() << "no /usr/bin/chromium (Debian's chromium)";
    Tsweb web(board.dir(), clientPort, "guest");
    ASSERT_GT(web.port(), 0) << web.output();
    const char* keep = getenv("TSWEB_SCREENSHOTS");
    fs::path shots = keep ? fs::path(keep) : board.dir();
    fs::create_directories(shots);
    struct Page {
        std::string path, name;
        std::vector<std::string> expect;
    } pages[] = {
        {"/", "list", {"Welcome to the board", "&lt;script&gt;alert('topic')&lt;/script&gt;", "Old but permanent"}},
        {"/article/8", "article", {"<b>Bold words</b>", "&lt;script&gt;alert('rtf')&lt;/script&gt;"}},
    };
    for (const Page& p : pages) {
        SCOPED_TRACE(p.path);
        fs::path profile = board.dir() / ("chromium-" + p.name), dom = board.dir() / (p.name + ".html"),
                 png = shots / ("tsweb-" + p.name + ".png");
        std::string flags = "--headless --disable-gpu --disable-quic --no-first-run --disable-background-networking "
                            "--disable-component-update --disable-sync --user-data-dir=" + profile.string() +
                            (geteuid() == 0 ? " --no-sandbox" : "") + " --window-size=412,900 ";
        std::string url = web.url() + p.path;
        ASSERT_EQ(std::system((std::string(chromium) + " " + flags + "--dump-dom " + url + " > " + dom.string() + " 2>/dev/null").c_str()), 0);
        std::string html = tessera::test::ReadFile(dom);
        for (const std::string& e : p.expect) EXPECT_THAT(html, HasSubstr(e));
        EXPECT_THAT(html, Not(HasSubstr("<script")));
        ASSERT_EQ(std::system((std::string(chromium) + " " + flags + "--screenshot=" + png.string() + " " + url + " >/dev/null 2>&1").c_str()), 0);
        std::string image = tessera::test::ReadFile(png);
        ASSERT_GT(image.size(), 1000u);
        EXPECT_EQ(image.substr(1, 3), "PNG");
    }
}

}  // namespace
