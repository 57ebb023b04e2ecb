/*
 * Shows and edits one QTextDocument as a column of pages, loads and saves it as RTF, and prints it
 * page by page. The document lies in a graphics item at the scene's origin, so document and scene
 * coordinates agree, and the view's transform does the zooming. Editing methods mostly copy the
 * item's cursor, change the copy, set it back and emit cursorMoved. Page size, margins and control
 * characters are members that applyLayout carries into the document, so changing them or clearing
 * the document has to be followed by that call. Lengths are kept in twips and become layout pixels
 * on the way to Qt.
 */
#include "richtext/rich_text_control.hpp"

#include "units.hpp"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QGraphicsScene>
#include <QGraphicsTextItem>
#include <QGraphicsView>
#include <QKeyEvent>
#include <QMimeData>
#include <QPaintDevice>
#include <QPainter>
#include <QSaveFile>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextDocumentFragment>
#include <QTextFrame>
#include <QVBoxLayout>

namespace richtext {

namespace {
// Indexed by zoom code, so the order matters: code 0 is 100 %, code 1 is 30 %, code 5 is 400 %.
// zoomPercentOfCode and setZoomCode have the number of entries written out, so a new entry must be
// added there too.
constexpr int kZoomPercent[] = {100, 30, 50, 75, 200, 400};
constexpr double kPageGap = 12;  // layout pixels of grey between pages on screen
}  // namespace

// The text on the page: QGraphicsTextItem does the editing; this asks the
// control's key filter first and tells the control when the cursor moved.
class PageTextItem : public QGraphicsTextItem {
public:
    explicit PageTextItem(RichTextControl& control) : control_(control) {}

