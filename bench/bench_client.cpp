// The client against the real board, each beside its baseline in the same
// run: the browser's load of 999 articles (stream start to the last list
// line drawn) against tslink streaming the same list, and the viewer's
// ShowArticle of a 1 MB rich-text article against tsrtf reading the same
// file.  Prints the medians of five runs and their ratios (goal: <= 2x).
#include "board_process.hpp"

#include "article_records.hpp"
#include "article_viewer.hpp"
#include "browser_window.hpp"
#include "main_window.hpp"

#include <link/link.hpp>
#include <richtext/rich_text_control.hpp>

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QListView>
#include <QProcess>

#include <algorithm>
#include <cstdio>

namespace {

constexpr const char* kPassword = "bench password 5";

// Runs the Qt event loop on this thread until done() holds, since the client's replies and drawing
// need events to be processed. done() is tested before the clock, so a condition that already
// holds returns true without processing a single event, and one that turns true in the last slice
// still counts.
template <typename Done>
bool WaitFor(Done done, int ms) {
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > ms) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

// Takes a copy, so sorting leaves the caller's run order alone. The list must not be empty. Five
// times 9, 7, 30, 8, 7 sort to 7, 7, 8, 9, 30 and give 8: one slow run does not move the result.
double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// A failed run's time still goes into its median, so this flag carries the failure to the end of
// main, where the table gets its warning.
bool g_baselineFailed = false;

// A run of the baseline tool; its wall time in ms.
double Tool(const QString& program, const QStringList& args) {
    // Started before the process is, so launching the tool is part of the baseline's time.
    QElapsedTimer t;
    t.start();
    QProcess p;
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // The tool's output is dropped, so reading it costs this program nothing; its errors still
    // reach our stderr.
    p.setStandardOutputFile(QProcess::nullDevice());
    p.start(program, args);
    p.waitForFinished(120000);
    double ms = t.nsecsElapsed() / 1e6;
    if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        std::fprintf(stderr, "%s failed: %d\n", program.toLocal8Bit().constData(), p.exitCode());
        g_baselineFailed = true;
    }
    return ms;
}

QByteArray MegabyteOfRtf() {
    QByteArray rtf = "{\\rtf1\\ansi{\\fonttbl{\\f0 Arial;}{\\f1 Times New Roman;}}{\\colortbl;\\red200\\green0\\blue0;}\\f0\\fs24 ";
    // Stops at the first paragraph that reaches 1048576 bytes, so the text runs over by less than
    // one paragraph and the closing brace.
    for (int i = 0; rtf.size() < 1024 * 1024; ++i)
        rtf += "Paragraph " + QByteArray::number(i) + " with {\\b bold}, {\\i italic}, {\\cf1 red} and {\\f1 serif} words "
               "that run on for a while so that lines wrap as they do in a real article.\\par\n";
    rtf += "}";
    return rtf;
}

}  // namespace

