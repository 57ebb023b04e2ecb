/*
 * Asks for a user ID and password and keeps asking until a log-on succeeds or the user cancels.
 * The dialog knows nothing of the connection: Try passes the input to the attempt_ function, whose
 * empty answer means success and whose other answers are shown as the reason. During that call the
 * function may use warnNotKept to leave a note, which is shown before the dialog closes.
 */
#include "logon_dialog.hpp"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

namespace hostlink {

LogonDialog::LogonDialog(const Profile& profile, QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("LogonDialog"));
    setWindowTitle(tr("Log On"));
    auto* form = new QFormLayout;
    form->addRow(tr("Board:"), new QLabel(profile.host + QLatin1Char(':') + QString::number(profile.port)));
    user_ = new QLineEdit(profile.userId);
    user_->setObjectName(QStringLiteral("userId"));
    user_->setMaxLength(29);
    form->addRow(tr("&User ID:"), user_);
    password_ = new QLineEdit;
    password_->setObjectName(QStringLiteral("password"));
    password_->setEchoMode(QLineEdit::Password);
    form->addRow(tr("&Password:"), password_);
    remember_ = new QCheckBox(tr("&Remember the password in the system keyring"));
    remember_->setObjectName(QStringLiteral("remember"));
    remember_->setChecked(profile.rememberPassword);
    message_ = new QLabel;
    message_->setObjectName(QStringLiteral("message"));
    message_->setWordWrap(true);
    message_->setStyleSheet(QStringLiteral("color: #a00000"));
    message_->hide();
    buttons_ = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    buttons_->button(QDialogButtonBox::Ok)->setText(tr("&Log On"));
    // OK leads to Try instead of accept(), so a refused log-on leaves the dialog open.
    connect(buttons_, &QDialogButtonBox::accepted, this, &LogonDialog::Try);
    connect(buttons_, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(remember_);
    layout->addWidget(message_);
    layout->addWidget(buttons_);
    (profile.userId.isEmpty() ? user_ : password_)->setFocus();
}

void LogonDialog::Try() {
    // Blanks around the user ID are dropped; the password is passed on exactly as typed.
    QString user = user_->text().trimmed();
    if (user.isEmpty() || password_->text().isEmpty()) {
        message_->setText(user.isEmpty() ? tr("Please give your user ID.") : tr("Please give your password."));
        message_->show();
        return;
    }
    // The attempt can run an event loop while it waits, so a second click would otherwise start
    // another attempt inside the first.
    buttons_->setEnabled(false);
    message_->setText(tr("Logging on..."));
    message_->show();
    QString why = attempt_ ? attempt_(user, password_->text(), remember_->isChecked()) : tr("nothing to log on to");
    buttons_->setEnabled(true);
    // Cleared after success and failure alike, and before the warning box can hold the dialog
    // open.
    password_->clear();
    if (why.isEmpty()) {
        if (!notKept_.isEmpty())
            QMessageBox::warning(this, windowTitle(),
                                 tr("You are logged on, but the password could not be kept in the keyring (%1). "
                                    "It will be asked for again next time.")
                                     .arg(notKept_));
        accept();
        return;
    }
    message_->setText(tr("Cannot log on: %1").arg(why));
    password_->setFocus();
}

// Stored, not shown, because this is called in the middle of an attempt; Try displays it once the
// log-on has succeeded.
void LogonDialog::warnNotKept(const QString& why) { notKept_ = why; }

}  // namespace hostlink