    // Paragraph frames are no part of Qt's own text layout, so they are drawn over the text
    // afterwards. printPage calls the same DrawParagraphFrames, which keeps paper and screen
    // alike.
    void paint(QPainter* painter, const QStyleOptionGraphicsItem* option, QWidget* widget) override {
        QGraphicsTextItem::paint(painter, option, widget);
        DrawParagraphFrames(*painter, *document(), boundingRect());
    }

protected:
    // A key the control turns down is accepted all the same, so that Qt does not offer it to
    // another item or widget. cursorMoved comes after the base call, when the cursor has its new
    // position.
    void keyPressEvent(QKeyEvent* e) override {
        if (!control_.acceptsKey(*e)) {
            e->accept();
            return;
        }
        QGraphicsTextItem::keyPressEvent(e);
        emit control_.cursorMoved();
    }
    void mousePressEvent(QGraphicsSceneMouseEvent* e) override {
        QGraphicsTextItem::mousePressEvent(e);
        emit control_.cursorMoved();
    }
    void mouseMoveEvent(QGraphicsSceneMouseEvent* e) override {
        QGraphicsTextItem::mouseMoveEvent(e);
        emit control_.cursorMoved();
    }
    void mouseReleaseEvent(QGraphicsSceneMouseEvent* e) override {
        QGraphicsTextItem::mouseReleaseEvent(e);
        emit control_.cursorMoved();
    }
    // Text from an input method arrives as a commit string, not as key presses. It is wrapped in a
    // key event without a key code so that acceptsKey judges typed and composed text alike; an
    // event without committed text is passed on unasked.
    void inputMethodEvent(QInputMethodEvent* e) override {
        if (!e->commitString().isEmpty()) {
            QKeyEvent key(QEvent::KeyPress, 0, Qt::NoModifier, e->commitString());
            if (!control_.acceptsKey(key)) return;
        }
        QGraphicsTextItem::inputMethodEvent(e);
    }

private:
    RichTextControl& control_;
};

// The pages: a white (background colour) sheet per page on grey.
class PageView : public QGraphicsView {
public:
    PageView(RichTextControl& control, QGraphicsScene* scene) : QGraphicsView(scene), control_(control) {
        setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        setAlignment(Qt::AlignHCenter | Qt::AlignTop);
        setBackgroundBrush(QColor(160, 160, 160));
        setViewportUpdateMode(QGraphicsView::BoundingRectViewportUpdate);
    }

protected:
    // Sheet i begins at i times the page height, as in the document's own layout. At least one
    // sheet is drawn, and sheets outside the exposed rect are passed over, so repainting a long
    // document fills just the pages in sight.
    void drawBackground(QPainter* painter, const QRectF& rect) override {
        QGraphicsView::drawBackground(painter, rect);
        QSizeF page = control_.pageSizePixels();
        int pages = std::max(1, control_.pageCount());
        painter->save();
        for (int i = 0; i < pages; ++i) {
            QRectF sheet(0, i * page.height(), page.width(), page.height());
            if (!sheet.intersects(rect)) continue;
            painter->fillRect(sheet, control_.backgroundColor());
            if (i > 0) {
                // The document runs on without a gap; a band marks where a page ends.
                painter->fillRect(QRectF(0, sheet.top() - kPageGap / 4, page.width(), kPageGap / 2),
                                  QColor(160, 160, 160));
            }
        }
        painter->restore();
    }

private:
    RichTextControl& control_;
};

RichTextControl::RichTextControl(QWidget* parent) : QWidget(parent), doc_(std::make_unique<QTextDocument>()) {
    auto* scene = new QGraphicsScene(this);
    scene_ = scene;
    item_ = new PageTextItem(*this);
    item_->setDocument(doc_.get());
    item_->setTextInteractionFlags(Qt::TextEditorInteraction);
    scene->addItem(item_);
    view_ = new PageView(*this, scene);
    view_->setFocusProxy(nullptr);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(view_);
    setFocusProxy(view_);
    item_->setFocus();
    doc_->setDefaultFont(QFont("Arial", 12));
    applyLayout();
    connect(doc_.get(), &QTextDocument::contentsChanged, this, &RichTextControl::textChanged);
    connect(doc_.get(), &QTextDocument::contentsChanged, this, [this] {
        // The page count may have changed; the scene must cover every page.
        QSizeF page = pageSizePixels();
        view_->scene()->setSceneRect(0, 0, page.width(), page.height() * std::max(1, pageCount()));
    });
}

// doc_ is a member and is destroyed after this body. Left to QWidget's destructor, the view and
// the scene would go later still, when the document the item points to is already gone.
RichTextControl::~RichTextControl() {
    // The item refers to the document, which is ours; let it go first.
    delete view_;
    view_ = nullptr;
    delete scene_;
}

QTextDocument* RichTextControl::document() const { return doc_.get(); }

QTextCursor RichTextControl::textCursor() const { return item_->textCursor(); }

void RichTextControl::setTextCursor(const QTextCursor& cursor) {
    item_->setTextCursor(cursor);
    emit cursorMoved();
}

// The page size and margins go into the document itself, so that its own
// layout breaks the pages, the same on screen as on paper.  Each of the
// three settings lays the whole document out again, so only those that
// changed are set: a file read into the same page is laid out once.
void RichTextControl::applyLayout() {
    QSizeF page = pageSizePixels();
    if (doc_->pageSize() != page) doc_->setPageSize(page);
    // The margins belong to the root frame. Its format is copied and changed, not built afresh,
    // since setFrameFormat replaces the whole format and would drop whatever else it holds.
    const QTextFrameFormat old_root = doc_->rootFrame()->frameFormat();
    QTextFrameFormat root = old_root;
    root.setLeftMargin(TwipsToPixels(page_.margin_left));
    root.setRightMargin(TwipsToPixels(page_.margin_right));
    root.setTopMargin(TwipsToPixels(page_.margin_top));
    root.setBottomMargin(TwipsToPixels(page_.margin_bottom));
    if (root != old_root) doc_->rootFrame()->setFrameFormat(root);
    // The third flag reserves room for the end marks, so turning the marks on can change where
    // lines break. printPage takes all three off again in a copy.
    QTextOption option = doc_->defaultTextOption();
    QTextOption::Flags flags = option.flags();
    flags.setFlag(QTextOption::ShowTabsAndSpaces, control_chars_);
    flags.setFlag(QTextOption::ShowLineAndParagraphSeparators, control_chars_);
    flags.setFlag(QTextOption::AddSpaceForLineAndParagraphSeparators, control_chars_);
    if (flags != option.flags()) {
        option.setFlags(flags);
        doc_->setDefaultTextOption(option);
    }
    view_->scene()->setSceneRect(0, 0, page.width(), page.height() * std::max(1, pageCount()));
    // Zoom is a scale of the view alone. The document keeps its layout in unscaled pixels, so
    // lines and pages break alike at every zoom; code 2, for instance, gives a factor of 0.5.
    view_->setTransform(QTransform::fromScale(zoomPercentOfCode(zoom_code_) / 100.0, zoomPercentOfCode(zoom_code_) / 100.0));
    view_->viewport()->update();
}

QString RichTextControl::plainText() const {
    QString text = doc_->toPlainText();
    text.replace(QChar::LineSeparator, QChar('\n'));
    return text;
}

// Clearing also discards the root frame's format with the margins, which is why applyLayout
// follows. The cursor ends up at the start of the new text, not behind it.
void RichTextControl::setPlainText(const QString& text) {
    doc_->clear();
    QTextCursor c(doc_.get());
    QString t = text;
    t.replace("\r\n", "\n");
    c.insertText(t);
    applyLayout();
    item_->setTextCursor(QTextCursor(doc_.get()));
    emit cursorMoved();
}

void RichTextControl::insertPlainText(const QString& text) {
    QTextCursor c = item_->textCursor();
    QString t = text;
    t.replace("\r\n", "\n");
    c.insertText(t);
    item_->setTextCursor(c);
    emit cursorMoved();
}

void RichTextControl::clear() {
    doc_->clear();
    applyLayout();
    emit cursorMoved();
}

// For the paragraphs "ab" and "cd" Qt counts 6; the two blocks are taken off and 4 remain. The
// result is therefore not a position in the document, and setSelectionStart adds the block count
// back.
int RichTextControl::characterCount() const {
    // characterCount counts one end mark per paragraph.
    return std::max(0, doc_->characterCount() - doc_->blockCount());
}

// A page is taken over only when the file gave one, and a colour only when it is valid; otherwise
// the control keeps its own. page_ must be set before applyLayout reads it.
void RichTextControl::afterImport(const RtfImportResult& r) {
    if (!r.ok) return;
    if (r.settings.has_page) page_ = r.settings.page;
    if (r.settings.background.isValid()) setBackgroundColor(r.settings.background);
    applyLayout();
    emit cursorMoved();
}

RtfImportResult RichTextControl::loadRtf(const QByteArray& rtf) {
    RtfImportResult r = ImportRtf(rtf, *doc_);
    if (r.ok) item_->setTextCursor(QTextCursor(doc_.get()));
    afterImport(r);
    return r;
}

RtfImportResult RichTextControl::insertRtf(const QByteArray& rtf) {
    QTextCursor c = item_->textCursor();
    RtfImportResult r = ImportRtf(rtf, c);
    if (r.ok) item_->setTextCursor(c);
    // Inserting into an article keeps the article's own page and colour.
    if (r.ok) {
        applyLayout();
        emit cursorMoved();
    }
    return r;
}

namespace {
// Answers false with the reason in r.error. r.ok is false from the start, so callers can return r
// as it is. The size is tested before reading, so that an oversized file is not first brought into
// memory.
bool ReadFile(const QString& path, QByteArray& out, RtfImportResult& r) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        r.error = f.errorString();
        return false;
    }
    if (f.size() > kMaxRtfBytes) {
        r.error = QString("the file is larger than %1 MB").arg(kMaxRtfBytes / (1024 * 1024));
        return false;
    }
    out = f.readAll();
    if (f.error() != QFileDevice::NoError) {
        r.error = f.errorString();
        return false;
    }
    return true;
}
}  // namespace

