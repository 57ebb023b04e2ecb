// RTF import and export of a 1 MB formatted article against setting the same
// text into a document as plain text, in the same run; the ratios are printed
// after the table (goal: import at most 5 x the plain text).  Tables of
// growing length and one very wide row show whether a row costs the same
// whatever came before it (goal: the time per row stays within 1.5 x from the
// shortest table to the longest).
#include "richtext/rich_text_control.hpp"
#include "richtext/rtf.hpp"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

#include <algorithm>
#include <map>
#include <vector>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "run_times.hpp"

namespace {

// Both members carry the same wording, once with formatting and once without, so the timings
// differ by the formatting work and not by the amount of text.
struct Article {
    QByteArray rtf;
    QString text;
};

// Paragraphs of mixed runs: bold, italic, coloured, another font and size,
// accented letters in the code page and a \u character, as an editor makes them.
const Article& MakeArticle() {
    // Built on the first call and shared afterwards; the benchmarks call this outside their timed
    // loops, so the building is never measured.
    static Article a = [] {
        Article art;
        art.rtf = "{\\rtf1\\ansi\\ansicpg1252\\deff0{\\fonttbl{\\f0\\fswiss Arial;}{\\f1\\froman Times New Roman;}}"
                  "{\\colortbl;\\red200\\green0\\blue0;\\red0\\green0\\blue160;}\n";
        // The size of the RTF ends the loop, while i only numbers the paragraphs, so the result
        // passes 1 MiB by less than one paragraph plus the closing brace.
        for (int i = 0; art.rtf.size() < 1024 * 1024; ++i) {
            QByteArray n = QByteArray::number(i);
            art.rtf += "\\pard\\qj\\li360\\sa120 Paragraph " + n + " of the article, with {\\b bold words}, {\\i an italic "
                       "phrase}, {\\cf1 red text}, {\\f1\\fs28 a larger serif run} and caf\\'e9 \\u8364? prices.\\par\n";
            art.text += "Paragraph " + QString::fromLatin1(n) + " of the article, with bold words, an italic phrase, "
                        "red text, a larger serif run and caf\u00e9 \u20ac prices.\n";
        }
        art.rtf += "}";
        return art;
    }();
    return a;
}

void BM_PlainText(benchmark::State& state) {
    const Article& a = MakeArticle();
    for (auto _ : state) {
        QTextDocument doc;
        doc.setPlainText(a.text);
        benchmark::DoNotOptimize(doc.characterCount());
    }
    // Counts the RTF's bytes although plain text was set, so that the throughput column has the
    // same basis in every benchmark here.
    state.SetBytesProcessed(state.iterations() * a.rtf.size());
}
BENCHMARK(BM_PlainText)->Unit(benchmark::kMillisecond);

void BM_ImportRtf(benchmark::State& state) {
    const Article& a = MakeArticle();
    for (auto _ : state) {
        QTextDocument doc;
        richtext::RtfImportResult r = richtext::ImportRtf(a.rtf, doc);
        if (!r.ok) state.SkipWithError("import failed");
        benchmark::DoNotOptimize(doc.characterCount());
    }
    state.SetBytesProcessed(state.iterations() * a.rtf.size());
}
BENCHMARK(BM_ImportRtf)->Unit(benchmark::kMillisecond);

// The floor under any reader: the same runs and paragraphs inserted through
// QTextCursor with ready-made formats, without reading any RTF.
void BM_CursorRunsOnly(benchmark::State& state) {
    // Parsed once before the timing, only to obtain the runs and their formats.
    QTextDocument parsed;
    richtext::ImportRtf(MakeArticle().rtf, parsed);
    struct Piece {
        QString text;
        QTextCharFormat format;
        bool block_end;
    };
    std::vector<Piece> pieces;
    for (QTextBlock b = parsed.begin(); b.isValid(); b = b.next()) {
        for (auto it = b.begin(); !it.atEnd(); ++it) pieces.push_back({it.fragment().text(), it.fragment().charFormat(), false});
        // An empty piece marks the end of each paragraph, so the timed loop needs no nested
        // structure.
        pieces.push_back({QString(), QTextCharFormat(), true});
    }
    // One block format serves for all, since every generated paragraph has the same
    // \qj\li360\sa120.
    QTextBlockFormat block = parsed.begin().blockFormat();
    for (auto _ : state) {
        QTextDocument doc;
        // Without this the document would also record undo steps for each insertion.
        doc.setUndoRedoEnabled(false);
        QTextCursor c(&doc);
        c.beginEditBlock();
        for (const Piece& p : pieces) {
            if (p.block_end) c.insertBlock(block);
            else c.insertText(p.text, p.format);
        }
        c.endEditBlock();
        benchmark::DoNotOptimize(doc.characterCount());
    }
    state.SetBytesProcessed(state.iterations() * MakeArticle().rtf.size());
    // Includes the paragraph-end markers as well as the text runs.
    state.counters["runs"] = static_cast<double>(pieces.size());
}
BENCHMARK(BM_CursorRunsOnly)->Unit(benchmark::kMillisecond);

void BM_ExportRtf(benchmark::State& state) {
    const Article& a = MakeArticle();
    QTextDocument doc;
    // Imported outside the loop, so only the writing is timed.
    richtext::ImportRtf(a.rtf, doc);
    for (auto _ : state) {
        QByteArray out = richtext::ExportRtf(doc, richtext::DocumentSettings{});
        benchmark::DoNotOptimize(out.size());
    }
    state.SetBytesProcessed(state.iterations() * a.rtf.size());
}
BENCHMARK(BM_ExportRtf)->Unit(benchmark::kMillisecond);

// A table of rows three cells wide, as a spreadsheet exports one.
QByteArray MakeTable(int rows, int cells) {
    QByteArray rtf = "{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0 Arial;}}\n";
    QByteArray row_start = "\\trowd";
    for (int c = 0; c < std::min(cells, richtext::kMaxTableColumns); ++c)
        row_start += "\\cellx" + QByteArray::number((c + 1) * 1440);
    for (int r = 0; r < rows; ++r) {
        rtf += row_start + "\\pard\\intbl ";
        for (int c = 0; c < cells; ++c) rtf += "r" + QByteArray::number(r) + "c" + QByteArray::number(c) + "\\cell ";
        rtf += "\\row\n";
    }
    return rtf + "\\pard after\\par}";
}

const QByteArray& TableOfRows(int rows) {
    static std::map<int, QByteArray> tables;
    auto [it, added] = tables.try_emplace(rows);
    if (added) it->second = MakeTable(rows, 3);
    return it->second;
}

void BM_ImportTable(benchmark::State& state) {
    const QByteArray& rtf = TableOfRows(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        QTextDocument doc;
        if (!richtext::ImportRtf(rtf, doc).ok) state.SkipWithError("import failed");
        benchmark::DoNotOptimize(doc.characterCount());
    }
    state.SetBytesProcessed(state.iterations() * rtf.size());
}
BENCHMARK(BM_ImportTable)->Arg(2500)->Arg(10000)->Arg(20000)->Unit(benchmark::kMillisecond);

// The same table inserted at a cursor, as the editor inserts a file.
void BM_InsertTable(benchmark::State& state) {
    const QByteArray& rtf = TableOfRows(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        QTextDocument doc;
        doc.setPlainText("before\nafter");
        QTextCursor c(doc.firstBlock());
        c.movePosition(QTextCursor::EndOfBlock);
        if (!richtext::ImportRtf(rtf, c).ok) state.SkipWithError("import failed");
        benchmark::DoNotOptimize(doc.characterCount());
    }
}
BENCHMARK(BM_InsertTable)->Arg(2500)->Arg(20000)->Unit(benchmark::kMillisecond);

// The client's viewer: the control reads the file and lays out its pages.
void BM_ControlLoadTable(benchmark::State& state) {
    const QByteArray& rtf = TableOfRows(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        richtext::RichTextControl control;
        if (!control.loadRtf(rtf).ok) state.SkipWithError("import failed");
        benchmark::DoNotOptimize(control.pageCount());
    }
}
BENCHMARK(BM_ControlLoadTable)->Arg(2500)->Arg(20000)->Unit(benchmark::kMillisecond);

// One row of many cells: those past the widest table join its last cell.
void BM_ImportWideRow(benchmark::State& state) {
    static std::map<int, QByteArray> rows;
    const int cells = static_cast<int>(state.range(0));
    auto [it, added] = rows.try_emplace(cells);
    if (added) it->second = MakeTable(1, cells);
    for (auto _ : state) {
        QTextDocument doc;
        if (!richtext::ImportRtf(it->second, doc).ok) state.SkipWithError("import failed");
        benchmark::DoNotOptimize(doc.characterCount());
    }
}
BENCHMARK(BM_ImportWideRow)->Arg(20000)->Arg(160000)->Arg(1000000)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    TimesReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    auto ratio = [&](const char* a, const char* b) { return reporter.Ratio(a, b); };
    std::printf("\n%.0f KiB of RTF, %lld characters of text\n", MakeArticle().rtf.size() / 1024.0,
                static_cast<long long>(MakeArticle().text.size()));
    std::printf("RTF import / plain text into a document: %.2f x (goal at most 5 x)\n",
                ratio("BM_ImportRtf", "BM_PlainText"));
    std::printf("RTF export / plain text into a document: %.2f x\n", ratio("BM_ExportRtf", "BM_PlainText"));
    std::printf("the same runs through QTextCursor alone / plain text: %.2f x (the document model's share of the import)\n",
                ratio("BM_CursorRunsOnly", "BM_PlainText"));
    // The time of one row (or cell) of the longer run against one of the shorter.
    auto per_row = [&](const char* name, int small, int large) {
        std::string a = std::string(name) + "/" + std::to_string(large), b = std::string(name) + "/" + std::to_string(small);
        double r = reporter.Ratio(a, b);
        return r * small / large;
    };
    std::printf("table of 10 000 rows, time per row / 2 500 rows: %.2f x (goal at most 1.5 x)\n",
                per_row("BM_ImportTable", 2500, 10000));
    std::printf("table of 20 000 rows, time per row / 2 500 rows: %.2f x (goal at most 1.5 x)\n",
                per_row("BM_ImportTable", 2500, 20000));
    std::printf("inserted at a cursor, 20 000 rows, time per row / 2 500 rows: %.2f x\n",
                per_row("BM_InsertTable", 2500, 20000));
    std::printf("read by the control and laid out, 20 000 rows, time per row / 2 500 rows: %.2f x\n",
                per_row("BM_ControlLoadTable", 2500, 20000));
    std::printf("one row of 1 000 000 cells, time per cell / 20 000 cells: %.2f x\n",
                per_row("BM_ImportWideRow", 20000, 1000000));
    return 0;
}
