#include <cs/tables.hpp>

#include <host/host.h>

#include "routines.hpp"

namespace {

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
    {"sau:startup", 0, nullptr, StartupRequest},
    {"sauf:articledl ", 1, nullptr, AttachmentDownload},
    {"sauf:getarticlertf ", 1, nullptr, RichTextDownload},
    {"sau:article ", 1, nullptr, ArticleList},
    {"sau:dmarticle ", 1, nullptr, DeleteModifyList},
    {"sau:articletext ", 1, nullptr, ArticleTextRequest},
    {"sau:articlehead ", 1, nullptr, ArticleHeadRequest},
    {"sau:detachfile ", 1, nullptr, DetachFile},
    {"sau:delarticle ", 1, nullptr, DeleteArticleRequest},
    {"sau:classlist", 0, nullptr, ClassList},
    {"sau:keylist", 0, nullptr, KeyList},
    {"sau:hassysop", 0, nullptr, HasSysop},
    {"sau:iseditor", 0, nullptr, IsEditorRequest},
    {"sau:defaultdays", 0, nullptr, DefaultDays},
    {},
};

CommandRow NewsPackets[] = {
    {"sau:newarticle", 0, nullptr, NewArticlePacket},
    {"sauf:articleul ", 1, nullptr, AttachmentUpload},
    {"sauf:articlertf ", 1, nullptr, RichTextUpload},
    {"sau:newarticletext ", 1, nullptr, NewArticleText},
    {"sau:articlemodify", 0, nullptr, ModifyArticlePacket},
    {},
};

void FillCommandKeys(const char* clientKey, const char* editorKey) {
    for (int i = 0; NewsRequests[i].command; ++i)
        NewsRequests[i].key = kKeys.request[i] == Reading ? clientKey : editorKey;
    for (int i = 0; NewsPackets[i].command; ++i)
        NewsPackets[i].key = kKeys.packet[i] == Reading ? clientKey : editorKey;
}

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
