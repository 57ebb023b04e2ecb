// A new article from a client while the board's disk fails under it: each
// call the host makes to its databases or its files is made to fail in
// turn, until a run goes through with no fault left to give.  An article
// the editor was told is added is in the article file when it is opened
// afresh, and the articles stored before are untouched; a refusal is the
// negative answer with nothing stored, or a stop that names the file.  A
// failing file write loses at most the counter's step, never the article.
#include <board_test/board.hpp>
#include <cs/records.hpp>
#include <dos/file_seam.hpp>
#include <host/host.h>
#include <tessera/harness.hpp>
#include <tessera/records.hpp>
#include <tessera/sqlite.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <optional>
#include <string>

using ::testing::HasSubstr;
using ::testing::Not;
using tessera::test::ClientReply;
using tessera::test::Harness;
using namespace board_test;

namespace {

std::string HeaderBytes(const std::string& topic) {
    ArticleHeader h{};
    h.ShowCS = -1;
    h.ShowAA = -1;
    h.Lifetime = 30;
    std::memset(h.ClassKey, ' ', sizeof h.ClassKey);
    std::memset(h.Topic, ' ', sizeof h.Topic);
    std::memcpy(h.Topic, topic.data(), topic.size());
    std::memset(h.From, ' ', sizeof h.From);
    std::memset(h.AttachName, ' ', sizeof h.AttachName);
    return std::string(reinterpret_cast<const char*>(&h), sizeof h);
}

constexpr long kForever = 1'000'000;

// One kind of fault: how to plan the Nth failure, how many have fired.
struct Seam {
    const char* name;
    std::function<void(long n)> plan;
    std::function<long()> fired;
};

const Seam kSeams[] = {
    {"database I/O error", [](long n) { tessera::sqlite::FailNthCall(n, SQLITE_IOERR); },
     [] { return tessera::sqlite::FaultsFired(); }},
    {"database full", [](long n) { tessera::sqlite::FailNthCall(n, SQLITE_FULL); },
     [] { return tessera::sqlite::FaultsFired(); }},
    // A disk that fills up stays full: every call from the Nth on fails.
    {"database full from then on", [](long n) { tessera::sqlite::FailNthCall(n, SQLITE_FULL, kForever); },
     [] { return tessera::sqlite::FaultsFired(); }},
    {"file full", [](long n) { dos::seam::FailNthCall(n, ENOSPC); },
     [] { return dos::seam::FaultsFired(); }},
    {"file full from then on", [](long n) { dos::seam::FailNthCall(n, ENOSPC, kForever); },
     [] { return dos::seam::FaultsFired(); }},
};

void ClearAll() {
    tessera::sqlite::ClearFaults();
    dos::seam::ClearFaults();
}

std::optional<StoredArticle> Stored(HostRecordFile* file, int16_t number) {
    StoredArticle a{};
    HostRecordSelect(file);
    if (!HostRecordGet(&a, &number, 0, HOST_GET_EQUAL, 0)) return std::nullopt;
    return a;
}

TEST(ArticleFaults, AnAcknowledgedArticleIsNeverLost) {
    for (const Seam& seam : kSeams) {
        long n = 1;
        for (;; ++n) {
            SCOPED_TRACE(std::string(seam.name) + " at call " + std::to_string(n));
            Harness h(4);
            h.writeFile("TALVO.MSG", TextsWith({{"CSKEY", "NEWSREAD"}}));
            h.installModule(TALVO_MDF, TALVO_DLL);
            h.addUser({.id = "Editor", .keys = {"NEWSREAD", "NEWSEDIT"}});
            ASSERT_TRUE(h.start()) << h.fatal().value_or("");
            h.clientLogon(1, "Editor");
            ASSERT_TRUE(h.packet(1, "TALVO", "sau:newarticle", HeaderBytes("Before")).isText("Article added 00000001"));

            seam.plan(n);
            ClientReply r = h.packet(1, "TALVO", "sau:newarticle", HeaderBytes("During"));
            long fired = seam.fired();
            ClearAll();

            bool acknowledged = r.kind == ClientReply::Status;
            if (acknowledged) {
                EXPECT_EQ(r.data, "Article added 00000002");
            } else if (h.fatal()) {
                EXPECT_THAT(*h.fatal(), HasSubstr("RECORD FILE TALVO"));
                EXPECT_THAT(*h.fatal(), Not(HasSubstr("not an error")));
            } else {
                EXPECT_EQ(r.kind, ClientReply::Default);
            }

            // Afresh: the module's files closed (or dropped, after a stop),
            // the article file opened and checked anew.
            if (!h.fatal()) h.shutdown();
            tessera::records::CloseAll();
            HostRecordFile* articles = HostRecordOpen("TALVOART.DAT", sizeof(StoredArticle), 0, 0);
            ASSERT_NE(articles, nullptr);
            auto before = Stored(articles, 1);
            ASSERT_TRUE(before) << "an article stored before the fault is gone";
            EXPECT_STREQ(before->topic, "Before");
            auto during = Stored(articles, 2);
            if (acknowledged) {
                ASSERT_TRUE(during) << "the editor was told the article is added";
                EXPECT_STREQ(during->topic, "During");
            } else if (!h.fatal()) {
                EXPECT_FALSE(during) << "a refused article was stored";
            }
            HostRecordClose(articles);
            // The counter is rewritten beside itself and moved over: it
            // holds the old number or the new one, never a torn write.
            std::string counter = h.readFile("TALVOLST.NUM").value_or("");
            EXPECT_TRUE(counter == "1" || counter == "2") << counter;

            if (fired == 0) {
                EXPECT_TRUE(acknowledged);
                break;
            }
        }
        EXPECT_GT(n, 2);
    }
}

}  // namespace
