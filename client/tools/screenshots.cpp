// talvo000-shots: opens each window of the client against a running board
// and has imagemagick's `import` photograph the screen after each, for a
// person to look at.  Run by scripts/client-screenshots.sh under Xvfb.
//
//   talvo000-shots --port N --out DIR   (TSLINK_PASSWORD: the accounts' password)
#include "article_editor.hpp"
#include "article_viewer.hpp"
#include "browser_model.hpp"
#include "browser_window.hpp"
#include "help_window.hpp"
#include "main_window.hpp"
#include "properties_dialog.hpp"
#include "selection_list.hpp"

#include <link/link.hpp>
#include <richtext/rich_text_control.hpp>

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QListView>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QProcess>
#include <QTest>
#include <QTextCursor>
#include <QTimer>

#include <cstdio>

namespace {

// Takes the client through one fixed scene and saves a PNG of the whole screen at each stop. Three
// articles are first posted as Writer over a separate link; then MdiMain starts on a second link
// and its windows are opened in turn. Shot takes a picture of what is open, while ShotModal
// handles calls that return only when their window closes. The stops depend on their order, as
// each uses the windows and the list row left by the one before. The folder held here must be set
// before the first picture.
QString out;

// The wait keeps the event loop running so that the windows can paint. With out as "shots",
// Shot("help") writes shots/help.png. A failed picture is only reported; the run goes on.
void Shot(const char* name) {
    QTest::qWait(400);
    QString path = out + QChar('/') + QString::fromLatin1(name) + QStringLiteral(".png");
    // Blocks until import has ended, so the client cannot change the screen meanwhile. A command
    // that cannot be started gives a negative result and counts as failed too.
    int rc = QProcess::execute(QStringLiteral("import"), {QStringLiteral("-window"), QStringLiteral("root"), path});
    std::printf("%s %s\n", rc == 0 ? "wrote" : "FAILED", path.toLocal8Bit().constData());
}

// Photographs the modal window that `open` shows, then closes it.
template <typename Open>
void ShotModal(const char* name, Open open) {
    // Set before open() is called, because open() does not return while the window is up; the
    // timer fires inside the modal window's own event loop.
    QTimer::singleShot(600, [name] {
        Shot(name);
        if (auto* d = qobject_cast<QDialog*>(QApplication::activeModalWidget())) d->done(QDialog::Rejected);
    });
    open();
}

int16_t Post(hostlink::Link& link, const QString& topic, const QString& text, const QByteArray& rtf, const QByteArray& file,
             uint32_t background = 0xFFFFFF) {
    talvo::ArticleBuffer a;
    a.Topic = topic;
    a.Lifetime = 30;
    a.RTFAvailable = !rtf.isEmpty();
    a.BackgroundColor = background;
    if (!file.isEmpty()) a.AttachName = QStringLiteral("AGENDA.TXT");
    auto h = talvo::PackHeader(a);
    QString reply = link.SendRequestWithRecord(QStringLiteral("sau:newarticle"), hostlink::Item::OfRecord(h));
    // The board's reply holds the new article's number from its 15th character on. Going through
    // toInt leaves bare digits for the requests that follow, or 0 if there is no number.
    QString n = QString::number(reply.mid(14).toInt());
    // Each call overwrites the same file, so an upload must be over before the next one is
    // prepared. The file is closed on return, which puts all its bytes on disk before the link
    // reads it.
    auto temp = [](const QByteArray& bytes) {
        QString path = QDir::temp().filePath(QStringLiteral("shots-upload.bin"));
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        f.write(bytes);
        return path;
    };
    if (!rtf.isEmpty()) link.SendRequestWithRecord(QStringLiteral("sauf:articlertf ") + n, hostlink::Item::OfFile(temp(rtf)));
    link.SendRequestWithRecord(QStringLiteral("sau:newarticletext ") + n, hostlink::Item::OfText(text + QStringLiteral(" ") + talvo::kFailedMark));
    if (!file.isEmpty()) link.SendRequestWithRecord(QStringLiteral("sauf:articleul ") + n, hostlink::Item::OfFile(temp(file)));
    return static_cast<int16_t>(n.toInt());
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("Tidings"));
    QApplication::setApplicationName(QStringLiteral("TALVO000-shots"));
    QStringList args = app.arguments();
    // Position 0 is the program's own name and -1 means not given. With --port as the last
    // argument, value() gives an empty string and the port becomes 0, which leads to the usage
    // text.
    int port = args.indexOf(QStringLiteral("--port")) > 0 ? args.value(args.indexOf(QStringLiteral("--port")) + 1).toInt() : 0;
    out = args.indexOf(QStringLiteral("--out")) > 0 ? args.value(args.indexOf(QStringLiteral("--out")) + 1) : QString();
    if (port <= 0 || out.isEmpty()) {
        std::fputs("usage: talvo000-shots --port N --out DIR\n", stderr);
        return 2;
    }
    QString ini = QDir(out).filePath(QStringLiteral("client.ini"));
    // Each run looks as a new user sees the windows: no places kept from the last.
    QFile::remove(ini);
    {
        // Kept in a block so that this link is gone before the client's link logs on under the
        // same name.
        hostlink::Link writer(ini);
        writer.WriteProfile(QStringLiteral("default"), {QStringLiteral("127.0.0.1"), port, QStringLiteral("Writer"), false});
        if (!writer.RegisterClientApp(QStringLiteral("TALVO"), nullptr)) return 1;
        Post(writer, QStringLiteral("Board meeting on Friday"), QStringLiteral("Board meeting on Friday at 8 pm."),
             "{\\rtf1\\ansi{\\fonttbl{\\f0 Arial;}}{\\colortbl;\\red0\\green0\\blue160;\\red160\\green0\\blue0;}"
             "\\f0\\fs32{\\b\\cf1 Board meeting on Friday}\\par\\fs24 We meet at {\\b 8 pm} in the {\\i back room}.\\par"
             "\\par{\\cf2 Bring the agenda} (attached) and your ideas for the new file areas.\\par"
             "\\qc\\brdrt\\brdrs\\brdrb\\brdrs Snacks are on the house.\\par}",
             "1. Welcome\n2. File areas\n3. Snacks\n", 0x00E6FFFF);
        Post(writer, QStringLiteral("New modem line"), QStringLiteral("A second line is up: call 555-0199.\rSame settings as before."), {}, {});
        QString longText;
        for (int i = 1; i <= 120; ++i) longText += QStringLiteral("Rule %1 of the board: be kind to other callers.\r").arg(i);
        Post(writer, QStringLiteral("House rules (long)"), longText, {}, {});
    }
    hostlink::Link link(ini);
    link.WriteProfile(QStringLiteral("default"), {QStringLiteral("127.0.0.1"), port, QStringLiteral("Writer"), false});
    // Built on link, which is declared first and so is destroyed after the window.
    talvo::MdiMain main(link);
    main.resize(1000, 740);
    main.move(0, 0);
    if (!main.Start()) return 1;
    // Three is the number of articles posted above, so the board must have been empty before. A
    // timeout only warns, and the pictures are still taken.
    if (!QTest::qWaitFor([&] { return main.browser() && main.browserModel().rowCount() == 3; }, 5000))
        qWarning("the browser did not show the three articles in time");
    main.browser()->list()->setCurrentIndex(main.browserModel().index(0));
    Shot("browser");

