// The account store and what the host's key and class operations make of it.
#include <pg/pg_server.hpp>
#include <tessera/accounts.hpp>
#include <tessera/harness.hpp>
#include <tessera/session.hpp>
#include <tessera/services.hpp>
#include <tessera/shared_store.hpp>

#include <host/host.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <algorithm>
#include <cstring>
#include <fstream>

using ::testing::HasSubstr;
using ::testing::Not;
using namespace tessera;

namespace {

// Every store test runs on the board's own file and on a shared store.
class Accounts : public ::testing::TestWithParam<bool> {
protected:
    // Each test opens a store of its own: a new database on the shared Postgres server, or a file
    // in the test's harness directory. Without a server the test is skipped with the reason, and a
    // skip here keeps the body from running, so the bodies may use store_ unchecked.
    void SetUp() override {
        if (shared()) {
            std::string why;
            auto* server = tessera::testing::PgServer::Shared(&why);
            if (!server) GTEST_SKIP() << why;
            auto opened = AccountStore::OpenShared(server->NewDatabase(), server->password());
            ASSERT_TRUE(opened) << opened.status().message();
            store_ = std::move(*opened);
            return;
        }
        auto opened = AccountStore::Open(h_.dir() / kAccountStoreName);
        ASSERT_TRUE(opened) << opened.status().message();
        store_ = std::move(*opened);
    }
    bool shared() const { return GetParam(); }
    // Declared before store_, so it is destroyed after it: the store closes before the harness
    // goes.
    test::Harness h_;
    std::unique_ptr<AccountStore> store_;
};

INSTANTIATE_TEST_SUITE_P(Stores, Accounts, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Postgres" : "Sqlite"; });

TEST_P(Accounts, PasswordsAreHashedCheckedAndChanged) {
    ASSERT_TRUE(store_->AddUser({.id = "Carol", .className = "NORMAL", .keys = {"NEWS"}}, "carol-pass"));
    EXPECT_TRUE(store_->CheckPassword("carol", "carol-pass"));  // IDs in any case
    // Unlike the ID, the password is compared with its case.
    EXPECT_FALSE(store_->CheckPassword("Carol", "Carol-pass"));
    EXPECT_FALSE(store_->CheckPassword("Nobody", "carol-pass"));
    auto hash = store_->PasswordHash("Carol");
    ASSERT_TRUE(hash);
    EXPECT_THAT(*hash, HasSubstr("$argon2id$"));
    EXPECT_THAT(*hash, Not(HasSubstr("carol-pass")));

    ASSERT_TRUE(store_->SetPassword("CAROL", "new-secret"));
    EXPECT_FALSE(store_->CheckPassword("Carol", "carol-pass"));
    EXPECT_TRUE(store_->CheckPassword("Carol", "new-secret"));
    // Every hash has a salt of its own.
    ASSERT_TRUE(store_->AddUser({.id = "Dave"}, "new-secret"));
    // Both accounts have the password new-secret by now, so equal hashes would mean that no salt
    // went in.
    EXPECT_NE(*store_->PasswordHash("Dave"), *store_->PasswordHash("Carol"));

    // Raw bytes can only be searched where the store is a file. Both users have new-secret by
    // then, so that is the text to look for.
    if (!shared()) {
        std::ifstream in(h_.dir() / kAccountStoreName, std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), {});
        EXPECT_EQ(bytes.find("new-secret"), std::string::npos);
    }
}

TEST_P(Accounts, ChangesKeepWhatTheyDoNotTouchAndRefuseBadValues) {
    ASSERT_TRUE(store_->AddUser({.id = "Carol", .language = "English"}, "carol-pass"));
    // Reads the record whole, alters two fields and writes it back. UpdateUser is given no
    // password, so the old one must still work afterwards.
    auto u = *store_->FindUser("Carol");
    u.className = "EDITORS";
    u.keys = {"NEWS", "MAIL"};
    ASSERT_TRUE(store_->UpdateUser(u));
    auto again = store_->FindUser("carol");
    EXPECT_EQ(again->className, "EDITORS");
    EXPECT_EQ(again->keys, (std::vector<std::string>{"NEWS", "MAIL"}));
    EXPECT_EQ(again->language, "English");
    EXPECT_TRUE(store_->CheckPassword("Carol", "carol-pass"));

    // Each refusal says of what kind it is, so that a caller can tell a
    // taken ID from a bad one and both from a missing user.
    EXPECT_EQ(store_->AddUser({.id = "carol"}, "another-pass").code(), base::StatusCode::kExists);
    // HostUserKeys lists keys with blanks between them, so a key that holds a blank would read as
    // two.
    EXPECT_EQ(store_->AddUser({.id = "Eve", .keys = {"TWO WORDS"}}, "eve-pass-1").code(),
              base::StatusCode::kInvalidArgument);
    EXPECT_EQ(store_->AddUser({.id = "Eve", .className = "BAD CLASS"}, "eve-pass-1").code(),
              base::StatusCode::kInvalidArgument);
    EXPECT_EQ(store_->SetPassword("Nobody", "whatever1").code(), base::StatusCode::kNotFound);
    EXPECT_EQ(store_->DeleteUser("Nobody").code(), base::StatusCode::kNotFound);
    // The two refused calls must not have left a half-made Eve behind.
    EXPECT_EQ(store_->FindUser("Eve").status().code(), base::StatusCode::kNotFound);
    EXPECT_EQ(store_->FindClass("NOSUCH").status().code(), base::StatusCode::kNotFound);
}

// SSH keys belong to the account: numbered in the order they came, deleted
// by number, and gone with the account, so that a later account of the
// same ID cannot log on with them.
TEST_P(Accounts, SshKeysAreNumberedDeletedAndGoWithTheAccount) {
    ASSERT_TRUE(store_->AddUser({.id = "Dave"}, "dave-pass"));
    EXPECT_TRUE(store_->AddSshKeys("nobody", {"ssh-ed25519 AAAA one"}).IsNotFound());
    ASSERT_TRUE(store_->AddSshKeys("dave", {"ssh-ed25519 AAAA one", "ssh-ed25519 BBBB two"}));
    // A second call adds to the list and does not replace it.
    ASSERT_TRUE(store_->AddSshKeys("Dave", {"ssh-ed25519 CCCC three"}));
    EXPECT_THAT(*store_->SshKeys("DAVE"), ::testing::ElementsAre("ssh-ed25519 AAAA one", "ssh-ed25519 BBBB two",
                                                                  "ssh-ed25519 CCCC three"));
    // Numbers count from 1 and are places in the current list: deleting 2 moves CCCC from 3 to 2,
    // so that 3 is then refused like 0 and -1.
    ASSERT_TRUE(store_->DeleteSshKey("Dave", 2));
    EXPECT_THAT(*store_->SshKeys("Dave"), ::testing::ElementsAre("ssh-ed25519 AAAA one", "ssh-ed25519 CCCC three"));
    for (int bad : {0, 3, -1}) EXPECT_TRUE(store_->DeleteSshKey("Dave", bad).IsNotFound()) << bad;

    ASSERT_TRUE(store_->DeleteUser("Dave"));
    ASSERT_TRUE(store_->AddUser({.id = "Dave"}, "other-pass"));
    EXPECT_TRUE(store_->SshKeys("Dave")->empty());
}

TEST(AccountRules, UserIdsAndPasswords) {
    // An ID may have 29 bytes and not 30. HostUserKeys reads a leading & as the mark of a class,
    // so an ID that began with one could not be told from it.
    struct Case {
        std::string id;
        bool ok;
    } ids[] = {{"Sysop", true},         {std::string(29, 'a'), true}, {std::string(30, 'a'), false},
               {"", false},             {" lead", false},             {"trail ", false},
               {"&SYSOP", false},       {"tab\there", false},          {"with space", false},
               {"caf\xc3\xa9", false}};
    // An empty answer from the two rule functions means that the value is accepted; any text says
    // what is wrong with it.
    for (auto& c : ids) EXPECT_EQ(UserIdProblem(c.id).empty(), c.ok) << c.id;
    // Six characters are the least: five fail and six pass.
    EXPECT_FALSE(PasswordProblem("12345").empty());
    EXPECT_TRUE(PasswordProblem("123456").empty());
    EXPECT_FALSE(PasswordProblem("with\nnewline").empty());
    std::string p = GeneratePassword();
    EXPECT_EQ(p.size(), 16u);
    EXPECT_NE(p, GeneratePassword());
}

TEST_P(Accounts, ClassesFromSettingsAndStoreReachTheHostOperations) {
    BoardSettings s;
    s.classes = {{"NORMAL", 0, {"READ"}}, {"SYSOP", 0, {"SYSOP"}}, {"GHOST", 0x14, {}}};
    // The store's class replaces the settings' one of the same name.
    ASSERT_TRUE(store_->PutClass({"normal", 1, {"READ", "CHAT"}}));
    ASSERT_TRUE(store_->PutClass({"EDITORS", 0, {"EDITOR"}}));
    ASSERT_TRUE(store_->AddUser({.id = "Carol", .className = "EDITORS", .keys = {"NEWS"}}, "carol-pass"));
    ASSERT_TRUE(store_->AddUser({.id = "Dave", .className = "NORMAL"}, "dave-pass"));
    // Merges the settings' classes with the store's into the table the host operations read, so it
    // must come after the additions above.
    ASSERT_TRUE(PublishAccounts(s, *store_).ok());

    std::vector<std::string> names;
    for (HostClass* c = HostClassTable; c; c = c->next) names.push_back(c->name);
    // The settings' order comes first. The store's normal takes the place of NORMAL with its own
    // spelling, flags and keys, and EDITORS, known to the store alone, goes to the end.
    EXPECT_EQ(names, (std::vector<std::string>{"normal", "SYSOP", "GHOST", "EDITORS"}));
    EXPECT_EQ(HostClassTable->classFlags, 1);
    EXPECT_EQ(HostClassTable->next->next->classFlags, 0x14);

    EXPECT_STREQ(HostUserKeys("carol"), "NEWS");
    // A leading & asks for the keys of a class, in any case. An unknown class or user gives an
    // empty string, not a null pointer.
    EXPECT_STREQ(HostUserKeys("&NORMAL"), "READ CHAT");
    EXPECT_STREQ(HostUserKeys("&editors"), "EDITOR");
    EXPECT_STREQ(HostUserKeys("&NOSUCH"), "");
    EXPECT_STREQ(HostUserKeys("Nobody"), "");

    ASSERT_TRUE(h_.start());
    h_.logon(1, "Carol");
    // The key checks answer for the current user, so the test sets the channel and the account by
    // hand.
    HostCurrentChannel = 1;
    HostCurrentAccount = &ChannelAt(1).account.record;
    EXPECT_STREQ(HostCurrentAccount->userId, "Carol");
    EXPECT_TRUE(HostUserHasKey("news"));    // his own
    EXPECT_TRUE(HostUserHasKey("EDITOR"));  // his class's
    EXPECT_FALSE(HostUserHasKey("CHAT"));
    EXPECT_TRUE(HostUserMayUse(""));
    EXPECT_FALSE(HostUserMayUse("SYSOP"));

    // A change published later is seen by the next look-up.
    auto carol = *store_->FindUser("Carol");
    carol.keys.push_back("SYSOP");
    ASSERT_TRUE(store_->UpdateUser(carol));
    // Only this one account is published again, not the whole board; the new key comes after NEWS
    // in the list.
    PublishAccount(s, carol);
    EXPECT_STREQ(HostUserKeys("Carol"), "NEWS SYSOP");
}

TEST(BoardSettings, ReadsTheBoardsFileAndReportsBadLines) {
    test::Harness h;
    h.writeFile("VAVIVA.CFG",
                "; board\n"
                "TelnetPort=2400\n"
                "signup=yes\n"
                "SignUpKeys=READ, CHAT\n"
                "IdleMinutes=5\n"
                "MaxCallers=lots\n"
                "Class=SYSOP, 0x10, SYSOP EDITOR\n"
                "Class=with blank, 1\n"
                "LNG=English/ANSI\n"
                "LNG=Deutsch/ANSI\n");
    std::vector<std::string> problems;
    BoardSettings s = ReadBoardSettings(h.dir() / "VAVIVA.CFG", &problems);
    EXPECT_EQ(s.telnetPort, 2400);
    // The file writes signup in small letters, so this setting's name need not match in case.
    EXPECT_TRUE(s.signUp);
    EXPECT_EQ(s.signUpKeys, (std::vector<std::string>{"READ", "CHAT"}));
    // Minutes in the file, seconds in the settings: 5 * 60 = 300.
    EXPECT_EQ(s.idleSeconds, 300);
    EXPECT_EQ(s.maxCallers, 64);  // the default stays
    ASSERT_EQ(s.classes.size(), 1u);
    EXPECT_EQ(s.classes[0].flags, 0x10);
    EXPECT_EQ(s.classes[0].keys, (std::vector<std::string>{"SYSOP", "EDITOR"}));
    ASSERT_EQ(problems.size(), 2u);
    EXPECT_THAT(problems[0], HasSubstr("line 6"));
    EXPECT_THAT(problems[1], HasSubstr("line 8"));
    // A missing file gives the defaults, and a caller who wants no list of problems may pass null.
    EXPECT_FALSE(ReadBoardSettings(h.dir() / "MISSING.CFG", nullptr).signUp);
    EXPECT_EQ(s.textCodePage, 1252);
}

// The code page of the board's texts: a number or its usual names; one no
// conversion table exists for is refused, not taken for 1252 quietly.
TEST(BoardSettings, TextCodePageIsOneThatIsCarried) {
    test::Harness h;
    struct Case {
        const char* value;
        int codePage;  // 0: refused
    } cases[] = {{"850", 850}, {"CP437", 437}, {"windows-1252", 1252}, {"1251", 0}, {"UTF-8", 0}};
    for (const Case& c : cases) {
        h.writeFile("VAVIVA.CFG", std::string("TextCodePage=") + c.value + "\n");
        std::vector<std::string> problems;
        BoardSettings s = ReadBoardSettings(h.dir() / "VAVIVA.CFG", &problems);
        // A refused page leaves 1252, which is also the good answer to windows-1252; the number of
        // problems tells the two apart.
        EXPECT_EQ(s.textCodePage, c.codePage ? c.codePage : 1252) << c.value;
        EXPECT_EQ(problems.size(), c.codePage ? 0u : 1u) << c.value;
    }
}

}  // namespace