int main(int argc, char** argv) {
    // The 0 keeps a platform the user has already set. QApplication reads the variable when
    // constructed, so this has to come first.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    tessera::test::BoardProcess board("LoginDelay=0\n");
    board.Install(TALVO_MDF, TALVO_DLL);
    std::filesystem::copy_file(TALVO_MSG, board.dir() / "TALVO.MSG");
    for (auto [id, keys] : {std::pair{"Writer", "NEWSEDIT"}, std::pair{"Reader", "NONE"}, std::pair{"Streamer", "NONE"}})
        board.Command({"user", "add", id, "--keys", keys, "--password-stdin"}, std::string(kPassword) + "\n");
    if (!board.Start(kPassword)) {
        std::fprintf(stderr, "the board did not start:\n%s", board.log().c_str());
        return 1;
    }
    std::smatch m;
    // The matches in m point into this string, so it must be a named variable that outlives them.
    std::string log = board.run();
    std::regex_search(log, m, std::regex("client/server callers on [^ ]+ port ([0-9]+)"));
    int port = std::stoi(m[1]);
    // Set before the first Tool call, because child processes inherit the environment and tslink's
    // arguments carry no password.
    setenv("TSLINK_PASSWORD", kPassword, 1);
    QString ini = QString::fromStdString((board.dir() / "bench.ini").string());
    QString rtfPath = QString::fromStdString((board.dir() / "BIG.RTF").string());
    {
        QFile f(rtfPath);
        f.open(QIODevice::WriteOnly);
        f.write(MegabyteOfRtf());
    }

    // 999 articles; the last one carries the megabyte of rich text.
    int16_t big = 0;
    {
        hostlink::Link writer(ini);
        writer.WriteProfile(QStringLiteral("default"), {QStringLiteral("127.0.0.1"), port, QStringLiteral("Writer"), false});
        if (!writer.RegisterClientApp(QStringLiteral("TALVO"), nullptr)) return 1;
        for (int i = 1; i <= 999; ++i) {
            talvo::ArticleBuffer a;
            a.Topic = QStringLiteral("Article number %1 of the benchmark").arg(i);
            a.RTFAvailable = i == 999;
            auto h = talvo::PackHeader(a);
            QString reply = writer.SendRequestWithRecord(QStringLiteral("sau:newarticle"), hostlink::Item::OfRecord(h));
            // The new article's number follows the first 14 characters of the reply. Each pass
            // overwrites big, which leaves the number of article 999, the one marked as having
            // rich text.
            big = static_cast<int16_t>(reply.mid(14).toInt());
        }
        writer.SendRequestWithRecord(QStringLiteral("sauf:articlertf ") + QString::number(big), hostlink::Item::OfFile(rtfPath));
    }

    hostlink::Link link(ini);
    link.WriteProfile(QStringLiteral("default"), {QStringLiteral("127.0.0.1"), port, QStringLiteral("Reader"), false});
    talvo::MdiMain main(link);
    main.resize(900, 700);
    if (!main.Start()) return 1;
    auto* list = main.findChild<QListView*>(QStringLiteral("lstArticles"));
    // Lets the first load finish, so that it does not run into the first timed one.
    WaitFor([&] { return list->model()->rowCount() == 999; }, 60000);

    std::vector<double> browser, tslink, viewer, tsrtf;
    for (int run = 0; run < 5; ++run) {
        tslink.push_back(Tool(QStringLiteral(TSLINK_BIN), {QStringLiteral("--port"), QString::number(port), QStringLiteral("--user"),
                                                          QStringLiteral("Streamer"), QStringLiteral("stream"),
                                                          QStringLiteral("sau:article 000000000"), QStringLiteral("999")}));
        QElapsedTimer t;
        t.start();
        main.browser()->Load();
        WaitFor([&] { return list->model()->rowCount() == 999; }, 60000);
        list->scrollToBottom();
        // repaint() draws at once, where update() would only queue the drawing and leave it off
        // the clock.
        list->viewport()->repaint();
        browser.push_back(t.nsecsElapsed() / 1e6);

        tsrtf.push_back(Tool(QStringLiteral(TSRTF_BIN), {QStringLiteral("pages"), rtfPath}));
        // A fresh viewer for each run, built before the timer restarts, so only showing the
        // article is timed.
        talvo::FrmArticle view(main);
        view.resize(800, 600);
        t.start();
        bool shown = view.ShowArticle(big);
        // Asked for inside the timed span, to match the page count that tsrtf is run for.
        int pages = view.text().pageCount();
        viewer.push_back(t.nsecsElapsed() / 1e6);
        if (!shown || pages < 2) std::fprintf(stderr, "the viewer did not show the article (%d pages)\n", pages);
    }
    main.ExitProgram();
    double b = Median(browser), l = Median(tslink), v = Median(viewer), r = Median(tsrtf);
    std::printf("%-46s %10s %10s %7s\n", "(goal: ratio <= 2x)", "client ms", "baseline", "ratio");
    std::printf("%-46s %10.1f %10.1f %6.2fx\n", "browser load of 999 articles vs tslink stream", b, l, b / l);
    std::printf("%-46s %10.1f %10.1f %6.2fx\n", "ShowArticle of 1 MB RTF vs tsrtf pages", v, r, v / r);
    if (g_baselineFailed) std::printf("a baseline run failed (see above): its ratio compares nothing\n");
    // A missed goal or a failed baseline shows only in the printed text, not in the exit status.
    return 0;
}
