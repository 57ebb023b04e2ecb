// The host's client/server session through the harness and the test module
// CSTEST: logon and notices, the reply forms, items, host-driven streams,
// registered packet layouts, uploads and downloads, and bad input.
#include <tessera/client.hpp>
#include <tessera/harness.hpp>
#include <tessera/session.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>

using tessera::test::ClientReply;
using tessera::test::Harness;
using testing::HasSubstr;

namespace {

// Runs a started harness with the module CSTEST installed and Reader logged on as a client on
// channel 1, then compares replies, stored files and host log lines with what the module's
// routines are written to answer. Most tests use the harness's helpers; those that need a
// refusal's outcome, a custom layout or an unfinished upload call tessera::client directly. The
// module keeps its walk count and logon flag in globals, so within a test the order of requests
// and logons matters.
class ClientSession : public testing::Test {
protected:
    void SetUp() override {
        // Users and module are set up before start, and the logon follows it. Only Editor holds
        // the key that makes the module's logon hook give a notice.
        h.addUser({.id = "Reader", .className = "NORMAL"});
        h.addUser({.id = "Editor", .className = "NORMAL", .keys = {"NOTICE"}});
        h.installModule(CSTEST_MDF, CSTEST_SO);
        ASSERT_TRUE(h.start());
        h.clientLogon(1, "Reader");
    }
    Harness h;
};

// Builds the packed 18-byte form of the module's record, with fields at offsets 0, 2, 6 and 14.
// Copying field by field keeps out the padding an ordinary struct would have. Four bytes are read
// from d, with no need for a zero after them.
std::string RecordBytes(int16_t a, int32_t b, double c, const char d[4]) {
    std::string out(18, '\0');
    memcpy(out.data(), &a, 2);
    memcpy(out.data() + 2, &b, 4);
    memcpy(out.data() + 6, &c, 8);
    memcpy(out.data() + 14, d, 4);
    return out;
}

TEST_F(ClientSession, LogonRoundSeesAClientCallerAndTheAccountKeepsItsFlags) {
    // Asked before the terminal logon below, because the module has one flag for all channels and
    // each logon overwrites it.
    EXPECT_TRUE(h.request(1, "CSTEST", "wasclient").isText("yes"));
    EXPECT_TRUE(tessera::ChannelAt(1).user.flags & HOST_USER_CLIENT);
    ASSERT_NE(tessera::FindAccount("Reader"), nullptr);
    // The client flag belongs to the session: it is set in the channel's copy of the user but must
    // not reach the stored account.
    EXPECT_FALSE(tessera::FindAccount("Reader")->record.accountFlags & HOST_USER_CLIENT);
    h.logon(2, "Reader");  // the same account on a terminal
    EXPECT_FALSE(tessera::ChannelAt(2).user.flags & HOST_USER_CLIENT);
}

TEST_F(ClientSession, NoticeIsKeptPerChannelAndOnlyWhenGiven) {
    EXPECT_EQ(h.clientNotice(1), std::nullopt);
    h.clientLogon(2, "Editor");
    EXPECT_EQ(h.clientNotice(2), "You have news");
    ASSERT_EQ(tessera::client::Notices(2).size(), 1u);
    EXPECT_EQ(tessera::client::Notices(2)[0].application, "CSTEST");
}

TEST_F(ClientSession, ReplyForms) {
    struct Case {
        const char* application;
        const char* text;
        ClientReply::Kind kind;
        const char* data;
        const char* logged;  // a line the host logs, or null
    } cases[] = {
        {"CSTEST", "echo hello there", ClientReply::Text, "hello there", nullptr},
        {"cstest", "echo any case", ClientReply::Text, "any case", nullptr},
        {"CSTEST", "status", ClientReply::Status, "Fine", nullptr},
        {"CSTEST", "none", ClientReply::None, "", nullptr},
        {"CSTEST", "unknown request", ClientReply::Default, "", nullptr},
        {"NOSUCH", "echo x", ClientReply::Default, "", "unknown application"},
        {"CSTEST", "twice", ClientReply::Text, "first", "second reply"},
        {"CSTEST", "badlayout", ClientReply::Default, "", "record reply of 4 bytes was refused"},
        {"CSTEST", "long", ClientReply::Default, "", "text reply over"},
    };
    // In "twice" the first reply stands and the second is only logged. The "badlayout" rows
    // describe four 32-bit integers, 16 bytes, against a reply of 4.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.application) + " / " + c.text);
        ClientReply r = h.request(1, c.application, c.text);
        EXPECT_EQ(r.kind, c.kind);
        EXPECT_EQ(r.data, c.data);
        // A null here means that no log line is looked for, not that the log must be silent.
        if (c.logged) {
            EXPECT_TRUE(h.logged(c.logged));
        }
    }
    EXPECT_EQ(h.request(1, "CSTEST", "status").code, 1);
}