namespace {

// A store that cannot be reached is a failure, never "no such user", and
// the store is read again once the server is back.
TEST(SharedAccounts, AStoreThatIsDownIsNoMissingUserAndComesBack) {
    std::string why;
    // A server of its own and not the shared one, because stopping that would take the other
    // tests' databases away.
    auto server = tessera::testing::PgServer::Start(&why);
    if (!server) GTEST_SKIP() << why;
    auto opened = AccountStore::OpenShared(server->NewDatabase(), server->password());
    ASSERT_TRUE(opened) << opened.status().message();
    AccountStore& store = **opened;
    ASSERT_TRUE(store.AddUser({.id = "Carol"}, "carol-pass"));
    ASSERT_TRUE(server->Stop(true));
    EXPECT_EQ(store.FindUser("Carol").status().code(), base::StatusCode::kIOError);
    // Whether Nobody exists cannot be known while the server is down, so even here the answer is
    // IOError and not NotFound.
    EXPECT_EQ(store.PasswordHash("Nobody").status().code(), base::StatusCode::kIOError);
    // The result is a yes or no, so a store that is down counts as a refusal.
    EXPECT_FALSE(store.CheckPassword("Carol", "carol-pass"));
    EXPECT_EQ(store.AddUser({.id = "Dave"}, "dave-pass").code(), base::StatusCode::kIOError);
    ASSERT_TRUE(server->Restart());
    // The same store object is used again without being reopened, so it must find its way back by
    // itself.
    auto back = store.FindUser("carol");
    ASSERT_TRUE(back) << back.status().message();
    EXPECT_EQ(back->id, "Carol");
    EXPECT_TRUE(store.CheckPassword("Carol", "carol-pass"));
    // A restart between two reads: the first read after it finds its
    // connection broken, and is answered on a new one.
    ASSERT_TRUE(server->Stop(true));
    ASSERT_TRUE(server->Restart());
    auto first = store.FindUser("Carol");
    EXPECT_TRUE(first) << "the first read after a restart: " << first.status().message();
}

// A board's file goes into the store and out again as it was: the same
// hashes (so the same passwords), keys in their order, classes.
TEST(SharedAccounts, ImportAndExportKeepHashesAndOrder) {
    std::string why;
    auto* server = tessera::testing::PgServer::Shared(&why);
    if (!server) GTEST_SKIP() << why;
    test::Harness h;
    {
        // The braces close the file's store before the import reads the directory.
        auto file = AccountStore::Open(h.dir() / kAccountStoreName);
        ASSERT_TRUE(file);
        ASSERT_TRUE((*file)->AddUser({.id = "Zed", .className = "NORMAL", .keys = {"NEWS"}}, "zed-password"));
        ASSERT_TRUE((*file)->AddUser({.id = "Amy", .language = "English", .flags = 5}, "amy-password"));
        // BBBB goes in before AAAA, so an import that sorted the keys would be noticed below.
        ASSERT_TRUE((*file)->AddSshKeys("Zed", {"ssh-ed25519 BBBB second", "ssh-ed25519 AAAA first"}));
        ASSERT_TRUE((*file)->PutClass({"EDITORS", 3, {"EDITOR"}}));
    }
    std::string address = server->NewDatabase();
    auto part = std::find_if(shared::Parts().begin(), shared::Parts().end(), [](auto& p) { return p.name == "accounts"; });
    ASSERT_NE(part, shared::Parts().end());
    auto c = pg::Connection::Connect(address, server->password());
    ASSERT_TRUE(c) << c.status().message();
    ASSERT_TRUE(part->create(*c));
    std::string report;
    base::Status imported = part->import(h.dir(), *c, report);
    ASSERT_TRUE(imported.ok()) << imported.message();
    EXPECT_THAT(report, HasSubstr("2 users"));
    // A second import would mix two boards' accounts.
    EXPECT_EQ(part->import(h.dir(), *c, report).code(), base::StatusCode::kExists);

    auto shared = AccountStore::OpenShared(address, server->password());
    ASSERT_TRUE(shared);
    // The file holds only the hash, so a matching password shows that it crossed unchanged.
    EXPECT_TRUE((*shared)->CheckPassword("zed", "zed-password"));
    EXPECT_EQ((*shared)->FindUser("Amy")->flags, 5u);
    EXPECT_THAT(*(*shared)->SshKeys("Zed"), ::testing::ElementsAre("ssh-ed25519 BBBB second", "ssh-ed25519 AAAA first"));
    // A key added after the import must be numbered after the two that came with it.
    ASSERT_TRUE((*shared)->AddSshKeys("Zed", {"ssh-ed25519 CCCC third"}));
    EXPECT_EQ((*shared)->SshKeys("Zed")->back(), "ssh-ed25519 CCCC third");

    // The export refuses to overwrite the board's file, then makes a new one.
    EXPECT_EQ(part->exportTo(*c, h.dir(), report).code(), base::StatusCode::kExists);
    auto out = h.dir() / "out";
    std::filesystem::create_directories(out);
    base::Status exported = part->exportTo(*c, out, report);
    ASSERT_TRUE(exported.ok()) << exported.message();
    auto back = AccountStore::Open(out / kAccountStoreName);
    ASSERT_TRUE(back);
    EXPECT_TRUE((*back)->CheckPassword("Zed", "zed-password"));
    // Two keys were imported and one was added since: the export takes the store as it is now.
    EXPECT_EQ((*back)->SshKeys("zed")->size(), 3u);
    EXPECT_EQ((*back)->FindClass("editors")->flags, 3);
    EXPECT_EQ((*back)->Users()->size(), 2u);
}

// The mail crosses as its bytes (the board's code page, whatever the
// database's encoding), keeps its numbers, and is found for its receiver
// in any case on both sides.
TEST(SharedMail, ImportUseAndExportKeepBytesNumbersAndReceivers) {
    std::string why;
    auto* server = tessera::testing::PgServer::Shared(&why);
    if (!server) GTEST_SKIP() << why;
    // Builds the raw mail header that MailSendNow is given: zeroed, with the sender at 18, the
    // receiver at 274 and the subject at 530. The fields begin 256 bytes apart, so each text must
    // be shorter than that to keep its ending zero. Calling data() on the returned temporary is
    // fine within one call, as it lasts to the end of the full expression.
    auto header = [](const char* from, const char* to, const char* subject) {
        std::string h(700, '\0');
        std::memcpy(h.data() + 18, from, std::strlen(from));
        std::memcpy(h.data() + 274, to, std::strlen(to));
        std::memcpy(h.data() + 530, subject, std::strlen(subject));
        return h;
    };
    test::Harness h;
    const std::string caf = "caf\xe9 at noon";  // 1252, not UTF-8
    // The answer 1 is success. These two mails go into the harness's file, as no shared store is
    // chosen yet.
    ASSERT_EQ(MailSendNow(header("Sysop", "Carol", "Lunch").data(), caf.c_str(), nullptr), 1);
    ASSERT_EQ(MailSendNow(header("Sysop", "Dave", "Other").data(), "for dave", nullptr), 1);
    auto before = MailFor("carol");
    ASSERT_TRUE(before);
    ASSERT_EQ(before->size(), 1u);
    int64_t carols = before->front().id;
    CloseMail();

    std::string address = server->NewDatabase();
    auto part = std::find_if(shared::Parts().begin(), shared::Parts().end(), [](auto& p) { return p.name == "mail"; });
    ASSERT_NE(part, shared::Parts().end());
    auto c = pg::Connection::Connect(address, server->password());
    ASSERT_TRUE(c) << c.status().message();
    ASSERT_TRUE(part->create(*c));
    std::string report;
    base::Status imported = part->import(h.dir(), *c, report);
    ASSERT_TRUE(imported.ok()) << imported.message();
    EXPECT_THAT(report, HasSubstr("2 mail"));

    // From here on the mail calls work on the shared database and not on the file.
    ASSERT_TRUE(UseSharedMail(address, server->password()).ok());
    auto mine = MailFor("CAROL");
    ASSERT_TRUE(mine) << mine.status().message();
    ASSERT_EQ(mine->size(), 1u);
    EXPECT_EQ(mine->front().id, carols);
    EXPECT_EQ(mine->front().text, caf);
    EXPECT_EQ(mine->front().to, "Carol");
    EXPECT_TRUE(*HasUnreadMail("carol"));
    ASSERT_TRUE(MarkMailRead(carols).ok());
    EXPECT_FALSE(*HasUnreadMail("carol"));
    // A new mail is numbered after the ones that came.
    ASSERT_EQ(MailSendNow(header("Dave", "carol", "Re").data(), "again", nullptr), 1);
    auto now = MailFor("Carol");
    ASSERT_EQ(now->size(), 2u);
    // The new mail is at the back of the list. A number counter that started afresh after the
    // import could give it a number already in use.
    EXPECT_GT(now->back().id, carols);
    EXPECT_TRUE(DeleteMail(99999).IsNotFound());
    CloseMail();

    // h.dir() still holds the mail file that was imported, and the export does not overwrite it.
    EXPECT_EQ(part->exportTo(*c, h.dir(), report).code(), base::StatusCode::kExists);
    auto out = h.dir() / "out";
    std::filesystem::create_directories(out);
    base::Status exported = part->exportTo(*c, out, report);
    ASSERT_TRUE(exported.ok()) << exported.message();
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((out / "TSSMAIL.DAT").c_str(), &db), SQLITE_OK);
    sqlite3_stmt* st = nullptr;
    // Counts the mails to Carol and to carol together, hence 2, and leaves Dave's out. min picks
    // "again", which sorts before "caf", so the mail written to the shared store came out too.
    ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT count(*), min(body) FROM mail WHERE receiver = 'CAROL'", -1, &st, nullptr),
              SQLITE_OK);
    ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
    EXPECT_EQ(sqlite3_column_int(st, 0), 2);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(sqlite3_column_text(st, 1))), "again");
    sqlite3_finalize(st);
    sqlite3_close(db);
}

}  // namespace
