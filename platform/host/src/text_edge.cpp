/*
 * Converts text between the board's stored code page and a caller's terminal, and wraps long
 * lines. Both directions use one page shared by the process, so setting it changes later
 * conversions for every caller.
 */
#include <tessera/text_edge.hpp>

#include <dos/code_page_text.hpp>

namespace tessera {
namespace {
int g_codePage = 1252;
}  // namespace

int BoardCodePage() { return g_codePage; }
// A page that is not carried sets 1252 and does not keep the earlier one.
void SetBoardCodePage(int codePage) { g_codePage = dos::TextCodePageCarried(codePage) ? codePage : 1252; }

std::string ToTerminal(std::string_view stored, Charset charset) {
    if (charset == Charset::Cp437) return dos::RecodeCodePage(stored, g_codePage, 437);
    return dos::CodePageToUtf8(stored, g_codePage);
}

std::string FromTerminal(std::string_view typed, Charset charset, size_t* replaced) {
    dos::Replaced r;
    std::string stored = charset == Charset::Cp437 ? dos::RecodeCodePage(typed, 437, g_codePage, &r)
                                                   : dos::Utf8ToCodePage(typed, g_codePage, &r);
    if (replaced) *replaced = r.count;
    return stored;
}

std::string WrapLines(std::string_view text, size_t width) {
    if (width == 0) return std::string(text);
    std::string out;
    out.reserve(text.size() + text.size() / 32);
    size_t i = 0;
    while (i < text.size()) {
        size_t end = text.find_first_of("\r\n", i);
        size_t stop = end == std::string_view::npos ? text.size() : end;
        std::string_view line = text.substr(i, stop - i);
        while (line.size() > width) {
            // Looks at position `width` too, so a word that just fits stays whole: at width 5,
            // "hello world" is cut into "hello" and "world".
            size_t cut = line.rfind(' ', width);
            size_t next;
            if (cut == std::string_view::npos || cut == 0) {
                // Without a usable blank the word is split and nothing is dropped: "abcdefgh" at 4
                // gives "abcd" and "efgh".
                cut = next = width;
            } else {
                next = cut + 1;
                while (cut > 0 && line[cut - 1] == ' ') --cut;
            }
            out.append(line.substr(0, cut));
            out += '\n';
            line.remove_prefix(next);
        }
        out.append(line);
        if (end == std::string_view::npos) break;
        out += text[end];
        i = end + 1;
    }
    return out;
}

}  // namespace tessera
