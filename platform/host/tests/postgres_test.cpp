// The host's way into PostgreSQL, against a real server of the test's own.
#include <pg/pg_server.hpp>
#include <tessera/board_settings.hpp>
#include <tessera/postgres.hpp>

#include <gtest/gtest.h>

#include <poll.h>

#include <fstream>
#include <thread>

namespace tessera {
namespace {

TEST(SharedStoreSetting, TakesAPostgresAddressWithoutAPassword) {
    struct Case {
        const char* address;
        bool taken;
    } cases[] = {
        {"postgresql://tidings@db.example/board", true},
        {"postgres://tidings@/board?host=/run/postgresql&port=5433", true},
        {"postgresql://db.example:5432/board?sslmode=verify-full", true},
        {"postgresql://tidings:secret@db.example/board", false},
        {"postgresql://db.example/board?sslmode=require&password=secret", false},
        {"postgresql://db.example/board?PASSWORD=secret", false},
        {"host=db.example dbname=board", false},
        {"mysql://db.example/board", false},
        {"postgresql://db.example/bo ard", false},
    };
    for (const Case& c : cases) EXPECT_EQ(SharedStoreProblem(c.address).empty(), c.taken) << c.address;
    EXPECT_EQ(RedactStoreAddress("postgresql://tidings:secret@db/board"), "postgresql://tidings:***@db/board");
    EXPECT_EQ(RedactStoreAddress("postgresql://db/board?password=secret&sslmode=require"),
              "postgresql://db/board?password=***&sslmode=require");
}

TEST(SharedStoreSetting, APasswordInTheFileNeverReachesTheSettingsOrTheMessage) {
    auto dir = std::filesystem::temp_directory_path() / ("tsstore" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    {
        std::ofstream cfg(dir / "VAVIVA.CFG");
        cfg << "RecordStore=postgresql://tidings:hunter22@db/board\nHostName=node-1\nHostGone=12\n";
    }
    std::vector<std::string> problems;
    BoardSettings s = ReadBoardSettings(dir / "VAVIVA.CFG", &problems);
    EXPECT_TRUE(s.recordStore.empty());
    EXPECT_EQ(s.hostName, "node-1");
    EXPECT_EQ(s.hostGoneSeconds, 12);
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_EQ(problems[0].find("hunter22"), std::string::npos) << problems[0];
    EXPECT_NE(problems[0].find("RecordStorePasswordFile"), std::string::npos) << problems[0];
    std::filesystem::remove_all(dir);
}

TEST(PgIdentifier, KeepsNamesApartAndQuoted) {
    EXPECT_EQ(pg::Identifier("TALVOART.DAT"), "\"talvoart_2edat\"");
    EXPECT_EQ(pg::Identifier("talvoart.dat"), pg::Identifier("TALVOART.DAT"));
    EXPECT_NE(pg::Identifier("A_B"), pg::Identifier("A.B"));
    EXPECT_EQ(pg::Identifier("x\"; DROP TABLE y"), "\"x_22_3b_20drop_20table_20y\"");
}

class PgConnection : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why;
        server_ = testing::PgServer::Shared(&why);
        if (!server_) GTEST_SKIP() << why;
        address_ = server_->NewDatabase();
        ASSERT_FALSE(address_.empty());
    }
    pg::Connection Connect() {
        auto c = pg::Connection::Connect(address_, server_->password());
        EXPECT_TRUE(c.ok()) << c.status().message();
        return std::move(*c);
    }
    testing::PgServer* server_ = nullptr;
    std::string address_;
};

TEST_F(PgConnection, BytesAndNumbersCrossAsTheyAre) {
    pg::Connection c = Connect();
    ASSERT_TRUE(c.Exec("CREATE TABLE t (id bigint PRIMARY KEY, small smallint, data bytea, name text)").ok());
    std::string record("a\0b\xff\x80", 5);
    ASSERT_TRUE(c.Run("INSERT INTO t VALUES ($1, $2, $3, $4)", {int64_t(-5000000000), 7, record, "Caf\xc3\xa9"}).ok());
    auto rows = c.Run("SELECT id, small, data, name, id < 0 FROM t WHERE data = $1", {record});
    ASSERT_TRUE(rows.ok()) << rows.status().message();
    ASSERT_EQ(rows->size(), 1);
    EXPECT_EQ(rows->number(0, 0), -5000000000);
    EXPECT_EQ(rows->number(0, 1), 7);
    EXPECT_EQ(rows->bytes(0, 2), record);
    EXPECT_EQ(rows->bytes(0, 3), "Caf\xc3\xa9");
    EXPECT_EQ(rows->number(0, 4), 1);

    auto twice = c.Run("INSERT INTO t (id) VALUES ($1)", {int64_t(-5000000000)});
    EXPECT_FALSE(twice.ok());
    EXPECT_EQ(c.failure(), pg::Failure::Duplicate);
    // A parameter is a value, never SQL.
    ASSERT_TRUE(c.Run("INSERT INTO t (id, name) VALUES (2, $1)", {"x'); DROP TABLE t; --"}).ok());
    auto count = c.Run("SELECT count(*) FROM t");
    ASSERT_TRUE(count.ok());
    EXPECT_EQ(count->number(0, 0), 2);
}

TEST_F(PgConnection, AStatementIsPreparedOnceAndStaysRightWhateverChangesUnderIt) {
    pg::Connection c = Connect();
    ASSERT_TRUE(c.Exec("CREATE TABLE t (id bigint PRIMARY KEY, data bytea)").ok());
    const char* insert = "INSERT INTO t VALUES ($1, $2)";
    for (int i = 1; i <= 3; ++i) ASSERT_TRUE(c.Run(insert, {i, std::string(i, 'x')}).ok());
    auto held = c.Run("SELECT count(*) FROM pg_prepared_statements WHERE statement = $1", {insert});
    ASSERT_TRUE(held.ok()) << held.status().message();
    EXPECT_EQ(held->number(0, 0), 1);

    // One text, a number one time and bytes the next: two statements to the server.
    auto number = c.Run("SELECT $1::text", {42});
    auto text = c.Run("SELECT $1::text", {"abc"});
    ASSERT_TRUE(number.ok() && text.ok()) << (number.ok() ? text.status() : number.status()).message();
    EXPECT_EQ(number->bytes(0, 0), "42");
    EXPECT_EQ(text->bytes(0, 0), "abc");

    // Statements dropped behind the connection's back, and a table whose
    // columns changed under a statement that reads them all.
    auto before = c.Run("SELECT * FROM t ORDER BY id");
    ASSERT_TRUE(before.ok());
    ASSERT_TRUE(c.Exec("DEALLOCATE ALL").ok());
    auto again = c.Run(insert, {4, "yyyy"});
    EXPECT_TRUE(again.ok()) << again.status().message();
    ASSERT_TRUE(c.Exec("ALTER TABLE t ADD COLUMN extra integer DEFAULT 5").ok());
    auto after = c.Run("SELECT * FROM t ORDER BY id");
    ASSERT_TRUE(after.ok()) << after.status().message();
    EXPECT_EQ(after->size(), 4);
    EXPECT_EQ(after->number(3, 2), 5);

    // More texts than the connection keeps: the least used go, every answer stays right.
    for (int i = 0; i < 600; ++i) {
        auto r = c.Run("SELECT $1 + " + std::to_string(i), {1000});
        ASSERT_TRUE(r.ok()) << i << ": " << r.status().message();
        ASSERT_EQ(r->number(0, 0), 1000 + i);
    }
    auto kept = c.Run("SELECT count(*) FROM pg_prepared_statements");
    ASSERT_TRUE(kept.ok());
    EXPECT_LE(kept->number(0, 0), 512);
    EXPECT_GE(kept->number(0, 0), 100);
    auto first = c.Run("SELECT $1 + 0", {7});
    ASSERT_TRUE(first.ok()) << first.status().message();
    EXPECT_EQ(first->number(0, 0), 7);
}

TEST_F(PgConnection, StatementsSentTogetherAnswerInOrderAndStopAtTheFirstFailure) {
    pg::Connection c = Connect();
    ASSERT_TRUE(c.Exec("CREATE TABLE t (id bigint PRIMARY KEY, data bytea)").ok());
    std::vector<pg::Rows> rows;
    base::Status s = c.RunAll({{"BEGIN", {}},
                               {"INSERT INTO t VALUES ($1, $2) RETURNING id", {1, "one"}},
                               {"SELECT count(*) FROM t", {}},
                               {"COMMIT", {}}},
                              rows);
    ASSERT_TRUE(s.ok()) << s.message();
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[1].number(0, 0), 1);
    EXPECT_EQ(rows[2].number(0, 0), 1);

