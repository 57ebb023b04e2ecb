/*
 * Runs the client's main window: it checks that a board answers, logs on, asks for the user's
 * rights and then hosts the browser, the article viewer and the editor as MDI children. Short
 * questions go out through link_ inside a Waiting scope, while streamed topics and upload results
 * come back as events in OnEvent, which fills the shared model_. Events still run during a wait,
 * so waits_ bars new requests and puts off closing until WaitEnded, and code that has waited
 * checks its state again before going on. Closing passes through closeEvent, where an open editor
 * may refuse unless the exit is forced.
 */
#include "main_window.hpp"

#include "article_editor.hpp"
#include "article_viewer.hpp"
#include "browser_model.hpp"
#include "browser_window.hpp"
#include "help_window.hpp"
#include "message_box.hpp"
#include "pictures.hpp"
#include "selection_list.hpp"

#include <link/link.hpp>

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QFile>
#include <QFrame>
#include <QLabel>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenuBar>
#include <QStandardPaths>
#include <QTimer>

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace talvo {
namespace {

// Empty when something takes connections at the profile's address;
// otherwise what the user is told.  Asked before the log-on, so that
// nobody types a password for a board that is not there.
QString NoBoardAt(const hostlink::Profile& p, int seconds) {
    // The zeroed hints leave the address family open, so both IPv4 and IPv6 addresses are tried;
    // the socket type keeps the same address from being listed once for each type.
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    QByteArray host = p.host.toUtf8(), service = QByteArray::number(p.port);
    QString why;
    if (int rc = getaddrinfo(host.constData(), service.constData(), &hints, &found); rc != 0) {
        why = QString::fromLocal8Bit(gai_strerror(rc));
    } else {
        why = QStringLiteral("no answer");
        // Tries the addresses in turn and stops at the first that accepts. If none does, the
        // reason of the last attempt is reported; the time limit holds for each address, not for
        // the whole loop.
        for (addrinfo* a = found; a; a = a->ai_next) {
            // Non-blocking, so connect returns at once with EINPROGRESS and the poll below bounds
            // the wait; a blocking connect could hang for the system's much longer limit.
            int fd = socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
            if (fd < 0) continue;
            int err = 0;
            if (connect(fd, a->ai_addr, a->ai_addrlen) != 0) {
                err = errno;
                if (err == EINPROGRESS) {
                    pollfd pf{fd, POLLOUT, 0};
                    // A result of 1 only says that the attempt is over, since a refused connection
                    // also wakes the poll. SO_ERROR then tells success, 0, from failure.
                    err = poll(&pf, 1, seconds * 1000) == 1 ? 0 : ETIMEDOUT;
                    socklen_t len = sizeof err;
                    if (err == 0) getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
                }
            }
            close(fd);
            // The connection was only a probe and is already closed; the log-on makes its own. The
            // address list must be freed on this early way out too.
            if (err == 0) {
                freeaddrinfo(found);
                return {};
            }
            why = QString::fromLocal8Bit(std::strerror(err));
        }
        freeaddrinfo(found);
    }
    return QStringLiteral("No board answers at %1 port %2 (%3).\n\n"
                          "Start the board first: in the Tidings source folder, ./tidings run starts one on port 2324 "
                          "(tessera DIR starts the board in DIR). For another board, give its address with --host and --port.")
        .arg(p.host)
        .arg(p.port)
        .arg(why);
}

}  // namespace

void CloseChild(QWidget* child) {
    if (!child) return;
    // Closes the frame and not just the page inside it: the frame carries WA_DeleteOnClose from
    // AddChild, and it passes the close on to its page, which may refuse.
    if (auto* sub = qobject_cast<QMdiSubWindow*>(child->parentWidget())) sub->close();
    else child->close();
}

MdiMain::MdiMain(hostlink::Link& link, QWidget* parent) : QMainWindow(parent), link_(link) {
    setObjectName(QStringLiteral("mdiMain"));
    setWindowTitle(QStringLiteral("Tidings"));
    setWindowIcon(AppIcon());
    mdi_ = new QMdiArea(this);
    mdi_->setObjectName(QStringLiteral("mdiArea"));
    mdi_->setBackground(QColor(128, 128, 128));
    setCentralWidget(mdi_);
    model_ = new BrowserModel(this);
    auto* panel = new QFrame(this);
    panel->setObjectName(QStringLiteral("Panel3D1"));
    panel->hide();
    picFlash_ = new QLabel(panel);
    picFlash_->setObjectName(QStringLiteral("picFlash"));
    picFlash_->setPixmap(NewMarkerPixmap());
    picNone_ = new QLabel(panel);
    picNone_->setObjectName(QStringLiteral("picNone"));
    picNone_->setPixmap(EmptyPixmap());
    callBack_ = new hostlink::CallBack(link_, this);
    callBack_->setObjectName(QStringLiteral("CallBack1"));
    connect(callBack_, &hostlink::CallBack::Event, this, &MdiMain::OnEvent);
    connect(mdi_, &QMdiArea::subWindowActivated, this, &MdiMain::updateMenus);
    // Comes after mdi_ is made, because BuildMenus ends in updateMenus, which asks it for the
    // active window.
    BuildMenus();
    resize(800, 600);
}

MdiMain::~MdiMain() {
    // The area tells of its windows going away while this window is half gone.
    disconnect(mdi_, nullptr, this, nullptr);
    // Makes updateMenus return at once if anything still calls it while the window is being
    // destroyed.
    closing_ = true;
}

const std::vector<BrowserEntry>& MdiMain::entries() const { return model_->entries(); }
FrmMain* MdiMain::browser() const { return browser_; }
FrmArticle* MdiMain::viewer() const { return viewer_; }
FrmEditArticle* MdiMain::editor() const { return editor_; }

void MdiMain::BuildMenus() {
    // Makes one menu entry with its object name and optional shortcut, and returns the action so
    // the caller can connect it.
    auto item = [](QMenu* menu, const char* name, const QString& caption, const QKeySequence& key = {}) {
        QAction* a = menu->addAction(caption);
        a->setObjectName(QString::fromLatin1(name));
        if (!key.isEmpty()) a->setShortcut(key);
        return a;
    };
    fileMenu_ = new QMenu(QStringLiteral("&File"), this);
    fileMenu_->setObjectName(QStringLiteral("mnuFile"));
    connect(item(fileMenu_, "mnuBrowse", QStringLiteral("Article &Browser"), QKeySequence(Qt::CTRL | Qt::Key_B)),
            &QAction::triggered, this, &MdiMain::ShowBrowser);
    fileMenu_->addSeparator()->setObjectName(QStringLiteral("mnuDash"));
    connect(item(fileMenu_, "mnuExit", QStringLiteral("E&xit Tidings"), QKeySequence(Qt::CTRL | Qt::Key_X)),
            &QAction::triggered, this, &QWidget::close);

    editMenu_ = new QMenu(QStringLiteral("&Edit"), this);
    editMenu_->setObjectName(QStringLiteral("mnuEdit"));
    connect(item(editMenu_, "mnuAddArticle", QStringLiteral("&Create Article")), &QAction::triggered, this,
            &MdiMain::CreateArticle);
    connect(item(editMenu_, "mnuEditArticle", QStringLiteral("&Modify Article")), &QAction::triggered, this,
            &MdiMain::ModifyArticle);
    connect(item(editMenu_, "mnuDeleteArticle", QStringLiteral("&Delete Article")), &QAction::triggered, this,
            &MdiMain::DeleteArticle);
    // Hidden until Start learns that the user is an editor. Visibility belongs to the menu's own
    // action, so it survives the clearing and refilling of the bar in updateMenus.
    editMenu_->menuAction()->setVisible(false);

    helpMenu_ = new QMenu(QStringLiteral("&Help"), this);
    helpMenu_->setObjectName(QStringLiteral("mnuHelp"));
    connect(item(helpMenu_, "mnuContents", QStringLiteral("&Contents...")), &QAction::triggered, this,
            [this] { HelpCommand(false); });
    connect(item(helpMenu_, "mnuSearch", QStringLiteral("&Search for help on...")), &QAction::triggered, this,
            [this] { HelpCommand(true); });
    helpMenu_->addSeparator()->setObjectName(QStringLiteral("mnuDash3"));
    connect(item(helpMenu_, "mnuAbout", QStringLiteral("&About...")), &QAction::triggered, this,
            [this] { ShowAboutBox(this); });
    updateMenus();
}

// Rebuilds the menu bar for the active child: one that is a ChildWithMenus supplies the whole bar,
// otherwise the main window's three menus return. Clearing the bar only takes the menus out; it
// does not delete them, so they can be added again.
void MdiMain::updateMenus() {
    if (closing_) return;
    QMenuBar* bar = menuBar();
    bar->clear();
    QMdiSubWindow* active = mdi_->activeSubWindow();
    auto* child = active ? dynamic_cast<ChildWithMenus*>(active->widget()) : nullptr;
    if (child) {
        for (QMenu* m : child->menus()) bar->addMenu(m);
        return;
    }
    bar->addMenu(fileMenu_);
    bar->addMenu(editMenu_);
    bar->addMenu(helpMenu_);
}

// The order matters: board, log-on, module, rights, then the window itself. On false, ExitProgram
// has already been called and the caller must not enter the event loop.
bool MdiMain::Start() {
    if (!link_.IsConnected()) {
        // Skipped when the link is already connected. The wait is capped at ten seconds: a setting
        // of 60 gives 10, a setting of 5 stays 5.
        if (QString why = NoBoardAt(link_.RunProfile(), std::min(link_.waitSeconds(), 10)); !why.isEmpty()) {
            std::fprintf(stderr, "TALVO000: %s\n", why.toLocal8Bit().constData());
            ClientMessageBox(this, why, kMbOk | kMbIconStop, QStringLiteral("Tidings"));
            ExitProgram();
            return false;
        }
    }
    if (!link_.RegisterClientApp(QStringLiteral("TALVO"), this)) {
        // The log-on dialog showed its own failures; a password given to the
        // program has nobody to tell but this.
        if (link_.PasswordGiven()) {
            hostlink::Profile p = link_.RunProfile();
            QString why = QStringLiteral("Cannot log on to %1 port %2 as %3: %4")
                              .arg(p.host, QString::number(p.port), p.userId, link_.lastError());
            std::fprintf(stderr, "TALVO000: %s\n", why.toLocal8Bit().constData());
            ClientMessageBox(this, why, kMbOk | kMbIconStop, QStringLiteral("Tidings"));
        }
        ExitProgram();
        return false;
    }
    if (!link_.ModuleOnDeck()) {
        ClientMessageBox(this, QStringLiteral("Cannot run Tidings(v") + kClientVersion + QStringLiteral(") on deck!"),
                         kMbOk | kMbIconStop, QStringLiteral("The Tidings"));
        ExitProgram();
        return false;
    }
    // The help book is built in; there is no file name to set.
    {
        Waiting wait(*this);
        // Only the exact reply "Yes" gives editor rights; an empty or different reply leaves the
        // editing commands shut.
        isEditor_ = link_.SendRequest(QStringLiteral("sau:iseditor")) == QLatin1String("Yes");
        operatorReply_ = link_.SendRequest(QStringLiteral("sau:hassysop"));
    }
    editMenu_->menuAction()->setVisible(isEditor_);
    // Before show, so the window does not first appear in one place and then jump. The position is
    // saved under the same name in closeEvent.
    link_.RestoreWindowPosition(QStringLiteral("Main"), *this);
    show();
    // Without a window manager nobody else gives the window the keyboard,
    // and its shortcuts (the editor's Ctrl+S) would go nowhere.
    activateWindow();
    ShowBrowser();
    // Last, because opening a kept article adds an editor to a window that must be up and running.
    if (isEditor_) OfferRecovery();
    return true;
}

// Keeps to one browser: a second call only brings the open one to the front. browser_ is set
// before Load because OnEvent drops topic records while it is null.
void MdiMain::ShowBrowser() {
    if (browser_) {
        mdi_->setActiveSubWindow(qobject_cast<QMdiSubWindow*>(browser_->parentWidget()));
        return;
    }
    browser_ = new FrmMain(*this);
    AddChild(browser_)->show();
    browser_->Load();
}

QMdiSubWindow* MdiMain::AddChild(QWidget* child) {
    QMdiSubWindow* sub = mdi_->addSubWindow(child);
    // Closing the frame deletes it together with its child, so pointers to children must be tested
    // before use.
    sub->setAttribute(Qt::WA_DeleteOnClose);
    sub->setWindowIcon(AppIcon());
    return sub;
}

// Puts a child at its saved place, or at the wanted page size if the name is empty or nothing
// could be restored, then fits it into the visible area. Callers show the frame first, because its
// border is measured from the current sizes.
void MdiMain::PlaceChild(QMdiSubWindow* sub, const QString& name, QSize wanted) {
    if ((name.isEmpty() || !link_.RestoreWindowPosition(name, *sub)) && sub->widget()) {
        // The border is what the frame has beyond its page: a frame of 408 by 330 around a page of
        // 400 by 300 gives 8 by 30, so a wanted 500 by 300 becomes 508 by 330.
        QSize frame = sub->size() - sub->widget()->size();
        sub->resize((wanted + frame).expandedTo(sub->minimumSize()));
    }
    QRect area = mdi_->viewport()->rect();
    if (area.isEmpty()) return;
    QRect g = sub->geometry();
    // Shrinks to the area but not below the minimum size. A window 300 wide at left 700 in an area
    // 800 wide moves to 500; if the minimum is wider than the area, the outer max holds the left
    // edge at 0 so the title stays reachable.
    g.setWidth(std::max(std::min(g.width(), area.width()), sub->minimumWidth()));
    g.setHeight(std::max(std::min(g.height(), area.height()), sub->minimumHeight()));
    g.moveLeft(std::max(0, std::min(g.left(), area.width() - g.width())));
    g.moveTop(std::max(0, std::min(g.top(), area.height() - g.height())));
    sub->setGeometry(g);
}

// Sorts the link's events by their text. Several texts are shared by different kinds of request,
// so the text of the request behind the event decides whether it concerns topics or an upload.
void MdiMain::OnEvent(const QString& text) {
    QString request = link_.EventRequestText();
    bool upload = request.startsWith(QLatin1String("sauf:articleul "));
    auto tell = [this](const char* message, const char* title) {
        ClientMessageBox(this, QString::fromLatin1(message), kMbOk | kMbIconExclamation, QString::fromLatin1(title));
    };
    if (text == QLatin1String("Session shutdown")) {
        ExitProgram();
    } else if (text == QLatin1String("Connection down")) {
        // With an editor open the program stays up, since ExitProgram would close the editor
        // without asking about its text.
        if (!editor_) ExitProgram();
    } else if (text == QLatin1String("Dynapak received")) {
        // The prefix is twelve characters with its space, so sauf:articleul requests do not match.
        if (request.left(12) != QLatin1String("sau:article ")) return;
        char record[kArticleTopicSize + 1];
        int n = link_.ReadStreamPacket(std::span<char>(record, sizeof record));
        // A negative count becomes an empty record; cast directly, -1 would turn into an enormous
        // length.
        std::optional<BrowserEntry> e = UnpackTopic(std::span<const char>(record, static_cast<size_t>(std::max(n, 0))));
        if (!e || IsRefused(*e) || !browser_) return;
        model_->append(*e);
    } else if (text == QLatin1String("No more dynapaks")) {
        if (request.left(12) != QLatin1String("sau:article ")) return;
        // The end of the stream with no rows means there is nothing to list, so the placeholder
        // line goes in.
        if (browser_ && model_->rowCount() == 0) model_->addPlaceholder();
    } else if (upload && text == QLatin1String("Write may be incomplete")) {
        tell("File attachment not finished uploading! Article aborted!", "File Attachment Incomplete");
    } else if (upload && text == QLatin1String("Write denied (file not found)")) {
        tell("File attachment not found!", "Attach File");
    } else if (upload && text == QLatin1String("Write denied (I/O error)")) {
        tell("I/O error in file upload!", "Attach File");
    } else if (upload && text == QLatin1String("Request aborted")) {
        tell("File attachment upload aborted!", "Attach File");
    } else if (upload && text == QLatin1String("Write denied")) {
        tell("Error in file upload!", "Attach File");
    } else if (upload && text == QLatin1String("Write ok")) {
        // A finished write is not enough: the reply must also report success, and a good upload
        // stays silent.
        if (link_.EventReplyText() != QLatin1String("Upload successful")) tell("Error in file attachment upload!", "Attach File");
    }
}

// The index counts from 1 while the model's rows count from 0: index 3 shows entries()[2]. Nothing
// happens for the placeholder or an index out of range, and during a wait the user hears a beep.
void MdiMain::ViewEntry(int index) {
    if (!model_->isEntry(index - 1) || !MayRequest()) return;
    bool fresh = !viewer_;
    if (fresh) viewer_ = new FrmArticle(*this);
    // A new viewer gets its frame only after the article has loaded, so a failed load leaves no
    // empty window. A viewer that was already open is kept on failure.
    if (!viewer_->ShowArticle(entries()[static_cast<size_t>(index - 1)].Number)) {
        if (fresh) delete viewer_.data();
        return;
    }
    viewer_->setCurrentIndex(index);
    ClearNewMarker(index);
    if (fresh) {
        QMdiSubWindow* sub = AddChild(viewer_);
        sub->show();
        PlaceChild(sub, QStringLiteral("Article"), viewer_->pageFitSize());
    } else {
        mdi_->setActiveSubWindow(qobject_cast<QMdiSubWindow*>(viewer_->parentWidget()));
    }
}

void MdiMain::ClearNewMarker(int index) { model_->setNew(index - 1, false); }

void MdiMain::AddBrowserLine(const BrowserEntry& e) {
    if (browser_) model_->append(e);
}

void MdiMain::RemoveEntryForNumber(int16_t number) {
    if (!browser_) return;
    int row = model_->rowOfNumber(number);
    if (row < 0) return;
    model_->removeEntry(row);
    // The viewer counts from 1, so row 3 is reported as entry 4; the model has already dropped the
    // row by then.
    if (viewer_) viewer_->EntryRemoved(row + 1);
}

void MdiMain::SetBrowserTopic(int16_t number, const QString& topic) {
    if (browser_) model_->setTopic(model_->rowOfNumber(number), topic);
}

// Expects editor_ to be set and filled, but not yet in a frame. ArrangeEditor comes last, when the
// window has its final size.
void MdiMain::ShowEditor() {
    QMdiSubWindow* sub = AddChild(editor_);
    sub->show();
    // The editor keeps no place of its own: each opens as wide as its page.
    PlaceChild(sub, QString(), editor_->pageFitSize());
    editor_->ArrangeEditor();
}

void MdiMain::CreateArticle() {
    if (!isEditor_) return;
    if (editor_) {
        mdi_->setActiveSubWindow(qobject_cast<QMdiSubWindow*>(editor_->parentWidget()));
        return;
    }
    if (!MayRequest()) return;
    selectedNumber = 0;
    InitNewArticle(articleBuffer);
    {
        Waiting wait(*this);
        // A reply that is no number gives a lifetime of 0.
        articleBuffer.Lifetime = static_cast<int16_t>(link_.SendRequest(QStringLiteral("sau:defaultdays")).toInt());
    }
    // The wait let events run, so an editor may have been opened or a close asked for in the
    // meantime; going on would replace that editor or open a window in a closing program.
    if (editor_ || closeAfterWait_) return;
    editor_ = new FrmEditArticle(*this);
    editor_->StartNew();
    ShowEditor();
}

// Returns true only if a new editor opened with the article. The editor stays in a local pointer
// until the load succeeds, so editor_ does not point to a half-loaded one, and a failed load or a
// pending close deletes it here.
bool MdiMain::LoadArticleForEdit(int16_t n) {
    if (editor_) {
        mdi_->setActiveSubWindow(qobject_cast<QMdiSubWindow*>(editor_->parentWidget()));
        return false;
    }
    if (!MayRequest()) return false;
    auto* editor = new FrmEditArticle(*this);
    if (!editor->LoadArticleForEdit(n) || closeAfterWait_) {
        delete editor;
        return false;
    }
    editor_ = editor;
    ShowEditor();
    return true;
}

// Acts on the browser's selected entry if there is one and otherwise offers a list to choose from;
// the placeholder line does nothing. selectedEntry counts from 0, unlike the index in ViewEntry,
// and is negative when nothing is selected.
void MdiMain::ModifyArticle() {
    if (!isEditor_ || !MayRequest()) return;
    if (browser_ && browser_->placeholderSelected()) return;
    if (browser_ && browser_->selectedEntry() >= 0) {
        selectedNumber = entries()[static_cast<size_t>(browser_->selectedEntry())].Number;
        LoadArticleForEdit(selectedNumber);
        return;
    }
    editorMode = EditorMode::Modify;
    if (AnyArticleCheck()) FrmDelModList::Run(*this);
}

void MdiMain::DeleteArticle() {
    if (!isEditor_ || !MayRequest()) return;
    if (browser_ && browser_->placeholderSelected()) return;
    if (browser_ && browser_->selectedEntry() >= 0) {
        // The number is copied before the question and the request, since rows may shift while
        // either is open; the later removal goes by number, not by row.
        int16_t number = entries()[static_cast<size_t>(browser_->selectedEntry())].Number;
        if (ClientMessageBox(this, QStringLiteral("Are you sure you wish to delete Article #") + QString::number(number) + QChar('?'),
                             kMbYesNo | kMbIconQuestion, QStringLiteral("Delete Article")) != kIdYes)
            return;
        QString reply;
        {
            Waiting wait(*this);
            reply = link_.SendRequest(QStringLiteral("sau:delarticle ") + QString::number(number));
        }
        // The line leaves the browser only on this exact reply; any other one, even an empty one,
        // counts as an error.
        if (reply == QLatin1String("Article deleted!")) {
            RemoveEntryForNumber(number);
        } else {
            ClientMessageBox(this, QStringLiteral("Error deleting article!"), kMbOk | kMbIconExclamation, QStringLiteral("Delete Article"));
        }
        return;
    }
    editorMode = EditorMode::Delete;
    if (AnyArticleCheck()) FrmDelModList::Run(*this);
}

// Asks the board whether there is anything to choose from. Only the reply "No" stops the caller
// with a message, whose wording follows editorMode, so that must be set beforehand. A close asked
// for during the wait gives false without a message.
bool MdiMain::AnyArticleCheck() {
    QString reply;
    {
        Waiting wait(*this);
        reply = link_.SendRequest(QStringLiteral("sau:anyarticle"));
    }
    if (closeAfterWait_) return false;
    if (reply != QLatin1String("No")) return true;
    bool del = editorMode == EditorMode::Delete;
    ClientMessageBox(this,
                     del ? QStringLiteral("There are no articles available to delete!")
                         : QStringLiteral("There are no articles available to modify!"),
                     kMbOk | kMbIconInformation, del ? QStringLiteral("Delete Article") : QStringLiteral("Modify Article"));
    return false;
}

void MdiMain::HelpCommand(bool search) {
    // Made on first use and then reused, for as long as it exists.
    if (!help_) help_ = new HelpWindow(this);
    if (search) help_->ShowSearch();
    else help_->ShowContents();
}

void MdiMain::Beep() {
    emit beeped();
    QApplication::beep();
}

// Closes without the editor's question. If a wait is under way the close is only put off, and
// forced_ stays set for the later attempt.
void MdiMain::ExitProgram() {
    forced_ = true;
    close();
}

void MdiMain::closeEvent(QCloseEvent* e) {
    if (closing_) return;
    // Closing now would destroy objects that the waiting call still uses, so the wish is noted and
    // WaitEnded closes the window later.
    if (waits_ > 0) {
        closeAfterWait_ = true;
        e->ignore();
        return;
    }
    if (!forced_ && editor_) {
        // The editor asks about unsaved work; Cancel keeps the program
        // running.  A closed editor is hidden at once and deleted later.
        CloseChild(editor_);
        // Still visible means that the user cancelled, or that the editor put off its own close.
        if (editor_ && editor_->isVisible()) {
            e->ignore();
            return;
        }
    }
    // Set before the children close, so updateMenus ignores the activations this causes and a
    // repeated close returns early.
    closing_ = true;
    // A start that fails before show has no position worth saving, and must not overwrite the
    // stored one.
    if (isVisible()) link_.SaveWindowPosition(QStringLiteral("Main"), *this);
    if (editor_) editor_->setForcedClose();
    mdi_->closeAllSubWindows();
    if (help_) help_->close();
    link_.Close();
    e->accept();
}

// The gate for commands that send a request: while one is waiting, a second is refused with a
// beep.
bool MdiMain::MayRequest() {
    if (waits_ == 0) return true;
    Beep();
    return false;
}

// Lets a child ask whether its close must wait; true means it has been noted and the child should
// stay open for now. Each child is noted once, however often the user tries.
bool MdiMain::PutOffClose(QWidget* child) {
    if (waits_ == 0) return false;
    if (!closeAfterWaitChildren_.contains(child)) closeAfterWaitChildren_.push_back(child);
    return true;
}

void MdiMain::WaitEnded() {
    // Waits can nest: with two open, the first end lowers the count to 1 and returns, and only the
    // second carries out closes that were put off.
    if (--waits_ > 0 || (!closeAfterWait_ && closeAfterWaitChildren_.isEmpty())) return;
    // Outside the call that waited: the window that asked is still in it.
    QTimer::singleShot(0, this, [this] {
        // Another wait may have begun before the timer fired. The notes are left in place, and the
        // end of that wait schedules this again.
        if (waits_ > 0) return;
        QList<QPointer<QWidget>> children;
        // The list is emptied before any child is closed, because a child that puts off its close
        // again adds itself to the member list.
        children.swap(closeAfterWaitChildren_);
        if (closeAfterWait_) {
            closeAfterWait_ = false;
            close();
            return;
        }
        // A child deleted in the meantime has become null here and is passed over.
        for (const QPointer<QWidget>& child : children)
            if (child) CloseChild(child);
    });
}

QString MdiMain::RecoveryPath() {
    QString dir = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    return dir + QStringLiteral("/recovered-article.dat");
}

// Offers the article left by an earlier run. The file is removed only after it has been read into
// an open editor, so answering No or failing to read it leaves it for the next start.
void MdiMain::OfferRecovery() {
    QString path = RecoveryPath();
    if (!QFile::exists(path)) return;
    int answer = ClientMessageBox(this,
                                  QStringLiteral("An article that could not be saved was kept in ") + path +
                                      QStringLiteral(".\nDo you wish to open it in the editor now?\n"
                                                     "(No keeps the file for the next start.)"),
                                  kMbYesNo | kMbIconQuestion, QStringLiteral("Save Article"));
    // An editor may have been opened while the question was up; there is room for only one, so the
    // file waits.
    if (answer != kIdYes || editor_) return;
    auto* editor = new FrmEditArticle(*this);
    if (!editor->LoadRecovery(path)) {
        delete editor;
        ClientMessageBox(this, QStringLiteral("The kept article in ") + path + QStringLiteral(" cannot be read."),
                         kMbOk | kMbIconExclamation, QStringLiteral("Save Article"));
        return;
    }
    editor_ = editor;
    ShowEditor();
    QFile::remove(path);
}

}  // namespace talvo
