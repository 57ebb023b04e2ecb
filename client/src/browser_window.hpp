#pragma once
// frmMain: the article browser, a child of mdiMain.  Its list lines follow
// the main window's browser entries one to one (line i <-> entry i+1).
#include "article_records.hpp"
#include "main_window.hpp"

#include <QWidget>

class QListWidget;
class QPushButton;

namespace talvo {

// The list item's marker state (bool) beside its picture.
inline constexpr int kNewMarkerRole = Qt::UserRole + 1;

class FrmMain : public QWidget {
    Q_OBJECT
public:
    explicit FrmMain(MdiMain& main);
    // Restores the position, empties the entries and starts the stream.
    void Load();

    QListWidget* list() const { return list_; }
    bool isPlaceholder() const;  // the selected line is the placeholder
    void AddLine(const BrowserEntry& e);
    void AddPlaceholder();
    void RemovePlaceholder();
    void RemoveLine(int row);
    void SetMarker(int row, bool isNew);
    void View();

protected:
    void closeEvent(QCloseEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;

private:
    MdiMain& main_;
    QListWidget* list_;
    QPushButton* view_;
};

}  // namespace talvo
