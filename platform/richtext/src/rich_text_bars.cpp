/*
 * Provides the widgets that go with a RichTextControl: a formatting bar, a ruler and a line and
 * column display. They read what they show from the control's cursor whenever cursorMoved arrives.
 * The bar and the ruler edit by merging a small format into a copy of that cursor and handing it
 * back with setTextCursor, which emits cursorMoved again, so a change made in one widget refreshes
 * the others. The control is held by reference and must outlive them.
 */
#include "richtext/rich_text_bars.hpp"

#include "richtext/rich_text_control.hpp"
#include "units.hpp"

#include <QColorDialog>
#include <QComboBox>
#include <QFontComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QTextBlock>
#include <QTextCursor>
#include <QToolButton>

namespace richtext {

namespace {
QToolButton* Toggle(const QString& text, const QString& tip, QWidget* parent) {
    auto* b = new QToolButton(parent);
    b->setText(text);
    b->setToolTip(tip);
    b->setCheckable(true);
    b->setAutoRaise(true);
    return b;
}

// charFormat describes the character before the cursor, so a selection is read one position past
// its start: for 5 to 9 the cursor goes to 6 and reports character 5. The cursor is a copy, so the
// user's selection stays put.
QTextCharFormat FormatAtCursor(const RichTextControl& control) {
    QTextCursor c = control.textCursor();
    if (c.hasSelection()) c.setPosition(c.selectionStart() + 1);
    return c.charFormat();
}
}  // namespace

RichTextButtonBar::RichTextButtonBar(RichTextControl& control, QWidget* parent) : QWidget(parent), control_(control) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(2, 2, 2, 2);
    layout->setSpacing(2);
    family_ = new QFontComboBox(this);
    size_ = new QComboBox(this);
    size_->setEditable(true);
    for (int s : {8, 9, 10, 11, 12, 14, 16, 18, 20, 24, 28, 36, 48, 72}) size_->addItem(QString::number(s));
    bold_ = Toggle("B", "Bold", this);
    QFont bf = bold_->font();
    bf.setBold(true);
    bold_->setFont(bf);
    italic_ = Toggle("I", "Italic", this);
    QFont itf = italic_->font();
    itf.setItalic(true);
    italic_->setFont(itf);
    underline_ = Toggle("U", "Underline", this);
    QFont uf = underline_->font();
    uf.setUnderline(true);
    underline_->setFont(uf);
    const char* align_text[] = {"Left", "Center", "Right", "Justify"};
    const Qt::Alignment aligns[] = {Qt::AlignLeft, Qt::AlignHCenter, Qt::AlignRight, Qt::AlignJustify};
    // These buttons listen to clicked, which setChecked does not emit, so follow() can check them
    // without changing the text. They form no exclusive group: a click reaches follow() through
    // setAlignment, and follow() leaves exactly one of them checked, even if the click had just
    // unchecked the current one.
    for (int i = 0; i < 4; ++i) {
        align_[i] = Toggle(QString(align_text[i]).left(1), align_text[i], this);
        connect(align_[i], &QToolButton::clicked, this, [this, a = aligns[i]] { setAlignment(a); });
    }
    color_ = new QToolButton(this);
    color_->setText("Color");
    color_->setToolTip("Text colour");
    color_->setAutoRaise(true);
    layout->addWidget(family_);
    layout->addWidget(size_);
    for (QToolButton* b : {bold_, italic_, underline_}) layout->addWidget(b);
    layout->addSpacing(8);
    for (QToolButton* b : align_) layout->addWidget(b);
    layout->addSpacing(8);
    layout->addWidget(color_);
    layout->addStretch(1);

