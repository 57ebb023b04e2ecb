// tsrtf: converts an RTF file with the client's rich-text control, so that
// an operator sees what a client will show, and tests can look at pages.
//
//   tsrtf text FILE.RTF            the text, one line per paragraph
//   tsrtf html FILE.RTF            the document as HTML
//   tsrtf pdf FILE.RTF OUT.pdf     every page, as the control prints it
//   tsrtf png FILE.RTF PAGE OUT.png   one page at 96 dpi
//   tsrtf pages FILE.RTF           the number of pages
//   tsrtf roundtrip IN.RTF OUT.RTF   import and export again
//
// Runs without a display: Qt's offscreen platform unless QT_QPA_PLATFORM says otherwise.
#include "richtext/rich_text_control.hpp"

#include <QApplication>
#include <QImage>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QTextDocument>

#include <cstdio>
#include <cstring>

namespace {

int Usage() {
    std::fputs("usage: tsrtf text FILE.RTF | html FILE.RTF | pdf FILE.RTF OUT.pdf |\n"
               "       tsrtf png FILE.RTF PAGE OUT.png | pages FILE.RTF | roundtrip IN.RTF OUT.RTF\n",
               stderr);
    return 2;
}

void Print(const QString& s) {
    QByteArray b = s.toUtf8();
    std::fwrite(b.constData(), 1, b.size(), stdout);
}

bool Load(richtext::RichTextControl& control, const QString& path) {
    richtext::RtfImportResult r = control.loadRtfFile(path);
    if (!r.ok) {
        std::fprintf(stderr, "tsrtf: Can't import file: %s: %s\n", qPrintable(path), qPrintable(r.error));
        return false;
    }
    for (const QString& w : r.warnings) std::fprintf(stderr, "tsrtf: %s: %s\n", qPrintable(path), qPrintable(w));
    return true;
}

int Pdf(const richtext::RichTextControl& control, const QString& out) {
    QPdfWriter pdf(out);
    richtext::PageSetup p = control.pageSetup();
    pdf.setPageSize(QPageSize(QSizeF(p.width / 1440.0, p.height / 1440.0), QPageSize::Inch));
    pdf.setPageMargins(QMarginsF(0, 0, 0, 0));
    pdf.setResolution(300);
    QPainter painter;
    if (!painter.begin(&pdf)) {
        std::fprintf(stderr, "tsrtf: cannot write %s\n", qPrintable(out));
        return 1;
    }
    for (int page = 1; page <= control.pageCount(); ++page) {
        if (page > 1) pdf.newPage();
        control.printPage(painter, page, pdf.resolution());
    }
    painter.end();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    if (args.size() < 2) return Usage();
    const QString cmd = args[0];
    static const std::pair<const char*, int> kCommands[] = {{"text", 2}, {"html", 2}, {"pages", 2},
                                                            {"pdf", 3},  {"png", 4},  {"roundtrip", 3}};
    bool known = false;
    for (auto [name, count] : kCommands) known = known || (cmd == name && args.size() == count);
    if (!known) return Usage();
    richtext::RichTextControl control;
    control.setTextFont("Arial", 12);
    if (!Load(control, args[1])) return 1;

    if (cmd == "text") {
        Print(control.plainText() + "\n");
        return 0;
    }
    if (cmd == "html") {
        Print(control.document()->toHtml());
        return 0;
    }
    if (cmd == "pages") {
        Print(QString::number(control.pageCount()) + "\n");
        return 0;
    }
    if (cmd == "pdf") return Pdf(control, args[2]);
    if (cmd == "png") {
        bool ok = false;
        int page = args[2].toInt(&ok);
        if (!ok || page < 1 || page > control.pageCount()) {
            std::fprintf(stderr, "tsrtf: no page %s: the document has %d\n", qPrintable(args[2]), control.pageCount());
            return 1;
        }
        QImage image(control.pageSizePixels().toSize(), QImage::Format_RGB32);
        image.fill(Qt::white);
        control.printPage(image, page);
        if (!image.save(args[3], "PNG")) {
            std::fprintf(stderr, "tsrtf: cannot write %s\n", qPrintable(args[3]));
            return 1;
        }
        return 0;
    }
    QString error;  // roundtrip
    if (!control.saveRtfFile(args[2], &error)) {
        std::fprintf(stderr, "tsrtf: cannot write %s: %s\n", qPrintable(args[2]), qPrintable(error));
        return 1;
    }
    return 0;
}
