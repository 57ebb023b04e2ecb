#pragma once
// frmMain: the article browser, a child of mdiMain.  Its list shows the
// main window's browser entries (line i <-> entry i+1).
#include "article_records.hpp"
#include "browser_model.hpp"
#include "main_window.hpp"

#include <QWidget>

class QListView;
class QPushButton;

namespace talvo {

class FrmMain : public QWidget {
    Q_OBJECT
public:
    explicit FrmMain(MdiMain& main);
    // Restores the position, empties the entries and starts the stream.
    void Load();

    QListView* list() const { return list_; }
    // The entry row of the highlighted line; -1 when no line is highlighted
    // (a current line the user cannot see counts for nothing) or it is the
    // placeholder.
    int selectedEntry() const;
    bool placeholderSelected() const;
    void View();

protected:
    void closeEvent(QCloseEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;

private:
    MdiMain& main_;
    QListView* list_;
    QPushButton* view_;
};

}  // namespace talvo