RtfImportResult RichTextControl::loadRtfFile(const QString& path) {
    RtfImportResult r;
    QByteArray bytes;
    if (!ReadFile(path, bytes, r)) return r;
    return loadRtf(bytes);
}

RtfImportResult RichTextControl::insertRtfFile(const QString& path) {
    RtfImportResult r;
    QByteArray bytes;
    if (!ReadFile(path, bytes, r)) return r;
    return insertRtf(bytes);
}

QByteArray RichTextControl::toRtf() const {
    DocumentSettings s;
    s.page = page_;
    s.has_page = true;
    s.background = background_;
    return ExportRtf(*doc_, s);
}

// QSaveFile writes to a temporary file and replaces the target on commit, so a failure at any of
// the three steps leaves the old file in place. The || chain tries commit only after a write that
// did not fail.
bool RichTextControl::saveRtfFile(const QString& path, QString* error) const {
    QSaveFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(toRtf()) < 0 || !f.commit()) {
        if (error) *error = f.errorString();
        return false;
    }
    return true;
}

// Read-only text can still be selected and copied. The flag is kept as well because
// clipboardAction edits through a cursor, which the interaction flags do not stop.
void RichTextControl::setReadOnly(bool read_only) {
    read_only_ = read_only;
    item_->setTextInteractionFlags(read_only ? Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard
                                             : Qt::TextEditorInteraction);
}

