/*
 * Builds and runs the client's modal file chooser: one widget layout serves three modes, and one
 * request carries the options in and the answer out. The constructor fills the type and drive
 * lists, then setDirectory and refresh load the directory and file lists from dir_ and patterns_,
 * the state that later moves change. What the user picks or types ends up as text in the name box,
 * and accept turns that text into a new mask, a new directory or a checked path. Only accept marks
 * the request as not cancelled, so any other way out reads as a cancel.
 */
#include "file_dialog.hpp"

#include "message_box.hpp"

#include <link/link.hpp>

#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

namespace talvo {
namespace {

struct FilterEntry {
    QString description;
    QStringList masks;
};

// Takes the parts in pairs of description and masks: "Text (*.txt)|*.txt|RTF Format (*.rtf)|*.rtf"
// splits into four parts and gives two entries. A last part without a partner is dropped. An empty
// filter splits into one empty part, forms no pair and so gets the all-files entry. The result
// therefore has at least one entry, which the constructor relies on when it reads item 0.
std::vector<FilterEntry> ParseFilter(const QString& filter) {
    std::vector<FilterEntry> out;
    QStringList parts = filter.split(QChar('|'));
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2)
        out.push_back({parts[i], parts[i + 1].split(QChar(';'), Qt::SkipEmptyParts)});
    if (out.empty()) out.push_back({QStringLiteral("All Files (*.*)"), {QStringLiteral("*")}});
    return out;
}

QString Upper(const QString& s) { return s.toUpper(); }

}  // namespace

FileDialog::FileDialog(FileDialogMode mode, FileDialogRequest& request, const QString& windowName, hostlink::Link* link,
                       QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint),
      mode_(mode), request_(request), windowName_(windowName), link_(link) {
    // Both arrays are indexed by the mode's value and must stay in the order of FileDialogMode:
    // Open 0, Upload 1, DownloadAs 2.
    const char* names[] = {"fdlgopen", "fdlgupld", "fdlgdnld"};
    const char* captions[] = {"Open", "Upload", "Download As"};
    int m = static_cast<int>(mode);
    setObjectName(QString::fromLatin1(names[m]));
    setWindowTitle(request.Title.isEmpty() ? QString::fromLatin1(captions[m]) : request.Title);
    setModal(true);

    auto* fileFrame = new QGroupBox(this);
    fileFrame->setObjectName(QStringLiteral("fileframe"));
    auto* fl = new QVBoxLayout(fileFrame);
    auto* nameLabel = new QLabel(QStringLiteral("File &Name:"), fileFrame);
    name_ = new QLineEdit(fileFrame);
    name_->setObjectName(QStringLiteral("filename"));
    nameLabel->setBuddy(name_);
    files_ = new QListWidget(fileFrame);
    files_->setObjectName(QStringLiteral("filelist"));
    filesMulti_ = new QListWidget(fileFrame);
    filesMulti_->setObjectName(QStringLiteral("filelistm"));
    filesMulti_->setSelectionMode(QAbstractItemView::MultiSelection);
    // Both lists are filled alike in refresh; this flag only decides which of them is seen.
    bool multi = request.Flags & kFileAllowMultiSelect;
    files_->setVisible(!multi);
    filesMulti_->setVisible(multi);
    auto* typeLabel = new QLabel(mode == FileDialogMode::DownloadAs ? QStringLiteral("Download File as &Type:")
                                                                     : QStringLiteral("List Files of &Type:"),
                                 fileFrame);
    types_ = new QComboBox(fileFrame);
    types_->setObjectName(QStringLiteral("filtdescs"));
    typeLabel->setBuddy(types_);
    fl->addWidget(nameLabel);
    fl->addWidget(name_);
    fl->addWidget(files_);
    fl->addWidget(filesMulti_);
    fl->addWidget(typeLabel);
    fl->addWidget(types_);

    auto* dirFrame = new QGroupBox(this);
    dirFrame->setObjectName(QStringLiteral("Frame3D1"));
    auto* dl = new QVBoxLayout(dirFrame);
    auto* dirLabel = new QLabel(QStringLiteral("&Directories:"), dirFrame);
    current_ = new QLabel(dirFrame);
    current_->setObjectName(QStringLiteral("curdirec"));
    // Directory names come from the disk; as plain text, a name that contains markup is shown
    // literally instead of being rendered.
    current_->setTextFormat(Qt::PlainText);
    dirs_ = new QListWidget(dirFrame);
    dirs_->setObjectName(QStringLiteral("direclist"));
    dirLabel->setBuddy(dirs_);
    auto* driveLabel = new QLabel(QStringLiteral("Dri&ves:"), dirFrame);
    drives_ = new QComboBox(dirFrame);
    drives_->setObjectName(QStringLiteral("drivelist"));
    driveLabel->setBuddy(drives_);
    dl->addWidget(dirLabel);
    dl->addWidget(current_);
    dl->addWidget(dirs_);
    dl->addWidget(driveLabel);
    dl->addWidget(drives_);

    ok_ = new QPushButton(mode == FileDialogMode::DownloadAs ? QStringLiteral("&Download") : QStringLiteral("OK"), this);
    ok_->setObjectName(QStringLiteral("cmdOK"));
    ok_->setDefault(true);
    auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
    cancel->setObjectName(QStringLiteral("cmdCancel"));
    auto* buttons = new QVBoxLayout;
    buttons->addWidget(ok_);
    buttons->addWidget(cancel);
    buttons->addStretch();

    auto* top = new QHBoxLayout(this);
    top->addWidget(fileFrame, 3);
    top->addWidget(dirFrame, 3);
    top->addLayout(buttons, 1);
    resize(620, 340);

    // The masks travel as item data beside each description, so chooseType can get them back by
    // index.
    for (const FilterEntry& f : ParseFilter(request.Filter)) types_->addItem(f.description, f.masks);
    for (const QFileInfo& d : QDir::drives()) drives_->addItem(d.absoluteFilePath());
    // Must be set before setDirectory below, since refresh filters the first file listing by
    // patterns_.
    patterns_ = types_->itemData(0).toStringList();

    connect(ok_, &QPushButton::clicked, this, &FileDialog::accept);
    connect(cancel, &QPushButton::clicked, this, &FileDialog::reject);
    connect(types_, &QComboBox::activated, this, &FileDialog::chooseType);
    // The activated signal fires only when the user picks an item, so the setCurrentIndex call in
    // refresh does not come back through chooseDrive.
    connect(drives_, &QComboBox::activated, this, &FileDialog::chooseDrive);
    connect(files_, &QListWidget::itemClicked, this, [this](QListWidgetItem* i) { name_->setText(i->text()); });
    connect(files_, &QListWidget::itemDoubleClicked, this, [this](QListWidgetItem* i) {
        name_->setText(i->text());
        accept();
    });
    connect(filesMulti_, &QListWidget::itemClicked, this, [this](QListWidgetItem* i) { name_->setText(i->text()); });
    connect(dirs_, &QListWidget::itemDoubleClicked, this, [this](QListWidgetItem* i) {
        // For the ".." line in /home/a this makes /home/a/.., which setDirectory cleans to /home.
        setDirectory(QDir(dir_).absoluteFilePath(i->text()));
    });

    QString start = QDir::currentPath();
    if (!windowName.isEmpty() && link) {
        // The remembered directory is used only if it is still a directory; otherwise the
        // process's current one stands.
        QString last = link->LastDirectory(windowName);
        if (!last.isEmpty() && QFileInfo(last).isDir()) start = last;
    }
    setDirectory(start);
    name_->setText(request.FileTitle);
}