    // The second insert takes a key already there: what follows it is not run.
    s = c.RunAll({{"BEGIN", {}},
                  {"INSERT INTO t VALUES ($1, $2)", {2, "two"}},
                  {"INSERT INTO t VALUES ($1, $2)", {1, "again"}},
                  {"INSERT INTO t VALUES ($1, $2)", {3, "three"}}},
                 rows);
    EXPECT_FALSE(s.ok());
    EXPECT_EQ(c.failure(), pg::Failure::Duplicate);
    EXPECT_EQ(rows.size(), 2u);
    // The connection is as it was before, ready for one statement at a time.
    ASSERT_TRUE(c.Exec("ROLLBACK").ok());
    auto count = c.Run("SELECT count(*), string_agg(data, $1) FROM t", {","});
    ASSERT_TRUE(count.ok()) << count.status().message();
    EXPECT_EQ(count->number(0, 0), 1);
    EXPECT_EQ(count->bytes(0, 1), "one");
}

TEST_F(PgConnection, ATransactionThatLosesARaceIsRunAgain) {
    pg::Connection a = Connect(), b = Connect();
    ASSERT_TRUE(a.Exec("CREATE TABLE counter (n bigint); INSERT INTO counter VALUES (0)").ok());
    int runs = 0;
    base::Status s = a.Transaction(
        [&](pg::Connection& c) {
            ++runs;
            auto r = c.Run("SELECT n FROM counter");
            if (!r.ok()) return r.status();
            if (runs == 1) {
                // Another host commits between this transaction's read and its write.
                auto other = b.Transaction([](pg::Connection& o) { return o.Run("UPDATE counter SET n = n + 1").status(); },
                                           true);
                if (!other.ok()) return other;
            }
            return c.Run("UPDATE counter SET n = $1", {r->number(0, 0) + 1}).status();
        },
        true);
    ASSERT_TRUE(s.ok()) << s.message();
    EXPECT_EQ(runs, 2);
    auto n = a.Run("SELECT n FROM counter");
    ASSERT_TRUE(n.ok());
    EXPECT_EQ(n->number(0, 0), 2);
}