void RichTextControl::clipboardAction(ClipboardAction action) {
    QTextCursor c = item_->textCursor();
    QClipboard* clip = QApplication::clipboard();
    switch (action) {
    // Offers HTML for the formatting and plain text beside it. In read-only mode Cut copies and
    // leaves the text alone. The clipboard takes ownership of mime, so nothing deletes it here.
    case ClipboardAction::Copy:
    case ClipboardAction::Cut: {
        if (!c.hasSelection()) return;
        auto* mime = new QMimeData;
        QTextDocumentFragment frag = c.selection();
        mime->setHtml(frag.toHtml());
        mime->setText(frag.toPlainText());
        clip->setMimeData(mime);
        if (action == ClipboardAction::Cut && !read_only_) c.removeSelectedText();
        break;
    }
    // A source often offers both kinds; HTML is tried first because it carries the formatting.
    // Either one replaces the selection.
    case ClipboardAction::Paste: {
        if (read_only_) return;
        const QMimeData* mime = clip->mimeData();
        if (!mime) return;
        if (mime->hasHtml())
            c.insertFragment(QTextDocumentFragment::fromHtml(mime->html(), doc_.get()));
        else if (mime->hasText())
            c.insertText(mime->text());
        break;
    }
    case ClipboardAction::Delete:
        if (read_only_) return;
        if (c.hasSelection())
            c.removeSelectedText();
        else
            c.deleteChar();
        break;
    }
    item_->setTextCursor(c);
    emit cursorMoved();
}

void RichTextControl::setTextFont(const QString& family, double point_size) {
    QFont f(family);
    f.setPointSizeF(point_size);
    doc_->setDefaultFont(f);
    // The font also goes to the text typed next.
    QTextCursor c = item_->textCursor();
    QTextCharFormat cf;
    cf.setFontFamilies({family});
    cf.setFontPointSize(point_size);
    // An empty document has nothing to select, so the format goes into the cursor and into the
    // paragraph's own character format.
    if (doc_->isEmpty()) {
        c.select(QTextCursor::Document);
        c.mergeCharFormat(cf);
        c.mergeBlockCharFormat(cf);
    }
    item_->setTextCursor(c);
    applyLayout();
}

QFont RichTextControl::textFont() const { return doc_->defaultFont(); }

QColor RichTextControl::selectionTextColor() const {
    QTextCursor c = item_->textCursor();
    // charFormat describes the character before the cursor. For a selection from 3 to 7 the cursor
    // goes to 4 to get the format of the first selected character; at 3 it would report the one in
    // front.
    if (c.hasSelection()) c.setPosition(c.selectionStart() + 1);
    QTextCharFormat f = c.charFormat();
    return f.hasProperty(QTextFormat::ForegroundBrush) ? f.foreground().color() : QColor(Qt::black);
}