// Leaves dir_ absolute, then rebuilds the lists. A path that is no directory or cannot be read
// gets a message and is replaced by the process's current directory, so the dialog does not stay
// on the failed choice.
void FileDialog::setDirectory(const QString& dir) {
    QFileInfo info(dir);
    if (!info.isDir() || !info.isReadable()) {
        QString drive = QDir(dir).rootPath();
        ClientMessageBox(this, QStringLiteral("Drive ") + drive + QStringLiteral(" is invalid!"), kMbOk | kMbIconExclamation,
                         windowTitle());
        dir_ = QDir::currentPath();
    } else {
        dir_ = QDir::cleanPath(info.absoluteFilePath());
    }
    refresh();
}

void FileDialog::refresh() {
    QDir d(dir_);
    current_->setText(QDir::toNativeSeparators(dir_));
    dirs_->clear();
    // A root has no parent to go up to, so it gets no ".." line.
    if (!d.isRoot()) dirs_->addItem(QStringLiteral(".."));
    for (const QString& sub : d.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name | QDir::IgnoreCase))
        dirs_->addItem(sub);
    files_->clear();
    filesMulti_->clear();
    QDir::Filters which = QDir::Files;
    if (!(request_.Flags & kFileHideReadOnly)) which |= QDir::Hidden;
    for (const QString& f : d.entryList(patterns_, QDir::Files, QDir::Name | QDir::IgnoreCase)) {
        files_->addItem(f);
        filesMulti_->addItem(f);
    }
    // There is no stop at the first match: if several drive paths begin dir_, the last one in the
    // list becomes current.
    for (int i = 0; i < drives_->count(); ++i)
        if (dir_.startsWith(drives_->itemText(i))) drives_->setCurrentIndex(i);
}

void FileDialog::chooseType(int index) {
    patterns_ = types_->itemData(index).toStringList();
    refresh();
}

void FileDialog::chooseDrive(int index) { setDirectory(drives_->itemText(index)); }

void FileDialog::fileError(const QString& name, const QString& first, const QString& second) {
    // Only the shown text is put in capitals: /tmp/a.txt appears as /TMP/A.TXT, while the path
    // itself is untouched.
    QString text = Upper(name) + QChar('\n') + first;
    if (!second.isEmpty()) text += QChar('\n') + second;
    ClientMessageBox(this, text, kMbOk | kMbIconExclamation, windowTitle());
}