    // Shared by the controls whose signals also fire when follow() sets them; following_ filters
    // those out. The format holds just the property that changed, so the rest of a mixed selection
    // survives. Without a selection the merged format lives in the cursor copy, and setTextCursor
    // is what carries it to the text typed next.
    auto merge = [this](auto&& set) {
        if (following_) return;
        QTextCharFormat f;
        set(f);
        QTextCursor c = control_.textCursor();
        c.mergeCharFormat(f);
        control_.setTextCursor(c);
    };
    connect(family_, &QFontComboBox::currentFontChanged, this,
            [merge](const QFont& font) { merge([&](QTextCharFormat& f) { f.setFontFamilies({font.family()}); }); });
    // Runs on each change of the text, typed or picked. Text that is no number, or not above 0,
    // leaves the size alone; 2000 is cut to kMaxFontPoints, 1638.
    connect(size_, &QComboBox::currentTextChanged, this, [merge](const QString& text) {
        bool ok = false;
        double pt = text.toDouble(&ok);
        if (ok && pt > 0) merge([&](QTextCharFormat& f) { f.setFontPointSize(std::min(pt, double(kMaxFontPoints))); });
    });
    connect(bold_, &QToolButton::toggled, this,
            [merge](bool on) { merge([&](QTextCharFormat& f) { f.setFontWeight(on ? QFont::Bold : QFont::Normal); }); });
    connect(italic_, &QToolButton::toggled, this,
            [merge](bool on) { merge([&](QTextCharFormat& f) { f.setFontItalic(on); }); });
    connect(underline_, &QToolButton::toggled, this,
            [merge](bool on) { merge([&](QTextCharFormat& f) { f.setFontUnderline(on); }); });
    connect(color_, &QToolButton::clicked, this, [this] {
        QColor c = QColorDialog::getColor(control_.selectionTextColor(), this, "Text Color");
        // The dialog returns an invalid colour when it is cancelled.
        if (c.isValid()) control_.setSelectionTextColor(c);
    });
    connect(&control_, &RichTextControl::cursorMoved, this, &RichTextButtonBar::follow);
    follow();
}

// Merging a format that holds the alignment alone keeps the indents, tabs and frame properties of
// the selected paragraphs.
void RichTextButtonBar::setAlignment(Qt::Alignment a) {
    QTextCursor c = control_.textCursor();
    QTextBlockFormat f;
    f.setAlignment(a);
    c.mergeBlockFormat(f);
    control_.setTextCursor(c);
}

// Setting the widgets fires the same signals as an edit by the user, so following_ must stay true
// until the last one is set. Without it, moving onto a mixed selection would spread its first
// character's font over the whole of it.
void RichTextButtonBar::follow() {
    following_ = true;
    QTextCharFormat f = FormatAtCursor(control_);
    QFont font = f.font();
    // Text without a family of its own is drawn in the document's default font, so that is what
    // the bar shows; the size below falls back the same way.
    QFont shown = f.hasProperty(QTextFormat::FontFamilies) ? font : control_.textFont();
    family_->setCurrentFont(shown);
    // The combo box names the installed face that stands in for a font; the
    // article's own name for it is what the editor expects to read.
    family_->setEditText(shown.families().value(0, shown.family()));
    double pt = f.hasProperty(QTextFormat::FontPointSize) ? f.fontPointSize() : control_.textFont().pointSizeF();
    size_->setCurrentText(QString::number(pt));
    bold_->setChecked(f.fontWeight() >= QFont::DemiBold);
    italic_->setChecked(f.fontItalic());
    underline_->setChecked(f.fontUnderline());
    Qt::Alignment a = control_.textCursor().blockFormat().alignment() & Qt::AlignHorizontal_Mask;
    // Paragraphs with no horizontal alignment set fall through to 0, the Left button. The numbers
    // index align_ in the order the constructor filled it.
    int index = a & Qt::AlignHCenter ? 1 : a & Qt::AlignRight ? 2 : a & Qt::AlignJustify ? 3 : 0;
    for (int i = 0; i < 4; ++i) align_[i]->setChecked(i == index);
    following_ = false;
}

RichTextRuler::RichTextRuler(RichTextControl& control, QWidget* parent) : QWidget(parent), control_(control) {
    setMouseTracking(false);
    // Scrolling and zooming move the ruler's origin as well, but the repaint requested here comes
    // with cursorMoved alone. QWidget::update has several overloads; qOverload<> picks the one
    // without arguments.
    connect(&control_, &RichTextControl::cursorMoved, this, qOverload<>(&QWidget::update));
}

QSize RichTextRuler::sizeHint() const { return QSize(400, 26); }

double RichTextRuler::pixelsPerLayoutPixel() const {
    return RichTextControl::zoomPercentOfCode(control_.zoomCode()) / 100.0;
}

// Asks the control for the position of the left page margin in this widget's coordinates. The
// answer takes in scrolling and zoom, so it is worked out afresh for each paint and mouse event
// and not stored.
double RichTextRuler::textLeft() const {
    return control_.mapFromDocument(QPointF(TwipsToPixels(control_.pageSetup().margin_left), 0), *this).x();
}