void RichTextControl::setSelectionTextColor(const QColor& color) {
    QTextCursor c = item_->textCursor();
    QTextCharFormat f;
    f.setForeground(color);
    c.mergeCharFormat(f);
    item_->setTextCursor(c);
    emit cursorMoved();
}

void RichTextControl::setBackgroundColor(const QColor& color) {
    if (!color.isValid()) return;
    background_ = color;
    view_->viewport()->update();
    emit backgroundChanged(color);
}

int RichTextControl::selectionStart() const { return item_->textCursor().selectionStart(); }

int RichTextControl::selectionLength() const {
    QTextCursor c = item_->textCursor();
    return c.selectionEnd() - c.selectionStart();
}

// The upper bound is the last position a cursor can take: 4 + 2 - 1 = 5 for the paragraphs "ab"
// and "cd". Any selection is dropped.
void RichTextControl::setSelectionStart(int start) {
    QTextCursor c(doc_.get());
    c.setPosition(std::clamp(start, 0, characterCount() + doc_->blockCount() - 1));
    item_->setTextCursor(c);
    emit cursorMoved();
}

// A paragraph end counts as one character here. With "ab" and "cd" and a start of 1, a length of
// 10 is cut to end at position 5. A negative length other than kSelectToEnd selects nothing.
void RichTextControl::setSelectionLength(int length) {
    QTextCursor c = item_->textCursor();
    int start = c.selectionStart();
    int end_pos = doc_->characterCount() - 1;
    int to = length == kSelectToEnd ? end_pos : std::clamp(start + std::max(0, length), start, end_pos);
    c.setPosition(start);
    c.setPosition(to, QTextCursor::KeepAnchor);
    item_->setTextCursor(c);
    emit cursorMoved();
}

// The start has to be set first, since setSelectionLength measures from the start of the current
// selection.
void RichTextControl::selectAll() {
    setSelectionStart(0);
    setSelectionLength(kSelectToEnd);
}

void RichTextControl::setPageSetup(const PageSetup& page) {
    page_ = page;
    applyLayout();
}

// Keeps at least 144 twips, a tenth of an inch, between the margins: with margins of 1440 each, a
// smaller width becomes 3024.
void RichTextControl::setPageWidth(int twips) {
    page_.width = std::max(twips, page_.margin_left + page_.margin_right + 144);
    applyLayout();
}

void RichTextControl::setPageHeight(int twips) {
    page_.height = std::max(twips, page_.margin_top + page_.margin_bottom + 144);
    applyLayout();
}

int RichTextControl::pageCount() const { return doc_->pageCount(); }

QSizeF RichTextControl::pageSizePixels() const {
    return QSizeF(TwipsToPixels(page_.width), TwipsToPixels(page_.height));
}

int RichTextControl::zoomPercentOfCode(int code) {
    return code >= 0 && code < 6 ? kZoomPercent[code] : 100;
}

void RichTextControl::setZoomCode(int code) {
    if (code < 0 || code > 5) return;
    zoom_code_ = code;
    applyLayout();
}

void RichTextControl::setControlCharactersShown(bool shown) {
    control_chars_ = shown;
    applyLayout();
}

namespace {
// The paragraphs a cursor's selection touches, in order.
template <typename Fn>
void ForSelectedBlocks(const QTextDocument& doc, const QTextCursor& c, Fn&& fn) {
    // Without a selection, start and end are equal and the cursor's paragraph alone is visited. A
    // selection ending at the very start of a paragraph includes that paragraph.
    QTextBlock b = doc.findBlock(c.selectionStart());
    QTextBlock last = doc.findBlock(c.selectionEnd());
    for (; b.isValid(); b = b.next()) {
        fn(b);
        if (b == last) break;
    }
}
}  // namespace

