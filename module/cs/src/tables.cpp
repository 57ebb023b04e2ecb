#include <cs/tables.hpp>

#include <host/host.h>

#include "routines.hpp"

#include <cslink/records.hpp>

#include <array>
#include <iterator>

namespace {

// Which of the board's two keys a row asks for: the client access key or
// the editor key.  Their names are options, known only at start-up.
enum KeyKind { Reading, Editing };

struct KeyedRow {
    CommandRow row;
    KeyKind key;
};

constexpr KeyedRow kRequests[] = {
    {{"sau:startup", 0, nullptr, StartupRequest}, Reading},
    {{"sauf:articledl ", 1, nullptr, AttachmentDownload}, Reading},
    {{"sauf:getarticlertf ", 1, nullptr, RichTextDownload}, Reading},
    {{"sau:article ", 1, nullptr, ArticleList}, Reading},
    {{"sau:dmarticle ", 1, nullptr, DeleteModifyList}, Reading},
    {{"sau:articletext ", 1, nullptr, ArticleTextRequest}, Reading},
    {{"sau:articlehead ", 1, nullptr, ArticleHeadRequest}, Reading},
    {{"sau:detachfile ", 1, nullptr, DetachFile}, Editing},
    {{"sau:delarticle ", 1, nullptr, DeleteArticleRequest}, Editing},
    {{"sau:classlist", 0, nullptr, ClassList}, Editing},
    {{"sau:keylist", 0, nullptr, KeyList}, Editing},
    {{"sau:hassysop", 0, nullptr, HasSysop}, Editing},
    {{"sau:iseditor", 0, nullptr, IsEditorRequest}, Reading},
    {{"sau:defaultdays", 0, nullptr, DefaultDays}, Editing},
    {{"sau:seenby ", 1, nullptr, SeenByRequest}, Editing},
    {{"sau:audit ", 1, nullptr, AuditRequest}, Editing},
};

constexpr KeyedRow kPackets[] = {
    {{"sau:newarticle", 0, nullptr, NewArticlePacket}, Editing},
    {{"sauf:articleul ", 1, nullptr, AttachmentUpload}, Editing},
    {{"sauf:articlertf ", 1, nullptr, RichTextUpload}, Editing},
    {{"sau:newarticletext ", 1, nullptr, NewArticleText}, Editing},
    {{"sau:articlemodify", 0, nullptr, ModifyArticlePacket}, Editing},
};

// N comes from the row array alone; the table passed in must hold N + 1 rows.
template <size_t N>
void Fill(CommandRow* table, const KeyedRow (&rows)[N], const char* clientKey, const char* editorKey) {
    for (size_t i = 0; i < N; ++i) {
        table[i] = rows[i].row;
        table[i].key = rows[i].key == Reading ? clientKey : editorKey;
    }
    table[N] = {};
}

}  // namespace

// Empty (their first row ends them) until FillCommandKeys: no request is
// served before the key column holds the board's keys.
CommandRow NewsRequests[std::size(kRequests) + 1];
CommandRow NewsPackets[std::size(kPackets) + 1];

void FillCommandKeys(const char* clientKey, const char* editorKey) {
    Fill(NewsRequests, kRequests, clientKey, editorKey);
    Fill(NewsPackets, kPackets, clientKey, editorKey);
}

namespace {

// A record's layout as the host takes it: its rows, then a row of zeros.
template <const auto& record>
constexpr auto PacketRows() {
    constexpr auto rows = cslink::records::Rows<record>();
    std::array<PacketLayout, rows.size() + 1> out{};
    for (size_t i = 0; i < rows.size(); ++i) out[i] = {rows[i].type, 0, rows[i].count, rows[i].offset, 0, 0};
    return out;
}

constexpr auto kHeaderRows = PacketRows<cslink::records::kArticleHeader>();
constexpr auto kReaderRows = PacketRows<cslink::records::kArticleReader>();
constexpr auto kAuditRows = PacketRows<cslink::records::kAuditEntry>();
constexpr auto kTopicRows = PacketRows<cslink::records::kArticleTopic>();

}  // namespace

extern const PacketLayout* const ArticleHeaderLayout = kHeaderRows.data();
extern const PacketLayout* const ArticleReaderLayout = kReaderRows.data();
extern const PacketLayout* const AuditEntryLayout = kAuditRows.data();
extern const PacketLayout* const ArticleTopicLayout = kTopicRows.data();
