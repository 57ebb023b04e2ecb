#include "routines.hpp"

#include <store/store.hpp>

#include <framework/text.hpp>
#include <host/host.h>

#include <climits>
#include <cstring>

namespace {

// Above every 16-bit number, so that a longer argument stays out of range
// instead of wrapping onto an article that exists.
constexpr long kArgumentCeiling = 1000000;

// A record read with its full buffer length may carry no terminator inside
// the text area; the routines treat the text as ending there.
bool Loaded(int found) {
    if (found) CurrentArticle().Text[kMaximumText] = '\0';
    return found != 0;
}

}  // namespace

const char* ArgumentText(const char* text) {
    const char* blank = text ? strchr(text, ' ') : nullptr;
    return blank ? blank + 1 : "";
}

long ArgumentOf(const char* text) {
    const char* p = ArgumentText(text);
    while (*p == ' ' || *p == '\t') ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') negative = *p++ == '-';
    long value = 0;
    for (; *p >= '0' && *p <= '9'; ++p) {
        value = value * 10 + (*p - '0');
        if (value > kArgumentCeiling) value = kArgumentCeiling;
    }
    return negative ? -value : value;
}

bool ReadNumber(long number) {
    if (number < INT16_MIN || number > INT16_MAX) return false;
    int16_t key = static_cast<int16_t>(number);
    return Loaded(ArticleFile.GetEqual(nullptr, &key, 0));
}

bool ReadFirst() { return Loaded(ArticleFile.QueryFirst(0) && ArticleFile.GetCurrent(nullptr, 0)); }

bool ReadAfter(long number) {
    if (number >= INT16_MAX) return false;
    if (number < INT16_MIN) return ReadFirst();
    int16_t key = static_cast<int16_t>(number);
    ArticleFile.Select();
    return Loaded(HostRecordGet(ArticleFile.Buffer(), &key, 0, HOST_GET_GREATER, 0));
}

int ReplyText(const char* text) { return HostClientReply(nullptr, text, -1, nullptr); }

int ReplyStatus(const char* text) { return HostClientStatus(1, -1, text, 0, 0); }

void PadField(char* field, const char* text, unsigned width) {
    size_t n = strnlen(text, width);
    memcpy(field, text, n);
    memset(field + n, ' ', width - n);
}

void ReceivedField(char* out, const char* field, unsigned width) {
    memcpy(out, field, width);
    out[width - 1] = '\0';
    Trim(out);
}
