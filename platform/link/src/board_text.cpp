/*
 * Converts texts between Qt strings and single Windows-1252 bytes, one byte for one character,
 * both ways through the dos code page tables. Neither direction fails: a character without a byte
 * becomes "?", and a byte without a character keeps its number.
 */
#include <link/board_text.hpp>

#include <dos/code_page_text.hpp>

#include <QList>

namespace tidings_link {
namespace {
constexpr int kCodePage = 1252;
}  // namespace

std::string ToBoardText(const QString& text) {
    std::string out;
    out.reserve(static_cast<size_t>(text.size()));
    for (char32_t c : text.toUcs4()) {
        // U+0081 has no entry in the page and goes out as byte 0x81, while U+0080 falls through to
        // "?" because byte 0x80 is the euro sign.
        if (c >= 0x80 && c <= 0x9F && !dos::CodePageCharacter(static_cast<unsigned char>(c), kCodePage)) {
            out += static_cast<char>(c);
            continue;
        }
        auto b = dos::CodePageByte(c, kCodePage);
        out += b ? static_cast<char>(*b) : '?';
    }
    return out;
}

QString FromBoardText(const std::string& bytes) {
    QString out;
    out.reserve(static_cast<qsizetype>(bytes.size()));
    for (char ch : bytes) {
        auto b = static_cast<unsigned char>(ch);
        auto c = dos::CodePageCharacter(b, kCodePage);
        out += QChar(static_cast<char16_t>(c ? *c : b));
    }
    return out;
}

}  // namespace tidings_link
