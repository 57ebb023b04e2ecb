// A writer killed with SIGKILL loses no insert that had returned success,
// and its file opens cleanly afterwards.
#include <host/host.h>
#include <pg/pg_server.hpp>
#include <tessera/core.hpp>
#include <tessera/postgres.hpp>
#include <tessera/records.hpp>
#include <tessera/shared_store.hpp>

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace tessera::records;

namespace {

constexpr unsigned kLength = 600;

// Record n: key 0 the 32-bit n, key 1 a text that repeats n, a body that
// makes each insert touch more than one page now and then.
std::vector<uint8_t> Record(int32_t n) {
    std::vector<uint8_t> r(kLength, 0);
    std::memcpy(r.data(), &n, 4);
    std::string tag = "rec" + std::to_string(n);
    std::memcpy(r.data() + 4, tag.data(), tag.size());
    for (unsigned i = 24; i + 1 < kLength; ++i) r[i] = static_cast<uint8_t>('a' + (n + i) % 26);
    return r;
}

// The child: inserts from `first` on and reports each number on `ack` only
// after its insert returned success.  Never returns.
[[noreturn]] void Writer(int ack, int32_t first) {
    try {
        HostRecordFile* f = HostRecordOpen("CRASH.DAT", kLength, 0, 0);
        HostRecordSelect(f);
        for (int32_t n = first;; ++n) {
            auto r = Record(n);
            unsigned length = 30 + static_cast<unsigned>(n % 500);
            if (!HostRecordInsertVar(r.data(), length)) _exit(3);
            // Read back as callers do: the read must not hold the next insert open.
            if (!HostRecordGet(nullptr, &n, 0, HOST_GET_EQUAL, 0)) _exit(6);
            if (write(ack, &n, sizeof n) != sizeof n) _exit(4);
        }
    } catch (...) {
        _exit(5);  // a fatal stop; never back into the test runner
    }
}

class RecordCrash : public ::testing::TestWithParam<const char*> {
protected:
    void TearDown() override { UseSharedStore("", ""); }
};

INSTANTIATE_TEST_SUITE_P(Stores, RecordCrash, ::testing::Values("SQLite", "PostgreSQL"),
                         [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

TEST_P(RecordCrash, KilledWriterLosesNoAcknowledgedInsert) {
    if (std::string(GetParam()) == "PostgreSQL") {
        std::string why;
        auto* server = tessera::testing::PgServer::Shared(&why);
        if (!server) GTEST_SKIP() << "PostgreSQL: " << why;
        std::string address = server->NewDatabase();
        auto c = tessera::pg::Connection::Connect(address, server->password());
        ASSERT_TRUE(c.ok()) << c.status().message();
        for (auto& part : tessera::shared::Parts())
            if (part.name == "record files") {
                ASSERT_TRUE(part.create(*c).ok());
            }
        // The child makes its own connection: none is open when it forks.
        UseSharedStore(address, server->password());
    }
    char pattern[] = "/tmp/record-crash-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    fs::path dir = pattern;
    tessera::SetHostDirectory(dir);
    tessera::SetFatalHandler([](const std::string& text) { throw std::runtime_error(text); });
    FileDefinition d;
    d.keys.push_back({{{KeyType::Int32, 0, 4}}, true});
    d.keys.push_back({{{KeyType::Text, 4, 20}}, false});
    ASSERT_TRUE(DefineFile("CRASH.DAT", d).ok());

    std::set<int32_t> acknowledged;
    int32_t next = 1;
    // Killed at a different moment each round: before the first insert is
    // done, then after a few, then after many.
    for (int wanted : {0, 5, 60, 250}) {
        SCOPED_TRACE("round killed after " + std::to_string(wanted) + " acknowledgements");
        int pipefd[2];
        ASSERT_EQ(pipe(pipefd), 0);
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            close(pipefd[0]);
            Writer(pipefd[1], next);
        }
        close(pipefd[1]);
        int seen = 0;
        int32_t n;
        while (seen < wanted && read(pipefd[0], &n, sizeof n) == sizeof n) {
            acknowledged.insert(n);
            ++seen;
        }
        ASSERT_EQ(seen, wanted) << "the writer stopped early";
        kill(child, SIGKILL);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status)) << "writer exited with " << WEXITSTATUS(status);
        // Whatever it acknowledged before it died counts as well.
        while (read(pipefd[0], &n, sizeof n) == sizeof n) acknowledged.insert(n);
        close(pipefd[0]);

        // Opens cleanly (a fatal stop would throw here) and holds them all.
        HostRecordFile* f = HostRecordOpen("CRASH.DAT", kLength, 0, 0);
        HostRecordSelect(f);
        EXPECT_GE(HostRecordCount(), acknowledged.size());
        for (int32_t a : acknowledged) {
            std::vector<uint8_t> buf(kLength);
            ASSERT_EQ(HostRecordGet(buf.data(), &a, 0, HOST_GET_EQUAL, 0), 1) << "lost insert " << a;
            unsigned length = 30 + static_cast<unsigned>(a % 500);
            ASSERT_EQ(f->lastLength, length);
            auto want = Record(a);
            ASSERT_EQ(std::memcmp(buf.data(), want.data(), length), 0) << "record " << a;
        }
        // Every stored record is whole and in key order: none half written.
        int32_t last = 0;
        uint32_t scanned = 0;
        for (int ok = HostRecordQuery(nullptr, 0, HOST_QUERY_FIRST); ok; ok = HostRecordQueryStep(HOST_QUERY_NEXT)) {
            ASSERT_EQ(HostRecordGetAtPosition(nullptr, HostRecordPosition(), 0, 0), 1);
            int32_t got;
            std::memcpy(&got, f->recordBuffer, 4);
            EXPECT_GT(got, last);
            last = got;
            ++scanned;
        }
        EXPECT_EQ(scanned, HostRecordCount());
        next = last + 1;
        CloseAll();
    }
    EXPECT_GE(acknowledged.size(), 315u);
    tessera::SetFatalHandler(nullptr);
    fs::remove_all(dir);
}

}  // namespace