// Each paragraph's format is read, changed and set back whole, because merging could add
// properties but not remove one, as setFrameStyle does for style 0. The edit block makes the
// change one undo step for all the paragraphs.
void RichTextControl::mergeBlockFormat(const std::function<void(QTextBlockFormat&)>& change) {
    QTextCursor c = item_->textCursor();
    c.beginEditBlock();
    ForSelectedBlocks(*doc_, c, [&](const QTextBlock& b) {
        QTextCursor bc(b);
        QTextBlockFormat f = b.blockFormat();
        change(f);
        bc.setBlockFormat(f);
    });
    c.endEditBlock();
    emit cursorMoved();
}

// With several paragraphs selected the first one answers, unlike line width and distance, for
// which CommonValue reports a mixture.
int RichTextControl::frameStyle() const {
    return FrameStyleOf(doc_->findBlock(item_->textCursor().selectionStart()).blockFormat());
}

// Style 0 removes just the style; line width and distance stay with the paragraph and serve again
// when a frame comes back. Defaults are filled in only where a paragraph has no value.
void RichTextControl::setFrameStyle(int style) {
    style &= kFrameAllBits;
    mergeBlockFormat([&](QTextBlockFormat& f) {
        if (style == 0) {
            f.clearProperty(kFrameStyleProperty);
            return;
        }
        f.setProperty(kFrameStyleProperty, style);
        if (!f.hasProperty(kFrameLineWidthProperty)) f.setProperty(kFrameLineWidthProperty, kDefaultFrameLineWidth);
        if (!f.hasProperty(kFrameDistanceProperty)) f.setProperty(kFrameDistanceProperty, kDefaultFrameDistance);
    });
}

namespace {
// 15 and 15 give 15, while 15, 30, 15 give kMixedFrameValue: once mixed, a later equal value does
// not bring the number back.
int CommonValue(const QTextDocument& doc, const QTextCursor& c, int (*get)(const QTextBlockFormat&)) {
    int value = kMixedFrameValue;
    bool first = true;
    ForSelectedBlocks(doc, c, [&](const QTextBlock& b) {
        int v = get(b.blockFormat());
        if (first) value = v;
        else if (v != value) value = kMixedFrameValue;
        first = false;
    });
    return value;
}
}  // namespace

int RichTextControl::frameLineWidth() const { return CommonValue(*doc_, item_->textCursor(), &FrameLineWidthOf); }

void RichTextControl::setFrameLineWidth(int twips) {
    twips = std::clamp(twips, 1, 1440);
    mergeBlockFormat([&](QTextBlockFormat& f) { f.setProperty(kFrameLineWidthProperty, twips); });
}

int RichTextControl::frameDistance() const { return CommonValue(*doc_, item_->textCursor(), &FrameDistanceOf); }

void RichTextControl::setFrameDistance(int twips) {
    twips = std::clamp(twips, 0, 1440);
    mergeBlockFormat([&](QTextBlockFormat& f) { f.setProperty(kFrameDistanceProperty, twips); });
}

void RichTextControl::setPrintZoom(int percent) { print_zoom_ = std::clamp(percent, 1, 1000); }

// Pages count from 1. The number is tested before a painter is opened, so a wrong one does not
// start painting on the device.
bool RichTextControl::printPage(QPaintDevice& device, int page) const {
    if (page < 1 || page > pageCount()) return false;
    QPainter painter(&device);
    if (!painter.isActive()) return false;
    return printPage(painter, page, device.logicalDpiX());
}

