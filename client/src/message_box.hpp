#pragma once
// The client's message box and About box.  Style codes and results are the
// standard message-box values: buttons 0 OK, 1 OK/Cancel, 2 Abort/Retry/
// Ignore, 3 Yes/No/Cancel, 4 Yes/No, 5 Retry/Cancel; icons 16 stop, 32
// question, 48 exclamation, 64 information; default button second (256) or
// third (512); results 1 OK, 2 Cancel, 3 Abort, 4 Retry, 5 Ignore, 6 Yes, 7 No.
#include <QString>

class QWidget;

namespace talvo {

enum MessageStyle : int {
    kMbOk = 0, kMbOkCancel = 1, kMbAbortRetryIgnore = 2, kMbYesNoCancel = 3, kMbYesNo = 4, kMbRetryCancel = 5,
    kMbIconStop = 16, kMbIconQuestion = 32, kMbIconExclamation = 48, kMbIconInformation = 64,
    kMbDefaultButton2 = 256, kMbDefaultButton3 = 512,
};
enum MessageResult : int { kIdOk = 1, kIdCancel = 2, kIdAbort = 3, kIdRetry = 4, kIdIgnore = 5, kIdYes = 6, kIdNo = 7 };

// Modal over `parent`; the text is shown as plain text.
int ClientMessageBox(QWidget* parent, const QString& text, int style, const QString& title);

inline const QString kClientVersion = QStringLiteral("2.03");

// frmAbout, modal.
void ShowAboutBox(QWidget* parent);

}  // namespace talvo
