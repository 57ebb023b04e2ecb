// Two real boards (tessera with TALVO.DLL, each in a directory of its own)
// on one PostgreSQL database: one board served by two hosts.  Driven by tslink as the client, and by a telnet caller.
#include <pg/pg_server.hpp>
#include <tessera/postgres.hpp>
#include <term/board_process.hpp>
#include <term/telnet_client.hpp>

#include "client_tool.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <thread>

using testing::HasSubstr;

namespace {

// Runs boards against a PostgreSQL server and looks at them from outside, through tslink, telnet,
// operator commands and, in one test, SQL. The TwoHosts fixture gives two boards one database and
// must make the schema and the accounts before it starts them, because a board refuses an empty
// store. The SharedStoreCommands tests each use a single board: one carries it from SQLite into
// the store and back, the other stops the database server under it. Tests skip when no server can
// be had. Ports are read from the board's own output once it has started.
constexpr const char* kPassword = "e2e password 9";

// A board process with the port its clients use. The port means nothing until SetUp has started
// the board and read it from the log.
struct Host {
    explicit Host(const std::string& config) : board(config) {}
    tessera::test::BoardProcess board;
    int port = 0;  // the client/server port
};

class TwoHosts : public testing::Test {
protected:
    void SetUp() override {
        std::string why;
        auto* server = tessera::testing::PgServer::Shared(&why);
        // A skip here leaves hosts_ empty; TearDown still runs, and its loop then has nothing to
        // do.
        if (!server) GTEST_SKIP() << "PostgreSQL: " << why;
        // NewDatabase is called once, before the loop, so both configurations carry the same
        // address. Calling it inside the loop would give each host a store of its own, and the
        // tests would no longer share anything.
        std::string config = "LoginDelay=0\nRecordStore=" + server->NewDatabase() + "\nRecordStorePasswordFile=store.pw\n";
        for (int i = 0; i < 2; ++i) {
            hosts_.push_back(std::make_unique<Host>(config + "HostName=host-" + std::to_string(i) + "\n"));
            auto& b = hosts_.back()->board;
            // The configuration names store.pw without a directory, so each board gets its own
            // copy in its own directory.
            b.Write("store.pw", server->password() + "\n");
            b.Install(TALVO_MDF, TALVO_DLL);
            std::filesystem::copy_file(TALVO_MSG, b.dir() / "TALVO.MSG");
        }
        // A host does not start on a store without its schema.
        ASSERT_FALSE(hosts_[0]->board.Start("sysop password 1"));
        EXPECT_THAT(hosts_[0]->board.log(), HasSubstr("holds no schema yet: run tessera store init"));
        // Run at host 0 only: the tables belong to the database, and host 1 later starts on them
        // without an init of its own.
        auto init = hosts_[0]->board.Command({"store", "init"});
        ASSERT_EQ(init.status, 0) << init.out;
        EXPECT_THAT(init.out, HasSubstr("record files: tables made"));
        // The accounts are the store's: made at one host, they are every host's.
        for (auto [id, keys] : {std::pair{"Boss", "NEWSEDIT SYSOP"}, {"Chief", "NEWSEDIT SYSOP"}, {"Reader", ""}}) {
            std::vector<std::string> args = {"user", "add", id, "--password-stdin"};
            // An account with no keys, such as Reader, is added without the --keys option instead
            // of with an empty value.
            if (*keys) args.insert(args.end(), {"--keys", keys});
            auto added = hosts_[0]->board.Command(args, std::string(kPassword) + "\n");
            ASSERT_EQ(added.status, 0) << added.out;
        }
        for (auto& h : hosts_) {
            ASSERT_TRUE(h->board.Start("sysop password 1")) << h->board.log();
            // The port is dereferenced unchecked. That relies on the assertion before it: only a
            // board that has started has logged its client port.
            h->port = *e2e::ClientPort(h->board.log());
        }
    }
    void TearDown() override {
        for (auto& h : hosts_)
            if (HasFailure()) std::cerr << "board log of " << h->board.dir() << ":\n" << h->board.log();
    }
    // Runs tslink against one host. The output file lies in that host's directory and carries the
    // user's name, so two editors running at once on different hosts do not write over each other.
    // Standard error goes to a second file, which keeps r.out exact enough for patterns that end
    // in "$".
    e2e::ToolRun Tslink(int host, const std::string& user, const std::vector<std::string>& args) {
        auto& b = hosts_[host]->board;
        std::string out = (b.dir() / ("tslink-" + user + ".out")).string();
        return e2e::RunTslink(hosts_[host]->port, user, kPassword, args, out, out + ".err");
    }
    // Writes a file for tslink to send and returns its path. The stream is a temporary, closed at
    // the end of its statement, so the contents are on file before the path is handed out.
    std::string Local(int host, const std::string& name, const std::string& contents) {
        std::string path = (hosts_[host]->board.dir() / name).string();
        std::ofstream(path, std::ios::binary) << contents;
        return path;
    }
    // Index 0 and 1 are the host numbers that Tslink and Local take. Holding pointers lets the
    // vector grow without moving a board.
    std::vector<std::unique_ptr<Host>> hosts_;
};

// Follows one article across the hosts: posted at host 0, then listed, shown and announced at host
// 1, with neither board restarted in between.
TEST_F(TwoHosts, AnArticleMadeOnOneHostIsListedOnTheOtherAndInItsLogonNotice) {
    auto r = Tslink(0, "Boss", {"post", "--topic", "From host A", "--text", Local(0, "a.txt", "Written on A.\n")});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(r.out, m, std::regex("^Article ([0-9]+) posted"))) << r.out;
    std::string n = m[1];

