/*
 * Shows one article at a time in a child window, with stepping, download, printing and a two-page
 * print preview. ShowArticle fetches the header into the main window's articleBuffer, then the
 * rich or plain text, and last asks for the list of readers, which arrives later through
 * OnReadersEvent. It answers false after telling the user what failed, and Step then closes the
 * window. index_ is the one-based place of the article in the main window's entries and has to
 * follow removals there. The preview borrows the viewer's own text control and must hand back its
 * print zoom.
 */
#include "article_viewer.hpp"

#include "file_dialog.hpp"
#include "message_box.hpp"

#include <link/link.hpp>
#include <richtext/rich_text_control.hpp>

#include <QCloseEvent>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QHeaderView>
#include <QFile>
#include <QGraphicsView>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMdiSubWindow>
#include <QMenu>
#include <QPainter>
#include <QPrintDialog>
#include <QPrinter>
#include <QPushButton>
#include <QScrollBar>
#include <QShortcut>
#include <QStandardItemModel>
#include <QStyle>
#include <QTableView>
#include <QTextCursor>
#include <QVBoxLayout>

#include <cmath>

namespace talvo {
namespace {

const richtext::PageSetup kViewerPage{12000, 15000, 1440, 1440, 1440, 1440};

// Sizes in this file are in twips, 1440 to the inch, and the division cuts off the rest: at 96
// dpi, 360 twips are 24 pixels and 100 twips are 6.
int Px(const QWidget& w, int twips) { return twips * w.logicalDpiY() / 1440; }

// Plain text format is set explicitly because QLabel otherwise guesses, and a topic or name that
// looks like markup would be rendered instead of shown as written.
QLabel* HeaderLabel(QWidget* parent, const char* name, const QString& text, const QFont& font) {
    auto* l = new QLabel(text, parent);
    l->setObjectName(QString::fromLatin1(name));
    l->setTextFormat(Qt::PlainText);
    l->setFont(font);
    return l;
}

}  // namespace

// Adds up the zoomed page, the view's frame on both sides, a vertical scroll bar and 2 pixels to
// spare. A page 801 pixels wide at 50 percent counts as 401, since rounding down could leave it a
// pixel short. If the control holds no graphics view, 4 pixels stand for the frame.
int PageFitWidth(const richtext::RichTextControl& control) {
    int zoom = richtext::RichTextControl::zoomPercentOfCode(control.zoomCode());
    int page = static_cast<int>(std::ceil(control.pageSizePixels().width() * zoom / 100.0));
    auto* view = control.findChild<QGraphicsView*>();
    int frame = view ? 2 * view->frameWidth() : 4;
    return page + frame + control.style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, &control) + 2;
}

// The height is the window's design height: by the time it is placed, the
// sub-window has laid it out at a size of its own.
QSize FrmArticle::pageFitSize() const { return QSize(PageFitWidth(*text_) + Px(*this, 360), Px(*this, 8400)); }

