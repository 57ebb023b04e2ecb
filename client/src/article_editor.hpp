#pragma once
// frmEditArticle: the article editor, a child of mdiMain, with its button
// bar, ruler and status bar.  It keeps its own copy of the header being
// edited, so that the viewer may show other articles meanwhile.
#include "main_window.hpp"

#include <QWidget>

#include <functional>

class QAction;
class QActionGroup;

namespace richtext {
class RichTextControl;
class RichTextButtonBar;
class RichTextRuler;
class RichTextStatusBar;
}  // namespace richtext

namespace talvo {

class FrmArticleProperties;

void InitNewArticle(ArticleBuffer& a);

class FrmEditArticle : public QWidget, public ChildWithMenus {
    Q_OBJECT
public:
    explicit FrmEditArticle(MdiMain& main);
    ~FrmEditArticle() override;
    QList<QMenu*> menus() const override { return menus_; }

    void StartNew();                      // from the main window's ArticleBuffer
    bool LoadArticleForEdit(int16_t n);   // false after the step's message
    bool LoadRecovery(const QString& path);
    void ArrangeEditor();
    QSize pageFitSize() const;  // its size with the whole page's width in view
    bool SaveArticle();

    void AttachFile();
    void DetachFile();
    void ImportText();
    void ChooseColor(bool background);
    void SelectAll();
    void SetZoom(int item);
    void Frames();
    void Properties();

    richtext::RichTextControl& text() const { return *text_; }
    FrmArticleProperties& properties() const { return *properties_; }
    const ArticleBuffer& buffer() const { return buffer_; }
    int16_t number() const { return number_; }
    bool saved() const { return saved_; }
    bool textUnchanged() const { return textUnchanged_; }
    bool attachRequested() const { return attachRequested_; }
    bool detachRequested() const { return detachRequested_; }
    int zoomItem() const { return zoomItem_; }
    void setForcedClose() { forced_ = true; }
    void markChanged() { saved_ = false; }

    // Tests make a save fail at run time: called before each step of the save.
    void setFaultForTesting(std::function<void(int step)> fault) { fault_ = std::move(fault); }

protected:
    void closeEvent(QCloseEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;

private:
    bool Save();
    bool UploadRichText(const QString& number);
    bool SendPlainText(const QString& number);
    void UpdateAttachItems();
    void WriteRecovery(const QString& path) const;
    void Fail(const char* message);
    QAction* Bar(QMenu* menu, const char* name, const QString& caption, QWidget* bar);

    MdiMain& main_;
    ArticleBuffer buffer_;
    int16_t number_ = 0;
    richtext::RichTextControl* text_;
    richtext::RichTextButtonBar* buttonBar_;
    richtext::RichTextRuler* ruler_;
    richtext::RichTextStatusBar* statusBar_;
    FrmArticleProperties* properties_;
    QList<QMenu*> menus_;
    QAction *attach_, *detach_;
    QActionGroup* zoomGroup_;
    QList<QAction*> zoomItems_;
    bool saved_ = true;
    bool textUnchanged_ = true;
    bool attachRequested_ = false;
    bool detachRequested_ = false;
    QString localAttachPath_;
    int zoomItem_ = 0;
    bool loading_ = false;
    bool forced_ = false;
    std::function<void(int)> fault_;
};

}  // namespace talvo
