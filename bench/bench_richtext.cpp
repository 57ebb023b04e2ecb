// RTF import and export of a 1 MB formatted article against setting the same
// text into a document as plain text, in the same run; the ratios are printed
// after the table (goal: import at most 5 x the plain text).
#include "richtext/rtf.hpp"

#include <benchmark/benchmark.h>

#include <QGuiApplication>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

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

}  // namespace

int main(int argc, char** argv) {
    // Must come before QGuiApplication, which picks its platform when constructed; the 0 keeps a
    // value already set in the environment.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    TimesReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    auto ratio = [&](const char* a, const char* b) { return reporter.Ratio(a, b); };
    std::printf("\n%.0f KiB of RTF, %lld characters of text\n", MakeArticle().rtf.size() / 1024.0,
                static_cast<long long>(MakeArticle().text.size()));
    std::printf("RTF import / plain text into a document: %.2f x (goal at most 5 x)\n",
                ratio("BM_ImportRtf", "BM_PlainText"));
    std::printf("RTF export / plain text into a document: %.2f x\n", ratio("BM_ExportRtf", "BM_PlainText"));
    // Shares its divisor with the import ratio, so the two can be subtracted: 4.0 x for import and
    // 3.0 x here would leave 1.0 x for reading the RTF.
    std::printf("the same runs through QTextCursor alone / plain text: %.2f x (the document model's share of the import)\n",
                ratio("BM_CursorRunsOnly", "BM_PlainText"));
    return 0;
}
