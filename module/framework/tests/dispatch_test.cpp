// The command-table lookup of the client dispatchers, on small tables,
// with real users of the host (keys decide what a caller may use).
#include <framework/application.hpp>
#include <framework/dispatch.hpp>
#include <framework/object.hpp>

#include <host/host.h>
#include <tessera/harness.hpp>
#include <tessera/session.hpp>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

struct Call {
    std::string routine;
    std::string text;
    int direction = 0;
    void* item = nullptr;
    int count = 0, a = 0, b = 0;
};
std::vector<Call> g_calls;

template <int Id>
int Request(int direction, void* item, const char* text) {
    g_calls.push_back({"request" + std::to_string(Id), text, direction, item});
    return 100 + Id;
}

template <int Id>
int Packet(void* packet, int count, int a, int b, const char* name) {
    g_calls.push_back({"packet" + std::to_string(Id), name, 0, packet, count, a, b});
    return 200 + Id;
}

// Row 2 is never reached: row 1 comes first and matches every text row 2
// would.  Row 4 takes only its exact text; row 5 needs the key EDITKEY.
CommandRow g_requests[] = {
    {"sau:article ", 1, nullptr, Request<1>},
    {"sau:article X", 0, nullptr, Request<2>},
    {"sau:text", 1, nullptr, Request<3>},
    {"sau:count", 0, nullptr, Request<4>},
    {"sau:delete ", 1, "EDITKEY", Request<5>},
    {"sau:empty", 0, "", Request<6>},
    {},
};

CommandRow g_packets[] = {
    {"PAK", 0, nullptr, Packet<1>},
    {"PAKLONG", 1, nullptr, Packet<2>},
    {"PAKEDIT", 1, "EDITKEY", Packet<3>},
    {},
};

class RecordingAgent : public MAgent {
public:
    RecordingAgent() : MAgent("FWTEST") {}
    int OnRequest(int direction, void* item, const char* text) override {
        g_calls.push_back({"OnRequest", text, direction, item});
        return 7;
    }
    int OnPacket(void* packet, int count, int a, int b, const char* name) override {
        g_calls.push_back({"OnPacket", name, 0, packet, count, a, b});
        return 8;
    }
};

class DispatchTest : public ::testing::Test {
protected:
    void SetUp() override {
        g_calls.clear();
        h_.addUser({.id = "Editor", .keys = {"EDITKEY"}});
        h_.addUser({.id = "Reader"});
        ASSERT_TRUE(h_.start());
        h_.logon(1, "Editor");
        h_.logon(2, "Reader");
        SetCommandTables(g_requests, g_packets);
        BeCaller(1);
    }
    void TearDown() override {
        SetCommandTables(nullptr, nullptr);
        Destroy(AgentObject, kFreeObject);
    }
    // What the host does before it hands a caller's request to a module.
    void BeCaller(int channel) {
        HostCurrentChannel = channel;
        HostCurrentUser = &tessera::ChannelAt(channel).user;
        HostCurrentAccount = &tessera::ChannelAt(channel).account.record;
    }
    // The host hands a routine the item it received, not the bare text.
    HostClientItem* Item(const char* text, int32_t length = 0) {
        items_.push_back(std::make_unique<HostClientItem>(HostClientItem{text, nullptr, length}));
        return items_.back().get();
    }
    int Send(const char* text, int direction = 3) { return DispatchRequest(direction, Item(text)); }
    int SendPacket(HostClientItem* item, int count, int a = 0, int b = 0) { return DispatchPacket(item, count, a, b); }
    std::string Routine() const { return g_calls.size() == 1 ? g_calls[0].routine : "calls: " + std::to_string(g_calls.size()); }

    tessera::test::Harness h_;
    std::vector<std::unique_ptr<HostClientItem>> items_;
};

struct RequestCase {
    const char* text;
    const char* routine;  // "" when the base agent answers
    int result;
};

TEST_F(DispatchTest, RequestRowsMatchInTableOrder) {
    const RequestCase cases[] = {
        {"sau:article ", "request1", 101},            // equal to a prefix row
        {"sau:article 000000000", "request1", 101},   // begins with it
        {"SAU:ARTICLE 12", "request1", 101},          // without regard to case
        {"sau:article X", "request1", 101},           // a later exact row loses to the first match
        {"sau:textual", "request3", 103},
        {"sau:count", "request4", 104},
        {"Sau:Count", "request4", 104},
        {"sau:empty", "request6", 106},               // an empty key name refuses nobody
        {"sau:delete 5", "request5", 105},            // the editor holds the key
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        g_calls.clear();
        HostClientItem* item = Item(c.text);
        EXPECT_EQ(DispatchRequest(9, item), c.result);
        ASSERT_EQ(Routine(), c.routine);
        EXPECT_EQ(g_calls[0].text, c.text);
        EXPECT_EQ(g_calls[0].direction, 9);
        EXPECT_EQ(g_calls[0].item, item);
    }
}

