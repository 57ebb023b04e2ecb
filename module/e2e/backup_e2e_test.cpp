// End to end: a backup of a board that editors are writing to through the
// client port, restored into another directory and started there.
#include <term/board_process.hpp>

#include "client_tool.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <regex>
#include <set>
#include <thread>

using testing::HasSubstr;
using testing::Not;

namespace {

constexpr const char* kPassword = "e2e password 9";
constexpr int kWriters = 50;
// Fifty writers, each connecting anew for every article: a loaded board
// notices the closed connections later than the new ones arrive, so the
// limits leave room for several of each writer's.
const std::string kLimits =
    "LoginDelay=0\nMaxCallers=512\nMaxPerAddress=512\nMaxAtLogin=512\nMaxAtLoginPerAddress=512\n";

// `tessera ARGS` with its output: not through the board's own Command,
// whose capture file in the board's directory a restore writes over.
e2e::ToolRun Tessera(const std::string& args) {
    e2e::ToolRun run;
    FILE* p = popen((std::string(TESSERA_BIN) + " " + args + " 2>&1").c_str(), "r");
    char buffer[4096];
    for (size_t n; (n = fread(buffer, 1, sizeof buffer, p)) > 0;) run.out.append(buffer, n);
    int status = pclose(p);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

std::set<int> ArticleNumbers(const tessera::test::BoardProcess& board, int port) {
    auto r = e2e::RunTslink(port, "W0", kPassword, {"--json", "stream", "sau:article 000000000"},
                            (board.dir() / "list.out").string(), "/dev/null");
    std::set<int> numbers;
    std::regex number("\"Number\":([0-9]+)");
    for (std::sregex_iterator it(r.out.begin(), r.out.end(), number), end; it != end; ++it)
        numbers.insert(std::stoi((*it)[1]));
    return numbers;
}

TEST(BackupEndToEnd, ABackupTakenWhileEditorsWriteRestoresEveryArticleAcknowledgedBeforeIt) {
    tessera::test::BoardProcess board(kLimits);
    board.Install(TALVO_MDF, TALVO_DLL);
    std::filesystem::copy_file(TALVO_MSG, board.dir() / "TALVO.MSG");
    // Beside the board, not in it: the backup takes what is in it.
    const std::string passwordFile = board.dir().string() + ".pw";
    std::ofstream(passwordFile) << kPassword << "\n";
    {
        // Each account costs a password hash of tens of milliseconds: made
        // side by side, not one after the other.
        std::vector<std::thread> adders;
        std::vector<e2e::ToolRun> added(kWriters);
        auto add = [&](int i) {
            added[i] = Tessera("-d " + board.dir().string() + " user add W" + std::to_string(i) +
                               " --keys NEWSEDIT --password-stdin < " + passwordFile);
        };
        add(0);  // the first makes the account store
        for (int t = 0; t < 4; ++t)
            adders.emplace_back([&, t] {
                for (int i = 1 + t; i < kWriters; i += 4) add(i);
            });
        for (auto& a : adders) a.join();
        std::filesystem::remove(passwordFile);
        for (auto& r : added) ASSERT_EQ(r.status, 0) << r.out;
    }
    ASSERT_TRUE(board.Start("sysop password 1")) << board.log();
    auto port = e2e::ClientPort(board.log());
    ASSERT_TRUE(port);

    std::mutex lock;
    std::set<int> acknowledged;
    std::atomic<bool> stop{false};
    std::atomic<int> failures{0};
    std::string why;  // what the first failed writes said
    std::vector<std::thread> writers;
    for (int i = 0; i < kWriters; ++i) {
        writers.emplace_back([&, i] {
            std::string me = "W" + std::to_string(i);
            std::string head = (board.dir() / ("head" + std::to_string(i) + ".bin")).string();
            std::ofstream(head, std::ios::binary) << e2e::ArticleHeader("Notice of " + me, "", {});
            std::string out = (board.dir() / ("w" + std::to_string(i) + ".out")).string();
            while (!stop) {
                auto r = e2e::RunTslink(*port, me, kPassword, {"send-record", "sau:newarticle", head}, out, out);
                std::smatch m;
                if (!std::regex_search(r.out, m, std::regex("Article added ([0-9]{8})"))) {
                    if (failures++ < 3) {
                        std::lock_guard<std::mutex> hold(lock);
                        why += me + " (" + std::to_string(r.status) + "): " + r.out + "\n";
                    }
                    continue;
                }
                std::lock_guard<std::mutex> hold(lock);
                acknowledged.insert(std::stoi(m[1]));
            }
        });
    }
    auto count = [&] {
        std::lock_guard<std::mutex> hold(lock);
        return acknowledged.size();
    };
    for (int i = 0; i < 1000 && count() < kWriters; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::set<int> beforeBackup;
    {
        std::lock_guard<std::mutex> hold(lock);
        beforeBackup = acknowledged;
    }
    char pattern[] = "/tmp/tessera-backup-XXXXXX";
    std::filesystem::path dest = std::filesystem::path(mkdtemp(pattern)) / "copy";
    auto backup = board.Command({"backup", dest.string()});
    stop = true;
    for (auto& w : writers) w.join();
    ASSERT_EQ(backup.status, 0) << backup.out;
    EXPECT_THAT(backup.out, HasSubstr("store  TALVOART.DAT"));
    EXPECT_THAT(backup.out, HasSubstr("store  TSSUSERS.DAT"));
    EXPECT_EQ(failures, 0) << why;
    EXPECT_GE(beforeBackup.size(), static_cast<size_t>(kWriters));
    std::string manifest = tessera::test::ReadFile(dest / "MANIFEST");
    EXPECT_TRUE(std::regex_search(manifest, std::regex("\n[0-9a-f]{64}  [0-9]+  TALVO\\.MSG\n"))) << manifest;
    EXPECT_THAT(manifest, HasSubstr("  VAVIVA.CFG\n"));
    EXPECT_THAT(manifest, Not(HasSubstr("-wal")));
    // The copies of the stores are as private as the rest of the backup.
    for (const char* store : {"TSSUSERS.DAT", "TALVOART.DAT", "VAVIVA.CFG"})
        EXPECT_EQ(std::filesystem::status(dest / store).permissions() & std::filesystem::perms::all,
                  std::filesystem::perms::owner_read | std::filesystem::perms::owner_write)
            << store;

    tessera::test::BoardProcess restored("");
    // Over a directory that holds a board, only when told.
    std::string restore = "restore " + dest.string() + " " + restored.dir().string();
    auto refused = Tessera(restore);
    EXPECT_EQ(refused.status, 1);
    EXPECT_THAT(refused.out, HasSubstr("is not empty"));
    auto r = Tessera(restore + " --force");
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_THAT(r.out, HasSubstr("TALVOART.DAT  ok, "));
    EXPECT_EQ(restored.Command({"check"}).status, 0);
    EXPECT_EQ(restored.Read("VAVIVA.CFG"), board.Read("VAVIVA.CFG"));

    ASSERT_TRUE(restored.Start("")) << restored.log();
    auto restoredPort = e2e::ClientPort(restored.run());
    ASSERT_TRUE(restoredPort);
    std::set<int> present = ArticleNumbers(restored, *restoredPort);
    for (int n : beforeBackup) EXPECT_TRUE(present.count(n)) << "article " << n << " acknowledged before the backup";
    // Nothing but what the writers made: a write the backup caught may have
    // been answered only after the backup returned, so the whole list of
    // answers, once every writer has ended, is the measure.
    for (int n : present) EXPECT_TRUE(acknowledged.count(n)) << "article " << n << " in the backup was never written";
    // Over a running board, not even when told.
    auto running = Tessera(restore + " --force");
    EXPECT_EQ(running.status, 1);
    EXPECT_THAT(running.out, HasSubstr("a board is already running"));
    std::filesystem::remove_all(dest.parent_path());
}

TEST(BackupEndToEnd, ADamagedBackupRestoresNothing) {
    tessera::test::BoardProcess board("");
    char pattern[] = "/tmp/tessera-backup-XXXXXX";
    std::filesystem::path top = mkdtemp(pattern);
    ASSERT_EQ(board.Command({"backup", (top / "copy").string()}).status, 0);
    EXPECT_EQ(board.Command({"backup", (top / "copy").string()}).status, 1);  // not empty any more
    EXPECT_EQ(board.Command({"backup", (board.dir() / "inside").string()}).status, 1);
    {
        std::fstream f(top / "copy" / "TSSPRIME.MSG", std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(10);
        f.put('#');
    }
    auto r = board.Command({"restore", (top / "copy").string(), (top / "board").string()});
    EXPECT_EQ(r.status, 1);
    EXPECT_THAT(r.out, HasSubstr("the backup's TSSPRIME.MSG is damaged (its checksum differs"));
    EXPECT_FALSE(std::filesystem::exists(top / "board"));
    std::filesystem::remove(top / "copy" / "MANIFEST");
    r = board.Command({"restore", (top / "copy").string(), (top / "board").string()});
    EXPECT_THAT(r.out, HasSubstr("MANIFEST is missing"));
    std::filesystem::remove_all(top);
}

}  // namespace