    r = Tslink(1, "Reader", {"list"});
    EXPECT_EQ(r.status, 0) << r.err;
    // With n = "1" the pattern wants blanks, "1", the topic and "(new)", and then "1 article" as
    // the very last line. A second article, or one already marked as read for Reader, would fail
    // it.
    EXPECT_TRUE(std::regex_search(r.out, std::regex("(^|\n) +" + n + "  From host A  \\(new\\)\n1 article\n$"))) << r.out;
    r = Tslink(1, "Reader", {"show", n});
    EXPECT_THAT(r.out, HasSubstr("Written on A."));

    // A caller of host B who has not read it is told of it at logon.
    tessera::test::TelnetClient caller;
    int telnet = hosts_[1]->board.port();
    ASSERT_TRUE(caller.Connect(telnet));
    ASSERT_FALSE(caller.Until("User-ID: ", 10).empty());
    // Chief has fetched nothing so far, while Reader was shown the article a few lines up and is
    // no longer a caller with something unread.
    caller.Line("Chief");
    ASSERT_FALSE(caller.Until("Password: ", 10).empty());
    caller.Line(kPassword);
    // Until returns what came up to and including its text, so the notice is found only if it is
    // printed before this question.
    std::string logon = caller.Until("Read them now", 10);
    EXPECT_THAT(logon, HasSubstr("There are new Tidings articles for you.")) << caller.Collect(0.2);
}