// Builds the window without sending a request; the labels and the text stay empty until
// ShowArticle is called. The child widgets are placed by Arrange, not by a layout, apart from the
// header's labels.
FrmArticle::FrmArticle(MdiMain& main) : main_(main) {
    setObjectName(QStringLiteral("frmArticle"));
    setWindowTitle(QStringLiteral("Article"));
    setAutoFillBackground(true);

    QFont times(QStringLiteral("Times New Roman"), 11);
    times.setStyleHint(QFont::Serif);
    QFont bold = times;
    bold.setBold(true);
    header_ = new QFrame(this);
    header_->setObjectName(QStringLiteral("panHeader"));
    static_cast<QFrame*>(header_)->setFrameShape(QFrame::Panel);
    static_cast<QFrame*>(header_)->setFrameShadow(QFrame::Raised);
    auto* hl = new QGridLayout(header_);
    hl->setContentsMargins(6, 4, 6, 4);
    hl->addWidget(HeaderLabel(header_, "Label1", QStringLiteral("Date:"), bold), 0, 0);
    hl->addWidget(date_ = HeaderLabel(header_, "lblDate", {}, times), 0, 1);
    hl->addWidget(HeaderLabel(header_, "Label2", QStringLiteral("Time:"), bold), 0, 2);
    hl->addWidget(time_ = HeaderLabel(header_, "lblTime", {}, times), 0, 3);
    hl->addWidget(HeaderLabel(header_, "Label3", QStringLiteral("Posted By:"), bold), 1, 0);
    hl->addWidget(from_ = HeaderLabel(header_, "lblFrom", {}, times), 1, 1);
    hl->addWidget(HeaderLabel(header_, "Label4", QStringLiteral("Topic:"), bold), 1, 2);
    hl->addWidget(topic_ = HeaderLabel(header_, "lblTopic", {}, times), 1, 3);
    hl->setColumnStretch(1, 1);
    hl->setColumnStretch(3, 3);

    text_ = new richtext::RichTextControl(this);
    text_->setObjectName(QStringLiteral("TextControl1"));
    text_->setReadOnly(true);
    text_->setTextFont(QStringLiteral("Arial"), 12);
    text_->setPageSetup(kViewerPage);

    file_ = new QLabel(this);
    file_->setObjectName(QStringLiteral("lblFile"));
    file_->setTextFormat(Qt::PlainText);

    auto button = [this](const char* name, const QString& caption) {
        auto* b = new QPushButton(caption, this);
        b->setObjectName(QString::fromLatin1(name));
        return b;
    };
    download_ = button("cmdFile", QStringLiteral("D&ownload"));
    prev_ = button("cmdPrev", QStringLiteral("<<  &Prev."));
    next_ = button("cmdNext", QStringLiteral("&Next  >>"));
    done_ = button("cmdDone", QStringLiteral("&Done"));
    seen_ = button("cmdSeen", QString());
    seen_->setFlat(true);
    seen_->setToolTip(QStringLiteral("Who has seen this article, and when"));
    seen_->hide();
    // Owned by the window and kept for its whole life, so that each AskReaders call can pass the
    // same receiver to a new stream.
    readersEvents_ = new hostlink::CallBack(main_.link(), this);
    readersEvents_->setObjectName(QStringLiteral("ReadersCallBack"));
    connect(readersEvents_, &hostlink::CallBack::Event, this, &FrmArticle::OnReadersEvent);
    connect(seen_, &QPushButton::clicked, this, &FrmArticle::ShowReaders);
    next_->setDefault(true);
    setTabOrder(download_, prev_);
    setTabOrder(prev_, next_);
    setTabOrder(next_, seen_);
    setTabOrder(seen_, done_);
    connect(prev_, &QPushButton::clicked, this, &FrmArticle::Prev);
    connect(next_, &QPushButton::clicked, this, &FrmArticle::Next);
    connect(download_, &QPushButton::clicked, this, &FrmArticle::Download);
    connect(done_, &QPushButton::clicked, this, [this] { CloseChild(this); });
    // Return goes to the next article wherever the focus is within this window, the read-only text
    // included. The context keeps the key from acting while another child window has the focus.
    auto* enter = new QShortcut(QKeySequence(Qt::Key_Return), this, this, &FrmArticle::Next, Qt::WidgetWithChildrenShortcut);
    enter->setObjectName(QStringLiteral("enterNext"));
    new QShortcut(QKeySequence(Qt::Key_Escape), this, this, [this] { CloseChild(this); }, Qt::WidgetWithChildrenShortcut);

    auto* fileMenu = new QMenu(QStringLiteral("&File"), this);
    fileMenu->setObjectName(QStringLiteral("mnuFile"));
    QAction* a = fileMenu->addAction(QStringLiteral("Print Pre&view..."), this, &FrmArticle::Preview);
    a->setObjectName(QStringLiteral("mnuPreview"));
    a = fileMenu->addAction(QStringLiteral("&Print Article"), this, &FrmArticle::Print);
    a->setObjectName(QStringLiteral("mnuPrint"));
    a->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_P));
    fileMenu->addSeparator();
    a = fileMenu->addAction(QStringLiteral("&About..."), this, [this] { ShowAboutBox(this); });
    a->setObjectName(QStringLiteral("mnuAbout"));
    // Closes the main window and not just this one, unlike Done and Escape.
    a = fileMenu->addAction(QStringLiteral("E&xit Tidings"), &main_, &QWidget::close);
    a->setObjectName(QStringLiteral("mnuExit"));
    a->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_X));
    menus_ = {fileMenu};

    setMinimumSize(Px(*this, 5800), Px(*this, 5200));
    resize(Px(*this, 9600), Px(*this, 8400));
}