TEST_F(DispatchTest, UnknownRequestsReachTheAgent) {
    // Without an agent object there is nobody to ask: the host's default.
    EXPECT_EQ(Send("sau:count 1"), HostClientDefault);  // exact rows do not match longer texts
    EXPECT_TRUE(g_calls.empty());

    MAgent* base = Construct<MAgent>(nullptr, "FWTEST");
    ASSERT_NE(base, nullptr);
    EXPECT_EQ(AgentObject, base);
    EXPECT_EQ(Send("sau:nothing"), HostClientDefault);
    EXPECT_EQ(Send("sau:articl"), HostClientDefault);   // shorter than the prefix
    EXPECT_TRUE(g_calls.empty());
    Destroy(base, kFreeObject);
    EXPECT_EQ(AgentObject, nullptr);

    ASSERT_NE(Construct<RecordingAgent>(nullptr), nullptr);
    EXPECT_EQ(Send("sau:nothing", 4), 7);
    ASSERT_EQ(Routine(), "OnRequest");
    EXPECT_EQ(g_calls[0].text, "sau:nothing");
    EXPECT_EQ(g_calls[0].direction, 4);

    // An item without a text is an empty request, which no row takes.
    g_calls.clear();
    EXPECT_EQ(Send(nullptr), 7);
    ASSERT_EQ(Routine(), "OnRequest");
    EXPECT_EQ(g_calls[0].text, "");
}

TEST_F(DispatchTest, RefusedKeyGetsTheDefaultAnswer) {
    ASSERT_NE(Construct<RecordingAgent>(nullptr), nullptr);
    BeCaller(2);
    EXPECT_EQ(Send("sau:delete 5"), HostClientDefault);
    EXPECT_EQ(SendPacket(Item("PAKEDIT 1", 9), 9, 1, 2), HostClientDefault);
    // Neither the row's routine nor the agent's fallback runs.
    EXPECT_TRUE(g_calls.empty());
    // Rows without a key still work for him.
    EXPECT_EQ(Send("sau:count"), 104);
}

TEST_F(DispatchTest, PacketsPassTheirFiveWords) {
    ASSERT_NE(Construct<RecordingAgent>(nullptr), nullptr);
    HostClientItem* exact = Item("pak", 4);
    EXPECT_EQ(SendPacket(exact, 4, 11, 12), 201);
    ASSERT_EQ(Routine(), "packet1");
    EXPECT_EQ(g_calls[0].item, exact);
    EXPECT_EQ(g_calls[0].count, 4);
    EXPECT_EQ(g_calls[0].a, 11);
    EXPECT_EQ(g_calls[0].b, 12);
    EXPECT_EQ(g_calls[0].text, "pak");

    g_calls.clear();
    EXPECT_EQ(SendPacket(Item("PAKLONGER", 10), 10), 202);
    EXPECT_EQ(Routine(), "packet2");

    g_calls.clear();
    EXPECT_EQ(SendPacket(Item("PAKEDIT now", 11), 11), 203);  // channel 1 holds the key
    EXPECT_EQ(Routine(), "packet3");

    g_calls.clear();
    HostClientItem* unknown = Item("PAX", 3);
    EXPECT_EQ(SendPacket(unknown, 3, 5, 6), 8);
    ASSERT_EQ(Routine(), "OnPacket");
    EXPECT_EQ(g_calls[0].item, unknown);
    EXPECT_EQ(g_calls[0].count, 3);
    EXPECT_EQ(g_calls[0].a, 5);
    EXPECT_EQ(g_calls[0].b, 6);
    EXPECT_EQ(g_calls[0].text, "PAX");
}

TEST_F(DispatchTest, TablesAreSeparate) {
    ASSERT_NE(Construct<RecordingAgent>(nullptr), nullptr);
    // A packet name is not looked up in the request table, nor the reverse.
    EXPECT_EQ(Send("PAK"), 7);
    EXPECT_EQ(SendPacket(Item("sau:count", 9), 9), 8);
    SetCommandTables(nullptr, nullptr);
    g_calls.clear();
    EXPECT_EQ(Send("sau:count"), 7);
    EXPECT_EQ(Routine(), "OnRequest");
}

TEST_F(DispatchTest, KeysAreFilledAfterTheTablesAreHandedOver) {
    CommandRow rows[] = {{"sau:late", 0, nullptr, Request<9>}, {}};
    SetCommandTables(rows, nullptr);
    BeCaller(2);
    EXPECT_EQ(Send("sau:late"), 109);
    rows[0].key = "EDITKEY";  // as start-up does from the module's options
    EXPECT_EQ(Send("sau:late"), HostClientDefault);
    BeCaller(1);
    EXPECT_EQ(Send("sau:late"), 109);
}

}  // namespace
