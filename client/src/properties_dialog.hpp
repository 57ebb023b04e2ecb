#pragma once
// frmArticleProperties and frmFramesDlg, the editor's two modal dialogs.
#include "article_records.hpp"

#include <QDialog>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QRadioButton;

namespace richtext {
class RichTextControl;
}

namespace talvo {

class MdiMain;

// Filled from the editor's header (FillPropertiesForm); its values stay for
// the save after OK hides it.  `changed` runs on every change of a field.
class FrmArticleProperties : public QDialog {
    Q_OBJECT
public:
    FrmArticleProperties(MdiMain& main, ArticleBuffer& buffer, std::function<void()> changed, QWidget* parent);
    void FillPropertiesForm();
    // The dialog's values into the header (steps 2 and 3 of the save).
    void ApplyTo(ArticleBuffer& a) const;
    QString topic() const;

    QLineEdit* txtTopic;
    QLineEdit* txtDays;
    QLabel* lblDays;
    QCheckBox *chkPermanent, *chkShowAA, *chkShowCS, *chkEmail;
    QRadioButton *optClass, *optKey;
    QLabel* lblKeyClass;
    QComboBox* lstClass;
    QComboBox* lstKeyCombo;

    void accept() override;
    void reject() override;

private:
    void ByClass();
    void ByKey();
    void PermanentChanged();
    void DaysChanged(const QString& text);
    void FillList(QComboBox* list, const QString& reply, bool addOwnKey);
    bool isOperator() const;

    MdiMain& main_;
    ArticleBuffer& buffer_;
    std::function<void()> changed_;
    bool filling_ = false;
};

class FrmFramesDlg : public QDialog {
    Q_OBJECT
public:
    FrmFramesDlg(richtext::RichTextControl& control, QWidget* parent);
    QCheckBox *chkLeft, *chkTop, *chkRight, *chkBottom, *chkTabLines, *chkDouble, *chkConnected;
    QComboBox *cboLineWidth, *cboTextDistance;
    void accept() override;
    int workingStyle() const { return style_; }

private:
    richtext::RichTextControl& control_;
    int style_ = 0;
};

}  // namespace talvo
