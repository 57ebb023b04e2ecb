/*
 * Builds the help book as a text browser on one tab and a keyword list on another, both fed from
 * resources compiled into the program. The constructor reads the keyword index once, and each list
 * row carries the page it leads to as item data. Typing moves the selection to a match; Enter, the
 * Show button or a double-click hands a row to OpenKeyword, which loads the page and turns back to
 * the contents tab.
 */
#include "help_window.hpp"

#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTabWidget>
#include <QTextBrowser>
#include <QVBoxLayout>

// The book is compiled into this library, which is static: its resources
// are registered by hand.
static void InitBook() { Q_INIT_RESOURCE(talvo202); }

namespace talvo {

HelpWindow::HelpWindow(QWidget* parent) : QWidget(parent, Qt::Window) {
    // Must run before the first use of a talvo202 path: until the resource is registered, neither
    // the pages nor the keyword index can be found.
    InitBook();
    setObjectName(QStringLiteral("talvo202"));
    setWindowTitle(QStringLiteral("Tidings Help"));
    tabs_ = new QTabWidget(this);
    book_ = new QTextBrowser(tabs_);
    book_->setObjectName(QStringLiteral("helpBook"));
    book_->setSearchPaths({QStringLiteral(":/talvo202")});
    book_->setOpenExternalLinks(false);
    tabs_->addTab(book_, QStringLiteral("&Contents"));

    auto* search = new QWidget(tabs_);
    auto* sl = new QVBoxLayout(search);
    auto* prompt = new QLabel(QStringLiteral("&Type a word, or choose one from the list:"), search);
    keyword_ = new QLineEdit(search);
    keyword_->setObjectName(QStringLiteral("helpKeyword"));
    prompt->setBuddy(keyword_);
    keywords_ = new QListWidget(search);
    keywords_->setObjectName(QStringLiteral("helpKeywords"));
    auto* show = new QPushButton(QStringLiteral("&Show"), search);
    sl->addWidget(prompt);
    sl->addWidget(keyword_);
    sl->addWidget(keywords_);
    sl->addWidget(show, 0, Qt::AlignRight);
    tabs_->addTab(search, QStringLiteral("&Search"));

    QFile index(QStringLiteral(":/talvo202/keywords.txt"));
    if (index.open(QIODevice::ReadOnly)) {
        for (const QByteArray& line : index.readAll().split('\n')) {
            QList<QByteArray> parts = line.split('\t');
            // A line is a keyword, a TAB and a page. Anything else is skipped, such as the empty
            // piece after a final newline.
            if (parts.size() != 2) continue;
            auto* item = new QListWidgetItem(QString::fromUtf8(parts[0]), keywords_);
            item->setData(Qt::UserRole, QString::fromUtf8(parts[1]));
        }
    }
    // Filter takes the first match in row order, so sorting makes that the first one
    // alphabetically.
    keywords_->sortItems();

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(tabs_);
    resize(640, 520);
    connect(keyword_, &QLineEdit::textChanged, this, &HelpWindow::Filter);
    connect(keyword_, &QLineEdit::returnPressed, this, [this] { OpenKeyword(keywords_->currentRow()); });
    connect(keywords_, &QListWidget::itemDoubleClicked, this, [this](QListWidgetItem* i) { OpenKeyword(keywords_->row(i)); });
    connect(show, &QPushButton::clicked, this, [this] { OpenKeyword(keywords_->currentRow()); });
}

void HelpWindow::ShowContents() {
    book_->setSource(QUrl(QStringLiteral("qrc:/talvo202/contents.html")));
    tabs_->setCurrentIndex(0);
    show();
    raise();
}

void HelpWindow::ShowSearch() {
    // A page already open is kept, so a visit to the search tab does not lose the reader's place.
    if (book_->source().isEmpty()) book_->setSource(QUrl(QStringLiteral("qrc:/talvo202/contents.html")));
    tabs_->setCurrentIndex(1);
    keyword_->setFocus();
    show();
    raise();
}

void HelpWindow::Filter(const QString& typed) {
    // The first keyword that begins with what was typed, as an index does.
    for (int i = 0; i < keywords_->count(); ++i) {
        // An empty entry matches row 0. When nothing matches, the loop runs out and the former
        // selection stays.
        if (keywords_->item(i)->text().startsWith(typed, Qt::CaseInsensitive)) {
            keywords_->setCurrentRow(i);
            return;
        }
    }
}

void HelpWindow::OpenKeyword(int row) {
    // currentRow() is -1 when nothing is selected, and item() gives null for a row out of range,
    // so Enter or Show then does nothing.
    QListWidgetItem* item = keywords_->item(row);
    if (!item) return;
    book_->setSource(QUrl(QStringLiteral("qrc:/talvo202/") + item->data(Qt::UserRole).toString()));
    tabs_->setCurrentIndex(0);
}

}  // namespace talvo
