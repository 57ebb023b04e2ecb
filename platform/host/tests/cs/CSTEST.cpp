// A client/server test module: each request and packet exercises one host
// operation of the client link, so the host's side can be tested without
// the news module.
//
// Requests: "echo TEXT", "item" (describes its item), "walk N" (record N of
// the walk named "walk N+1", up to "count"), "count N", "status", "none",
// "twice", "badlayout", "shortentry", "long", "path DOSPATH" (a text naming a file),
// "sauf:path DOSPATH" (the same, as a file-transfer request), "wasclient",
// "fatal".  Packets: "upload DOSPATH", "rec" (a registered
// record), "nowhere".  The third routine answers "Upload successful" or
// nothing.  The logon hook gives a notice to holders of the key NOTICE.
#include <host/host.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

int g_walkCount = 5;
bool g_logonSawClient = false;

#pragma pack(push, 1)
struct Entry {
    int16_t number;
    char label[8];
    int32_t square;
    double half;
};
struct Rec {
    int16_t a;
    int32_t b;
    double c;
    char d[4];
};
#pragma pack(pop)

const PacketLayout kEntryLayout[] = {
    {LAYOUT_INT16, 0, 1, 0, 0, 0}, {LAYOUT_CHARS, 0, 8, 2, 0, 0}, {LAYOUT_INT32, 0, 1, 10, 0, 0},
    {LAYOUT_DOUBLE, 0, 1, 14, 0, 0}, {0, 0, 0, 0, 0, 0}};
const PacketLayout kRecLayout[] = {
    {LAYOUT_INT16, 0, 1, 0, 0, 0}, {LAYOUT_INT32, 0, 1, 2, 0, 0}, {LAYOUT_DOUBLE, 0, 1, 6, 0, 0},
    {LAYOUT_CHARS, 0, 4, 14, 0, 0}, {0, 0, 0, 0, 0, 0}};
const PacketLayout kBadLayout[] = {{LAYOUT_INT32, 0, 4, 0, 0, 0}, {0, 0, 0, 0, 0, 0}};

const char* After(const char* text, const char* prefix) { return text + strlen(prefix); }

int Request(int direction, void* item) {
    (void)direction;
    const char* text = HostPacketText(item);
    const auto* it = static_cast<const HostClientItem*>(item);
    static char buffer[256];
    if (HostStartsWith(text, "echo ")) return HostClientReply(nullptr, After(text, "echo "), -1, nullptr);
    if (HostSameText(text, "item")) {
        // Reads the item as a text: the host's zero after it ends it.
        snprintf(buffer, sizeof buffer, "%d:%s", static_cast<int>(it->length),
                 it->data ? static_cast<const char*>(it->data) : "(none)");
        return HostClientReply(nullptr, buffer, -1, nullptr);
    }
    if (HostStartsWith(text, "count ")) {
        g_walkCount = atoi(After(text, "count "));
        return HostClientReply(nullptr, "counted", -1, nullptr);
    }
    if (HostStartsWith(text, "walk ")) {
        int n = atoi(After(text, "walk ")) + 1;
        if (n > g_walkCount) return HostClientDefault;
        Entry e{};
        e.number = static_cast<int16_t>(n);
        memset(e.label, ' ', sizeof e.label);
        memcpy(e.label, "entry", 5);
        e.square = n * n;
        e.half = n / 2.0;
        char next[32];
        snprintf(next, sizeof next, "walk %d", n);
        return HostClientReply(next, &e, sizeof e, kEntryLayout);
    }
    if (HostSameText(text, "status")) return HostClientStatus(1, -1, "Fine", 0, 0);
    if (HostSameText(text, "none")) return 0;
    if (HostSameText(text, "twice")) {
        HostClientReply(nullptr, "first", -1, nullptr);
        return HostClientReply(nullptr, "second", -1, nullptr);
    }
    if (HostSameText(text, "shortentry")) {
        // The walk's rows, with the record cut before the last field ends.
        char cut[sizeof(Entry) - 4] = {};
        return HostClientReply("x", cut, sizeof cut, kEntryLayout);
    }
    if (HostSameText(text, "badlayout")) {
        char four[4] = {1, 2, 3, 4};
        return HostClientReply("x", four, sizeof four, kBadLayout);
    }
    if (HostSameText(text, "long")) {
        static std::string big(2u << 20, 'x');
        return HostClientReply(nullptr, big.c_str(), -1, nullptr);
    }
    if (HostStartsWith(text, "path ")) return HostClientReply(nullptr, After(text, "path "), -1, nullptr);
    if (HostStartsWith(text, "sauf:path ")) return HostClientReply(nullptr, After(text, "sauf:path "), -1, nullptr);
    if (HostSameText(text, "wasclient")) return HostClientReply(nullptr, g_logonSawClient ? "yes" : "no", -1, nullptr);
    if (HostSameText(text, "fatal")) HostFatal("CLIENT TEST STOP");
    return HostClientDefault;
}

int Packet(void* packet, int count, int a, int b) {
    (void)a;
    (void)b;
    const char* name = HostPacketText(packet);
    const auto* it = static_cast<const HostClientItem*>(packet);
    static char buffer[256];
    if (HostStartsWith(name, "upload ")) {
        HostReceiveFileAs(After(name, "upload "));
        return HostClientDefault;
    }
    if (HostSameText(name, "nowhere")) return HostClientDefault;
    if (HostSameText(name, "rec")) {
        Rec r;
        memcpy(&r, it->data, sizeof r);
        snprintf(buffer, sizeof buffer, "%d %d %g %.4s (%d bytes)", r.a, r.b, r.c, r.d, count);
        return HostClientStatus(1, -1, buffer, 0, 0);
    }
    return HostClientDefault;
}

int TransferEnd() {
    if (HostUploadSucceeded()) return HostClientStatus(1, -1, "Upload successful", 0, 0);
    return HostClientDefault;
}

void LogonHook() {
    if (HostUserHasKey("NOTICE")) HostClientNotice("You have news", "CSTEST", "");
    else HostClientNoNotice("");
}

int Logon() {
    g_logonSawClient = (HostCurrentUser->flags & HOST_USER_CLIENT) != 0;
    return 0;
}
int Input() { return 0; }
void Status() {}
int Logoff() { return 0; }
void Hangup() {}
void Cleanup() {}
void Shutdown() {}

ModuleDescriptor g_descriptor = {"", Logon, Input, Status, nullptr, Logoff, Hangup, Cleanup, nullptr, Shutdown};
ClientAppDescriptor g_app = {"CSTEST", Request, Packet, TransferEnd, nullptr};

}  // namespace

extern "C" __attribute__((visibility("default"))) int _INIT__CSTEST() {
    HostCopyBounded(g_descriptor.name, HostModuleName("CSTEST.MDF"), sizeof g_descriptor.name);
    HostRegisterModule(&g_descriptor);
    HostRegisterClientApp(&g_app);
    HostClientLogonHook(LogonHook);
    HostRegisterClientPacket("CSTEST", "rec", kRecLayout);
    return 0;
}