// Loads article n into this window and returns false after a message if a step fails. By then the
// labels may already show the new article while the text is empty, so the caller should close the
// window, as Step does.
bool FrmArticle::ShowArticle(int16_t n) {
    MdiMain::Waiting wait(main_);
    shown_ = true;
    QString number = QString::number(n);
    ArticleBuffer& a = main_.articleBuffer;
    // One byte more than a header, so that an answer that is too long can be told from one of the
    // right size.
    char record[kArticleHeaderSize + 1];
    int got = main_.link().SendRequestForRecord(QStringLiteral("sau:articlehead ") + number, std::span<char>(record, sizeof record));
    if (got != kArticleHeaderSize || !UnpackHeader(std::span<const char>(record, kArticleHeaderSize), a)) {
        ClientMessageBox(this, QStringLiteral("You cannot view this article!"), kMbOk | kMbIconExclamation,
                         QStringLiteral("View Article"));
        return shown_ = false;
    }
    setWindowTitle(QStringLiteral("Article #") + number);
    from_->setText(QChar(' ') + Printable(TrimRight(a.From)));
    topic_->setText(QChar(' ') + Printable(TrimRight(a.Topic)));
    // A date outside the OLE range gives nothing and is shown as missing, without stopping the
    // article. The C locale keeps the AM and PM texts the same whatever the user's settings.
    std::optional<QDateTime> when = FromOleDate(a.DateCreated);
    QLocale c = QLocale::c();
    date_->setText(when ? QChar(' ') + c.toString(when->date(), QStringLiteral("MM/dd/yy")) : QStringLiteral(" (no date)"));
    time_->setText(when ? QChar(' ') + c.toString(when->time(), QStringLiteral("hh:mm AP")) : QStringLiteral(" (no time)"));
    attached_ = IsSet(a.AttachName);
    file_->setText(attached_ ? QStringLiteral("The file ") + Printable(TrimRight(a.AttachName)) +
                                   QStringLiteral(" is attached to this article!")
                             : QString());
    download_->setEnabled(attached_);
    // Has to follow the setting of attached_, because an attachment takes a line of its own away
    // from the text area.
    Arrange();
    text_->clear();
    if (a.RTFAvailable) {
        // The link writes the rich text to a file and the reply only tells whether that worked.
        // The name in the request is relative, so this path must lead to the same file in the
        // current directory.
        QString local = QDir::current().absoluteFilePath(QStringLiteral("ARTICLE.RTF"));
        QString reply = main_.link().SendRequest(QStringLiteral("(f=\"ARTICLE.RTF\")sauf:getarticlertf ") + number);
        if (reply.isEmpty()) {
            ClientMessageBox(this, QStringLiteral("Error downloading article RTF!"), kMbOk | kMbIconExclamation,
                             QStringLiteral("View Article"));
            return shown_ = false;
        }
        richtext::RtfImportResult r = text_->loadRtfFile(local);
        // Removed before the result is looked at, so the temporary file goes away after a failed
        // import too.
        QFile::remove(local);
        text_->setPageSetup(kViewerPage);  // the viewer lays every article out on its own page
        if (!r.ok) {
            ClientMessageBox(this, QStringLiteral("The rich text of this article cannot be read!\n") + r.error,
                             kMbOk | kMbIconExclamation, QStringLiteral("View Article"));
            return shown_ = false;
        }
        text_->setBackgroundColor(ColorOfRgbWord(a.BackgroundColor));
    } else {
        QString reply = main_.link().SendRequest(QStringLiteral("sau:articletext ") + number);
        // Failure shows in two ways here, an empty reply or one that begins with the failure mark,
        // so an article with no text at all is reported as an error as well.
        if (reply.isEmpty() || reply[0] == kFailedMark) {
            ClientMessageBox(this, QStringLiteral("Error in text packet!"), kMbOk | kMbIconExclamation,
                             QStringLiteral("Article #") + number);
            return shown_ = false;
        }
        // The control is reused from article to article, so the colour of a rich text article
        // shown earlier must be replaced.
        text_->setBackgroundColor(Qt::white);
        text_->insertPlainText(reply);
    }
    // Inserting text leaves the cursor behind it; moving it to the start lets the reader begin at
    // the top of the article.
    QTextCursor top = text_->textCursor();
    top.movePosition(QTextCursor::Start);
    text_->setTextCursor(top);
    AskReaders(n);
    return true;
}

