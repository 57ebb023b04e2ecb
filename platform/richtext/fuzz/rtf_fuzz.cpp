// Fuzz entry for the RTF reader: any bytes import without a crash, and what
// was imported exports to RTF that imports to the same text.
#include "richtext/rtf.hpp"

#include <QGuiApplication>
#include <QTextCursor>
#include <QTextDocument>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {
QGuiApplication* App() {
    static int argc = 1;
    static char name[] = "fuzz_rtf_reader";
    static char* argv[] = {name, nullptr};
    static QGuiApplication* app = [] {
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
        return new QGuiApplication(argc, argv);
    }();
    return app;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    App();
    QByteArray in(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    QTextDocument doc;
    richtext::RtfImportResult r = richtext::ImportRtf(in, doc);
    if (!r.ok) {
        if (r.error.isEmpty()) abort();
        return 0;
    }
    QByteArray out = richtext::ExportRtf(doc, r.settings);
    QTextDocument again;
    richtext::RtfImportResult r2 = richtext::ImportRtf(out, again);
    if (!r2.ok) abort();
    if (again.toPlainText() != doc.toPlainText()) {
        fprintf(stderr, "round trip changed the text\n");
        abort();
    }
    return 0;
}
