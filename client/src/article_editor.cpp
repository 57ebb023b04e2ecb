/*
 * Edits one article in a window: its header fields, its rich text and an attached file, and sends
 * them to the board. StartNew, LoadArticleForEdit and LoadRecovery each fill the same state, in
 * which a number of 0 means that the board has not yet given the article one. Edits and menu
 * commands only change that state and its flags; nothing is sent until Save, which sends the
 * header first, then the text and then the file requests, as the flags ask. SaveArticle wraps
 * Save: an exception there leads to a kept copy on disk and the end of the program. Closing asks
 * about unsaved changes and goes through the same save.
 */
#include "article_editor.hpp"

#include "article_viewer.hpp"
#include "browser_window.hpp"
#include "file_dialog.hpp"
#include "message_box.hpp"
#include "properties_dialog.hpp"

#include <dos/names.hpp>
#include <link/link.hpp>
#include <richtext/rich_text_bars.hpp>
#include <richtext/rich_text_control.hpp>

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QCloseEvent>
#include <QColorDialog>
#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QKeyEvent>
#include <QMdiSubWindow>
#include <QMenu>
#include <QSaveFile>
#include <QShortcut>
#include <QStringDecoder>
#include <QTemporaryDir>
#include <QTextCursor>
#include <QToolButton>
#include <QVBoxLayout>

#include <new>
#include <stdexcept>

