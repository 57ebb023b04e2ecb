// A module built on the framework alone: greets at logon, echoes lines in a
// thread until X, and leaves a debug line with a pointer in it.
#include <framework/application.hpp>
#include <debuglog/debuglog.hpp>
#include <framework/object.hpp>

#include <host/host.h>
#include <strand/strand.hpp>

namespace {

class FrameworkTest : public MApplication {
public:
    FrameworkTest() : MApplication("FWTEST.MDF") { Register(); }

    void OnLogon() override { HostPrint("Framework test greets %s.\n", HostCurrentAccount->userId); }

    void OnInput() override {
        DebugLog("fwtest object %Fp", static_cast<void*>(this));
        HostPrint("Framework test: type a line, X to leave.\n");
        for (;;) {
            HostFlushOutput(HostCurrentChannel);
            STWaitInput();
            if (HostSameText(HostInputLine, "X")) break;
            HostPrint("heard: %s\n", HostInputLine);
        }
        HostPrint("Framework test: goodbye.\n");
    }
};

}  // namespace

extern "C" __attribute__((visibility("default"))) int _INIT__FWTEST() {
    Construct<FrameworkTest>(nullptr);
    Construct<MAgent>(nullptr, "FWTEST");
    return 0;
}