// The readers come as a stream, after the article is on the screen: a
// long list costs the viewer no wait.
void FrmArticle::AskReaders(int16_t n) {
    // The list is emptied and readersOf_ set before the stream starts, because OnReadersEvent
    // compares what arrives with readersOf_.
    readers_.clear();
    readersOf_ = n;
    seen_->setVisible(main_.isEditor());
    if (!main_.isEditor()) return;
    seen_->setText(QStringLiteral("Seen by ..."));
    // Stays disabled until the end of the stream, so ShowReaders cannot be opened from the button
    // on a half-filled list.
    seen_->setEnabled(false);
    if (!main_.link().StartPacketStream(QStringLiteral("sau:seenby ") + QString::number(n), QStringLiteral("seenby"), 999,
                                        *readersEvents_))
        seen_->hide();
}

// Handles two events of the reader stream: a record has arrived, or the stream has ended. The
// request text tells whether the event belongs to a reader list at all; the article number then
// tells whether it is the list now wanted.
void FrmArticle::OnReadersEvent(const QString& text) {
    QString request = main_.link().EventRequestText();
    bool ours = request.startsWith(QLatin1String("sau:seenby "));
    if (text == QLatin1String(hostlink::kDynapakReceived) && ours) {
        char record[kArticleReaderSize + 1];
        // The packet is read before its article is known, so records of an earlier stream are
        // taken off the link and then dropped.
        int got = main_.link().ReadStreamPacket(std::span<char>(record, sizeof record));
        // A negative count cast to size_t would become a huge length. As zero it gives an empty
        // span, which UnpackReader turns down.
        std::optional<ReaderEntry> r = UnpackReader(std::span<const char>(record, static_cast<size_t>(std::max(got, 0))));
        // A stream of the article shown before may still be arriving.
        if (r && r->Number == readersOf_) readers_.push_back(*r);
    } else if (text == QLatin1String(hostlink::kNoMoreDynapaks) && ours) {
        // The second word of the request is the article number: "sau:seenby 12" gives 12. The end
        // of an older stream must not enable the button while the current list is still coming in.
        if (request.section(QChar(' '), 1, 1).toInt() != readersOf_) return;
        size_t n = readers_.size();
        seen_->setText(QStringLiteral("Seen by ") + QString::number(n) + (n == 1 ? QStringLiteral(" caller") : QStringLiteral(" callers")));
        seen_->setEnabled(n > 0);
    }
}