TEST_F(PgConnection, NotificationsReachTheListener) {
    pg::Connection listener = Connect(), sender = Connect();
    ASSERT_TRUE(listener.Listen("host_a").ok());
    ASSERT_TRUE(sender.Notify("host_a", "page 7 hello").ok());
    pollfd p{listener.socket(), POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 5000), 1);
    auto got = listener.TakeNotifications();
    ASSERT_TRUE(got.ok());
    ASSERT_EQ(got->size(), 1u);
    EXPECT_EQ((*got)[0].channel, "host_a");
    EXPECT_EQ((*got)[0].payload, "page 7 hello");
}

TEST(PgServerGone, IsReportedAsLostAndTheConnectionComesBack) {
    std::string why;
    auto server = testing::PgServer::Start(&why);
    if (!server) GTEST_SKIP() << why;
    auto c = pg::Connection::Connect(server->Address("postgres"), server->password());
    ASSERT_TRUE(c.ok()) << c.status().message();
    ASSERT_TRUE(c->Run("SELECT 41 + $1", {1}).ok());
    auto wrong = pg::Connection::Connect(server->Address("postgres"), "not the password");
    EXPECT_FALSE(wrong.ok());
    EXPECT_EQ(wrong.status().message().find("not the password"), std::string::npos);

    ASSERT_TRUE(server->Stop(true));
    auto r = c->Run("SELECT 1");
    EXPECT_FALSE(r.ok());
    EXPECT_EQ(c->failure(), pg::Failure::Lost);
    EXPECT_NE(r.status().message().find("cannot be reached"), std::string::npos) << r.status().message();
    EXPECT_FALSE(c->Reconnect().ok());

    ASSERT_TRUE(server->Restart());
    ASSERT_TRUE(c->Reconnect().ok());
    auto again = c->Run("SELECT 41 + $1", {1});
    ASSERT_TRUE(again.ok()) << again.status().message();
    EXPECT_EQ(again->number(0, 0), 42);
}

}  // namespace
}  // namespace tessera
