/*
 * Writes options back as source text, one character at a time through a single function that turns
 * into a no-op after the first failed write, so a caller can chain calls and look at the status
 * once. Head, versions and trailing text must follow in that order, because the head leaves a
 * brace open for the versions to close.
 */
#include <textblock/msg_source.hpp>

namespace tidings::msgsrc {

Writer::Writer(std::FILE* out) : out_(out) {}

void Writer::put(char c) {
    if (!status_.ok()) return;
    if (putc_unlocked(c, out_) == EOF) status_ = base::Status::IOError("Disk full!");
}

void Writer::raw(std::string_view text) {
    for (char c : text) put(c);
}

void Writer::escaped(std::string_view text) {
    for (char c : text) {
        if (c == '\n') put('\r');
        else if (c == '}' || c == '~') put('~');
        put(c);
    }
}

void Writer::languageHeader(const std::vector<std::string>& names) {
    raw("\r\nLANGUAGE {");
    for (size_t i = 0; i < names.size(); ++i) {
        if (i) raw(",{");
        escaped(names[i]);
        put('}');
    }
    raw("\r\n\r\n");
}

void Writer::optionHead(std::string_view leading, std::string_view name) {
    raw(leading);
    raw("\r\n");
    raw(name);
    raw(" {");
}

// An omitted slot becomes a bare comma, held back until a later text needs it: {none, x, none, y,
// none} gives "{},{x},,{y}". Omitted slots at the end therefore vanish, and an omitted first slot
// reads back as an empty text.
void Writer::versions(const std::vector<std::optional<std::string>>& slots) {
    size_t pending = 0;
    if (slots.empty()) put('}');
    for (size_t j = 0; j < slots.size(); ++j) {
        if (!slots[j]) {
            if (j > 0) ++pending;
            else put('}');
            continue;
        }
        for (; pending; --pending) put(',');
        if (j > 0) raw(",{");
        escaped(*slots[j]);
        put('}');
    }
}

void Writer::trailing(std::string_view trailing) {
    raw(trailing);
    raw("\r\n\r\n");
}

void Writer::option(std::string_view leading, std::string_view name,
                    const std::vector<std::optional<std::string>>& slots, std::string_view trailingText) {
    optionHead(leading, name);
    versions(slots);
    trailing(trailingText);
}

}  // namespace tidings::msgsrc
