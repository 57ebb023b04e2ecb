#pragma once
// The client's three file dialogs: "Open" (fdlgopen), "Upload" (fdlgupld)
// and "Download As" (fdlgdnld), parameterised by one FileDialogRequest.
#include <QDialog>
#include <QString>

#include <cstdint>

class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;

namespace hostlink {
class Link;
}

namespace talvo {

// Flags: the standard file dialog's values.
enum FileDialogFlag : uint32_t {
    kFileOverwritePrompt = 0x00000002,
    kFileHideReadOnly = 0x00000004,
    kFileAllowMultiSelect = 0x00000200,
    kFilePathMustExist = 0x00000800,
    kFileMustExist = 0x00001000,
    kFileCreatePrompt = 0x00002000,
    kFileNoReadOnlyReturn = 0x00008000,
    kFileReportCancel = 0x80000000,  // say "Cancel was selected."
};

struct FileDialogRequest {
    QString Title;
    QString Filter;   // "Text (*.txt)|*.txt|RTF Format (*.rtf)|*.rtf"; empty: all files
    uint32_t Flags = 0;
    int16_t Kind = 0;
    bool Cancelled = false;  // out
    QString Path;            // out
    QString FileTitle;       // in: a name to offer (may be empty); out: the chosen file's name
};

enum class FileDialogMode { Open, Upload, DownloadAs };

class FileDialog : public QDialog {
    Q_OBJECT
public:
    // `link` supplies and keeps the directory last used under windowName
    // (none when windowName is empty); it must outlive the dialog.
    FileDialog(FileDialogMode mode, FileDialogRequest& request, const QString& windowName, hostlink::Link* link,
               QWidget* parent = nullptr);

    QString directory() const { return dir_; }
    void setDirectory(const QString& dir);

    void accept() override;
    void reject() override;

private:
    void refresh();
    void chooseType(int index);
    void chooseDrive(int index);
    bool confirm(const QString& path);
    void fileError(const QString& name, const QString& first, const QString& second);

    FileDialogMode mode_;
    FileDialogRequest& request_;
    QString windowName_;
    hostlink::Link* link_;
    QString dir_;
    QStringList patterns_;
    QComboBox* drives_;
    QListWidget* dirs_;
    QLabel* current_;
    QLineEdit* name_;
    QListWidget* files_;
    QListWidget* filesMulti_;
    QComboBox* types_;
    QPushButton* ok_;
};

// Runs the dialog modally; the request's output fields are set.
void RunFileDialog(QWidget* parent, FileDialogMode mode, FileDialogRequest& request, const QString& windowName,
                   hostlink::Link* link);

}  // namespace talvo
