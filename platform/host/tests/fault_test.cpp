// The host's stores under a failing database: every call that reaches SQLite
// is made to fail in turn, the first, the second and so on until a run goes
// through with no fault left to give.  After each run whatever the store
// acknowledged is still there when the store is opened afresh, whatever it
// refused left nothing behind, and every refusal says why.
#include <tessera/accounts.hpp>
#include <tessera/harness.hpp>
#include <tessera/services.hpp>
#include <tessera/sqlite.hpp>

#include <host/host.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>

using ::testing::HasSubstr;
using ::testing::Not;
using namespace tessera;

namespace {

struct FaultKind {
    const char* name;
    int code;
    long times;
};
// A disk that fails once, one that is full for a moment and one that stays
// full: what the stores meet.
const FaultKind kKinds[] = {
    {"I/O error", SQLITE_IOERR, 1},
    {"full disk", SQLITE_FULL, 1},
    {"full disk from then on", SQLITE_FULL, 1'000'000},
};

// Clears the plan however the run ends.
struct FaultPlan {
    FaultPlan(long n, const FaultKind& kind) { sqlite::FailNthCall(n, kind.code, kind.times); }
    ~FaultPlan() { sqlite::ClearFaults(); }
};

TEST(StoreFaultLoops, AccountChangesKeepWhatTheyAcknowledged) {
    for (const FaultKind& kind : kKinds) {
        long n = 1;
        for (;; ++n) {
            SCOPED_TRACE(std::string(kind.name) + " at call " + std::to_string(n));
            test::Harness h;
            auto file = h.dir() / kAccountStoreName;
            {
                auto store = AccountStore::Open(file);
                ASSERT_TRUE(store) << store.status().message();
                ASSERT_TRUE((*store)->AddUser({.id = "Older", .className = "NORMAL"}, "older-pass"));
            }

            base::Status opened, added, changed;
            long fired = 0;
            {
                FaultPlan plan(n, kind);
                auto store = AccountStore::Open(file);
                opened = store.status();
                if (store) {
                    added = (*store)->AddUser({.id = "Newer", .className = "NORMAL", .keys = {"NEWS"}}, "newer-pass");
                    changed = (*store)->UpdateUser({.id = "Older", .className = "EDITORS", .keys = {"NEWSEDIT"}});
                }
                fired = sqlite::FaultsFired();
            }

            // A refusal names its reason, and a sick disk never reads as a
            // bad request or a missing user.
            if (!opened.ok()) {
                EXPECT_THAT(opened.message(), HasSubstr(file.string()));
                EXPECT_THAT(opened.message(), Not(HasSubstr("not an error")));
            }
            for (const base::Status* r : {&added, &changed})
                if (!r->ok()) {
                    EXPECT_EQ(r->code(), base::StatusCode::kIOError) << r->message();
                    EXPECT_THAT(r->message(), HasSubstr("cannot"));
                    EXPECT_THAT(r->message(), Not(HasSubstr("not an error")));
                }

            auto again = AccountStore::Open(file);
            ASSERT_TRUE(again) << again.status().message();
            auto older = (*again)->FindUser("Older");
            ASSERT_TRUE(older) << "a user stored before the fault is gone";
            EXPECT_TRUE((*again)->CheckPassword("Older", "older-pass"));
            EXPECT_EQ(older->className, opened.ok() && changed.ok() ? "EDITORS" : "NORMAL");
            auto newer = (*again)->FindUser("Newer");
            EXPECT_EQ(newer.ok(), opened.ok() && added.ok());
            if (newer) {
                EXPECT_EQ(newer->keys, std::vector<std::string>{"NEWS"});
            } else {
                EXPECT_TRUE(newer.status().IsNotFound()) << newer.status().message();
            }

            if (fired == 0) {
                // The run that needed no fault did all it was asked.
                EXPECT_TRUE(opened.ok() && added.ok() && changed.ok());
                break;
            }
        }
        // Open, add and change each reach the database more than once.
        EXPECT_GT(n, 3);
    }
}

// A mail header as the module lays it out: sender, receiver and subject at
// their offsets, no attachment.
std::string MailHeader(const char* from, const char* to, const char* subject) {
    std::string header(700, '\0');
    std::memcpy(header.data() + 18, from, std::strlen(from));
    std::memcpy(header.data() + 274, to, std::strlen(to));
    std::memcpy(header.data() + 530, subject, std::strlen(subject));
    return header;
}

TEST(StoreFaultLoops, MailIsStoredWholeOrRefused) {
    for (const FaultKind& kind : kKinds) {
        long n = 1;
        for (;; ++n) {
            SCOPED_TRACE(std::string(kind.name) + " at call " + std::to_string(n));
            test::Harness h;
            std::string first = MailHeader("Sysop", "Carol", "Before");
            ASSERT_EQ(MailSendNow(first.data(), "kept", nullptr), 1);
            CloseMail();

            int sent = 0;
            long fired = 0;
            {
                FaultPlan plan(n, kind);
                std::string second = MailHeader("Sysop", "Carol", "During");
                sent = MailSendNow(second.data(), "maybe", nullptr);
                fired = sqlite::FaultsFired();
            }
            if (!sent) {
                EXPECT_TRUE(h.logged("mail: ")) << "a refused mail leaves no trace in the log";
            }
            CloseMail();

            auto box = MailFor("Carol");
            ASSERT_TRUE(box) << box.status().message();
            ASSERT_EQ(box->size(), sent ? 2u : 1u);
            EXPECT_EQ((*box)[0].subject, "Before");
            EXPECT_EQ((*box)[0].text, "kept");
            if (sent) {
                EXPECT_EQ((*box)[1].text, "maybe");
            }
            CloseMail();
            if (fired == 0) {
                EXPECT_EQ(sent, 1);
                break;
            }
        }
        EXPECT_GT(n, 2);
    }
}

// Reads under the same faults: each one either answers what the store holds
// or fails as a failure, never as "no such user", "no mail" or "nothing
// unread", which would send a caller to sign up again or hide his mail.
TEST(StoreFaultLoops, ReadsThatFailSaySoAndNeverAnswerNothing) {
    test::Harness h;
    auto file = h.dir() / kAccountStoreName;
    {
        auto store = AccountStore::Open(file);
        ASSERT_TRUE(store) << store.status().message();
        ASSERT_TRUE((*store)->AddUser({.id = "Older", .className = "NORMAL"}, "older-pass"));
        ASSERT_TRUE((*store)->PutClass({"EDITORS", 0, {"EDIT"}}));
    }
    std::string header = MailHeader("Sysop", "Carol", "Kept");
    ASSERT_EQ(MailSendNow(header.data(), "kept", nullptr), 1);
    auto stored = MailFor("Carol");
    ASSERT_TRUE(stored && stored->size() == 1u);
    const int64_t id = (*stored)[0].id;
    CloseMail();

    // A failed read is an IOError that names what it could not read.
    auto failedAsIo = [](const base::Status& s) {
        EXPECT_EQ(s.code(), base::StatusCode::kIOError) << s.message();
        EXPECT_THAT(s.message(), HasSubstr("cannot"));
    };
    for (const FaultKind& kind : kKinds) {
        long n = 1, failures = 0;
        for (;; ++n) {
            SCOPED_TRACE(std::string(kind.name) + " at call " + std::to_string(n));
            auto store = AccountStore::Open(file);
            ASSERT_TRUE(store) << store.status().message();
            long fired = 0;
            {
                FaultPlan plan(n, kind);
                auto user = (*store)->FindUser("Older");
                if (user) EXPECT_EQ(user->id, "Older");
                else failedAsIo(user.status());
                auto users = (*store)->Users();
                if (users) EXPECT_EQ(users->size(), 1u);
                else failedAsIo(users.status());
                auto hash = (*store)->PasswordHash("Older");
                if (!hash) failedAsIo(hash.status());
                auto cls = (*store)->FindClass("EDITORS");
                if (!cls) failedAsIo(cls.status());
                auto classes = BoardClasses(BoardSettings{}, **store);
                if (classes) EXPECT_EQ(classes->size(), 1u);
                else failedAsIo(classes.status());

                auto box = MailFor("Carol");
                if (box) EXPECT_EQ(box->size(), 1u);
                else failedAsIo(box.status());
                auto mail = MailById(id);
                if (mail) EXPECT_EQ(mail->text, "kept");
                else failedAsIo(mail.status());
                auto unread = HasUnreadMail("Carol");
                if (unread) EXPECT_TRUE(*unread);
                else failedAsIo(unread.status());
                failures += !user + !users + !hash + !cls + !classes + !box + !mail + !unread;
                fired = sqlite::FaultsFired();
            }
            CloseMail();
            if (fired == 0) break;
        }
        // Every read met its fault in some run.
        EXPECT_GT(n, 8);
        EXPECT_GE(failures, 8);
    }
}

}  // namespace
