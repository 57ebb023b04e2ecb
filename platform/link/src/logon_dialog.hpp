// The small log-on dialog: the board, the user ID, the password and
// "remember".  OK runs the attempt while the dialog stays up (it keeps
// repainting); a failure shows the reason and asks again, Cancel gives up.
#pragma once

#include <link/link.hpp>

#include <QDialog>

#include <functional>

class QCheckBox;
class QDialogButtonBox;
class QLabel;
class QLineEdit;

namespace hostlink {

class LogonDialog : public QDialog {
    Q_OBJECT
public:
    LogonDialog(const Profile& profile, QWidget* parent);
    // Returns why the attempt failed, or an empty text when it succeeded.
    using Attempt = std::function<QString(const QString& userId, const QString& password, bool remember)>;
    void setAttempt(Attempt attempt) { attempt_ = std::move(attempt); }
    // After a successful log-on: the keyring did not take the password.
    void warnNotKept(const QString& why);

private:
    void Try();

    Attempt attempt_;
    QLineEdit* user_;
    QLineEdit* password_;
    QCheckBox* remember_;
    QLabel* message_;
    QDialogButtonBox* buttons_;
    QString notKept_;
};

}  // namespace hostlink