void RichTextRuler::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), palette().window());
    double z = pixelsPerLayoutPixel();
    PageSetup page = control_.pageSetup();
    double x0 = textLeft();
    double text_width = TwipsToPixels(page.width - page.margin_left - page.margin_right) * z;
    p.fillRect(QRectF(x0, 3, text_width, height() - 6), palette().base());
    p.setPen(palette().text().color());
    // A tick every quarter centimetre, a number every centimetre, or every
    // few when the zoom brings them too close to read.
    double cm = kLayoutDpi / 2.54 * z;
    // The loop below widens the step until a two-digit number and 6 pixels of space fit: with
    // digits 14 pixels wide and 12 pixels to the centimetre, 12 is less than 20 but 24 is not, so
    // every second centimetre is numbered.
    int label_every = 1;
    while (label_every * cm < p.fontMetrics().horizontalAdvance("00") + 6) ++label_every;
    // i counts quarter centimetres. i = 6 is 1.5 cm and gets the middle tick of 5; i = 8 is 2 cm,
    // with a tick of 8 and, if label_every allows, the number 2.
    for (int i = 0; i * cm / 4 <= text_width; ++i) {
        double x = x0 + i * cm / 4;
        int h = i % 4 == 0 ? 8 : (i % 2 == 0 ? 5 : 3);
        p.drawLine(QPointF(x, height() - 4 - h), QPointF(x, height() - 4));
        if (i % 4 == 0 && i > 0 && (i / 4) % label_every == 0) p.drawText(QPointF(x + 2, 12), QString::number(i / 4));
    }
    QTextBlockFormat f = control_.textCursor().blockFormat();
    auto tri = [&](double x, bool top) {
        QPolygonF t;
        if (top) t << QPointF(x - 4, 0) << QPointF(x + 4, 0) << QPointF(x, 6);
        else t << QPointF(x - 4, height()) << QPointF(x + 4, height()) << QPointF(x, height() - 6);
        p.setBrush(palette().text());
        p.drawPolygon(t);
    };
    // The text indent is relative to the left margin, so the first-line marker stands at their
    // sum. It hangs from the top edge while the margin markers stand on the bottom edge, which
    // keeps both visible when the indent is 0.
    tri(x0 + (f.leftMargin() + f.textIndent()) * z, true);
    tri(x0 + f.leftMargin() * z, false);
    tri(x0 + text_width - f.rightMargin() * z, false);
    for (const QTextOption::Tab& t : f.tabPositions()) {
        double x = x0 + t.position * z;
        p.drawLine(QPointF(x, height() - 10), QPointF(x, height() - 2));
        p.drawLine(QPointF(x, height() - 2), QPointF(x + 5, height() - 2));
    }
}

void RichTextRuler::mousePressEvent(QMouseEvent* e) {
    double z = pixelsPerLayoutPixel();
    double x0 = textLeft();
    QTextBlockFormat f = control_.textCursor().blockFormat();
    PageSetup page = control_.pageSetup();
    double text_width = TwipsToPixels(page.width - page.margin_left - page.margin_right) * z;
    double x = e->position().x();
    // The reach of 4 is in widget pixels, so markers are as easy to grab at any zoom.
    auto near = [&](double at) { return std::abs(x - at) <= 4; };
    drag_tab_ = -1;
    // With an indent of 0 the first-line and left markers share one x, so the upper half of the
    // ruler picks the first line and the lower half the left margin. Markers are tested before
    // tabs and win where they overlap.
    if (e->position().y() < height() / 2.0 && near(x0 + (f.leftMargin() + f.textIndent()) * z)) {
        drag_ = Drag::First;
    } else if (near(x0 + f.leftMargin() * z)) {
        drag_ = Drag::Left;
    } else if (near(x0 + text_width - f.rightMargin() * z)) {
        drag_ = Drag::Right;
    } else {
        QList<QTextOption::Tab> tabs = f.tabPositions();
        for (int i = 0; i < tabs.size(); ++i)
            if (near(x0 + tabs[i].position * z)) drag_tab_ = i;
        // A press on empty ruler within the text width adds a left tab. Dividing by z turns widget
        // pixels into layout pixels: 100 pixels from the text edge at 200% makes a tab at 50.
        // Returning with Drag::None means the same press does not go on to drag the new tab.
        if (drag_tab_ < 0 && x >= x0 && x <= x0 + text_width) {
            tabs << QTextOption::Tab((x - x0) / z, QTextOption::LeftTab);
            std::sort(tabs.begin(), tabs.end(), [](auto& a, auto& b) { return a.position < b.position; });
            QTextBlockFormat nf;
            nf.setTabPositions(tabs);
            QTextCursor c = control_.textCursor();
            c.mergeBlockFormat(nf);
            control_.setTextCursor(c);
            drag_ = Drag::None;
            return;
        }
        drag_ = drag_tab_ >= 0 ? Drag::Tab : Drag::None;
    }
}

