#pragma once
// frmDelModList: the modal list of the articles the caller may delete or
// modify, with a callback control of its own for its stream.
#include "main_window.hpp"

#include <QDialog>

class QLabel;
class QListWidget;
class QPushButton;

namespace talvo {

class FrmDelModList : public QDialog {
    Q_OBJECT
public:
    FrmDelModList(MdiMain& main, QWidget* parent);
    // Opens the list in the main window's EditorMode; returns when it closed.
    static void Run(MdiMain& main);

    QListWidget* list() const { return list_; }
    void Act();

private:
    void OnEvent(const QString& text);

    MdiMain& main_;
    hostlink::CallBack* callBack_;
    QListWidget* list_;
    QLabel* label_;
    QPushButton* action_;
    std::vector<BrowserEntry> entries_;
    bool deleting_;
    bool modifyChosen_ = false;
};

}  // namespace talvo
