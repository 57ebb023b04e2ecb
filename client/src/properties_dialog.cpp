/*
 * Runs the editor's two modal dialogs, one for an article's header and one for paragraph frames.
 * FillPropertiesForm copies the header buffer into the fields and fetches the class or key list
 * over the link; ApplyTo later copies the fields into a header. While filling_ is set, the field
 * handlers do not call changed_, so loading the form does not count as an edit. The frames dialog
 * reads the control's style and sizes in its constructor, tracks the sides in style_, and writes
 * to the control only in accept, so Cancel leaves the paragraph as it was.
 */
#include "properties_dialog.hpp"

#include "main_window.hpp"
#include "message_box.hpp"

#include <link/link.hpp>
#include <richtext/paragraph_frame.hpp>
#include <richtext/rich_text_control.hpp>

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QValidator>
#include <QVBoxLayout>

namespace talvo {
namespace {

// A key has no blanks: a typed or pasted blank is dropped.
class NoBlanks : public QValidator {
public:
    using QValidator::QValidator;
    // Refuses nothing but edits the input in place; the line edit takes over the changed text and
    // cursor. "A B" with the cursor at 3 becomes "AB" with the cursor at 2.
    State validate(QString& input, int& pos) const override {
        // Runs from the end, so that a removal does not shift characters still to be looked at.
        for (qsizetype i = input.size() - 1; i >= 0; --i) {
            if (input[i] != QChar(' ')) continue;
            input.remove(i, 1);
            if (i < pos) --pos;
        }
        return Acceptable;
    }
};

// Splits a tab-separated reply into names and drops empty fields: A, tab, tab, B gives A and B. A
// reply that starts with kFailedMark gives no names, the same as an empty one, so callers need no
// failure test of their own.
QStringList Fields(const QString& reply) {
    QStringList out;
    if (!reply.isEmpty() && reply[0] == kFailedMark) return out;
    for (const QString& f : reply.split(QChar('\t'))) {
        QString t = TrimRight(f);
        if (!t.isEmpty()) out.push_back(t);
    }
    return out;
}

}  // namespace

// Builds the fields without values; FillPropertiesForm must run before the dialog is of use. The
// buffer is kept by reference and read again whenever a list is refilled, so it must outlive the
// dialog.
FrmArticleProperties::FrmArticleProperties(MdiMain& main, ArticleBuffer& buffer, std::function<void()> changed,
                                           QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::MSWindowsFixedSizeDialogHint),
      main_(main), buffer_(buffer), changed_(std::move(changed)) {
    setObjectName(QStringLiteral("frmArticleProperties"));
    setWindowTitle(QStringLiteral("Article Properties"));
    setModal(true);
    auto label = [this](const char* name, const QString& text) {
        auto* l = new QLabel(text, this);
        l->setObjectName(QString::fromLatin1(name));
        return l;
    };
    auto check = [this](const char* name, const QString& text) {
        auto* c = new QCheckBox(text, this);
        c->setObjectName(QString::fromLatin1(name));
        // toggled also fires for setChecked, which is why filling_ has to be tested here.
        connect(c, &QCheckBox::toggled, this, [this] {
            if (!filling_ && changed_) changed_();
        });
        return c;
    };
    QLabel* topicLabel = label("Label1", QStringLiteral("Topic:"));
    txtTopic = new QLineEdit(this);
    txtTopic->setObjectName(QStringLiteral("txtTopic"));
    txtTopic->setMaxLength(39);  // the module keeps 39 of the field's 40 characters
    lblDays = label("lblDays", QStringLiteral("Days:"));
    txtDays = new QLineEdit(this);
    txtDays->setObjectName(QStringLiteral("txtDays"));
    // Five characters keep the toInt calls on this field far from overflow.
    txtDays->setMaxLength(5);
    chkPermanent = check("chkPermanent", QStringLiteral("Permanent"));
    chkShowAA = check("chkShowAA", QStringLiteral("Show to A/A Users"));
    chkShowCS = check("chkShowCS", QStringLiteral("Show to C/S Users"));
    chkEmail = check("chkEmail", QStringLiteral("Show as e-mail"));

    auto* frame = new QGroupBox(QStringLiteral("Restrict Article"), this);
    frame->setObjectName(QStringLiteral("Frame3D2"));
    optClass = new QRadioButton(QStringLiteral("By Class"), frame);
    optClass->setObjectName(QStringLiteral("optClass"));
    optKey = new QRadioButton(QStringLiteral("By Key"), frame);
    optKey->setObjectName(QStringLiteral("optKey"));
    lblKeyClass = new QLabel(QStringLiteral("Class:"), frame);
    lblKeyClass->setObjectName(QStringLiteral("lblKeyClass"));
    lstClass = new QComboBox(frame);
    lstClass->setObjectName(QStringLiteral("lstClass"));
    lstKeyCombo = new QComboBox(frame);
    lstKeyCombo->setObjectName(QStringLiteral("lstKeyCombo"));
    lstKeyCombo->setEditable(true);
    lstKeyCombo->setInsertPolicy(QComboBox::NoInsert);
    // The validator is a child of the combo box and is deleted with it.
    lstKeyCombo->setValidator(new NoBlanks(lstKeyCombo));
    lstKeyCombo->hide();
    auto* note = new QLabel(QStringLiteral("Leave above blank to accept all."), frame);
    note->setObjectName(QStringLiteral("Label2"));
    auto* fl = new QGridLayout(frame);
    fl->addWidget(optClass, 0, 0);
    fl->addWidget(optKey, 0, 1);
    fl->addWidget(lblKeyClass, 1, 0);
    fl->addWidget(lstClass, 1, 1);
    // Both lists share one grid cell; ByClass and ByKey show one and hide the other.
    fl->addWidget(lstKeyCombo, 1, 1);
    fl->addWidget(note, 2, 0, 1, 2);

    auto* ok = new QPushButton(QStringLiteral("&OK"), this);
    ok->setObjectName(QStringLiteral("cmdOk"));
    ok->setDefault(true);

    auto* grid = new QGridLayout(this);
    grid->addWidget(topicLabel, 0, 0);
    grid->addWidget(txtTopic, 0, 1, 1, 3);
    grid->addWidget(lblDays, 1, 0);
    grid->addWidget(txtDays, 1, 1);
    grid->addWidget(chkPermanent, 1, 2);
    grid->addWidget(chkShowAA, 2, 0, 1, 2);
    grid->addWidget(chkShowCS, 2, 2, 1, 2);
    grid->addWidget(chkEmail, 3, 0, 1, 2);
    grid->addWidget(frame, 4, 0, 1, 4);
    grid->addWidget(ok, 5, 3);

    connect(ok, &QPushButton::clicked, this, &FrmArticleProperties::accept);
    // clicked, not toggled: setChecked in FillPropertiesForm does not emit it, so a list is
    // requested once per fill, by the direct call there, and a switch by the user does not run
    // both handlers.
    connect(optClass, &QRadioButton::clicked, this, &FrmArticleProperties::ByClass);
    connect(optKey, &QRadioButton::clicked, this, &FrmArticleProperties::ByKey);
    connect(chkPermanent, &QCheckBox::toggled, this, &FrmArticleProperties::PermanentChanged);
    connect(txtDays, &QLineEdit::textChanged, this, &FrmArticleProperties::DaysChanged);
    connect(txtTopic, &QLineEdit::textChanged, this, [this] {
        if (!filling_ && changed_) changed_();
    });
    for (QComboBox* box : {lstClass, lstKeyCombo})
        connect(box, &QComboBox::currentTextChanged, this, [this] {
            if (!filling_ && changed_) changed_();
        });
}

// The reply must match exactly, case included. ByKey and ApplyTo both depend on this answer to
// agree on which of the two lists holds the key.
bool FrmArticleProperties::isOperator() const { return main_.operatorReply() == QLatin1String("Sysop"); }

// Rebuilds a list from a reply and selects the buffer's ClassKey, compared without regard to case.
// A key absent from the reply is added when addOwnKey is set, unless it is "(NONE)"; otherwise the
// blank row 0 is selected. With the names A and B, a saved key "b" selects row 2, and an unlisted
// key C becomes row 3 if it may be added.
void FrmArticleProperties::FillList(QComboBox* list, const QString& reply, bool addOwnKey) {
    list->clear();
    list->addItem(QString());  // blank: every caller may read it
    list->addItems(Fields(reply));
    QString key = TrimRight(buffer_.ClassKey).trimmed();
    // An empty key maps straight to the blank row; findText gives -1 when nothing matches.
    int found = key.isEmpty() ? 0 : list->findText(key, Qt::MatchFixedString);
    if (found < 0 && addOwnKey && key != QLatin1String("(NONE)")) {
        list->addItem(key);
        found = list->count() - 1;
    }
    list->setCurrentIndex(std::max(found, 0));
    if (list->isEditable()) list->setEditText(list->currentText());
}

// Loads the dialog from the buffer. One list request goes out on each call, and events can run
// while its answer is awaited, so filling_ stays set from the first field to the last.
void FrmArticleProperties::FillPropertiesForm() {
    filling_ = true;
    if (buffer_.ClassAccess) {
        optClass->setChecked(true);
        // Called by hand, because setChecked does not emit the clicked signal that normally leads
        // here.
        ByClass();
    } else {
        optKey->setChecked(true);
        ByKey();
    }
    chkPermanent->setChecked(buffer_.Permanent);
    chkEmail->setChecked(buffer_.Email);
    chkShowCS->setChecked(buffer_.ShowCS);
    chkShowAA->setChecked(buffer_.ShowAA);
    txtDays->setText(QString::number(buffer_.Lifetime));
    txtTopic->setText(TrimRight(buffer_.Topic));
    // toggled fires only on a change of state, so this call sets the Days field right when the
    // check box already had the buffer's value.
    PermanentChanged();
    filling_ = false;
}

// Switches to classes: shows the plain list and fills it from the host's reply. A saved class that
// the reply lacks is not added, and the blank row is selected instead.
void FrmArticleProperties::ByClass() {
    lblKeyClass->setText(QStringLiteral("Class:"));
    lstKeyCombo->hide();
    lstClass->show();
    QString reply;
    {
        // The inner block ends the wait as soon as the answer is in, before the list is refilled.
        MdiMain::Waiting wait(main_);
        reply = main_.link().SendRequest(QStringLiteral("sau:classlist"));
    }
    FillList(lstClass, reply, false);
    if (!filling_ && changed_) changed_();
}

// Switches to keys. An operator gets the editable combo box and can type a key that is not listed;
// others choose from lstClass, which then holds keys instead of classes. The buffer's own key is
// added if the reply lacks it, so that it can stay selected.
void FrmArticleProperties::ByKey() {
    lblKeyClass->setText(QStringLiteral("Key:"));
    // Both lists are emptied before the request, so that old names do not show under the "Key:"
    // label while the answer is awaited.
    lstClass->clear();
    lstKeyCombo->clear();
    QString reply;
    {
        MdiMain::Waiting wait(main_);
        reply = main_.link().SendRequest(QStringLiteral("sau:keylist"));
    }
    bool op = isOperator();
    lstKeyCombo->setVisible(op);
    lstClass->setVisible(!op);
    FillList(op ? lstKeyCombo : lstClass, reply, true);
    if (!filling_ && changed_) changed_();
}

// Greys the Days label and disables its field for a permanent article. The number stays in the
// field, so clearing the check box brings it back into use and ApplyTo still stores it.
void FrmArticleProperties::PermanentChanged() {
    bool permanent = chkPermanent->isChecked();
    QPalette p = lblDays->palette();
    p.setColor(QPalette::WindowText, permanent ? QColor(128, 128, 128) : QColor(0, 0, 0));
    lblDays->setPalette(p);
    txtDays->setEnabled(!permanent);
}

// Checks the days on each edit: only digits with a value from 1 to 366 stay. "36" and "366" pass;
// "367", "0" and "3x" beep and empty the field. An empty field is allowed, since the user passes
// through it while retyping. Values set during a fill are not checked.
void FrmArticleProperties::DaysChanged(const QString& text) {
    if (filling_ || text.isEmpty()) {
        if (!filling_ && changed_) changed_();
        return;
    }
    bool digits = true;
    for (QChar c : text)
        if (c < QChar('0') || c > QChar('9')) digits = false;
    int value = digits ? text.toInt() : 0;
    if (!digits || value < 1 || value > 366) {
        main_.Beep();
        // Clearing emits textChanged, so this method runs again with an empty text and reports the
        // change; the call below then reports it a second time.
        txtDays->clear();
    }
    if (changed_) changed_();
}

// Trimmed, so that a topic of blanks alone counts as empty in accept.
QString FrmArticleProperties::topic() const { return txtTopic->text().trimmed(); }

// Copies the fields into the given header, which need not be the buffer the form was filled from.
// The topic goes in as typed, not trimmed.
void FrmArticleProperties::ApplyTo(ArticleBuffer& a) const {
    a.ClassAccess = optClass->isChecked();
    // The key combo box counts only for an operator in key mode; in every other case the choice is
    // in lstClass, matching what ByClass and ByKey show.
    a.ClassKey = (!a.ClassAccess && isOperator()) ? lstKeyCombo->currentText() : lstClass->currentText();
    a.ShowCS = chkShowCS->isChecked();
    a.ShowAA = chkShowAA->isChecked();
    a.Topic = txtTopic->text();
    // An empty field leaves the header's Lifetime as it was.
    if (!txtDays->text().isEmpty()) a.Lifetime = static_cast<int16_t>(txtDays->text().toInt());
    a.Email = chkEmail->isChecked();
    a.Permanent = chkPermanent->isChecked();
}

// OK is refused, and the dialog stays open, until there is a topic. Nothing is copied to a header
// here; that is left to ApplyTo.
void FrmArticleProperties::accept() {
    if (topic().isEmpty()) {
        ClientMessageBox(this, QStringLiteral("You must have a topic for this article!"), kMbOk | kMbIconExclamation,
                         QStringLiteral("Article Properties"));
        return;
    }
    QDialog::accept();
}

// No control box: the dialog closes only with OK.
void FrmArticleProperties::reject() {}

// ---- frmFramesDlg ------------------------------------------------------------

FrmFramesDlg::FrmFramesDlg(richtext::RichTextControl& control, QWidget* parent) : QDialog(parent), control_(control) {
    using namespace richtext;
    setObjectName(QStringLiteral("frmFramesDlg"));
    setWindowTitle(QStringLiteral("Paragraph Frames"));
    setModal(true);
    style_ = control.frameStyle();
    // A mixed selection has no single style to show, so the side boxes and Connected Frames start
    // unchecked.
    if (style_ == kMixedFrameValue) style_ = 0;
    auto check = [](QWidget* parent, const char* name, const QString& text, bool on) {
        auto* c = new QCheckBox(text, parent);
        c->setObjectName(QString::fromLatin1(name));
        c->setChecked(on);
        return c;
    };
    auto* parts = new QGroupBox(QStringLiteral("Parts:"), this);
    parts->setObjectName(QStringLiteral("fraParts"));
    auto* pl = new QVBoxLayout(parts);
    struct Side {
        QCheckBox** box;
        const char* name;
        const char* caption;
        int single, dbl;
    };
    Side sides[] = {{&chkLeft, "chkLeft", "Left", kFrameLeft, kFrameDoubleLeft},
                    {&chkTop, "chkTop", "Top", kFrameTop, kFrameDoubleTop},
                    {&chkRight, "chkRight", "Right", kFrameRight, kFrameDoubleRight},
                    {&chkBottom, "chkBottom", "Bottom", kFrameBottom, kFrameDoubleBottom},
                    {&chkTabLines, "chkTabLines", "Tab Lines", kFrameTabLines, kFrameDoubleTabLines}};
    for (const Side& s : sides) {
        *s.box = check(parts, s.name, QString::fromLatin1(s.caption), style_ & (s.single | s.dbl));
        pl->addWidget(*s.box);
        // A copy for the lambda: the sides array is gone once the constructor returns.
        int bit = s.single;
        // The flip is right only because box and bit start out equal and clicked comes from the
        // user alone. A setChecked from code would change the box without style_.
        connect(*s.box, &QCheckBox::clicked, this, [this, bit] { style_ ^= bit; });
        // The working copy keeps sides as single bits; OK turns them double.
        if (style_ & s.dbl) style_ = (style_ & ~s.dbl) | s.single;
    }
    auto* look = new QGroupBox(QStringLiteral("Style:"), this);
    look->setObjectName(QStringLiteral("fraStyle"));
    auto* sl = new QVBoxLayout(look);
    // Asks the control again, because the loop above has already turned the double bits in style_
    // into single ones. One double side is enough to check the box.
    chkDouble = check(look, "chkDouble", QStringLiteral("Double Lines"), control.frameStyle() != kMixedFrameValue &&
                                                                            (control.frameStyle() & kFrameDoubleSides));
    chkConnected = check(look, "chkConnected", QStringLiteral("Connected Frames"), style_ & kFrameConnected);
    connect(chkConnected, &QCheckBox::clicked, this, [this] { style_ ^= kFrameConnected; });
    sl->addWidget(chkDouble);
    sl->addWidget(chkConnected);

    // Sizes arrive in twips, 20 to the point: 60 shows as "3 pt", and 30 as "1 pt" because the
    // division drops the rest. A mixed value shows as empty text, which accept takes as "leave
    // unchanged".
    auto combo = [this](const char* name, int from, int to, int twips) {
        auto* c = new QComboBox(this);
        c->setObjectName(QString::fromLatin1(name));
        c->setEditable(true);
        for (int i = from; i <= to; ++i) c->addItem(QString::number(i) + QStringLiteral(" pt"));
        c->setEditText(twips == kMixedFrameValue ? QString() : QString::number(twips / 20) + QStringLiteral(" pt"));
        return c;
    };
    cboLineWidth = combo("cboLineWidth", 1, 12, control.frameLineWidth());
    cboTextDistance = combo("cboTextDistance", 0, 12, control.frameDistance());
    auto* ok = new QPushButton(QStringLiteral("OK"), this);
    ok->setObjectName(QStringLiteral("cmdOK"));
    ok->setDefault(true);
    auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
    cancel->setObjectName(QStringLiteral("cmdCancel"));
    connect(ok, &QPushButton::clicked, this, &FrmFramesDlg::accept);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);

