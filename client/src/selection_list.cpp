/*
 * Lets the user pick one article to delete or modify from a list that the host streams in. Run
 * starts the stream and then the dialog; OnEvent adds one line per packet, and Act handles the
 * choice. A deletion is requested while the dialog is open, whereas a modification is only noted
 * in modifyChosen_ and carried out by Run after the dialog has closed. Rows of list_ and elements
 * of entries_ match by index, so the two must grow together.
 */
#include "selection_list.hpp"

#include "list_line_delegate.hpp"
#include "message_box.hpp"

#include <link/link.hpp>

#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

namespace talvo {

// The mode is read from editorMode once, here, so the caller must set it before Run.
FrmDelModList::FrmDelModList(MdiMain& main, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::MSWindowsFixedSizeDialogHint),
      main_(main), deleting_(main.editorMode == EditorMode::Delete) {
    setObjectName(QStringLiteral("frmDelModList"));
    setModal(true);
    setWindowTitle(deleting_ ? QStringLiteral("Delete Article") : QStringLiteral("Modify Article"));
    label_ = new QLabel(deleting_ ? QStringLiteral("Select the article you wish to delete.")
                                  : QStringLiteral("Select the article you wish to modify."),
                        this);
    label_->setObjectName(QStringLiteral("lblDelMod"));
    auto* panel = new QFrame(this);
    panel->setObjectName(QStringLiteral("Panel3D1"));
    panel->setFrameShape(QFrame::Panel);
    panel->setFrameShadow(QFrame::Raised);
    auto* pl = new QVBoxLayout(panel);
    list_ = new QListWidget(panel);
    list_->setObjectName(QStringLiteral("lstTopic"));
    QFont times(QStringLiteral("Times New Roman"), 11);
    times.setStyleHint(QFont::Serif);
    list_->setFont(times);
    list_->setItemDelegate(new ListLineDelegate(list_));
    list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    pl->addWidget(list_);
    action_ = new QPushButton(deleting_ ? QStringLiteral("Delete") : QStringLiteral("Modify"), this);
    action_->setObjectName(QStringLiteral("cmdDelMod"));
    action_->setDefault(true);
    auto* cancel = new QPushButton(QStringLiteral("&Cancel"), this);
    cancel->setObjectName(QStringLiteral("cmdCancel"));
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(action_);
    buttons->addWidget(cancel);
    auto* all = new QVBoxLayout(this);
    all->addWidget(label_);
    all->addWidget(panel);
    all->addLayout(buttons);
    resize(460, 320);
    // Must follow resize, since it uses the dialog's size: on an available area of 1920 x 1040 at
    // 0,0 the dialog of 460 x 320 moves to 730,360.
    if (QScreen* s = QGuiApplication::primaryScreen()) move(s->availableGeometry().center() - rect().center());

    callBack_ = new hostlink::CallBack(main.link(), this);
    callBack_->setObjectName(QStringLiteral("CallBack1"));
    connect(callBack_, &hostlink::CallBack::Event, this, &FrmDelModList::OnEvent);
    connect(action_, &QPushButton::clicked, this, &FrmDelModList::Act);
    connect(list_, &QListWidget::itemDoubleClicked, this, [this] { Act(); });
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
}

void FrmDelModList::Run(MdiMain& main) {
    FrmDelModList dialog(main, &main);
    // If the stream cannot be started, the dialog is never shown.
    if (!main.link().StartPacketStream(QStringLiteral("sau:dmarticle 000000000"), QStringLiteral("dmarticle"), 999,
                                       *dialog.callBack_))
        return;
    dialog.exec();
    // exec has returned, so the article is fetched without this modal dialog in the way. After a
    // cancel or a deletion modifyChosen_ is still false.
    if (dialog.modifyChosen_) main.LoadArticleForEdit(main.selectedNumber);
}

void FrmDelModList::OnEvent(const QString& text) {
    QString request = main_.link().EventRequestText();
    if (text == QLatin1String("Dynapak received")) {
        // Packets of any other request are left unread; the prefix is 14 characters long, with its
        // blank.
        if (request.left(14) != QLatin1String("sau:dmarticle ")) return;
        char record[kArticleTopicSize + 1];
        int n = main_.link().ReadStreamPacket(std::span<char>(record, sizeof record));
        // A negative count is raised to 0 first; cast to size_t it would become a huge length.
        std::optional<BrowserEntry> e = UnpackTopic(std::span<const char>(record, static_cast<size_t>(std::max(n, 0))));
        // Records that do not unpack, or that are refused, get neither a line nor an entry, which
        // keeps the row numbers in step.
        if (!e || IsRefused(*e)) return;
        e->IsNew = false;
        entries_.push_back(*e);
        list_->addItem(ListLine(e->Number, e->Topic));
    } else if (text == QLatin1String("No more dynapaks")) {
        // The end of the stream matters only when no article was listed: the user is told and the
        // dialog closes.
        if (request.left(14) != QLatin1String("sau:dmarticle ") || !entries_.empty()) return;
        ClientMessageBox(this,
                         deleting_ ? QStringLiteral("There are no articles available to delete!")
                                   : QStringLiteral("There are no articles available to modify!"),
                         kMbOk | kMbIconInformation, deleting_ ? QStringLiteral("Delete Article") : QStringLiteral("Modify Article"));
        reject();
    } else if (text == QLatin1String("Connection down") || text == QLatin1String("Session shutdown")) {
        // Without the link neither action can be carried out, so this closes like Cancel.
        reject();
    }
}

// Serves both the button and a double click. It does nothing while another request waits or when
// no line is selected.
void FrmDelModList::Act() {
    if (!main_.MayRequest()) return;
    // A current line that is not highlighted is no choice of the user's.
    QListWidgetItem* current = list_->currentItem();
    int row = current && current->isSelected() ? list_->currentRow() : -1;
    if (row < 0 || row >= static_cast<int>(entries_.size())) return;
    // Copied by value: packets that arrive during the question or the request below can make
    // entries_ grow and move its elements.
    int16_t number = entries_[static_cast<size_t>(row)].Number;
    if (!deleting_) {
        main_.selectedNumber = number;
        modifyChosen_ = true;
        accept();  // closed before the article is fetched
        return;
    }
    if (ClientMessageBox(this, QStringLiteral("Are you sure you wish to delete Article #") + QString::number(number) + QChar('?'),
                         kMbYesNo | kMbIconQuestion, QStringLiteral("Delete Article")) != kIdYes)
        return;
    QString reply;
    {
        // The wait ends with this block, before the error message or the browser update.
        MdiMain::Waiting wait(main_);
        reply = main_.link().SendRequest(QStringLiteral("sau:delarticle ") + QString::number(number));
    }
    // Anything but this exact reply counts as failure; the dialog then stays open for another try,
    // and the browser keeps its line.
    if (reply != QLatin1String("Article deleted!")) {
        ClientMessageBox(this, QStringLiteral("Error deleting article!"), kMbOk | kMbIconExclamation, QStringLiteral("Delete Article"));
        return;
    }
    main_.RemoveEntryForNumber(number);
    accept();
}

}  // namespace talvo
