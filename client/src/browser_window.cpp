/*
 * Builds the browser window and turns the user's keys, clicks and double clicks into requests to
 * the main window. The entries live in the main window's model, which the list only displays, so
 * this window keeps no copy of them. Load prepares that model and starts the stream that brings
 * the articles, while View passes the highlighted entry on to be opened. Closing stores the
 * window's position through the link.
 */
#include "browser_window.hpp"

#include "list_line_delegate.hpp"
#include "pictures.hpp"

#include <link/link.hpp>

#include <QCloseEvent>
#include <QFrame>
#include <QGridLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QItemSelectionModel>
#include <QListView>
#include <QMdiSubWindow>
#include <QPainter>
#include <QPushButton>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

namespace talvo {

FrmMain::FrmMain(MdiMain& main) : main_(main) {
    setObjectName(QStringLiteral("frmMain"));
    setWindowTitle(QStringLiteral("Browser"));
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, QColor(192, 192, 192));
    setPalette(pal);

    auto* panel = new QFrame(this);
    panel->setObjectName(QStringLiteral("panBrowse"));
    panel->setFrameShape(QFrame::Panel);
    panel->setFrameShadow(QFrame::Raised);
    auto* pl = new QVBoxLayout(panel);
    QFont times(QStringLiteral("Times New Roman"), 11);
    times.setStyleHint(QFont::Serif);
    auto* heading = new QLabel(QStringLiteral("      #       Topic"), panel);
    heading->setObjectName(QStringLiteral("Label1"));
    heading->setFont(times);
    heading->setTextFormat(Qt::PlainText);
    list_ = new QListView(panel);
    // A Qt view does not take ownership of its model, so the entries outlive this window and its
    // list.
    list_->setModel(&main_.browserModel());
    list_->setSelectionMode(QAbstractItemView::SingleSelection);
    list_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    list_->setObjectName(QStringLiteral("lstArticles"));
    list_->setFont(times);
    list_->setIconSize(QSize(14, 14));
    list_->setItemDelegate(new ListLineDelegate(list_));
    list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list_->setFrameShadow(QFrame::Sunken);
    pl->addWidget(heading);
    pl->addWidget(list_);

    auto* logo = new QFrame(this);
    logo->setObjectName(QStringLiteral("fmeLogo"));
    logo->setFrameShape(QFrame::Panel);
    logo->setFrameShadow(QFrame::Sunken);
    auto* ll = new QVBoxLayout(logo);
    ll->setContentsMargins(4, 4, 4, 4);
    auto* picture = new QLabel(logo);
    picture->setObjectName(QStringLiteral("Picture1"));
    picture->setPixmap(LogoPixmap());
    picture->setFixedSize(192, 144);
    ll->addWidget(picture);

    view_ = new QPushButton(QStringLiteral("&View"), this);
    view_->setObjectName(QStringLiteral("cmdView"));
    view_->setDefault(true);
    view_->setAutoDefault(true);
    auto* quit = new QPushButton(QStringLiteral("&Close"), this);
    quit->setObjectName(QStringLiteral("cmdQuit"));

    auto* grid = new QGridLayout(this);
    grid->addWidget(panel, 0, 0, 4, 1);
    grid->addWidget(logo, 0, 1);
    grid->addWidget(view_, 1, 1);
    grid->addWidget(quit, 2, 1);
    grid->setRowStretch(3, 1);
    grid->setColumnStretch(0, 1);
    setMinimumSize(480, 260);
    resize(560, 320);

    connect(view_, &QPushButton::clicked, this, &FrmMain::View);
    // Return reaches keyPressEvent whichever child has the focus (the list
    // passes it on after its own activation), so the list's activation is
    // not a View of its own: one key, one View.
    connect(list_, &QListView::doubleClicked, this, [this] { View(); });
    connect(quit, &QPushButton::clicked, this, [this] { CloseChild(this); });
}

// Call this once the window sits in its QMdiSubWindow: with another parent the minimum size and
// the placing are skipped, though the stream still starts.
void FrmMain::Load() {
    if (auto* sub = qobject_cast<QMdiSubWindow*>(parentWidget())) {
        // The subwindow's minimum is kept larger than the content's: the 480 by 260 set in the
        // constructor gives at least 496 by 300 here.
        sub->setMinimumSize(minimumSizeHint().expandedTo(minimumSize()) + QSize(16, 40));
        main_.PlaceChild(sub, QStringLiteral("Browser"), size());
    }
    // Emptying comes first so that a reload does not add to the old entries, and because
    // addPlaceholder below does nothing while the model holds any.
    main_.browserModel().clear();
    // The stream reports to the main window's callback, not to this window. If it does not start,
    // the placeholder line is shown instead of an empty list.
    if (!main_.link().StartPacketStream(QStringLiteral("sau:article 000000000"), QStringLiteral("article"), 999,
                                        main_.callBack()))
        main_.browserModel().addPlaceholder();
}

int FrmMain::selectedEntry() const {
    QModelIndex current = list_->currentIndex();
    // Qt keeps the current index apart from the selection, so a line can be current without being
    // highlighted; both are checked.
    if (!current.isValid() || !list_->selectionModel()->isSelected(current)) return -1;
    return main_.browserModel().isEntry(current.row()) ? current.row() : -1;
}

bool FrmMain::placeholderSelected() const {
    QModelIndex current = list_->currentIndex();
    // The model answers this role with true for the placeholder alone, so an entry gives false.
    return current.isValid() && list_->selectionModel()->isSelected(current) && current.data(kPlaceholderRole).toBool();
}

void FrmMain::View() {
    int row = selectedEntry();
    if (row < 0) return;
    // Model rows count from 0 and entries from 1, so the top line, row 0, is passed on as entry 1.
    main_.ViewEntry(row + 1);
}

void FrmMain::keyPressEvent(QKeyEvent* e) {
    if (e->key() == Qt::Key_Escape) {
        CloseChild(this);
        return;
    }
    if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) {
        View();
        return;
    }
    // Keys not handled above go to the base class, which leaves them ignored so that they can
    // travel on to the parent.
    QWidget::keyPressEvent(e);
}

void FrmMain::closeEvent(QCloseEvent* e) {
    // A minimised window is skipped, so its shrunken geometry does not replace the stored
    // position.
    if (auto* sub = qobject_cast<QMdiSubWindow*>(parentWidget()); sub && !sub->isMinimized())
        main_.link().SaveWindowPosition(QStringLiteral("Browser"), *sub);
    e->accept();
}

}  // namespace talvo