TEST_F(ClientSession, RequestTextWithAZeroByteIsRefused) {
    // The explicit length of 8 keeps the zero and the "b" after it; built from the literal alone,
    // the string would end at "echo a".
    std::string text("echo a\0b", 8);
    EXPECT_EQ(h.request(1, "CSTEST", text).kind, ClientReply::Default);
    EXPECT_TRUE(h.logged("zero byte"));
}

TEST_F(ClientSession, AnItemWithoutTerminatorReachesTheRoutineTerminated) {
    // The module prints the item with %s, so "abc" comes back whole only if a zero follows its
    // three bytes.
    EXPECT_TRUE(h.request(1, "CSTEST", "item", "abc").isText("3:abc"));
    EXPECT_TRUE(h.request(1, "CSTEST", "item").isText("0:(none)"));
}

TEST_F(ClientSession, RowsThatPassedForOneLengthAreCheckedAgainForAnother) {
    // The full 22-byte entry passes with these rows first. The short reply uses the same rows with
    // 18 bytes, which cuts the last field, a double at 14 to 22, so an earlier pass must not be
    // reused for it.
    ASSERT_EQ(h.stream(1, "CSTEST", "walk 0").size(), 5u);
    ClientReply r = h.request(1, "CSTEST", "shortentry");
    EXPECT_EQ(r.kind, ClientReply::Default);
    EXPECT_TRUE(h.logged("record reply of 18 bytes was refused"));
    // The refusal must not stick to the rows either: a full entry still passes.
    EXPECT_EQ(h.request(1, "CSTEST", "walk 1").kind, ClientReply::Record);
}

TEST_F(ClientSession, StreamFollowsRecordNamesUntilTheDefaultAnswerOrTheLimit) {
    // Each reply's name is the next request: "walk 0" returns record 1 named "walk 1", and so on
    // until "walk 5" asks for record 6, beyond the count of 5, and gets the default answer.
    auto all = h.stream(1, "CSTEST", "walk 0");
    ASSERT_EQ(all.size(), 5u);
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(all[i].kind, ClientReply::Record);
        EXPECT_EQ(all[i].name, "walk " + std::to_string(i + 1));
        int16_t number;
        memcpy(&number, all[i].data.data(), 2);
        EXPECT_EQ(number, i + 1);
    }
    EXPECT_EQ(h.stream(1, "CSTEST", "walk 0", 3).size(), 3u);
    EXPECT_EQ(h.stream(1, "CSTEST", "walk 5").size(), 0u);
    // A reply without a continuation is one packet and the end.
    auto one = h.stream(1, "CSTEST", "echo x");
    ASSERT_EQ(one.size(), 1u);
    EXPECT_TRUE(one[0].isText("x"));
    // With 2000 records to walk and 5000 packets asked for, neither ends the stream; it stops at
    // the host's own limit of 999.
    h.request(1, "CSTEST", "count 2000");
    EXPECT_EQ(h.stream(1, "CSTEST", "walk 0", 5000).size(), 999u);
    // Into storage a longer stream filled: only this stream's packets, each its own.
    std::vector<ClientReply> kept = h.stream(1, "CSTEST", "walk 0", 5);
    // Records 8 and 9 exist only because the count was raised to 2000 above. The two packets must
    // replace the five already in kept.
    h.stream(1, "CSTEST", "walk 7", 2, kept);
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_EQ(kept[0].name, "walk 8");
    EXPECT_EQ(kept[1].name, "walk 9");
    h.stream(1, "CSTEST", "echo y", 999, kept);
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_TRUE(kept[0].isText("y"));
    // The slot held "walk 8" before, so a name left over from the reused storage would show here.
    EXPECT_TRUE(kept[0].name.empty());
}