// Copies the collected readers into a model owned by the dialog and runs it modally. The rows are
// a snapshot: a change to readers_ while the dialog is open does not reach them. A date that
// cannot be converted leaves its cell blank.
void FrmArticle::ShowReaders() {
    QDialog dialog(this);
    dialog.setObjectName(QStringLiteral("frmReaders"));
    dialog.setWindowTitle(QStringLiteral("Readers of Article #") + QString::number(readersOf_));
    auto* model = new QStandardItemModel(0, 3, &dialog);
    model->setHorizontalHeaderLabels({QStringLiteral("User"), QStringLiteral("First seen"), QStringLiteral("Where")});
    QLocale c = QLocale::c();
    for (const ReaderEntry& r : readers_) {
        std::optional<QDateTime> when = FromOleDate(r.Seen);
        model->appendRow({new QStandardItem(Printable(TrimRight(r.UserId))),
                          new QStandardItem(when ? c.toString(*when, QStringLiteral("MM/dd/yy hh:mm AP")) : QString()),
                          new QStandardItem(ReaderDoorText(r.How))});
    }
    auto* view = new QTableView(&dialog);
    view->setObjectName(QStringLiteral("lstReaders"));
    view->setModel(model);
    view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    view->setSelectionBehavior(QAbstractItemView::SelectRows);
    view->verticalHeader()->hide();
    view->horizontalHeader()->setStretchLastSection(true);
    view->resizeColumnsToContents();
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, &dialog);
    connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    auto* layout = new QVBoxLayout(&dialog);
    layout->addWidget(view);
    layout->addWidget(buttons);
    dialog.resize(Px(*this, 6000), Px(*this, 4000));
    dialog.exec();
}

// Moves by delta in the main window's list and shows what is there. With 5 entries and the fifth
// shown, Next aims at 6, beeps and leaves index_ at 5. The new marker is cleared only after the
// article has been shown, so a failed one keeps it.
void FrmArticle::Step(int delta) {
    const auto& entries = main_.entries();
    if (!main_.MayRequest()) return;
    int target = index_ + delta;
    if (target < 1 || target > static_cast<int>(entries.size())) {
        main_.Beep();
        return;
    }
    // entries counts from zero and index_ from one, hence the minus one in the lookup below.
    index_ = target;
    if (!ShowArticle(entries[static_cast<size_t>(index_ - 1)].Number)) {
        CloseChild(this);
        return;
    }
    main_.ClearNewMarker(index_);
}

void FrmArticle::Next() { Step(+1); }
void FrmArticle::Prev() { Step(-1); }

// Keeps index_ on the shown article when an entry before it goes away: with the fifth shown,
// removing the second makes it the fourth. Removals further down change nothing.
void FrmArticle::EntryRemoved(int index) {
    if (index < index_) --index_;
}

void FrmArticle::Download() {
    if (!main_.MayRequest()) return;
    FileDialogRequest request;
    request.Title = QStringLiteral("Download As");
    request.Flags = kFileOverwritePrompt | kFilePathMustExist | kFileHideReadOnly;
    // The name the board keeps the file under, without anything that would
    // make it a path.
    request.FileTitle = Printable(TrimRight(main_.articleBuffer.AttachName)).section(QChar('/'), -1).section(QChar('\\'), -1);
    // The dialog works on request in place: Path and Cancelled are read from it afterwards.
    RunFileDialog(this, FileDialogMode::DownloadAs, request, QStringLiteral("Download"), &main_.link());
    if (request.Cancelled) return;
    QString reply;
    MdiMain::Waiting wait(main_);
    // The path travels between quotes in the request, and a quote inside it would end the name
    // early. Such a path is not sent; the reply stays empty and the user gets the download error
    // below.
    if (!request.Path.contains(QChar('"')))
        reply = main_.link().SendRequest(QStringLiteral("(f=\"") + request.Path + QStringLiteral("\")sauf:articledl ") +
                                         QString::number(main_.articleBuffer.Number));
    if (reply.isEmpty()) {
        ClientMessageBox(this, QStringLiteral("Error in download!"), kMbOk | kMbIconExclamation, QStringLiteral("Downloading"));
        CloseChild(this);
        return;
    }
    ClientMessageBox(this, QStringLiteral("The file was saved as ") + QDir::toNativeSeparators(request.Path) + QChar('.'),
                     kMbOk | kMbIconInformation, QStringLiteral("Downloading"));
}