bool RichTextControl::printPage(QPainter& painter, int page, double device_dpi) const {
    if (page < 1 || page > pageCount()) return false;
    QSizeF size = pageSizePixels();
    double scale = device_dpi / kLayoutDpi * print_zoom_ / 100.0;
    painter.save();
    painter.scale(scale, scale);
    QRectF sheet(0, 0, size.width(), size.height());
    painter.setClipRect(sheet);
    if (color_printing_) painter.fillRect(sheet, background_);
    // Moves the wanted page to the origin: page 3 starts two page heights down the document. The
    // painter's clip was set before this and stays on the sheet, while the clip for the layout is
    // in document coordinates.
    painter.translate(0, -(page - 1) * size.height());
    QRectF clip(0, (page - 1) * size.height(), size.width(), size.height());

    const QTextDocument* doc = doc_.get();
    std::unique_ptr<QTextDocument> black;
    // Both branches change a clone, so the document on screen and its undo history stay untouched.
    // Page size and root frame are set on the clone because the page breaks depend on them.
    if (!color_printing_) {
        // A copy without colours, laid out on the same page.
        black.reset(doc_->clone());
        black->setPageSize(doc_->pageSize());
        black->rootFrame()->setFrameFormat(doc_->rootFrame()->frameFormat());
        QTextOption o = black->defaultTextOption();
        o.setFlags(o.flags() & ~(QTextOption::ShowTabsAndSpaces | QTextOption::ShowLineAndParagraphSeparators |
                                 QTextOption::AddSpaceForLineAndParagraphSeparators));
        black->setDefaultTextOption(o);
        QTextCursor c(black.get());
        c.select(QTextCursor::Document);
        QTextCharFormat f;
        f.setForeground(Qt::black);
        f.setBackground(Qt::NoBrush);
        c.mergeCharFormat(f);
        doc = black.get();
    } else if (control_chars_) {
        // Control characters are for the screen only.
        black.reset(doc_->clone());
        black->setPageSize(doc_->pageSize());
        black->rootFrame()->setFrameFormat(doc_->rootFrame()->frameFormat());
        QTextOption o = black->defaultTextOption();
        o.setFlags(o.flags() & ~(QTextOption::ShowTabsAndSpaces | QTextOption::ShowLineAndParagraphSeparators |
                                 QTextOption::AddSpaceForLineAndParagraphSeparators));
        black->setDefaultTextOption(o);
        doc = black.get();
    }
    QAbstractTextDocumentLayout::PaintContext ctx;
    ctx.clip = clip;
    ctx.palette.setColor(QPalette::Text, Qt::black);
    doc->documentLayout()->draw(&painter, ctx);
    DrawParagraphFrames(painter, *doc, clip);
    painter.restore();
    return true;
}

// The view's mapping accounts for zoom and scrolling. Going on through global coordinates means
// that widget need not be related to the view.
QPointF RichTextControl::mapFromDocument(const QPointF& point, const QWidget& widget) const {
    QPointF in_view = view_->mapFromScene(point);
    return widget.mapFromGlobal(view_->viewport()->mapToGlobal(in_view));
}

// Counts lines as laid out: after a first paragraph wrapped to three lines, the second line of the
// next one is 3 + 1 + 1 = 5. An earlier paragraph without a layout counts as one line.
int RichTextControl::cursorLine() const {
    QTextCursor c = item_->textCursor();
    QTextBlock block = c.block();
    int line = 0;
    for (QTextBlock b = doc_->begin(); b.isValid() && b != block; b = b.next())
        line += b.layout() && b.layout()->lineCount() > 0 ? b.layout()->lineCount() : 1;
    QTextLayout* l = block.layout();
    if (l && l->lineCount() > 0) {
        QTextLine tl = l->lineForTextPosition(c.positionInBlock());
        if (tl.isValid()) line += tl.lineNumber();
    }
    return line + 1;
}

// Counted from 1 within the wrapped line: if the line starts at 10 in its paragraph and the cursor
// is at 14, the column is 5. Without a layout the position in the paragraph is used.
int RichTextControl::cursorColumn() const {
    QTextCursor c = item_->textCursor();
    QTextLayout* l = c.block().layout();
    int in_block = c.positionInBlock();
    if (l && l->lineCount() > 0) {
        QTextLine tl = l->lineForTextPosition(in_block);
        if (tl.isValid()) return in_block - tl.textStart() + 1;
    }
    return in_block + 1;
}

}  // namespace richtext