TEST_F(ClientSession, PacketMustFitItsRegisteredLayout) {
    ClientReply r = h.packet(1, "CSTEST", "rec", RecordBytes(-3, 70000, 2.5, "abcd"));
    EXPECT_TRUE(r.isText("-3 70000 2.5 abcd (18 bytes)")) << r.data;
    // Twelve bytes end inside the double, which runs from offset 6 to 14.
    r = h.packet(1, "CSTEST", "rec", RecordBytes(1, 2, 3, "wxyz").substr(0, 12));
    EXPECT_EQ(r.kind, ClientReply::Default);
    EXPECT_TRUE(h.logged("packet \"rec\" of 12 bytes refused"));
    // A record packet whose own layout differs from the registered one.
    cslink::Item item;
    item.kind = cslink::ItemKind::Record;
    item.data = RecordBytes(1, 2, 3, "wxyz");
    // The 18 characters cover as many bytes as the registered layout, so the size fits and only
    // the difference in fields can cause the refusal.
    item.layout = {{LAYOUT_CHARS, 0, 18, 0, 0, 0}};
    EXPECT_EQ(tessera::client::Packet(1, "CSTEST", "rec", item).kind, cslink::ReplyKind::Default);
    EXPECT_TRUE(h.logged("not the one registered"));
}

TEST_F(ClientSession, UploadReplacesTheFileOnlyWhenItSucceeded) {
    h.writeFile("DATA\\1.ATT", "old attachment");
    // The last argument ends the transfer as failed. The module's end routine then gives the
    // default answer, and the old contents must survive.
    ClientReply r = h.upload(1, "CSTEST", "upload DATA\\1.ATT", "new contents", false);
    EXPECT_EQ(r.kind, ClientReply::Default);
    EXPECT_EQ(h.readFile("DATA\\1.ATT"), "old attachment");
    r = h.upload(1, "CSTEST", "upload DATA\\1.ATT", "new contents");
    EXPECT_TRUE(r.isText("Upload successful"));
    EXPECT_EQ(h.readFile("DATA\\1.ATT"), "new contents");
    // Nothing is left beside it.
    int files = 0;
    // Counts every entry in the folder, so a temporary file left by either upload would make it
    // more than one.
    for (auto& e : std::filesystem::directory_iterator(h.dir() / "DATA")) {
        (void)e;
        ++files;
    }
    EXPECT_EQ(files, 1);
}

TEST_F(ClientSession, UploadRefusals) {
    struct Case {
        const char* announcement;
        cslink::Outcome refusal;
        const char* logged;
    } cases[] = {
        {"upload ..\\..\\escape.txt", cslink::Outcome::WriteDenied, "outside the host directory"},
        {"upload NOFOLDER\\X.ATT", cslink::Outcome::WriteDeniedNotFound, "no folder"},
        {"nowhere", cslink::Outcome::WriteDenied, "named no destination"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.announcement);
        // The refusal comes at the announcement, before any contents are sent, so there is no
        // upload object to write to.
        auto start = tessera::client::Announce(1, "CSTEST", c.announcement, {}, 10);
        EXPECT_EQ(start.upload, nullptr);
        EXPECT_EQ(start.refusal, c.refusal);
        EXPECT_TRUE(h.logged(c.logged));
    }
    EXPECT_FALSE(std::filesystem::exists(h.dir().parent_path().parent_path() / "escape.txt"));
    h.writeFile("DATA\\2.ATT", "keep");
    // One byte over the limit is refused on the announced size alone.
    auto big = tessera::client::Announce(1, "CSTEST", "upload DATA\\2.ATT", {}, tessera::client::kUploadLimit + 1);
    EXPECT_EQ(big.upload, nullptr);
}

