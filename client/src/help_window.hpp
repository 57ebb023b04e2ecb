#pragma once
// The help book talvo202: HTML pages built into the program, shown in a
// text browser, with a keyword index for "Search for help on...".
#include <QWidget>

class QLineEdit;
class QListWidget;
class QTabWidget;
class QTextBrowser;

namespace talvo {

class HelpWindow : public QWidget {
    Q_OBJECT
public:
    explicit HelpWindow(QWidget* parent);
    void ShowContents();
    void ShowSearch();
    QTextBrowser* book() const { return book_; }
    QLineEdit* keyword() const { return keyword_; }
    QListWidget* keywords() const { return keywords_; }
    void OpenKeyword(int row);

private:
    void Filter(const QString& typed);
    QTabWidget* tabs_;
    QTextBrowser* book_;
    QLineEdit* keyword_;
    QListWidget* keywords_;
};

}  // namespace talvo