    main.browser()->View();
    // Where and how large the viewer opens is the client's own.
    Shot("viewer");
    ShotModal("preview", [&] { main.viewer()->Preview(); });
    main.browser()->list()->setCurrentIndex(main.browserModel().index(2));
    // Two steps lead from the article opened at row 0 to the third one, the long text.
    main.viewer()->Next();
    main.viewer()->Next();
    ShotModal("preview-long", [&] { main.viewer()->Preview(); });
    talvo::CloseChild(main.viewer());

    // ModifyArticle takes no article as argument, so the browser is brought to the front and its
    // first row made current beforehand.
    main.mdiArea()->setActiveSubWindow(qobject_cast<QMdiSubWindow*>(main.browser()->parentWidget()));
    main.browser()->list()->setCurrentIndex(main.browserModel().index(0));
    main.ModifyArticle();
    if (main.editor()) {
        Shot("editor");
        ShotModal("properties", [&] { main.editor()->Properties(); });
        ShotModal("frames", [&] { main.editor()->Frames(); });
        main.editor()->setForcedClose();
        talvo::CloseChild(main.editor());
    }
    // An invalid index leaves the list without a current row. Run is given only the main window,
    // so the mode has to be set there first.
    main.browser()->list()->setCurrentIndex(QModelIndex());
    main.editorMode = talvo::EditorMode::Delete;
    ShotModal("selection-list", [&] { talvo::FrmDelModList::Run(main); });
    main.HelpCommand(false);
    Shot("help");
    main.ExitProgram();
    return 0;
}
