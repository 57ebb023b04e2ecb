#pragma once
// frmArticle: the article viewer, a child of mdiMain, and frmPreview, its
// print preview.  ShowArticle fills the viewer from the module; Next and
// Prev walk the main window's browser entries.
#include "main_window.hpp"

#include <QDialog>
#include <QWidget>

class QLabel;
class QPrinter;
class QPushButton;
class QScrollBar;

namespace richtext {
class RichTextControl;
}

namespace talvo {

// The width a rich-text control needs to show its page whole at its zoom,
// with room for its vertical scroll bar.
int PageFitWidth(const richtext::RichTextControl& control);

class FrmArticle : public QWidget, public ChildWithMenus {
    Q_OBJECT
public:
    explicit FrmArticle(MdiMain& main);
    QList<QMenu*> menus() const override { return menus_; }

    // False (after the step's message) when the article was not shown.
    bool ShowArticle(int16_t n);
    bool shown() const { return shown_; }
    int currentIndex() const { return index_; }
    void setCurrentIndex(int index) { index_ = index; }
    void EntryRemoved(int index);  // the browser lost entry `index`
    richtext::RichTextControl& text() const { return *text_; }
    // Its size with the whole page's width in view.
    QSize pageFitSize() const;

    void Next();
    void Prev();
    void Download();
    // Every page onto `printer`, colour printing off meanwhile.
    void PrintArticle(QPrinter& printer);
    void Print();    // asks for the printer first
    void Preview();  // frmPreview, modal
    // Editors: the readers of the article shown, as the board streams them.
    void ShowReaders();
    const std::vector<ReaderEntry>& readers() const { return readers_; }

protected:
    void closeEvent(QCloseEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;

private:
    void Step(int delta);
    void Arrange();
    void AskReaders(int16_t n);
    void OnReadersEvent(const QString& text);

    MdiMain& main_;
    QList<QMenu*> menus_;
    QLabel *date_, *time_, *from_, *topic_, *file_;
    richtext::RichTextControl* text_;
    QPushButton *prev_, *next_, *download_, *done_, *seen_;
    hostlink::CallBack* readersEvents_;
    std::vector<ReaderEntry> readers_;
    int16_t readersOf_ = 0;  // the article whose readers the stream brings
    QWidget* header_;
    bool shown_ = false;
    bool attached_ = false;
    int index_ = 0;
};

// Two pages side by side at a common scale, a scroll bar over page pairs.
class FrmPreview : public QDialog {
    Q_OBJECT
public:
    FrmPreview(richtext::RichTextControl& control, QWidget* parent = nullptr);
    ~FrmPreview() override;
    QScrollBar* scrollBar() const { return scroll_; }
    int leftPage() const;   // 0 when the picture stays empty
    int rightPage() const;
    int scale() const { return scale_; }

protected:
    void done(int r) override;

private:
    void ShowPair(int v);
    richtext::RichTextControl& control_;
    QWidget *left_, *right_;
    QScrollBar* scroll_;
    QLabel* label_;
    int savedZoom_;
    int scale_ = 100;
    int pair_ = 0;
};

}  // namespace talvo