    auto* grid = new QGridLayout(this);
    grid->addWidget(parts, 0, 0, 2, 1);
    grid->addWidget(look, 0, 1);
    auto* sizes = new QGridLayout;
    auto* lw = new QLabel(QStringLiteral("Line Width:"), this);
    lw->setBuddy(cboLineWidth);
    auto* td = new QLabel(QStringLiteral("Text Distance:"), this);
    td->setBuddy(cboTextDistance);
    sizes->addWidget(lw, 0, 0);
    sizes->addWidget(cboLineWidth, 0, 1);
    sizes->addWidget(td, 1, 0);
    sizes->addWidget(cboTextDistance, 1, 1);
    grid->addLayout(sizes, 1, 1);
    auto* buttons = new QVBoxLayout;
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    buttons->addStretch();
    grid->addLayout(buttons, 0, 2, 2, 1);
}

// Writes style, line width and text distance to the control, then closes.
void FrmFramesDlg::accept() {
    using namespace richtext;
    int style = style_ & (kFrameSides | kFrameConnected);
    // A side's double bit lies eight places above its single bit, so one shift turns all checked
    // sides double. The connected bit is masked out of the shift and put back unchanged.
    if (chkDouble->isChecked()) style = ((style & kFrameSides) << 8) | (style & kFrameConnected);
    control_.setFrameStyle(style);
    // Reads the leading digits and ignores the rest: "6 pt" gives 6. With no leading digit, ok is
    // false and the control keeps its present value.
    auto number = [](const QComboBox* c, bool* ok) {
        QString t = c->currentText().trimmed();
        qsizetype i = 0;
        while (i < t.size() && t[i].isDigit()) ++i;
        *ok = i > 0;
        return t.left(i).toInt();
    };
    bool ok = false;
    int width = number(cboLineWidth, &ok);
    // Typed sizes are clamped, then turned back into twips: 40 becomes 12 points, or 240 twips.
    if (ok) control_.setFrameLineWidth(std::clamp(width, 1, 12) * 20);
    int distance = number(cboTextDistance, &ok);
    if (ok) control_.setFrameDistance(std::clamp(distance, 0, 12) * 20);
    QDialog::accept();
}

}  // namespace talvo