TEST_F(ClientSession, UploadOfMoreOrFewerBytesThanAnnouncedFails) {
    h.writeFile("DATA\\3.ATT", "keep");
    {
        auto start = tessera::client::Announce(1, "CSTEST", "upload DATA\\3.ATT", {}, 4);
        ASSERT_NE(start.upload, nullptr);
        // The fifth byte exceeds the four announced. Finish(true) then reports a good end from the
        // sender's side, yet the outcome must still be a failure.
        EXPECT_FALSE(start.upload->Write("12345"));
        auto result = start.upload->Finish(true);
        EXPECT_EQ(result.outcome, cslink::Outcome::WriteMayBeIncomplete);
        EXPECT_EQ(result.reply.kind, cslink::ReplyKind::Default);
    }
    {
        auto start = tessera::client::Announce(1, "CSTEST", "upload DATA\\3.ATT", {}, 4);
        ASSERT_NE(start.upload, nullptr);
        start.upload->Write("12");
        EXPECT_EQ(start.upload->Finish(true).outcome, cslink::Outcome::WriteMayBeIncomplete);
    }
    {
        // Dropped without an end: nothing replaces the file.
        auto start = tessera::client::Announce(1, "CSTEST", "upload DATA\\3.ATT", {}, 4);
        // All four bytes arrive, so only the absence of Finish keeps this upload from replacing
        // the file.
        start.upload->Write("1234");
    }
    EXPECT_EQ(h.readFile("DATA\\3.ATT"), "keep");
}

TEST_F(ClientSession, DownloadNamesOnlyFilesInsideTheHostDirectory) {
    h.writeFile("DATA\\7.RTF", "{\\rtf1 x}");
    // The request is in lower case while the file on disk is 7.RTF; the path found must carry the
    // name as stored.
    auto ok = tessera::client::ResolveDownload(1, "CSTEST", "sauf:path data\\7.rtf");
    ASSERT_TRUE(ok.file) << ok.problem;
    EXPECT_EQ(ok.file->path().filename(), "7.RTF");
    struct Case {
        const char* request;
        const char* problem;
    } cases[] = {
        {"sauf:path ..\\..\\etc\\passwd", "outside the host directory"},
        {"sauf:path /etc/passwd", "outside the host directory"},
        {"sauf:path DATA\\MISSING.ATT", "there is no file"},
        {"sauf:path DATA", "there is no file"},
        {"sauf:unknown", "named no file"},
        {"path data\\7.rtf", "is not a file-transfer request"},
    };
    // A folder counts as no file, and the last request names a file that exists but lacks the
    // "sauf:" prefix.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.request);
        auto s = tessera::client::ResolveDownload(1, "CSTEST", c.request);
        EXPECT_FALSE(s.file);
        EXPECT_THAT(s.problem, HasSubstr(c.problem));
    }
}

TEST_F(ClientSession, FatalStopInARoutineStopsTheHostNotTheTest) {
    h.request(1, "CSTEST", "fatal");
    ASSERT_TRUE(h.fatal().has_value());
    EXPECT_EQ(*h.fatal(), "CLIENT TEST STOP");
    // After the stop the module no longer answers: the echo gives no reply at all, not even the
    // default one.
    EXPECT_EQ(h.request(1, "CSTEST", "echo after").kind, ClientReply::None);
}

}  // namespace
