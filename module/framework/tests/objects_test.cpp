// The application and agent objects and the routers the host calls.
#include <framework/application.hpp>
#include <framework/object.hpp>

#include <host/host.h>
#include <tessera/harness.hpp>
#include <tessera/session.hpp>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Kept outside the objects, so that what their destructors record can still be read after they are
// gone.
std::vector<std::string> g_events;

// Records each operation the routers reach. Status and hangup add the host's global value at the
// time of the call, which shows that the operation ran for the right channel or status.
class TestApplication : public MApplication {
public:
    explicit TestApplication(const char* mdf) : MApplication(mdf) {}
    ~TestApplication() override { g_events.push_back("~application"); }
    void OnStatus() override { g_events.push_back("status " + std::to_string(HostStatus)); }
    void OnHangup() override { g_events.push_back("hangup " + std::to_string(HostCurrentChannel)); }
    void OnCleanup() override { g_events.push_back("cleanup"); }
    // Takes the argument as a C string, so the recorded event also proves that the router handed
    // the pointer through.
    void OnAccount(void* argument) override { g_events.push_back(static_cast<const char*>(argument)); }
    void OnTimer() override { g_events.push_back("timer"); }
};

class TestAgent : public MAgent {
public:
    explicit TestAgent(const char* name) : MAgent(name) {}
    ~TestAgent() override { g_events.push_back("~agent"); }
    // The two operations return different numbers, so a descriptor entry wired to the wrong one
    // would show.
    int OnTransferEnd() override { return 31; }
    int OnClientRoutine4() override { return 32; }
};

class ObjectsTest : public ::testing::Test {
protected:
    // The module files must be in place before a test constructs an application, because the
    // descriptor's name comes from their "Module name:" line.
    void SetUp() override {
        g_events.clear();
        ASSERT_TRUE(h_.start());
        h_.writeFile("FWAPP.MDF", "Module name: Framework test\n");
        h_.writeFile("LONGNAME.MDF", "Module name: A module name longer than the field\n");
    }
    // Clears the two global objects for the next test. Tests that have destroyed them already
    // leave null here, so Destroy has to accept null. An object in caller storage must be gone by
    // now, since kFreeObject would free it.
    void TearDown() override {
        Destroy(ApplicationObject, kFreeObject);
        Destroy(AgentObject, kFreeObject);
    }
    // As a member it outlives TearDown, so the objects are destroyed while the harness still
    // exists.
    tessera::test::Harness h_;
};

TEST_F(ObjectsTest, ConstructionFillsTheDescriptorWithoutRegistering) {
    auto* app = Construct<TestApplication>(nullptr, "FWAPP.MDF");
    ASSERT_NE(app, nullptr);
    EXPECT_EQ(ApplicationObject, app);
    EXPECT_STREQ(ApplicationDescriptor.name, "Framework test");
    // Logon, input and logoff share one entry point in the descriptor.
    EXPECT_EQ(ApplicationDescriptor.logon, ApplicationDescriptor.input);
    EXPECT_EQ(ApplicationDescriptor.logon, ApplicationDescriptor.logoff);
    // Zero means that the host knows no module of this name; construction alone has not registered
    // it.
    EXPECT_EQ(tessera::ModuleNumber("Framework test"), 0);

    app->Register();
    EXPECT_GT(app->moduleNumber, 0);
    EXPECT_EQ(tessera::ModuleNumber("Framework test"), app->moduleNumber);

    Destroy(app, kFreeObject);
    EXPECT_EQ(ApplicationObject, nullptr);

    // The name is cut to the descriptor's 25 bytes.
    app = Construct<TestApplication>(nullptr, "LONGNAME.MDF");
    ASSERT_NE(app, nullptr);
    // 24 characters and the terminator fill the 25 bytes.
    EXPECT_EQ(std::string(ApplicationDescriptor.name), std::string("A module name longer than the field").substr(0, 24));
}

TEST_F(ObjectsTest, CallerStorageIsUsedAndNotFreed) {
    alignas(TestApplication) unsigned char storage[sizeof(TestApplication)];
    auto* app = Construct<TestApplication>(storage, "FWAPP.MDF");
    EXPECT_EQ(static_cast<void*>(app), storage);
    // Without kFreeObject the destructor runs but the memory stays, as it must for storage on the
    // stack.
    Destroy(app, 0);
    EXPECT_EQ(g_events, std::vector<std::string>{"~application"});
    EXPECT_EQ(ApplicationObject, nullptr);

    alignas(MAgent) unsigned char agentStorage[sizeof(MAgent)];
    MAgent* agent = Construct<MAgent>(agentStorage, "FWTEST");
    EXPECT_EQ(static_cast<void*>(agent), agentStorage);
    EXPECT_EQ(AgentObject, agent);
    Destroy(agent, 0);
    EXPECT_EQ(AgentObject, nullptr);
}