// The standard prompts and checks; true when the path may be returned.
bool FileDialog::confirm(const QString& path) {
    QFileInfo info(path);
    QString name = info.fileName();
    // Either flag refuses a missing directory. With neither set the check falls through, and since
    // the file cannot exist either, the outcome rests on the create prompt further down.
    if (!info.dir().exists()) {
        if (request_.Flags & (kFilePathMustExist | kFileMustExist)) {
            fileError(path, QStringLiteral("Path does not exist."), QStringLiteral("Please verify that the correct path is given."));
            return false;
        }
    }
    bool saveType = mode_ == FileDialogMode::DownloadAs;
    if (info.exists()) {
        if (!info.isReadable()) {
            fileError(path, QStringLiteral("Cannot access this file."),
                      QStringLiteral("Please verify security priviledges on the network drive."));
            return false;
        }
        // Write access and overwriting matter only for DownloadAs; Open and Upload return an
        // existing readable file without a question.
        if (saveType && !info.isWritable() && (request_.Flags & kFileNoReadOnlyReturn)) {
            fileError(path, QStringLiteral("This file exists and is read-only."), QStringLiteral("\nUse a different filename."));
            return false;
        }
        if (saveType && (request_.Flags & kFileOverwritePrompt)) {
            QString q = Upper(name) + QStringLiteral("\nThis file already exists.\n\nReplace existing file?");
            if (ClientMessageBox(this, q, kMbYesNo | kMbIconExclamation, windowTitle()) != kIdYes) return false;
        }
        return true;
    }
    if (request_.Flags & kFileMustExist) {
        fileError(path, QStringLiteral("Cannot find this file."),
                  QStringLiteral("Please verify that the correct path and filename are given."));
        return false;
    }
    // Reached only for a file that does not exist and need not; without this flag the new name is
    // accepted with no question.
    if (request_.Flags & kFileCreatePrompt) {
        QString q = Upper(name) + QStringLiteral("\nThis file does not exist.\n\nCreate the file?");
        if (ClientMessageBox(this, q, kMbYesNo | kMbIconQuestion, windowTitle()) != kIdYes) return false;
    }
    return true;
}

// Handles the name box in a fixed order: blank, mask, invalid, directory, then file. Only the last
// case can close the dialog, and only once confirm agrees; the other branches return with the
// dialog still open.
void FileDialog::accept() {
    QString typed = name_->text();
    while (typed.endsWith(QChar(' '))) typed.chop(1);
    if (typed.isEmpty()) return;
    // A typed mask replaces the chosen type's patterns until another type is picked: *.txt;*.rtf
    // lists both kinds.
    if (typed.contains(QChar('*')) || typed.contains(QChar('?'))) {
        patterns_ = typed.split(QChar(';'), Qt::SkipEmptyParts);
        refresh();
        return;
    }
    bool invalid = typed.endsWith(QChar('/'));
    for (QChar c : typed)
        if (c.unicode() < 0x20 || c == QChar('"') || c == QChar('<') || c == QChar('>') || c == QChar('|')) invalid = true;
    if (invalid) {
        ClientMessageBox(this, QStringLiteral("Invalid file name!"), kMbOk | kMbIconExclamation, windowTitle());
        return;
    }
    QString path = QDir::cleanPath(QDir(dir_).absoluteFilePath(typed));
    if (QFileInfo(path).isDir()) {  // a directory typed into the name box opens it
        name_->clear();
        setDirectory(path);
        return;
    }
    if (!confirm(path)) return;
    request_.Cancelled = false;
    request_.Path = path;
    request_.FileTitle = QFileInfo(path).fileName();
    // Remembers the chosen file's own directory, which differs from dir_ when a path was typed;
    // the constructor reads it back under the same window name.
    if (!windowName_.isEmpty() && link_) link_->SetLastDirectory(windowName_, QFileInfo(path).absolutePath());
    QDialog::accept();
}

// Clears the outputs, including a FileTitle the caller offered, so a cancelled request holds no
// name. In a QDialog, Escape and the title bar's close button come through here as well as Cancel.
void FileDialog::reject() {
    request_.Cancelled = true;
    request_.Path.clear();
    request_.FileTitle.clear();
    if (request_.Flags & kFileReportCancel)
        ClientMessageBox(this, QStringLiteral("Cancel was selected."), kMbOk | kMbIconInformation, windowTitle());
    QDialog::reject();
}

void RunFileDialog(QWidget* parent, FileDialogMode mode, FileDialogRequest& request, const QString& windowName,
                   hostlink::Link* link) {
    // Set before the dialog opens, so the request counts as cancelled unless accept says
    // otherwise.
    request.Cancelled = true;
    FileDialog dialog(mode, request, windowName, link, parent);
    dialog.exec();
}

}  // namespace talvo
