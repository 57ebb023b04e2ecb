// TALVO000: the Tidings client for the board's client/server callers.
#include "main_window.hpp"
#include "message_box.hpp"

#include <link/link.hpp>

#include <QApplication>
#include <QCommandLineParser>

#include <cstdio>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    // The recovery file's directory is derived from these names, so changing them would leave an
    // article kept earlier unfound.
    QApplication::setOrganizationName(QStringLiteral("Tidings"));
    QApplication::setApplicationName(QStringLiteral("TALVO000"));
    QApplication::setApplicationVersion(talvo::kClientVersion);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Tidings: the board's news articles"));
    parser.addHelpOption();
    parser.addVersionOption();
    hostlink::Link::AddCommandLineOptions(parser);
    parser.process(app);
    // Declared before the main window, which holds a reference to it, so it is destroyed after the
    // window.
    hostlink::Link link;
    QString error;
    // Exit status 2 means a bad command line, 1 a start that failed.
    if (!link.ApplyCommandLine(parser, &error)) {
        std::fprintf(stderr, "TALVO000: %s\n", error.toLocal8Bit().constData());
        return 2;
    }
    talvo::MdiMain main(link);
    if (!main.Start()) return 1;
    return app.exec();
}