// Prints the pages in order, one to a sheet. Colour printing is switched off for the run and must
// be switched on again, because the control is the one on the screen.
void FrmArticle::PrintArticle(QPrinter& printer) {
    int pages = text_->pageCount();
    text_->setColorPrinting(false);
    // Puts the origin at the corner of the paper instead of the printable area, so that the page's
    // own margins are not added to the printer's.
    printer.setFullPage(true);
    QPainter painter(&printer);
    // The painter is inactive if the printer could not be started, and the loop then does nothing.
    // A new page is begun only between pages: for 3 pages after the first and the second, so no
    // blank sheet follows.
    for (int p = 1; p <= pages && painter.isActive(); ++p) {
        text_->printPage(painter, p, printer.resolution());
        if (p < pages) printer.newPage();
    }
    painter.end();
    text_->setColorPrinting(true);
}

void FrmArticle::Print() {
    QPrinter printer(QPrinter::HighResolution);
    printer.setDocName(windowTitle());
    QPrintDialog dialog(&printer, this);
    dialog.setObjectName(QStringLiteral("dlgPrint"));
    if (dialog.exec() != QDialog::Accepted) return;
    PrintArticle(printer);
}

void FrmArticle::Preview() {
    FrmPreview preview(*text_, this);
    preview.exec();
}

void FrmArticle::resizeEvent(QResizeEvent*) { Arrange(); }

// Places the children by hand from the window's size. A minimized window is skipped, as its size
// says nothing about the layout.
void FrmArticle::Arrange() {
    if (isMinimized()) return;
    int w = width(), h = height();
    header_->setGeometry(Px(*this, 120), Px(*this, 60), w - Px(*this, 240), Px(*this, 900));
    int textTop = Px(*this, 1020);
    // The text starts at 1020 twips. With an attachment it ends 1725 above the bottom edge (1020 -
    // 2745), and the 300 high file line begins 60 below that. Without one, the text gains those
    // 300 twips.
    int textHeight = h - Px(*this, attached_ ? 2745 : 2445);
    text_->setGeometry(Px(*this, 180), textTop, w - Px(*this, 360), std::max(textHeight, 40));
    file_->setGeometry(Px(*this, 180), textTop + textHeight + Px(*this, 60), w - Px(*this, 360), Px(*this, 300));
    file_->setVisible(attached_);
    int y = h - Px(*this, 900), bh = Px(*this, 375);
    prev_->setGeometry(Px(*this, 120), y, Px(*this, 1215), bh);
    next_->setGeometry(Px(*this, 1440), y, Px(*this, 1215), bh);
    download_->setGeometry(Px(*this, 2760), y, Px(*this, 1335), bh);
    // Fills the room between Download and Done. It starts at 4215 and ends 120 twips before Done:
    // at a width of 9600 that makes 9600 - 1455 - 4335 = 3810. A narrow window must not give a
    // negative width.
    seen_->setGeometry(Px(*this, 4215), y, std::max(w - Px(*this, 1455) - Px(*this, 4335), 0), bh);
    done_->setGeometry(w - Px(*this, 1455), y, Px(*this, 1215), bh);
}

void FrmArticle::closeEvent(QCloseEvent* e) {
    // The main window may put the close off, and this is asked first so that nothing is saved for
    // a window that stays open.
    if (main_.PutOffClose(this)) {
        e->ignore();
        return;
    }
    // The position of a minimized window is not worth restoring, so the one saved before is kept.
    if (auto* sub = qobject_cast<QMdiSubWindow*>(parentWidget()); sub && !sub->isMinimized())
        main_.link().SaveWindowPosition(QStringLiteral("Article"), *sub);
    e->accept();
}

// ---- frmPreview ------------------------------------------------------------

namespace {

// Draws one page of the control on white paper with a grey edge. Page 0 means blank paper, and the
// number is checked against the page count at each painting. The scale comes from the control's
// print zoom, which FrmPreview sets.
class PagePicture : public QWidget {
public:
    PagePicture(richtext::RichTextControl& control, QWidget* parent) : QWidget(parent), control_(control) {}
    int page = 0;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.fillRect(rect(), Qt::white);
        p.setPen(Qt::darkGray);
        p.drawRect(rect().adjusted(0, 0, -1, -1));
        if (page >= 1 && page <= control_.pageCount()) control_.printPage(p, page, 96.0);
    }

private:
    richtext::RichTextControl& control_;
};

}  // namespace