TEST_F(ObjectsTest, AgentNameIsCutToEightCharacters) {
    ASSERT_NE(Construct<TestAgent>(nullptr, "TALVO"), nullptr);
    EXPECT_STREQ(AgentDescriptor.name, "TALVO");
    Destroy(AgentObject, kFreeObject);
    ASSERT_NE(Construct<TestAgent>(nullptr, "ABCDEFGHIJ"), nullptr);
    EXPECT_STREQ(AgentDescriptor.name, "ABCDEFGH");
    // Called through the descriptor, the results come from TestAgent's overrides, so the routers
    // reach the current agent object.
    EXPECT_EQ(AgentDescriptor.transferEnd(), 31);
    EXPECT_EQ(AgentDescriptor.routine4(), 32);
}

TEST_F(ObjectsTest, TimerRunsOnceAboutASecondAfterConstruction) {
    ASSERT_NE(Construct<TestApplication>(nullptr, "FWAPP.MDF"), nullptr);
    h_.advance(1);
    EXPECT_EQ(g_events, std::vector<std::string>{"timer"});
    // Ten more seconds bring no second event: the timer does not start itself again.
    h_.advance(10);
    EXPECT_EQ(g_events, std::vector<std::string>{"timer"});
}

TEST_F(ObjectsTest, TimerAfterShutdownFindsNoObject) {
    ASSERT_NE(Construct<TestApplication>(nullptr, "FWAPP.MDF"), nullptr);
    // Destroys the application while its timer is still pending. When the timer fires within the
    // next two seconds it must find no object, and no "timer" event may follow.
    ApplicationDescriptor.shutdown();
    h_.advance(2);
    EXPECT_EQ(g_events, std::vector<std::string>{"~application"});
}

TEST_F(ObjectsTest, ShutdownDestroysTheApplicationThenTheAgent) {
    ASSERT_NE(Construct<TestApplication>(nullptr, "FWAPP.MDF"), nullptr);
    ASSERT_NE(Construct<TestAgent>(nullptr, "FWTEST"), nullptr);
    // The host can only call the shutdown routine of a descriptor it has been given, so
    // h_.shutdown() depends on this step.
    ApplicationObject->Register();
    h_.shutdown();  // through the registered descriptor
    EXPECT_EQ(g_events, (std::vector<std::string>{"~application", "~agent"}));
    EXPECT_EQ(ApplicationObject, nullptr);
    EXPECT_EQ(AgentObject, nullptr);
}

TEST_F(ObjectsTest, ShutdownWithoutAgentDestroysOnlyTheApplication) {
    ASSERT_NE(Construct<TestApplication>(nullptr, "FWAPP.MDF"), nullptr);
    ShutdownRoutine();
    EXPECT_EQ(g_events, std::vector<std::string>{"~application"});
    ShutdownRoutine();  // nothing left to destroy
    EXPECT_EQ(g_events.size(), 1u);
}

TEST_F(ObjectsTest, RoutersReachTheirOperations) {
    ASSERT_NE(Construct<TestApplication>(nullptr, "FWAPP.MDF"), nullptr);
    h_.logon(2, "Someone");
    HostCurrentChannel = 2;
    HostStatus = 5;
    // The routers are called straight from the descriptor, so the application needs no
    // registration here.
    ApplicationDescriptor.status();
    HostStatus = HOST_STATUS_CYCLE;  // a cycle belongs to the thread engine
    ApplicationDescriptor.status();
    ApplicationDescriptor.hangup();
    ApplicationDescriptor.cleanup();
    char argument[] = "account";
    ApplicationDescriptor.account(argument);
    // Five router calls leave four events, because the cycle status never reaches OnStatus.
    EXPECT_EQ(g_events, (std::vector<std::string>{"status 5", "hangup 2", "cleanup", "account"}));
}

TEST_F(ObjectsTest, InjectedMessageGoesToTheOtherUser) {
    // The base class itself, so the injection tested is the one the framework supplies.
    auto* app = Construct<MApplication>(nullptr, "FWAPP.MDF");
    ASSERT_NE(app, nullptr);
    h_.logon(3, "Target");
    // Takes away what the logon printed, so that the later take returns the injected message
    // alone.
    h_.take(3);
    HostClearOutput();
    HostPrint("A message for you.\n");
    // Channel 3 is the receiver and channel 1 the sender; text and flag must arrive at 3, and the
    // flag must not be set on 1.
    HostOtherUser = 3;
    HostCurrentChannel = 1;
    EXPECT_EQ(ApplicationDescriptor.inject(), 1);
    EXPECT_EQ(h_.take(3), "A message for you.\n");
    EXPECT_TRUE(HostChannelRecord(3)->flags & HOST_USER_INJECTED);
    EXPECT_FALSE(HostChannelRecord(1)->flags & HOST_USER_INJECTED);
    HostClearOutput();
}

}  // namespace
