/*
 * Shows the client's message boxes and its about box, both modal. A message box is described by
 * one style number whose parts select the icon, the button set and the default button; the caller
 * gets back the kId value of the button pressed. The parts are decoded separately, so any icon can
 * go with any button set.
 */
#include "message_box.hpp"

#include "pictures.hpp"

#include <QDialog>
#include <QFont>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

namespace talvo {

// Builds the box from style, runs it and translates the clicked button to its result through the
// buttons list. An unknown icon value shows no icon, and an unknown button value shows a lone OK.
int ClientMessageBox(QWidget* parent, const QString& text, int style, const QString& title) {
    QMessageBox box(parent);
    box.setObjectName(QStringLiteral("pcsmsgbx"));
    box.setWindowTitle(title);
    // Keeps file names or replies that contain markup characters from being read as rich text.
    box.setTextFormat(Qt::PlainText);
    box.setText(text);
    QFont font(QStringLiteral("MS Sans Serif"));
    font.setStyleHint(QFont::SansSerif);
    box.setFont(font);
    switch (style & 0xf0) {
        case kMbIconStop: box.setIcon(QMessageBox::Critical); break;
        case kMbIconQuestion: box.setIcon(QMessageBox::Question); break;
        case kMbIconExclamation: box.setIcon(QMessageBox::Warning); break;
        case kMbIconInformation: box.setIcon(QMessageBox::Information); break;
        default: break;
    }
    struct Button {
        const char* caption;
        int result;
        QMessageBox::ButtonRole role;
    };
    // The role tells Qt where the platform places a button, so the order on screen can differ from
    // the order in set.
    const Button ok{"OK", kIdOk, QMessageBox::AcceptRole}, cancel{"Cancel", kIdCancel, QMessageBox::RejectRole},
        abort{"&Abort", kIdAbort, QMessageBox::RejectRole}, retry{"&Retry", kIdRetry, QMessageBox::AcceptRole},
        ignore{"&Ignore", kIdIgnore, QMessageBox::AcceptRole}, yes{"&Yes", kIdYes, QMessageBox::YesRole},
        no{"&No", kIdNo, QMessageBox::NoRole};
    std::vector<Button> set;
    switch (style & 0x0f) {
        case kMbOkCancel: set = {ok, cancel}; break;
        case kMbAbortRetryIgnore: set = {abort, retry, ignore}; break;
        case kMbYesNoCancel: set = {yes, no, cancel}; break;
        case kMbYesNo: set = {yes, no}; break;
        case kMbRetryCancel: set = {retry, cancel}; break;
        default: set = {ok}; break;
    }
    std::vector<std::pair<QPushButton*, int>> buttons;
    for (const Button& b : set) buttons.emplace_back(box.addButton(QString::fromLatin1(b.caption), b.role), b.result);
    // Counts from 0 in the order of set. kMbYesNo with kMbDefaultButton3 gives 2, which the next
    // line limits to 1, so No is the default; a lone OK always ends at 0.
    size_t preferred = (style & kMbDefaultButton3) ? 2 : (style & kMbDefaultButton2) ? 1 : 0;
    box.setDefaultButton(buttons[std::min(preferred, buttons.size() - 1)].first);
    // Esc answers Cancel only where a Cancel button is shown; a lone OK closes with OK.
    QPushButton* escape = nullptr;
    for (auto& [button, result] : buttons)
        if (result == kIdCancel) escape = button;
    if (!escape && buttons.size() == 1) escape = buttons[0].first;
    box.setEscapeButton(escape);
    box.exec();
    // Compared by pointer, because custom buttons have no standard button value that exec() could
    // return.
    for (auto& [button, result] : buttons)
        if (box.clickedButton() == button) return result;
    // Reached when the box closed without one of these buttons being recorded as clicked: a lone
    // OK counts as kIdOk, every other set as kIdCancel.
    return escape ? (escape == buttons[0].first && buttons.size() == 1 ? kIdOk : kIdCancel) : kIdCancel;
}

void ShowAboutBox(QWidget* parent) {
    QDialog about(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    about.setObjectName(QStringLiteral("frmAbout"));
    about.setWindowTitle(QStringLiteral("About Tidings (v") + kClientVersion + QStringLiteral(")"));
    auto* layout = new QVBoxLayout(&about);
    auto* picture = new QLabel(&about);
    picture->setObjectName(QStringLiteral("Picture1"));
    picture->setPixmap(LogoPixmap());
    picture->setAlignment(Qt::AlignCenter);
    layout->addWidget(picture);
    auto* lines = new QLabel(&about);
    lines->setTextFormat(Qt::PlainText);
    lines->setAlignment(Qt::AlignCenter);
    lines->setText(QStringLiteral("Tidings news articles for the board's callers\n"
                                  "Client version ") + kClientVersion +
                   QStringLiteral("\nQuestions and reports: your board's system operator"));
    layout->addWidget(lines);
    auto* spiffy = new QPushButton(QStringLiteral("&Spiffy!"), &about);
    spiffy->setObjectName(QStringLiteral("cmdOK"));
    // Makes Enter press this button.
    spiffy->setDefault(true);
    QObject::connect(spiffy, &QPushButton::clicked, &about, &QDialog::accept);
    layout->addWidget(spiffy, 0, Qt::AlignCenter);
    // Taken after everything is in the layout, because the size hint depends on the contents.
    about.setFixedSize(about.sizeHint());
    about.exec();
}

}  // namespace talvo
