#pragma once
// The control's own dialogs.  Each borrows the control it was made for
// (which must outlive it), shows the format at the control's selection when
// made, and changes the selection only in apply().  RichTextControl's
// showFontDialog and showParagraphDialog run them modally; tests drive the
// fields directly.
#include <QDialog>

class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QFontComboBox;
class QLabel;

namespace richtext {

class RichTextControl;

// Font, size, bold, italic, underline, strike-out and colour of the selection.
class CharacterDialog : public QDialog {
    Q_OBJECT
public:
    explicit CharacterDialog(RichTextControl& control, QWidget* parent = nullptr);
    QFontComboBox* family() const { return family_; }
    QComboBox* size() const { return size_; }
    QCheckBox* bold() const { return bold_; }
    QCheckBox* italic() const { return italic_; }
    QCheckBox* underline() const { return underline_; }
    QCheckBox* strikeOut() const { return strike_; }
    void apply();

private:
    RichTextControl& control_;
    QFontComboBox* family_;
    QComboBox* size_;
    QCheckBox *bold_, *italic_, *underline_, *strike_;
    QLabel* sample_;
};

// Alignment, indents, spacing before and after, and line spacing of the
// selected paragraphs.  Distances are shown in points.
class ParagraphDialog : public QDialog {
    Q_OBJECT
public:
    enum LineSpacing { Single, OneAndHalf, Double, AtLeast, Exactly };
    explicit ParagraphDialog(RichTextControl& control, QWidget* parent = nullptr);
    QComboBox* alignment() const { return alignment_; }
    QDoubleSpinBox* leftIndent() const { return left_; }
    QDoubleSpinBox* rightIndent() const { return right_; }
    QDoubleSpinBox* firstLineIndent() const { return first_; }
    QDoubleSpinBox* spaceBefore() const { return before_; }
    QDoubleSpinBox* spaceAfter() const { return after_; }
    QComboBox* lineSpacing() const { return spacing_; }
    QDoubleSpinBox* lineSpacingPoints() const { return spacing_pt_; }
    void apply();

private:
    RichTextControl& control_;
    QComboBox* alignment_;
    QDoubleSpinBox *left_, *right_, *first_, *before_, *after_, *spacing_pt_;
    QComboBox* spacing_;
};

}  // namespace richtext