void RichTextRuler::mouseMoveEvent(QMouseEvent* e) {
    if (drag_ == Drag::None) return;
    double z = pixelsPerLayoutPixel();
    // From here on distances are layout pixels from the left edge of the text area, the unit in
    // which block formats keep margins and tabs.
    double at = (e->position().x() - textLeft()) / z;
    PageSetup page = control_.pageSetup();
    double text_width = TwipsToPixels(page.width - page.margin_left - page.margin_right);
    QTextCursor c = control_.textCursor();
    QTextBlockFormat f = c.blockFormat();
    QTextBlockFormat nf;
    switch (drag_) {
    case Drag::Left: {
        // Moving the left margin keeps the first line where it is: with margin 40 and indent 20 it
        // starts at 60, so a new margin of 50 gets an indent of 10.
        double first_abs = f.leftMargin() + f.textIndent();
        double left = std::clamp(at, 0.0, text_width - f.rightMargin() - 10);
        nf.setLeftMargin(left);
        nf.setTextIndent(first_abs - left);
        break;
    }
    case Drag::First:
        // The indent may come out negative, which makes a hanging first line: dragged to 0 with a
        // left margin of 40 it is -40.
        nf.setTextIndent(std::clamp(at, 0.0, text_width) - f.leftMargin());
        break;
    case Drag::Right:
        nf.setRightMargin(std::clamp(text_width - at, 0.0, text_width - f.leftMargin() - 10));
        break;
    case Drag::Tab: {
        QList<QTextOption::Tab> tabs = f.tabPositions();
        // The tabs are read again on each move and may have changed since the press, so the index
        // is checked before use.
        if (drag_tab_ >= tabs.size()) return;
        // Pulling a tab more than 10 pixels below the ruler removes it. The drag ends there, since
        // drag_tab_ would now point at another tab.
        if (e->position().y() > height() + 10) {
            tabs.removeAt(drag_tab_);
            drag_ = Drag::None;
        } else {
            // The tab keeps its place in the list while it is dragged, so drag_tab_ still finds it
            // on the next move.
            tabs[drag_tab_].position = std::clamp(at, 0.0, text_width);
        }
        nf.setTabPositions(tabs);
        break;
    }
    case Drag::None:
        return;
    }
    c.mergeBlockFormat(nf);
    control_.setTextCursor(c);
}

void RichTextRuler::mouseReleaseEvent(QMouseEvent*) { drag_ = Drag::None; }

RichTextStatusBar::RichTextStatusBar(RichTextControl& control, QWidget* parent) : QWidget(parent), control_(control) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(4, 1, 4, 1);
    line_ = new QLabel(this);
    column_ = new QLabel(this);
    for (QLabel* l : {line_, column_}) {
        l->setFrameStyle(QFrame::Panel | QFrame::Sunken);
        l->setMinimumWidth(80);
    }
    layout->addWidget(line_);
    layout->addWidget(column_);
    layout->addStretch(1);
    connect(&control_, &RichTextControl::cursorMoved, this, &RichTextStatusBar::follow);
    // Text changed from code can shift the cursor's line without a cursorMoved, so textChanged
    // refreshes the numbers too.
    connect(&control_, &RichTextControl::textChanged, this, &RichTextStatusBar::follow);
    follow();
}

QString RichTextStatusBar::lineText() const { return line_->text(); }
QString RichTextStatusBar::columnText() const { return column_->text(); }

void RichTextStatusBar::follow() {
    line_->setText(QString("Line %1").arg(control_.cursorLine()));
    column_->setText(QString("Col %1").arg(control_.cursorColumn()));
}

}  // namespace richtext
