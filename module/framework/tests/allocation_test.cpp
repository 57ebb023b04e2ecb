// Objects built without caller storage when the allocation fails: the
// constructor never runs, null comes back and nothing is left registered.
// The program replaces the nothrow operator new, which object.hpp says
// allocated objects come from, so that one allocation can be made to fail.
#include <framework/application.hpp>
#include <framework/object.hpp>

#include <tessera/harness.hpp>

#include <gtest/gtest.h>

#include <cstddef>
#include <new>
#include <utility>

namespace {

bool g_failNext = false;
size_t g_failedSize = 0;  // the size the failed allocation asked for

int g_constructed = 0;

class TestApplication : public MApplication {
public:
    TestApplication() : MApplication("FWAPP.MDF") { ++g_constructed; }
};

class TestAgent : public MAgent {
public:
    TestAgent() : MAgent("FWTEST") { ++g_constructed; }
};

}  // namespace

void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    if (std::exchange(g_failNext, false)) {
        g_failedSize = size;
        return nullptr;
    }
    try {
        return ::operator new(size);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

namespace {

class AllocationTest : public ::testing::Test {
protected:
    void SetUp() override {
        g_constructed = 0;
        g_failedSize = 0;
        ASSERT_TRUE(h_.start());
        h_.writeFile("FWAPP.MDF", "Module name: Framework test\n");
        ApplicationDescriptor.name[0] = '\0';
        AgentDescriptor.name[0] = '\0';
    }
    void TearDown() override {
        g_failNext = false;
        Destroy(ApplicationObject, kFreeObject);
        Destroy(AgentObject, kFreeObject);
    }
    tessera::test::Harness h_;
};

TEST_F(AllocationTest, ApplicationIsNullWhenItsAllocationFails) {
    g_failNext = true;
    EXPECT_EQ(Construct<TestApplication>(nullptr), nullptr);
    EXPECT_EQ(g_failedSize, sizeof(TestApplication));  // the object's own allocation failed
    EXPECT_EQ(g_constructed, 0);
    EXPECT_EQ(ApplicationObject, nullptr);
    EXPECT_STREQ(ApplicationDescriptor.name, "");

    // The next allocation succeeds, and so does the object.
    TestApplication* app = Construct<TestApplication>(nullptr);
    ASSERT_NE(app, nullptr);
    EXPECT_EQ(ApplicationObject, app);
    EXPECT_STREQ(ApplicationDescriptor.name, "Framework test");
}

TEST_F(AllocationTest, AgentIsNullWhenItsAllocationFails) {
    g_failNext = true;
    EXPECT_EQ(Construct<TestAgent>(nullptr), nullptr);
    EXPECT_EQ(g_failedSize, sizeof(TestAgent));
    EXPECT_EQ(g_constructed, 0);
    EXPECT_EQ(AgentObject, nullptr);
    EXPECT_STREQ(AgentDescriptor.name, "");  // never named, never registered

    ASSERT_NE(Construct<TestAgent>(nullptr), nullptr);
    EXPECT_STREQ(AgentDescriptor.name, "FWTEST");
}

TEST_F(AllocationTest, CallerStorageNeedsNoAllocation) {
    alignas(TestApplication) unsigned char storage[sizeof(TestApplication)];
    g_failNext = true;
    auto* app = Construct<TestApplication>(storage);
    EXPECT_EQ(static_cast<void*>(app), storage);
    EXPECT_TRUE(g_failNext);  // the armed failure is still waiting
    EXPECT_EQ(ApplicationObject, app);
    Destroy(app, 0);
}

}  // namespace
