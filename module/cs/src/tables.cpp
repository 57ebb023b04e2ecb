#include <cs/tables.hpp>

#include <host/host.h>

namespace {

// Until the client/server routines are written every row is admitted by its
// key and answered with the host's negative answer.
int NotYet(int, void*, const char*) { return HostClientDefault; }
int NotYetPacket(void*, int, int, int, const char*) { return HostClientDefault; }

enum KeyKind { Reading, Editing };

struct KeyColumn {
    KeyKind request[14];
    KeyKind packet[5];
};

constexpr KeyColumn kKeys = {
    {Reading, Reading, Reading, Reading, Reading, Reading, Reading, Editing, Editing, Editing, Editing,
     Editing, Reading, Editing},
    {Editing, Editing, Editing, Editing, Editing},
};

}  // namespace

CommandRow NewsRequests[] = {
    {"sau:startup", 0, nullptr, NotYet},
    {"sauf:articledl ", 1, nullptr, NotYet},
    {"sauf:getarticlertf ", 1, nullptr, NotYet},
    {"sau:article ", 1, nullptr, NotYet},
    {"sau:dmarticle ", 1, nullptr, NotYet},
    {"sau:articletext ", 1, nullptr, NotYet},
    {"sau:articlehead ", 1, nullptr, NotYet},
    {"sau:detachfile ", 1, nullptr, NotYet},
    {"sau:delarticle ", 1, nullptr, NotYet},
    {"sau:classlist", 0, nullptr, NotYet},
    {"sau:keylist", 0, nullptr, NotYet},
    {"sau:hassysop", 0, nullptr, NotYet},
    {"sau:iseditor", 0, nullptr, NotYet},
    {"sau:defaultdays", 0, nullptr, NotYet},
    {},
};

CommandRow NewsPackets[] = {
    {"sau:newarticle", 0, nullptr, NotYetPacket},
    {"sauf:articleul ", 1, nullptr, NotYetPacket},
    {"sauf:articlertf ", 1, nullptr, NotYetPacket},
    {"sau:newarticletext ", 1, nullptr, NotYetPacket},
    {"sau:articlemodify", 0, nullptr, NotYetPacket},
    {},
};

void FillCommandKeys(const char* clientKey, const char* editorKey) {
    for (int i = 0; NewsRequests[i].command; ++i)
        NewsRequests[i].key = kKeys.request[i] == Reading ? clientKey : editorKey;
    for (int i = 0; NewsPackets[i].command; ++i)
        NewsPackets[i].key = kKeys.packet[i] == Reading ? clientKey : editorKey;
}

void ClientLogonNotice() {}

const PacketLayout ArticleHeaderLayout[] = {
    {LAYOUT_INT16, 0, 1, 0, 0, 0},   {LAYOUT_DOUBLE, 0, 1, 2, 0, 0},  {LAYOUT_INT16, 0, 8, 10, 0, 0},
    {LAYOUT_INT32, 0, 1, 26, 0, 0},  {LAYOUT_CHARS, 0, 16, 30, 0, 0}, {LAYOUT_CHARS, 0, 40, 46, 0, 0},
    {LAYOUT_CHARS, 0, 30, 86, 0, 0}, {LAYOUT_CHARS, 0, 13, 116, 0, 0}, {0, 0, 0, 0, 0, 0},
};

const PacketLayout ArticleTopicLayout[] = {
    {LAYOUT_INT16, 0, 1, 0, 0, 0},
    {LAYOUT_CHARS, 0, 40, 2, 0, 0},
    {LAYOUT_INT16, 0, 1, 42, 0, 0},
    {0, 0, 0, 0, 0, 0},
};
