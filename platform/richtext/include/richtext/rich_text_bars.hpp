#pragma once
// The bars linked to a rich-text control: each borrows the control (which
// must outlive it), follows its cursor and changes its selection.
#include <QWidget>

class QComboBox;
class QFontComboBox;
class QLabel;
class QToolButton;

namespace richtext {

class RichTextControl;

// Font, size, bold, italic, underline, alignment and text colour.
class RichTextButtonBar : public QWidget {
    Q_OBJECT
public:
    explicit RichTextButtonBar(RichTextControl& control, QWidget* parent = nullptr);
    QFontComboBox* family() const { return family_; }
    QComboBox* size() const { return size_; }
    QToolButton* bold() const { return bold_; }
    QToolButton* italic() const { return italic_; }
    QToolButton* underline() const { return underline_; }
    QToolButton* alignLeft() const { return align_[0]; }
    QToolButton* alignCenter() const { return align_[1]; }
    QToolButton* alignRight() const { return align_[2]; }
    QToolButton* alignJustify() const { return align_[3]; }
    QToolButton* color() const { return color_; }

private:
    void follow();
    void setAlignment(Qt::Alignment a);
    RichTextControl& control_;
    QFontComboBox* family_;
    QComboBox* size_;
    QToolButton *bold_, *italic_, *underline_, *color_;
    QToolButton* align_[4];
    bool following_ = false;
};

// The paragraph at the cursor on a scale in centimetres: left indent and
// first-line indent (bottom and top triangles at the left), right indent
// (triangle at the right), and tab stops.  Drag a marker to move it; click
// the scale to add a left tab; drag a tab off the ruler to remove it.
class RichTextRuler : public QWidget {
    Q_OBJECT
public:
    explicit RichTextRuler(RichTextControl& control, QWidget* parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent*) override;
    void mouseMoveEvent(QMouseEvent*) override;
    void mouseReleaseEvent(QMouseEvent*) override;

private:
    enum class Drag { None, Left, First, Right, Tab };
    double pixelsPerLayoutPixel() const;
    double textLeft() const;  // widget x of the text area's left edge
    RichTextControl& control_;
    Drag drag_ = Drag::None;
    int drag_tab_ = -1;
};

// "Line" and "Col" of the cursor.
class RichTextStatusBar : public QWidget {
    Q_OBJECT
public:
    explicit RichTextStatusBar(RichTextControl& control, QWidget* parent = nullptr);
    QString lineText() const;
    QString columnText() const;

private:
    void follow();
    RichTextControl& control_;
    QLabel* line_;
    QLabel* column_;
};

}  // namespace richtext