namespace talvo {
namespace {

// Counted in characters. The key filter applies it to typing and ImportText to the length of an
// imported plain text.
constexpr int kTextLimit = 8000;
constexpr int kDesignHeight = 560;
// WriteRecovery puts this mark first and LoadRecovery refuses a file without it. A change in the
// order or types of the fields needs a new mark, or old files would be read wrongly.
const QByteArray kRecoveryMagic = QByteArrayLiteral("TALVO000 kept article 1");

// Keys that put text in; navigation and deletion stay possible at the limit.
bool InsertsText(const QKeyEvent& e) {
    // Shift is not among these, so Shift+A counts as text, while Ctrl+C still passes when the text
    // is full.
    if (e.modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) return false;
    // These keys carry control characters, which isPrint below refuses, so they must be named.
    // Backspace carries one too and rightly falls through to false.
    if (e.key() == Qt::Key_Return || e.key() == Qt::Key_Enter || e.key() == Qt::Key_Tab) return true;
    return !e.text().isEmpty() && e.text()[0].isPrint();
}

// Qt keeps override cursors on a stack, so each set needs its restore; the destructor gives it on
// every return path.
struct HourGlass {
    HourGlass() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~HourGlass() { QApplication::restoreOverrideCursor(); }
};

// A file's text: UTF-8 when it reads as UTF-8, otherwise one character per byte.
QString DecodeText(const QByteArray& bytes) {
    // Stateless makes a sequence cut off at the end an error instead of holding it for a next
    // call. The bytes of "caf" and a last E9 thus fail as UTF-8 and are read as Latin-1, which
    // gives "café".
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString s = utf8(bytes);
    if (!utf8.hasError()) return s;
    return QString::fromLatin1(bytes);
}

}  // namespace

// Gives the starting values of an article that is not on the board: number 0, created now, a
// lifetime of 1, shown to both kinds of callers. Assigning a fresh ArticleBuffer first resets the
// fields that are not named here.
void InitNewArticle(ArticleBuffer& a) {
    a = ArticleBuffer{};
    a.Number = 0;
    a.DateCreated = ToOleDate(QDateTime::currentDateTime());
    a.Direct = a.ClassAccess = true;
    a.Permanent = a.Email = false;
    a.ShowCS = a.ShowAA = a.RTFAvailable = true;
    a.Lifetime = 1;
    a.ClassKey = a.Topic = a.From = a.AttachName = QString();
}

// Builds the window from the text control outwards: the bars work on that control, the menu
// actions on both, and the properties dialog on the article's buffer. The menus belong to the
// window but are only gathered in menus_ here, not laid out.
FrmEditArticle::FrmEditArticle(MdiMain& main) : main_(main) {
    setObjectName(QStringLiteral("frmEditArticle"));
    setWindowTitle(QStringLiteral("Edit Article"));
    text_ = new richtext::RichTextControl(this);
    text_->setObjectName(QStringLiteral("TextControl1"));
    text_->setTextFont(QStringLiteral("Arial"), 12);
    text_->setPageHeight(15000);
    text_->setPageWidth(12000);
    buttonBar_ = new richtext::RichTextButtonBar(*text_, this);
    buttonBar_->setObjectName(QStringLiteral("TXButtonBar1"));
    ruler_ = new richtext::RichTextRuler(*text_, this);
    ruler_->setObjectName(QStringLiteral("TXRuler1"));
    statusBar_ = new richtext::RichTextStatusBar(*text_, this);
    statusBar_->setObjectName(QStringLiteral("TXStatusBar1"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(buttonBar_);
    layout->addWidget(ruler_);
    layout->addWidget(text_, 1);
    layout->addWidget(statusBar_);

    // The count is tested before the key takes effect: at 8000 characters one more still goes in,
    // at 8001 the next is refused with a beep.
    text_->setKeyFilter([this](const QKeyEvent& e) {
        if (text_->characterCount() > kTextLimit && InsertsText(e)) {
            main_.Beep();
            return false;
        }
        return true;
    });
    // Two flags, because a change of the properties clears only saved_. Save then sends the header
    // of an existing article without sending its text again. Changes made while loading_ is set
    // are the program's own and count as neither.
    connect(text_, &richtext::RichTextControl::textChanged, this, [this] {
        if (loading_) return;
        saved_ = false;
        textUnchanged_ = false;
    });

    // The slot may be a member function or a lambda. The window is the context of the connection,
    // so the connection ends with the window. An empty key leaves the item without a shortcut.
    auto item = [this](QMenu* menu, const char* name, const QString& caption, auto slot, const QKeySequence& key = {}) {
        QAction* a = menu->addAction(caption);
        a->setObjectName(QString::fromLatin1(name));
        if (!key.isEmpty()) a->setShortcut(key);
        connect(a, &QAction::triggered, this, slot);
        return a;
    };
    auto menu = [this](const char* name, const QString& caption) {
        auto* m = new QMenu(caption, this);
        m->setObjectName(QString::fromLatin1(name));
        menus_.push_back(m);
        return m;
    };
    QMenu* file = menu("mnuFile", QStringLiteral("&File"));
    item(file, "mnuSpecs", QStringLiteral("&Article Properties..."), &FrmEditArticle::Properties, QKeySequence(Qt::CTRL | Qt::Key_I));
    // Closes the window only after a successful save. By then saved_ is set, so closeEvent has
    // nothing to ask.
    item(file, "mnuSave", QStringLiteral("&Save Article"), [this] {
        if (SaveArticle()) CloseChild(this);
    }, QKeySequence(Qt::CTRL | Qt::Key_S));
    file->addSeparator();
    attach_ = item(file, "mnuAttach", QStringLiteral("Attach &File"), &FrmEditArticle::AttachFile);
    detach_ = item(file, "mnuDetach", QStringLiteral("&Detach File: NONE"), &FrmEditArticle::DetachFile);
    file->addSeparator();
    item(file, "mnuExit", QStringLiteral("E&xit Tidings"), [this] { main_.close(); });

    QMenu* edit = menu("mnuEdit", QStringLiteral("&Edit"));
    using richtext::ClipboardAction;
    item(edit, "mnuCut", QStringLiteral("&Cut"), [this] { text_->clipboardAction(ClipboardAction::Cut); }, QKeySequence(Qt::CTRL | Qt::Key_X));
    item(edit, "mnuCopy", QStringLiteral("C&opy"), [this] { text_->clipboardAction(ClipboardAction::Copy); }, QKeySequence(Qt::CTRL | Qt::Key_C));
    item(edit, "mnuPaste", QStringLiteral("&Paste"), [this] { text_->clipboardAction(ClipboardAction::Paste); }, QKeySequence(Qt::CTRL | Qt::Key_V));
    // The Delete key is this item's shortcut, so the action must also do what the plain key does:
    // without a selection it removes the character after the cursor.
    item(edit, "mnuDelete", QStringLiteral("&Delete"), [this] {
        QTextCursor c = text_->textCursor();
        if (c.hasSelection()) {
            text_->clipboardAction(ClipboardAction::Delete);
        } else {
            c.deleteChar();
            text_->setTextCursor(c);
        }
    }, QKeySequence(Qt::Key_Delete));
    edit->addSeparator();
    item(edit, "mnuSelectAll", QStringLiteral("&Select All"), &FrmEditArticle::SelectAll, QKeySequence(Qt::CTRL | Qt::Key_A));

    QMenu* view = menu("mnuView", QStringLiteral("&View"));
    Bar(view, "mnuParagraphBar", QStringLiteral("&Paragraph Bar"), buttonBar_);
    Bar(view, "mnuRuler", QStringLiteral("&Ruler"), ruler_);
    Bar(view, "mnuStatusBar", QStringLiteral("&Status Bar"), statusBar_);
    view->addSeparator();
    QAction* control = view->addAction(QStringLiteral("&Control Characters"));
    control->setObjectName(QStringLiteral("mnuControlChar"));
    control->setCheckable(true);
    connect(control, &QAction::toggled, this, [this](bool on) { text_->setControlCharactersShown(on); });
    view->addSeparator();
    QMenu* zoom = view->addMenu(QStringLiteral("&Zoom"));
    zoom->setObjectName(QStringLiteral("mnuZoomView"));
    zoom->menuAction()->setObjectName(QStringLiteral("mnuZoom"));
    zoomGroup_ = new QActionGroup(this);
    // The place in this list is the code that SetZoom hands to the text control and its index into
    // zoomItems_: "&200%" is 4. A new entry also needs the loop's count and SetZoom's range
    // changed.
    const char* zooms[] = {"&Normal View", "&30%", "&50%", "&75%", "&200%", "&400%"};
    for (int k = 0; k < 6; ++k) {
        QAction* z = zoom->addAction(QString::fromLatin1(zooms[k]));
        z->setObjectName(QStringLiteral("mnuZoomView_%1").arg(k));
        z->setCheckable(true);
        z->setChecked(k == 0);
        zoomGroup_->addAction(z);
        // Uses triggered, not toggled: SetZoom sets the check marks itself, and setChecked emits
        // toggled but never triggered, so it does not call itself again.
        connect(z, &QAction::triggered, this, [this, k] { SetZoom(k); });
        zoomItems_.push_back(z);
    }

    QMenu* import = menu("mnuImport", QStringLiteral("&Import"));
    item(import, "mnuText", QStringLiteral("&Text..."), &FrmEditArticle::ImportText);

    QMenu* format = menu("mnuFormat", QStringLiteral("&Format"));
    item(format, "mnuTextColor", QStringLiteral("&Text Color..."), [this] { ChooseColor(false); });
    item(format, "mnuCharacter", QStringLiteral("&Character..."), [this] { text_->showFontDialog(); });
    format->addSeparator();
    item(format, "mnuFrames", QStringLiteral("&Frames..."), &FrmEditArticle::Frames);
    item(format, "mnuParagraph", QStringLiteral("&Paragraph..."), [this] { text_->showParagraphDialog(); });
    format->addSeparator();
    item(format, "mnuBackground", QStringLiteral("&Background Color..."), [this] { ChooseColor(true); });

    QMenu* help = menu("mnuHelp", QStringLiteral("&Help"));
    item(help, "mnuContents", QStringLiteral("&Contents..."), [this] { main_.HelpCommand(false); });
    item(help, "mnuSearch", QStringLiteral("&Search for help on..."), [this] { main_.HelpCommand(true); });
    help->addSeparator();
    item(help, "mnuAbout", QStringLiteral("&About..."), [this] { ShowAboutBox(this); });

    // The character keys act as the paragraph bar's buttons do, so that
    // the buttons show the format they gave; also with the bar hidden.
    // Ctrl+I is the article's properties.
    for (auto [key, button] : {std::pair{QKeySequence::Bold, buttonBar_->bold()}, std::pair{QKeySequence::Underline, buttonBar_->underline()}}) {
        // Acts only while the text control or a child of it has the focus, so the keys do nothing
        // to the text from elsewhere in the window.
        auto* shortcut = new QShortcut(key, text_, button, &QToolButton::click, Qt::WidgetWithChildrenShortcut);
        button->setToolTip(button->toolTip() + QStringLiteral(" (") + shortcut->key().toString(QKeySequence::NativeText) + QChar(')'));
    }

    // The dialog is given buffer_ itself, so code that replaces the buffer's contents must call
    // FillPropertiesForm afterwards, as StartNew and the two loaders do.
    properties_ = new FrmArticleProperties(main_, buffer_, [this] { saved_ = false; }, this);
    setMinimumSize(420, 300);
    resize(760, kDesignHeight);
}

FrmEditArticle::~FrmEditArticle() = default;

// Adds a checkable View item that shows or hides one bar. The item is checked before the
// connection is made, so the handler does not run while the window is still being built.
QAction* FrmEditArticle::Bar(QMenu* menu, const char* name, const QString& caption, QWidget* bar) {
    QAction* a = menu->addAction(caption);
    a->setObjectName(QString::fromLatin1(name));
    a->setCheckable(true);
    a->setChecked(true);
    connect(a, &QAction::toggled, this, [this, bar](bool on) {
        bar->setVisible(on);
        ArrangeEditor();
    });
    return a;
}

// Takes the header from main_.articleBuffer, which the caller must have filled. Number 0 makes
// Save add an article instead of changing one, and the flags are set last so that closing an
// untouched window asks nothing.
void FrmEditArticle::StartNew() {
    buffer_ = main_.articleBuffer;
    number_ = 0;
    buffer_.BackgroundColor = RgbWordOfColor(text_->backgroundColor());
    detach_->setEnabled(false);
    attach_->setEnabled(true);
    properties_->FillPropertiesForm();
    saved_ = textUnchanged_ = true;
}

// Fetches the header, then the rich text if the header says there is one, otherwise the plain
// text. It returns false after showing a message. A failure after the header step leaves buffer_,
// number_ and main_.articleBuffer already holding the new article's values.
bool FrmEditArticle::LoadArticleForEdit(int16_t n) {
    MdiMain::Waiting wait(main_);
    QString number = QString::number(n);
    char record[kArticleHeaderSize + 1];
    int got = main_.link().SendRequestForRecord(QStringLiteral("sau:articlehead ") + number, std::span<char>(record, sizeof record));
    // Only an answer of exactly the header's size that also unpacks is taken; every other one is
    // shown as a refusal.
    if (got != kArticleHeaderSize || !UnpackHeader(std::span<const char>(record, kArticleHeaderSize), buffer_)) {
        ClientMessageBox(&main_, QStringLiteral("You cannot modify this article!"), kMbOk | kMbIconExclamation,
                         QStringLiteral("Modify Article"));
        return false;
    }
    main_.articleBuffer = buffer_;
    number_ = n;
    loading_ = true;
    // Clears loading_ on every way out, the failures included. If it stayed set, later edits would
    // be ignored by the textChanged handler and closing would not ask about them.
    struct Done {
        bool& flag;
        ~Done() { flag = false; }
    } done{loading_};
    if (buffer_.RTFAvailable) {
        // The request names the file without a folder, and the download is then read from the
        // program's current directory.
        QString local = QDir::current().absoluteFilePath(QStringLiteral("ARTICLE.RTF"));
        QString reply = main_.link().SendRequest(QStringLiteral("(f=\"ARTICLE.RTF\")sauf:getarticlertf ") + number);
        if (reply.isEmpty()) {
            ClientMessageBox(&main_, QStringLiteral("Error downloading article RTF!"), kMbOk | kMbIconExclamation,
                             QStringLiteral("View Article"));
            return false;
        }
        richtext::RtfImportResult r = text_->loadRtfFile(local);
        // Removed before the result is looked at, so that no copy stays behind when the rich text
        // cannot be read.
        QFile::remove(local);
        if (!r.ok) {
            ClientMessageBox(&main_, QStringLiteral("The rich text of this article cannot be read!\n") + r.error,
                             kMbOk | kMbIconExclamation, QStringLiteral("Modify Article"));
            return false;
        }
        text_->setBackgroundColor(ColorOfRgbWord(buffer_.BackgroundColor));
    } else {
        QString reply = main_.link().SendRequest(QStringLiteral("sau:articletext ") + number);
        if (reply.isEmpty() || reply[0] == kFailedMark) {
            ClientMessageBox(&main_, QStringLiteral("Error in text packet!"), kMbOk | kMbIconExclamation,
                             QStringLiteral("Article #") + number);
            return false;
        }
        // Blanks and line ends at the end are cut: "Hello \r\n" is shown as "Hello", and an answer
        // of blanks alone gives an empty text.
        QString t = reply;
        while (t.endsWith(QChar(' ')) || t.endsWith(QChar('\n')) || t.endsWith(QChar('\r'))) t.chop(1);
        text_->setPlainText(t);
    }
    // Done while loading_ is still set, so that a textChanged from the new layout does not count
    // as an edit.
    text_->setPageWidth(12000);
    UpdateAttachItems();
    properties_->FillPropertiesForm();
    saved_ = textUnchanged_ = true;
    return true;
}

// Keeps just one of the two items enabled, by whether the article has a file name. To replace a
// file the user must detach the old one first.
void FrmEditArticle::UpdateAttachItems() {
    bool set = IsSet(buffer_.AttachName);
    attach_->setEnabled(!set);
    detach_->setEnabled(set);
    detach_->setText(set ? QStringLiteral("Detach File: ") + Printable(TrimRight(buffer_.AttachName))
                         : QStringLiteral("&Detach File: NONE"));
}

void FrmEditArticle::resizeEvent(QResizeEvent*) { ArrangeEditor(); }

// Sets the page width again after a resize or a change of the bars.
void FrmEditArticle::ArrangeEditor() {
    if (isMinimized()) return;
    // The layout gives the text control the height the visible bars leave.
    // A new page layout is no change of the article.
    bool was = loading_;
    // The old value is kept and put back, because a resize can come during a load; clearing the
    // flag here would end the load's protection early.
    loading_ = true;
    text_->setPageWidth(12000);
    loading_ = was;
}

QSize FrmEditArticle::pageFitSize() const {
    QMargins m = layout()->contentsMargins();
    return QSize(PageFitWidth(*text_) + m.left() + m.right(), kDesignHeight);
}

void FrmEditArticle::Properties() {
    properties_->exec();
}

// Only notes the file: it is uploaded by Save, from localAttachPath_, so it must still be there at
// that time.
void FrmEditArticle::AttachFile() {
    FileDialogRequest request;
    request.Title = QStringLiteral("Attach File");
    request.Flags = kFileMustExist | kFilePathMustExist | kFileHideReadOnly;
    RunFileDialog(this, FileDialogMode::Open, request, QStringLiteral("Attach"), &main_.link());
    if (request.Cancelled) return;
    // The board keeps the file under its own name and hands it out under
    // this one, so it must be a name a DOS directory holds, as at the terminal.
    if (!dos::IsShortFileName(request.FileTitle.toStdString())) {
        ClientMessageBox(this,
                         QStringLiteral("The file name \"") + Printable(request.FileTitle) +
                             QStringLiteral("\" cannot be used on the board. Attach a file whose name has at most 8 "
                                            "characters, a full stop and at most 3 more, and no blanks (such as "
                                            "REPORT.TXT)."),
                         kMbOk | kMbIconExclamation, QStringLiteral("Attach File"));
        return;
    }
    buffer_.AttachName = request.FileTitle;
    attachRequested_ = true;
    // The two requests exclude each other and the last one wins. Detaching OLD.TXT and then
    // attaching NEW.TXT leaves only the attach request, so Save uploads the new file without a
    // detach before it.
    detachRequested_ = false;
    saved_ = false;
    localAttachPath_ = request.Path;
    UpdateAttachItems();
}

// Notes the wish for Save and drops a file chosen earlier but not yet uploaded. Save acts on a
// detach request only for an article that already has a number.
void FrmEditArticle::DetachFile() {
    buffer_.AttachName.clear();
    saved_ = false;
    detachRequested_ = true;
    attachRequested_ = false;
    UpdateAttachItems();
}

void FrmEditArticle::ImportText() {
    FileDialogRequest request;
    request.Title = QStringLiteral("Insert Text");
    request.Filter = QStringLiteral("Text (*.txt)|*.txt|RTF Format (*.rtf)|*.rtf");
    request.Flags = kFileMustExist | kFilePathMustExist | kFileHideReadOnly;
    RunFileDialog(this, FileDialogMode::Open, request, QStringLiteral("TextImport"), &main_.link());
    if (request.Cancelled) return;
    HourGlass wait;
    const QString& path = request.Path;
    // The path's last three letters decide, in either case, not the filter chosen in the dialog;
    // everything but RTF is read as plain text.
    if (path.right(3).toUpper() == QLatin1String("RTF")) {
        if (!text_->insertRtfFile(path).ok)
            ClientMessageBox(this, QStringLiteral("Can't import file: ") + path, kMbOk | kMbIconExclamation, QStringLiteral("Import File"));
        return;
    }
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        ClientMessageBox(this, QStringLiteral("Can't open file: ") + path, kMbOk | kMbIconExclamation, QStringLiteral("Open File"));
        return;
    }
    QByteArray bytes = f.readAll();
    // readAll returns what it got before a failure and reports none itself, so the file's error
    // state must be asked before the bytes are used.
    if (f.error() != QFileDevice::NoError) {
        ClientMessageBox(this, QStringLiteral("Can't import file: ") + path, kMbOk | kMbIconExclamation, QStringLiteral("Import File"));
        return;
    }
    QString all = DecodeText(bytes);
    // A file of 9000 characters puts in its first 8000 and then shows the message. The cut looks
    // at the imported text alone, not at what the article already holds.
    text_->insertPlainText(all.left(kTextLimit));
    if (all.size() > kTextLimit)
        ClientMessageBox(this, QStringLiteral("Import file too large!"), kMbOk | kMbIconExclamation, QStringLiteral("Import"));
}

void FrmEditArticle::ChooseColor(bool background) {
    QColor now = background ? text_->backgroundColor() : text_->selectionTextColor();
    QColor chosen = QColorDialog::getColor(now, this, background ? QStringLiteral("Background Color") : QStringLiteral("Text Color"));
    // A cancelled dialog gives an invalid colour; the article then stays as it was, and so does
    // saved_.
    if (!chosen.isValid()) return;
    if (background) text_->setBackgroundColor(chosen);
    else text_->setSelectionTextColor(chosen);
    saved_ = false;
}

void FrmEditArticle::SelectAll() {
    HourGlass wait;
    text_->setSelectionStart(0);
    text_->setSelectionLength(richtext::kSelectToEnd);
}

// Codes outside 0 to 5 are ignored, since the code is also the index of the menu item. The old
// mark is cleared before the new one is set, so choosing the current zoom again leaves it checked.
void FrmEditArticle::SetZoom(int item) {
    if (item < 0 || item > 5) return;
    zoomItems_[zoomItem_]->setChecked(false);
    text_->setZoomCode(item);
    zoomItem_ = item;
    zoomItems_[item]->setChecked(true);
}

void FrmEditArticle::Frames() {
    FrmFramesDlg dialog(*text_, this);
    if (dialog.exec() == QDialog::Accepted) saved_ = false;
}

// ---- saving ----------------------------------------------------------------

void FrmEditArticle::Fail(const char* message) {
    ClientMessageBox(this, QString::fromLatin1(message), kMbOk | kMbIconExclamation, QStringLiteral("Save Article"));
}

// Writes the text to a file in a temporary folder and sends that file. A failed write leaves the
// reply empty, so it ends in the same message as a refusal by the server. The selection is put
// back whether or not the write succeeded.
bool FrmEditArticle::UploadRichText(const QString& number) {
    QTemporaryDir dir;
    QString path = dir.filePath(QStringLiteral("UPLOAD.RTF"));
    int start = text_->selectionStart(), length = text_->selectionLength();
    bool written = dir.isValid() && text_->saveRtfFile(path);
    text_->setSelectionStart(start);
    text_->setSelectionLength(length);
    QString reply = written ? main_.link().SendRequestWithRecord(QStringLiteral("sauf:articlertf ") + number, hostlink::Item::OfFile(path))
                            : QString();
    QFile::remove(path);
    if (reply != QLatin1String("Upload successful")) {
        Fail("Error saving article RTF on server!");
        return false;
    }
    return true;
}

bool FrmEditArticle::SendPlainText(const QString& number) {
    // The module keeps carriage returns as line ends and expands them for readers.
    QString plain = text_->plainText();
    while (plain.endsWith(QChar('\n'))) plain.chop(1);
    // The text "Hi\nall\n\n" goes out as "Hi\rall", followed by a blank and kFailedMark as its
    // end.
    plain.replace(QChar('\n'), QChar('\r'));
    QString reply = main_.link().SendRequestWithRecord(QStringLiteral("sau:newarticletext ") + number,
                                                        hostlink::Item::OfText(plain + QChar(' ') + kFailedMark));
    if (reply != QLatin1String("Text received")) {
        Fail("Error saving article text on server!");
        return false;
    }
    return true;
}

// Runs Save under the waiting state and turns an exception into a kept copy, a message and the end
// of the program. An ordinary failure, which Save has already reported, just returns false and
// leaves the window open for another try.
bool FrmEditArticle::SaveArticle() {
    if (!main_.MayRequest()) return false;
    // Lives outside the block so that it outlasts the waiting state. The lines after the block are
    // reached only from the catch, because Save's own result returns from inside.
    QString failure;
    {
        MdiMain::Waiting wait(main_);
        try {
            return Save();
        } catch (const std::exception& e) {
            // The message shows 2 for exhausted memory and 1 for any other exception.
            int code = dynamic_cast<const std::bad_alloc*>(&e) ? 2 : 1;
            QString path = MdiMain::RecoveryPath();
            QString kept;
            // Writing the copy can fail too. That is caught here, so that the message still tells
            // the first error and also that nothing was kept.
            try {
                WriteRecovery(path);
                kept = QStringLiteral("\nYour article was kept in ") + path + QStringLiteral("; Tidings offers it at the next start.");
            } catch (...) {
                kept = QStringLiteral("\nYour article could not be kept.");
            }
            failure = QStringLiteral("Unexpected error saving article! ") + QString::number(code) + QStringLiteral(" - ") +
                      QString::fromLocal8Bit(e.what()) + kept;
        }
    }
    // The program ends once no request waits: here, not inside the save.
    ClientMessageBox(this, failure, kMbOk | kMbIconStop, QStringLiteral("Error!"));
    main_.ExitProgram();
    return false;
}

// The order matters: a new article gets its number from the answer to the header, and the text and
// file requests need that number. Each false return has shown its own message and leaves the
// request flags, so the next save tries again what is still open.
bool FrmEditArticle::Save() {
    // When fault_ is set it is called at each step with the step's number; an exception thrown by
    // it takes the same way as a real one, into SaveArticle's catch.
    auto step = [this](int n) {
        if (fault_) fault_(n);
    };
    step(1);
    // Asks the dialog, not buffer_, because the dialog's entries reach the buffer only with
    // ApplyTo below.
    if (properties_->topic().isEmpty()) {
        ClientMessageBox(this, QStringLiteral("You must have a topic for the article!"), kMbOk | kMbIconExclamation,
                         QStringLiteral("Save Article"));
        properties_->exec();
        return false;
    }
    step(2);
    properties_->ApplyTo(buffer_);
    // Decided by the text as it is now. An article without any characters is saved as a header
    // alone, and neither branch below uploads text for it.
    buffer_.RTFAvailable = text_->characterCount() > 0;
    buffer_.BackgroundColor = RgbWordOfColor(text_->backgroundColor());
    step(4);
    hostlink::Link& link = main_.link();
    if (!link.IsConnected() && !link.ConnectProfile(QStringLiteral("default"))) {
        ClientMessageBox(this, QStringLiteral("Unabled to connect to server!"), kMbOk | kMbIconExclamation, QStringLiteral("Save Article"));
        return false;
    }
    std::array<char, kArticleHeaderSize> header;
    if (number_ == 0) {
        step(5);
        header = PackHeader(buffer_);
        QString reply = link.SendRequestWithRecord(QStringLiteral("sau:newarticle"), hostlink::Item::OfRecord(header));
        // The words are 13 characters long and the number starts after one separator: "Article
        // added 27" gives 27 from position 14.
        if (reply.left(13) != QLatin1String("Article added")) {
            Fail("Error saving article on server!");
            return false;
        }
        int16_t n = static_cast<int16_t>(reply.mid(14).toInt());
        // Covers an answer without a number, which toInt reads as 0, and one too large for 16 bits
        // such as 32768, which turns negative.
        if (n <= 0) {
            Fail("Error saving article on server!");
            return false;
        }
        // Set before the text is sent. If an upload below fails, the next save then changes this
        // article instead of adding a second one.
        number_ = n;
        buffer_.Number = n;
        QString number = QString::number(n);
        if (text_->characterCount() > 0) {
            if (!UploadRichText(number) || !SendPlainText(number)) return false;
        }
        if (attachRequested_ && IsSet(buffer_.AttachName)) link.RequestWithFile(QStringLiteral("sauf:articleul ") + number, localAttachPath_, main_.callBack());
        // The browser gets a topic of exactly 40 characters: "Hello" is filled up with 35 blanks,
        // and a longer topic is cut.
        main_.AddBrowserLine(BrowserEntry{n, buffer_.Topic.leftJustified(40, QChar(' '), true), false});
    } else {
        step(6);
        // The modify request names no article itself; the number in the header tells the server
        // which one is meant.
        buffer_.Number = number_;
        header = PackHeader(buffer_);
        QString number = QString::number(number_);
        if (link.SendRequestWithRecord(QStringLiteral("sau:articlemodify"), hostlink::Item::OfRecord(header)) !=
            QLatin1String("Article updated")) {
            Fail("Error updating article on server!");
            return false;
        }
        if (buffer_.RTFAvailable && !textUnchanged_) {
            if (!UploadRichText(number)) return false;
            // The plain text readers see may differ from the rich text, so it is replaced only on
            // a yes. At a no, the header and the rich text are already saved and the save goes on.
            if (ClientMessageBox(this, QStringLiteral("Do you wish to overwrite the ANSI/ASCII text of this article with your current changes?"),
                                 kMbYesNo | kMbIconQuestion, QStringLiteral("Overwrite A/A Text")) == kIdYes &&
                !SendPlainText(number))
                return false;
        }
        if (detachRequested_) {
            if (link.SendRequest(QStringLiteral("sau:detachfile ") + number) != QLatin1String("File detached")) {
                ClientMessageBox(this, QStringLiteral("Couldn't detach file!"), kMbOk | kMbIconExclamation, QStringLiteral("Detach File"));
                return false;
            }
            // Cleared as soon as the server has done it, so that a copy kept after a later
            // exception does not ask for the detach again.
            detachRequested_ = false;
        }
        // The result of the upload goes to the callback and is not waited for or checked here.
        if (attachRequested_) link.RequestWithFile(QStringLiteral("sauf:articleul ") + number, localAttachPath_, main_.callBack());
        // The browser's line shows the topic as it now stands.
        main_.SetBrowserTopic(number_, buffer_.Topic.leftJustified(40, QChar(' '), true));
    }
    step(7);
    // Reached only when no step above failed; closeEvent relies on saved_ to close without a
    // question.
    attachRequested_ = false;
    saved_ = textUnchanged_ = true;
    return true;
}

// ---- the kept copy of an article whose save failed at run time ------------

void FrmEditArticle::WriteRecovery(const QString& path) const {
    QDir().mkpath(QFileInfo(path).absolutePath());
    // QSaveFile replaces the target only at commit, so a failed write leaves an earlier kept copy
    // as it was.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) throw std::runtime_error("cannot write the kept article");
    QDataStream out(&file);
    std::array<char, kArticleHeaderSize> header = PackHeader(buffer_);
    // LoadRecovery reads these fields in the same order and with the same types; a change here
    // must be made there too.
    out << kRecoveryMagic << QByteArray(header.data(), header.size()) << qint16(number_) << text_->toRtf()
        << attachRequested_ << detachRequested_ << localAttachPath_ << textUnchanged_;
    if (out.status() != QDataStream::Ok || !file.commit()) throw std::runtime_error("cannot write the kept article");
}

// Restores the article with its open requests and its number, so that a later save goes on where
// the failed one stopped. It returns false for a file that is absent, incomplete or without the
// mark, and leaves the file itself in place.
bool FrmEditArticle::LoadRecovery(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return false;
    QDataStream in(&file);
    QByteArray magic, header, rtf;
    qint16 number = 0;
    bool attach = false, detach = false, unchanged = false;
    QString local;
    in >> magic >> header >> number >> rtf >> attach >> detach >> local >> unchanged;
    if (in.status() != QDataStream::Ok || magic != kRecoveryMagic) return false;
    // Unpacked into a local, so that the header, number and requests of the window change only
    // after the whole file has proved readable.
    ArticleBuffer a;
    if (!UnpackHeader(std::span<const char>(header.constData(), static_cast<size_t>(header.size())), a)) return false;
    loading_ = true;
    bool ok = text_->loadRtf(rtf).ok;
    loading_ = false;
    if (!ok) return false;
    buffer_ = a;
    number_ = number;
    attachRequested_ = attach;
    detachRequested_ = detach;
    localAttachPath_ = local;
    textUnchanged_ = unchanged;
    // The restored article never reached the board completely, so closing must ask about it even
    // if nothing is edited.
    saved_ = false;
    text_->setPageWidth(12000);
    UpdateAttachItems();
    properties_->FillPropertiesForm();
    return true;
}

void FrmEditArticle::closeEvent(QCloseEvent* e) {
    if (main_.PutOffClose(this)) {
        e->ignore();
        return;
    }
    // With forced_ set the window closes without the question, and unsaved changes are dropped.
    if (!saved_ && !forced_) {
        int answer = ClientMessageBox(this, QStringLiteral("This article is not saved! Do you wish to save this article?"),
                                      kMbYesNoCancel | kMbIconQuestion, QStringLiteral("Save Article"));
        // Cancel keeps the window open, and so does a yes whose save fails, so the text is not
        // lost. A no closes without saving.
        if (answer == kIdCancel || (answer == kIdYes && !SaveArticle())) {
            e->ignore();
            return;
        }
    }
    properties_->hide();
    e->accept();
}

}  // namespace talvo
