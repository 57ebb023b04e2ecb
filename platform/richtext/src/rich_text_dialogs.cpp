/*
 * Two modal dialogs edit the character and paragraph format at a rich text control's cursor. The
 * constructors read the format there into widgets, and the apply() methods build a format from
 * those widgets and merge it through the control's cursor, so the document stays as it was until
 * OK is pressed. Distances are shown in points but stored in pixels, with one factor used in both
 * directions. The two RichTextControl methods at the end run a dialog and report whether it was
 * accepted.
 */
#include "richtext/rich_text_dialogs.hpp"

#include "richtext/rich_text_control.hpp"
#include "units.hpp"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QFontComboBox>
#include <QFormLayout>
#include <QLabel>
#include <QTextBlock>
#include <QTextCursor>
#include <QVBoxLayout>

namespace richtext {

namespace {
// Dividing by this factor turns stored pixels into points and multiplying turns them back. With a
// layout of 96 dpi it would be 1.333, so 36 pt would be stored as 48 pixels.
constexpr double kPixelsPerPoint = kLayoutDpi / 72.0;

// The range is set here because setValue() clamps to it, so callers may set a value at once. The
// box has no parent until the dialog's layout takes it, which makes the dialog its owner.
QDoubleSpinBox* PointBox(double min, double max) {
    auto* box = new QDoubleSpinBox;
    box->setRange(min, max);
    box->setDecimals(1);
    box->setSuffix(" pt");
    return box;
}

QDialogButtonBox* OkCancel(QDialog* d) {
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    QObject::connect(buttons, &QDialogButtonBox::accepted, d, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, d, &QDialog::reject);
    return buttons;
}
}  // namespace

CharacterDialog::CharacterDialog(RichTextControl& control, QWidget* parent) : QDialog(parent), control_(control) {
    setWindowTitle("Character");
    QTextCursor c = control.textCursor();
    // charFormat() describes the character before the cursor, so one step past the start of the
    // selection reads the first selected character. Only the local copy of the cursor moves.
    if (c.hasSelection()) c.setPosition(c.selectionStart() + 1);
    QTextCharFormat f = c.charFormat();
    QFont font = f.font();
    // Text without a family or size of its own is drawn in the control's font, so those values are
    // shown in place of the format's unset ones.
    if (!f.hasProperty(QTextFormat::FontFamilies)) font.setFamilies({control.textFont().family()});
    if (!f.hasProperty(QTextFormat::FontPointSize)) font.setPointSizeF(control.textFont().pointSizeF());

    family_ = new QFontComboBox;
    family_->setCurrentFont(font);
    size_ = new QComboBox;
    size_->setEditable(true);
    for (int s : {8, 9, 10, 11, 12, 14, 16, 18, 20, 22, 24, 28, 36, 48, 72}) size_->addItem(QString::number(s));
    size_->setCurrentText(QString::number(font.pointSizeF()));
    bold_ = new QCheckBox("&Bold");
    bold_->setChecked(font.bold());
    italic_ = new QCheckBox("&Italic");
    italic_->setChecked(font.italic());
    underline_ = new QCheckBox("&Underline");
    underline_->setChecked(font.underline());
    strike_ = new QCheckBox("&Strike-out");
    strike_->setChecked(font.strikeOut());
    sample_ = new QLabel("AaBbYyZz");
    sample_->setMinimumHeight(48);
    auto update_sample = [this] {
        QFont s = family_->currentFont();
        // The preview stops at 72 pt, while apply() allows sizes up to kMaxFontPoints. Text that
        // is no number reads as 0 and is shown at 1 pt.
        s.setPointSizeF(std::clamp(size_->currentText().toDouble(), 1.0, 72.0));
        s.setBold(bold_->isChecked());
        s.setItalic(italic_->isChecked());
        s.setUnderline(underline_->isChecked());
        s.setStrikeOut(strike_->isChecked());
        sample_->setFont(s);
    };
    connect(family_, &QFontComboBox::currentFontChanged, this, update_sample);
    connect(size_, &QComboBox::currentTextChanged, this, update_sample);
    for (QCheckBox* b : {bold_, italic_, underline_, strike_}) connect(b, &QCheckBox::toggled, this, update_sample);
    // The signals were connected after the widgets got their values, so the first sample has to be
    // drawn by hand.
    update_sample();

    auto* form = new QFormLayout;
    form->addRow("&Font:", family_);
    form->addRow("Si&ze:", size_);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    for (QCheckBox* b : {bold_, italic_, underline_, strike_}) layout->addWidget(b);
    layout->addWidget(sample_);
    layout->addWidget(OkCancel(this));
    connect(this, &QDialog::accepted, this, &CharacterDialog::apply);
}

void CharacterDialog::apply() {
    QTextCharFormat f;
    f.setFontFamilies({family_->currentFont().family()});
    bool ok = false;
    double size = size_->currentText().toDouble(&ok);
    // An unreadable or non-positive size leaves the property unset, and the merge then keeps the
    // sizes the text already has.
    if (ok && size > 0) f.setFontPointSize(std::clamp(size, 1.0, double(kMaxFontPoints)));
    f.setFontWeight(bold_->isChecked() ? QFont::Bold : QFont::Normal);
    f.setFontItalic(italic_->isChecked());
    f.setFontUnderline(underline_->isChecked());
    f.setFontStrikeOut(strike_->isChecked());
    // With a selection the merge changes the selected text; without one it changes the cursor's
    // own format, which reaches the control only when the cursor is handed back.
    QTextCursor c = control_.textCursor();
    c.mergeCharFormat(f);
    control_.setTextCursor(c);
}

ParagraphDialog::ParagraphDialog(RichTextControl& control, QWidget* parent) : QDialog(parent), control_(control) {
    setWindowTitle("Paragraph");
    QTextBlockFormat f = control.textCursor().blockFormat();
    alignment_ = new QComboBox;
    alignment_->addItems({"Left", "Centered", "Right", "Justified"});
    // The alignment may carry vertical bits too, so they are masked off before the horizontal ones
    // are tested.
    Qt::Alignment a = f.alignment() & Qt::AlignHorizontal_Mask;
    alignment_->setCurrentIndex(a & Qt::AlignHCenter ? 1 : a & Qt::AlignRight ? 2 : a & Qt::AlignJustify ? 3 : 0);
    left_ = PointBox(-720, 720);
    left_->setValue(f.leftMargin() / kPixelsPerPoint);
    right_ = PointBox(-720, 720);
    right_->setValue(f.rightMargin() / kPixelsPerPoint);
    first_ = PointBox(-720, 720);
    first_->setValue(f.textIndent() / kPixelsPerPoint);
    before_ = PointBox(0, 720);
    before_->setValue(f.topMargin() / kPixelsPerPoint);
    after_ = PointBox(0, 720);
    after_->setValue(f.bottomMargin() / kPixelsPerPoint);
    spacing_ = new QComboBox;
    spacing_->addItems({"Single", "1.5 lines", "Double", "At least", "Exactly"});
    spacing_pt_ = PointBox(1, 720);
    spacing_pt_->setValue(12);
    switch (f.lineHeightType()) {
    case QTextBlockFormat::ProportionalHeight:
        // Percentages are shown as the nearest choice, with the limits halfway between 100, 150
        // and 200: 115 shows as Single, 130 as 1.5 lines and 180 as Double.
        spacing_->setCurrentIndex(f.lineHeight() >= 175 ? Double : f.lineHeight() >= 125 ? OneAndHalf : Single);
        break;
    case QTextBlockFormat::MinimumHeight:
        spacing_->setCurrentIndex(AtLeast);
        spacing_pt_->setValue(f.lineHeight() / kPixelsPerPoint);
        break;
    case QTextBlockFormat::FixedHeight:
        spacing_->setCurrentIndex(Exactly);
        spacing_pt_->setValue(f.lineHeight() / kPixelsPerPoint);
        break;
    default:
        spacing_->setCurrentIndex(Single);
        break;
    }
    // The comparison needs AtLeast and Exactly to stay the last entries, and the enumerators to
    // follow the order of the items added above.
    auto enable = [this] { spacing_pt_->setEnabled(spacing_->currentIndex() >= AtLeast); };
    connect(spacing_, &QComboBox::currentIndexChanged, this, enable);
    enable();

    auto* form = new QFormLayout;
    form->addRow("&Alignment:", alignment_);
    form->addRow("&Left indent:", left_);
    form->addRow("&Right indent:", right_);
    form->addRow("&First line:", first_);
    form->addRow("Space &before:", before_);
    form->addRow("Space a&fter:", after_);
    form->addRow("Line &spacing:", spacing_);
    form->addRow("&At:", spacing_pt_);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(OkCancel(this));
    connect(this, &QDialog::accepted, this, &ParagraphDialog::apply);
}

void ParagraphDialog::apply() {
    QTextBlockFormat f;
    static const Qt::Alignment kAlign[] = {Qt::AlignLeft, Qt::AlignHCenter, Qt::AlignRight, Qt::AlignJustify};
    // The table follows the order of the combo box entries; the clamp keeps an index of -1,
    // meaning no choice, inside it.
    f.setAlignment(kAlign[std::clamp(alignment_->currentIndex(), 0, 3)]);
    f.setLeftMargin(left_->value() * kPixelsPerPoint);
    f.setRightMargin(right_->value() * kPixelsPerPoint);
    f.setTextIndent(first_->value() * kPixelsPerPoint);
    f.setTopMargin(before_->value() * kPixelsPerPoint);
    f.setBottomMargin(after_->value() * kPixelsPerPoint);
    switch (spacing_->currentIndex()) {
    case OneAndHalf: f.setLineHeight(150, QTextBlockFormat::ProportionalHeight); break;
    case Double: f.setLineHeight(200, QTextBlockFormat::ProportionalHeight); break;
    case AtLeast: f.setLineHeight(spacing_pt_->value() * kPixelsPerPoint, QTextBlockFormat::MinimumHeight); break;
    case Exactly: f.setLineHeight(spacing_pt_->value() * kPixelsPerPoint, QTextBlockFormat::FixedHeight); break;
    // Single spacing is written out in full, because a property left unset would let the merge
    // keep the old line height.
    default: f.setLineHeight(100, QTextBlockFormat::SingleHeight); break;
    }
    QTextCursor c = control_.textCursor();
    // Properties not set in f, such as tab stops, survive the merge in the selected paragraphs.
    c.mergeBlockFormat(f);
    control_.setTextCursor(c);
}

// apply() runs on the accepted signal, before exec() returns, so the text has already changed when
// this gives true.
bool RichTextControl::showFontDialog() {
    CharacterDialog d(*this, this);
    return d.exec() == QDialog::Accepted;
}

bool RichTextControl::showParagraphDialog() {
    ParagraphDialog d(*this, this);
    return d.exec() == QDialog::Accepted;
}

}  // namespace richtext
