#pragma once
// mdiMain: the client's main window.  It owns the menus, the callback
// control CallBack1 and the run-time state shared by the browser, the
// viewer and the editor (its child windows), and borrows the Link, which
// must outlive it.
#include "article_records.hpp"

#include <QMainWindow>
#include <QPointer>

#include <vector>

class QMdiArea;
class QMdiSubWindow;
class QMenu;
class QAction;
class QLabel;

namespace hostlink {
class CallBack;
class Link;
}

namespace talvo {

class BrowserModel;
class FrmMain;
class FrmArticle;
class FrmEditArticle;
class HelpWindow;

enum class EditorMode { Delete, Modify };

inline const QString kPlaceholderLine = QStringLiteral("There are no articles available to view!");

class MdiMain : public QMainWindow {
    Q_OBJECT
public:
    explicit MdiMain(hostlink::Link& link, QWidget* parent = nullptr);
    ~MdiMain() override;

    // Registration, the on-deck check, the caller's rights, the saved
    // position and the browser.  False: the program ends (the window was
    // closed, after the on-deck message where there was one).
    bool Start();

    hostlink::Link& link() const { return link_; }
    hostlink::CallBack& callBack() const { return *callBack_; }

    // Run-time state.
    bool isEditor() const { return isEditor_; }
    const QString& operatorReply() const { return operatorReply_; }
    const std::vector<BrowserEntry>& entries() const;  // entry i+1 <-> line i
    BrowserModel& browserModel() const { return *model_; }
    int16_t selectedNumber = 0;
    EditorMode editorMode = EditorMode::Modify;
    ArticleBuffer articleBuffer;

    FrmMain* browser() const;
    FrmArticle* viewer() const;
    FrmEditArticle* editor() const;
    QMdiArea* mdiArea() const { return mdi_; }

    void ShowBrowser();
    // View of entry `index` (1-based) of the browser.
    void ViewEntry(int index);
    void CreateArticle();
    void ModifyArticle();
    void DeleteArticle();
    bool AnyArticleCheck();
    // Fetches article n into a new editor and shows it; false on failure.
    bool LoadArticleForEdit(int16_t n);

    // For the other windows.
    void AddBrowserLine(const BrowserEntry& e);  // takes the placeholder's place
    void RemoveEntryForNumber(int16_t number);
    void SetBrowserTopic(int16_t number, const QString& topic);
    void ClearNewMarker(int index);  // 1-based
    void HelpCommand(bool search);
    void Beep();
    void ExitProgram();  // closes the main window without the editor's question
    QMdiSubWindow* AddChild(QWidget* child);
    // Puts a shown child's window where it was closed last under `name`,
    // or with its widget at `wanted` when none was saved; either way inside
    // the main window's area, so that a place saved on a larger screen
    // still shows the window.  No name: nothing is restored.
    void PlaceChild(QMdiSubWindow* sub, const QString& name, QSize wanted);
    void updateMenus();

    // While a window's request waits for its answer (the link runs a
    // nested event loop meanwhile), no window goes away under it and no
    // second request starts: a close asked for meanwhile happens when the
    // answer is in, and a second action is refused with a beep.
    class Waiting {
    public:
        explicit Waiting(MdiMain& main) : main_(main) { ++main_.waits_; }
        ~Waiting() { main_.WaitEnded(); }
        Waiting(const Waiting&) = delete;
        Waiting& operator=(const Waiting&) = delete;

    private:
        MdiMain& main_;
    };
    bool waiting() const { return waits_ > 0; }
    // False (after a beep) while a request waits.
    bool MayRequest();
    // True when the close of `child` was put off until no request waits.
    bool PutOffClose(QWidget* child);

        // The recovery file kept when a save fails at run time.
    static QString RecoveryPath();

signals:
    void beeped();

protected:
    void closeEvent(QCloseEvent* e) override;

private:
    void OnEvent(const QString& text);
    void BuildMenus();
    void OfferRecovery();
    void WaitEnded();
    void ShowEditor();  // the editor_ just made

    hostlink::Link& link_;
    hostlink::CallBack* callBack_;
    QMdiArea* mdi_;
    QMenu *fileMenu_, *editMenu_, *helpMenu_;
    QLabel *picFlash_, *picNone_;
    bool isEditor_ = false;
    QString operatorReply_;
    BrowserModel* model_;
    QPointer<FrmMain> browser_;
    QPointer<FrmArticle> viewer_;
    QPointer<FrmEditArticle> editor_;
    QPointer<HelpWindow> help_;
    bool forced_ = false;
    bool closing_ = false;
    int waits_ = 0;
    bool closeAfterWait_ = false;
    QList<QPointer<QWidget>> closeAfterWaitChildren_;
};

// The child windows with menus of their own put them in the main window's
// menu bar while they are active.
class ChildWithMenus {
public:
    virtual ~ChildWithMenus() = default;
    virtual QList<QMenu*> menus() const = 0;
};

// Closes a child window through its sub-window, so that its close event runs.
void CloseChild(QWidget* child);

}  // namespace talvo