// Two threads post eight articles each, one through each host, to make the hosts compete for the
// next article number.
TEST_F(TwoHosts, TwoEditorsOnTwoHostsCreatingAtOnceGetDistinctNumbers) {
    constexpr int kEach = 8;
    // One slot for each host: a thread touches only its own index, so no lock is needed, and the
    // main thread reads them after both joins.
    std::vector<std::string> numbers[2];
    std::vector<std::string> failures[2];
    auto editor = [&](int host) {
        const char* who = host == 0 ? "Boss" : "Chief";
        for (int i = 0; i < kEach; ++i) {
            std::string topic = std::string(who) + " " + std::to_string(i);
            auto r = Tslink(host, who, {"post", "--topic", topic, "--text",
                                        Local(host, "t" + std::to_string(i) + ".txt", topic + "\n")});
            std::smatch m;
            // Every post ends in exactly one of the two lists. A refused post therefore shows up
            // as a failure with its output, not as a missing number.
            if (r.status == 0 && std::regex_search(r.out, m, std::regex("^Article ([0-9]+) posted")))
                numbers[host].push_back(m[1]);
            else failures[host].push_back(r.out + r.err);
        }
    };
    std::thread a(editor, 0), b(editor, 1);
    a.join();
    b.join();
    EXPECT_THAT(failures[0], testing::IsEmpty());
    EXPECT_THAT(failures[1], testing::IsEmpty());
    std::set<std::string> distinct(numbers[0].begin(), numbers[0].end());
    distinct.insert(numbers[1].begin(), numbers[1].end());
    // Compared with the numbers actually received, not with 16, so a failed post is not mistaken
    // for a duplicate. With all posts stored the sizes are 16 and 8 + 8; one shared number would
    // make the set 15.
    EXPECT_EQ(distinct.size(), numbers[0].size() + numbers[1].size()) << "a number was handed out twice";
    // Both hosts list every one of them.
    for (int host : {0, 1}) {
        auto r = Tslink(host, "Reader", {"list"});
        EXPECT_THAT(r.out, HasSubstr(std::to_string(2 * kEach) + " articles\n")) << r.out;
    }
    // The operator's check counts them in the store; copying the board in
    // or out waits for the host to stop.
    auto check = hosts_[0]->board.Command({"check"});
    // The check runs while both hosts are up and still succeeds; the export below is refused in
    // the same state.
    EXPECT_EQ(check.status, 0) << check.out;
    EXPECT_THAT(check.out, HasSubstr("TALVOART.DAT  ok, " + std::to_string(2 * kEach) + " records (shared store)"));
    auto copy = hosts_[1]->board.Command({"store", "export"});
    EXPECT_EQ(copy.status, 1);
    EXPECT_THAT(copy.out, HasSubstr("stop the board first"));
    // Shows two things at once: the refused export left no file, and a host on the store keeps no
    // article file of its own.
    EXPECT_FALSE(std::filesystem::exists(hosts_[1]->board.dir() / "TALVOART.DAT"));
}

}  // namespace