// Takes the print zoom from the control before changing it, so that done and the destructor can
// put it back. The control is held by reference and must outlive the dialog.
FrmPreview::FrmPreview(richtext::RichTextControl& control, QWidget* parent)
    : QDialog(parent), control_(control), savedZoom_(control.printZoom()) {
    setObjectName(QStringLiteral("frmPreview"));
    setWindowTitle(QStringLiteral("Print Preview"));
    setModal(true);
    auto* l = new PagePicture(control, this);
    l->setObjectName(QStringLiteral("Picture1"));
    auto* r = new PagePicture(control, this);
    r->setObjectName(QStringLiteral("Picture2"));
    left_ = l;
    right_ = r;
    QSize picture(340, 425);
    left_->setFixedSize(picture);
    right_->setFixedSize(picture);
    scroll_ = new QScrollBar(Qt::Vertical, this);
    scroll_->setObjectName(QStringLiteral("VScroll1"));
    label_ = new QLabel(this);
    label_->setObjectName(QStringLiteral("Label1"));
    auto* close = new QPushButton(QStringLiteral("Close"), this);
    close->setObjectName(QStringLiteral("Cancel"));
    close->setDefault(true);
    connect(close, &QPushButton::clicked, this, &QDialog::reject);

    auto* pages = new QHBoxLayout;
    pages->addWidget(left_);
    pages->addWidget(right_);
    pages->addWidget(scroll_);
    auto* bottom = new QHBoxLayout;
    bottom->addWidget(label_);
    bottom->addStretch();
    bottom->addWidget(close);
    auto* all = new QVBoxLayout(this);
    all->addLayout(pages);
    all->addLayout(bottom);

    QSizeF page = control.pageSizePixels();  // at 96 dpi, as the pictures draw
    // The smaller percentage wins, so that the whole page fits the picture. For a page of 816 by
    // 1056 pixels the height allows 42500 / 1056 = 40 and the width 34000 / 816 = 41, so the scale
    // is 40.
    scale_ = std::min(static_cast<int>(picture.height() * 100 / page.height()),
                      static_cast<int>(picture.width() * 100 / page.width()));
    control.setPrintZoom(scale_);
    int count = control.pageCount();
    // One scroll step is a pair of pages: 4 pages give the range 0 to 1, 5 pages 0 to 2, the last
    // pair having a blank right side. Up to two pages need no scrolling.
    scroll_->setRange(0, count > 2 ? (count - 1) / 2 : 0);
    scroll_->setPageStep(1);
    scroll_->setEnabled(count > 2);
    connect(scroll_, &QScrollBar::valueChanged, this, &FrmPreview::ShowPair);
    // Called directly, since the scroll bar already stands at 0 and sends no signal for it.
    ShowPair(0);
}

// Restores the zoom also when the dialog is destroyed without passing through done; after done it
// merely sets the same value again.
FrmPreview::~FrmPreview() { control_.setPrintZoom(savedZoom_); }

// Turns the pair number, counted from zero, into page numbers counted from one: pair 1 shows pages
// 3 and 4. A number past the last page becomes 0, which PagePicture leaves blank.
void FrmPreview::ShowPair(int v) {
    pair_ = v;
    int count = control_.pageCount();
    int first = 2 * v + 1, second = 2 * v + 2;
    static_cast<PagePicture*>(left_)->page = first <= count ? first : 0;
    static_cast<PagePicture*>(right_)->page = second <= count ? second : 0;
    left_->update();
    right_->update();
    label_->setText(QStringLiteral("Pages ") + QString::number(first) + QStringLiteral(" -") + QString::number(second));
}

int FrmPreview::leftPage() const { return static_cast<PagePicture*>(left_)->page; }
int FrmPreview::rightPage() const { return static_cast<PagePicture*>(right_)->page; }

// Close and Escape both end here through reject, so the viewer's control has its own zoom back
// before exec returns.
void FrmPreview::done(int r) {
    control_.setPrintZoom(savedZoom_);
    QDialog::done(r);
}

}  // namespace talvo
