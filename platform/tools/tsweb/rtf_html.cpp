/*
 * Turns rich text into HTML by loading it into a QTextDocument and walking that document's frames.
 * RtfToHtml starts Frame on the root; Frame hands tables to Table and paragraphs to Inline, and
 * Table calls Frame again for whatever is nested in a cell. They all append to one string in
 * document order. Tags and attributes come from literals and numbers in this code, and the
 * document's own text passes through Escaped, so a format that is not asked about here leaves no
 * trace in the output.
 */
#include "rtf_html.hpp"

#include "richtext/rtf.hpp"

#include <QTextBlock>
#include <QTextDocument>
#include <QTextFrame>
#include <QTextList>
#include <QTextTable>

namespace tsweb {
namespace {

std::string Escaped(const QString& text) {
    std::string out;
    // Works on UTF-16 units. A character above U+FFFF takes two, such as D83D DE00 for U+1F600,
    // and both must be converted together; half a pair standing alone is dropped, as are control
    // characters and the byte order mark.
    for (qsizetype i = 0; i < text.size(); ++i) {
        char16_t c = text[i].unicode();
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&#39;"; break;
        case '\t': out += ' '; break;
        case QChar::LineSeparator: out += "<br>"; break;
        case QChar::ObjectReplacementCharacter: out += "[picture]"; break;
        case QChar::Nbsp: out += "&nbsp;"; break;
        default:
            if (text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
                out += text.mid(i, 2).toStdString();
                ++i;
            } else if (c >= 0x20 && !(c >= 0x7f && c < 0xa0) && c != 0xfeff && !text[i].isSurrogate()) {
                out += QString(text[i]).toStdString();
            }
        }
    }
    return out;
}

std::string Inline(const QTextBlock& block) {
    std::string out;
    for (auto it = block.begin(); !it.atEnd(); ++it) {
        QTextFragment f = it.fragment();
        if (!f.isValid()) continue;
        QTextCharFormat fmt = f.charFormat();
        std::string open, close;
        // Closing tags are put in front of the earlier ones, so they undo the opening order: bold
        // italic text gives <b><i>text</i></b>. Each fragment closes what it opened, so no tag
        // reaches into the next one.
        auto wrap = [&](const char* tag) {
            open += std::string("<") + tag + ">";
            close = std::string("</") + tag + ">" + close;
        };
        // Weights heavier than bold are shown as bold too.
        if (fmt.fontWeight() >= QFont::Bold) wrap("b");
        if (fmt.fontItalic()) wrap("i");
        if (fmt.fontUnderline()) wrap("u");
        if (fmt.fontStrikeOut()) wrap("s");
        if (fmt.verticalAlignment() == QTextCharFormat::AlignSuperScript) wrap("sup");
        else if (fmt.verticalAlignment() == QTextCharFormat::AlignSubScript) wrap("sub");
        out += open + Escaped(f.text()) + close;
    }
    return out;
}

// The classes are those the style sheet defines under .rich. Left alignment is the browser's
// default and needs none.
const char* AlignClass(Qt::Alignment a) {
    if (a & Qt::AlignHCenter) return " class=\"c\"";
    if (a & Qt::AlignRight) return " class=\"r\"";
    if (a & Qt::AlignJustify) return " class=\"j\"";
    return "";
}

// Declared ahead because Table and Frame call each other.
void Frame(QTextFrame* frame, std::string& out);

void Table(QTextTable* table, std::string& out) {
    out += "<table>\n";
    for (int r = 0; r < table->rows(); ++r) {
        out += "<tr>";
        for (int c = 0; c < table->columns(); ++c) {
            // For a merged cell cellAt gives the same cell at every position it covers. One
            // spanning columns 0 and 1 reports column 0 at c = 1 as well, and is skipped there.
            QTextTableCell cell = table->cellAt(r, c);
            // A merged cell is written once, where it starts.
            if (cell.row() != r || cell.column() != c) continue;
            out += "<td";
            if (cell.rowSpan() > 1) out += " rowspan=\"" + std::to_string(cell.rowSpan()) + "\"";
            if (cell.columnSpan() > 1) out += " colspan=\"" + std::to_string(cell.columnSpan()) + "\"";
            out += ">";
            // Paragraphs in a cell are joined by breaks, without p or list tags.
            for (auto it = cell.begin(); !it.atEnd(); ++it) {
                if (QTextFrame* child = it.currentFrame()) Frame(child, out);
                else if (it.currentBlock().isValid()) out += Inline(it.currentBlock()) + "<br>";
            }
            // Removes the break after the last paragraph: "a<br>b<br>" becomes "a<br>b". The 4 is
            // the length of "<br>".
            if (out.ends_with("<br>")) out.resize(out.size() - 4);
            out += "</td>";
        }
        out += "</tr>\n";
    }
    out += "</table>\n";
}

void Frame(QTextFrame* frame, std::string& out) {
    if (auto* table = qobject_cast<QTextTable*>(frame)) {
        Table(table, out);
        return;
    }
    QTextList* list = nullptr;
    bool bullets = false;
    // Picks the closing tag from bullets, so it has to run before bullets is set for the next
    // list.
    auto endList = [&] {
        if (list) out += bullets ? "</ul>\n" : "</ol>\n";
        list = nullptr;
    };
    for (auto it = frame->begin(); !it.atEnd(); ++it) {
        if (QTextFrame* child = it.currentFrame()) {
            // A list is closed before a nested frame, since a table may not stand directly inside
            // ul or ol. If the list goes on afterwards, a new element is opened for it.
            endList();
            Frame(child, out);
            continue;
        }
        QTextBlock block = it.currentBlock();
        if (!block.isValid()) continue;
        QTextList* in = block.textList();
        // Neighbouring blocks of one list share the same QTextList, so a changed pointer marks a
        // start, an end or a switch to another list.
        if (in != list) {
            endList();
            if (in) {
                QTextListFormat::Style s = in->format().style();
                bullets = s == QTextListFormat::ListDisc || s == QTextListFormat::ListCircle || s == QTextListFormat::ListSquare;
                out += bullets ? "<ul>\n" : "<ol>\n";
                list = in;
            }
        }
        std::string text = Inline(block);
        // An empty paragraph gets a break, as browsers would otherwise give it no height.
        if (list) out += "<li>" + text + "</li>\n";
        else out += std::string("<p") + AlignClass(block.blockFormat().alignment()) + ">" + (text.empty() ? "<br>" : text) + "</p>\n";
    }
    // Closes a list that runs to the end of the frame.
    endList();
}

}  // namespace

std::optional<std::string> RtfToHtml(const std::string& rtf) {
    QTextDocument doc;
    // The size is passed along, so a zero byte does not cut the input short.
    richtext::RtfImportResult r = richtext::ImportRtf(QByteArray(rtf.data(), static_cast<qsizetype>(rtf.size())), doc);
    if (!r.ok) return std::nullopt;
    std::string out = "<div class=\"rich\">\n";
    Frame(doc.rootFrame(), out);
    return out + "</div>\n";
}

}  // namespace tsweb