namespace {

// A board that ran on SQLite moves into the store and back, keeping its
// articles, as the operator's commands do it.
TEST(SharedStoreCommands, ABoardIsImportedRunsOnTheStoreAndIsExportedBack) {
    std::string why;
    auto* server = tessera::testing::PgServer::Shared(&why);
    if (!server) GTEST_SKIP() << "PostgreSQL: " << why;
    // The settings common to both forms of VAVIVA.CFG written below: with the store lines added
    // for the move in, and alone for the way back.
    const std::string sqliteConfig =
        "NLingo=1\nLNG=English/ANSI\nTelnetPort=0\nTelnetAddress=127.0.0.1\nClientPort=0\nClientAddress=127.0.0.1\n"
        "LoginDelay=0\n";
    tessera::test::BoardProcess board{"LoginDelay=0\n"};
    board.Install(TALVO_MDF, TALVO_DLL);
    std::filesystem::copy_file(TALVO_MSG, board.dir() / "TALVO.MSG");
    // Made while the board is still on SQLite. Boss logs on again after the import, so the later
    // posts also prove that accounts are carried over.
    ASSERT_EQ(board.Command({"user", "add", "Boss", "--keys", "NEWSEDIT SYSOP", "--password-stdin"},
                            std::string(kPassword) + "\n")
                  .status,
              0);
    // Posts one article whose text is its topic. The client port is looked up on each call,
    // because the board is restarted between calls and may not get the same one.
    auto post = [&](const std::string& topic) {
        std::string text = (board.dir() / "t.txt").string();
        std::ofstream(text) << topic << "\n";
        std::string out = (board.dir() / "tslink.out").string();
        auto r = e2e::RunTslink(*e2e::ClientPort(board.run()), "Boss", kPassword, {"post", "--topic", topic, "--text", text},
                                out, out);
        EXPECT_EQ(r.status, 0) << r.out;
    };
    auto list = [&] {
        std::string out = (board.dir() / "tslink.out").string();
        return e2e::RunTslink(*e2e::ClientPort(board.run()), "Boss", kPassword, {"list"}, out, out).out;
    };
    ASSERT_TRUE(board.Start("sysop password 1")) << board.log();
    for (const char* topic : {"One", "Two", "Three"}) post(topic);
    board.Stop();

    // Kept in a variable because the test later opens its own connection to the same database.
    const std::string address = server->NewDatabase();
    board.Write("VAVIVA.CFG", sqliteConfig + "RecordStore=" + address + "\nRecordStorePasswordFile=store.pw\n");
    board.Write("store.pw", server->password() + "\n");
    ASSERT_EQ(board.Command({"store", "init"}).status, 0);
    auto imported = board.Command({"store", "import"});
    ASSERT_EQ(imported.status, 0) << imported.out;
    EXPECT_THAT(imported.out, HasSubstr("record files: 4 copied, "));
    EXPECT_THAT(imported.out, HasSubstr("TALVOART.DAT 3"));
    // A store that already holds the board refuses another import, so what it has gathered since
    // is not overwritten by old files.
    EXPECT_EQ(board.Command({"store", "import"}).status, 1) << "a second import was not refused";
    // Out of the way, so that what runs now can only be the store's.
    std::filesystem::create_directory(board.dir() / "sqlite");
    for (const char* name : {"TALVOART.DAT", "TALVOUSR.DAT", "TALVOSEE.DAT", "TALVOAUD.DAT", "TSSUSERS.DAT", "TSSMAIL.DAT"})
        if (std::filesystem::exists(board.dir() / name))
            std::filesystem::rename(board.dir() / name, board.dir() / "sqlite" / name);

    ASSERT_TRUE(board.Start("sysop password 1")) << board.log();
    EXPECT_THAT(board.run(), HasSubstr("record files in the shared store"));
    post("Four");
    std::string listed = list();
    // "One" can only have come through the import and "Four" was posted on the store, so the list
    // shows old and new records together.
    EXPECT_THAT(listed, HasSubstr("One"));
    EXPECT_THAT(listed, HasSubstr("Four"));
    EXPECT_THAT(listed, HasSubstr("4 articles\n"));
    EXPECT_FALSE(std::filesystem::exists(board.dir() / "TALVOART.DAT"));
    board.Stop();

    // The audit file takes new records only; one changed in its table behind
    // the host's back (as the database's superuser can) is found by the check.
    auto check = board.Command({"check"});
    EXPECT_EQ(check.status, 0) << check.out;
    EXPECT_TRUE(std::regex_search(check.out, std::regex("TALVOAUD.DAT  ok, [1-9][0-9]* records"))) << check.out;
    auto db = tessera::pg::Connection::Connect(address, server->password());
    ASSERT_TRUE(db.ok()) << db.status().message();
    auto id = db->Run("SELECT id FROM record_files WHERE name = 'TALVOAUD.DAT'");
    ASSERT_TRUE(id.ok() && id->size() == 1);
    // The store keeps each record file in a table named after its id: id 7 means record_file_7.
    std::string audit = "record_file_" + std::to_string(id->number(0, 0));
    auto first = db->Run("SELECT pos, data FROM " + audit + " ORDER BY pos LIMIT 1");
    ASSERT_TRUE(first.ok() && first->size() == 1);
    // An ordinary UPDATE must be refused by the database itself, even on a connection that does
    // not go through the board.
    EXPECT_FALSE(db->Exec("UPDATE " + audit + " SET data = 'x'").ok()) << "the table took a change";
    // In this role PostgreSQL does not fire ordinary triggers, so the next UPDATE gets through.
    // The setting holds for this session only and needs a privileged user.
    ASSERT_TRUE(db->Exec("SET session_replication_role = replica").ok());
    ASSERT_TRUE(db->Run("UPDATE " + audit + " SET data = $1 WHERE pos = $2",
                        {first->bytes(0, 1) + "forged", first->number(0, 0)}).ok());
    auto tampered = board.Command({"check"});
    EXPECT_EQ(tampered.status, 1) << tampered.out;
    EXPECT_THAT(tampered.out, HasSubstr("TALVOAUD.DAT  CHANGED: the record at position " +
                                        std::to_string(first->number(0, 0)) + " (or one before it) is not as it was added"));
    // Puts back the bytes read before the change. The check then passes again, so it judges the
    // contents and does not remember the earlier finding.
    ASSERT_TRUE(db->Run("UPDATE " + audit + " SET data = $1 WHERE pos = $2", {first->view(0, 1), first->number(0, 0)}).ok());
    EXPECT_EQ(board.Command({"check"}).status, 0);

    auto exported = board.Command({"store", "export"});
    ASSERT_EQ(exported.status, 0) << exported.out;
    EXPECT_THAT(exported.out, HasSubstr("TALVOART.DAT 4"));
    // The first export made the files, so a second one finds them in its way and must stop with
    // status 1.
    EXPECT_EQ(board.Command({"store", "export"}).status, 1) << "an export overwrote the files it wrote";
    // Back on SQLite, on the exported files.
    board.Write("VAVIVA.CFG", sqliteConfig);
    check = board.Command({"check"});
    EXPECT_EQ(check.status, 0) << check.out;
    EXPECT_THAT(check.out, HasSubstr("TALVOART.DAT  ok, 4 records"));
    ASSERT_TRUE(board.Start("sysop password 1")) << board.log();
    EXPECT_THAT(list(), HasSubstr("4 articles\n"));
}

// The operator's `who` tells whether the store answers, now: when its
// server is stopped under a running host, and again once it is back.
TEST(SharedStoreCommands, WhoTellsWhetherTheStoreAnswers) {
    std::string why;
    // Starts a server of its own instead of taking the shared one, since this test stops it and
    // other tests may be using the shared one.
    auto server = tessera::testing::PgServer::Start(&why);
    if (!server) GTEST_SKIP() << "PostgreSQL: " << why;
    tessera::test::BoardProcess board{"LoginDelay=0\nRecordStore=" + server->NewDatabase() +
                                      "\nRecordStorePasswordFile=store.pw\n"};
    board.Write("store.pw", server->password() + "\n");
    board.Install(TALVO_MDF, TALVO_DLL);
    std::filesystem::copy_file(TALVO_MSG, board.dir() / "TALVO.MSG");
    ASSERT_EQ(board.Command({"store", "init"}).status, 0);
    ASSERT_TRUE(board.Start("sysop password 1")) << board.log();

    auto who = board.Command({"who"});
    EXPECT_EQ(who.status, 0);
    EXPECT_TRUE(std::regex_search(who.out, std::regex("\nShared store postgresql://[^\n]*: reachable\n$"))) << who.out;
    EXPECT_THAT(who.out, testing::Not(HasSubstr(server->password())));
    ASSERT_TRUE(server->Stop(true));
    who = board.Command({"who"});
    // An unreachable store is a finding that `who` reports, not a failure of the command, so the
    // status stays 0.
    EXPECT_EQ(who.status, 0);
    EXPECT_THAT(who.out, HasSubstr(": CANNOT BE REACHED (")) << who.out;
    ASSERT_TRUE(server->Restart());
    // The board was not restarted, so this answer shows that the same running host finds its store
    // again.
    who = board.Command({"who"});
    EXPECT_THAT(who.out, HasSubstr(": reachable\n")) << who.out;
    board.Stop();
}

}  // namespace
