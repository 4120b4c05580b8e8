#pragma once

#include "SDragableShadowWidget.h"

#include <QString>
#include <QVariant>

class QButtonGroup;
class QCheckBox;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;
class SPushButton;

// The modal "选项" dialog of the account pop-up: this client's name on the box, what the main
// window's close button does, the entry to the safebox PIN reset, consent to usage analytics and
// start with the session. The local options are saved the moment they change; the name lives on
// the box and is read when the dialog opens and written when the user renames it.
class OptionSettingDialog : public SDragableShadowWidget
{
    Q_OBJECT

public:
    // parent: the main window (it also leads the PIN reset to the login window).
    explicit OptionSettingDialog(QWidget *parent);

    // The PIN reset, run while this dialog is hidden; returns when it ends, whichever way.
    void resetSafeboxPin();

    QString confirmedName() const { return m_confirmedName; }

signals:
    void OnDeviceIDModifySignal(QString name);

public slots:
    void OnDpiChange();
    void OnModifyNameBtnClickedSlot();
    void OnResetPassBtnClickedSlot();
    void OnQueryHostNameSlot(QVariant record);
    void OnQuerHostNameErrorSlot(int code, QString text);
    void OnSetHostNameSlot();
    void OnSetHostNameErrorSlot(int code, QString text);
    void OnBtnGroupClicked(int id);
    void OnUserPlanBoxChecked(int state);
    void OnAutoRunBoxChecked(int state);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void buildTitleBar();
    void buildRows();
    void applyTexts();
    void startNameQuery();
    void showTip(QWidget *parent, const QString &title, const QString &text);
    void updateTrayNote();
    bool runAccountCheck(const QString &maskedAccount, QString &ticket, const QString &initialUid);

    QWidget *m_mainWidget = nullptr;
    QString m_confirmedName;
    QString m_circleBox1x;
    QString m_circleBox2x;
    QString m_checkBox1x;
    QString m_checkBox2x;

    QWidget *m_titleBar = nullptr;
    QLabel *m_titleLabel = nullptr;
    SPushButton *m_closeButton = nullptr;

    QLabel *m_nameCaption = nullptr;
    QLineEdit *m_nameEdit = nullptr;
    QPushButton *m_modifyButton = nullptr;
    QLabel *m_nameHint = nullptr;

    QLabel *m_closeCaption = nullptr;
    QButtonGroup *m_closeGroup = nullptr;
    QCheckBox *m_quitBox = nullptr;
    QCheckBox *m_trayBox = nullptr;
    // Under the close choices while "最小化托盘" is chosen on a desktop without a tray: what
    // closing does there.
    QLabel *m_trayNote = nullptr;
    QHBoxLayout *m_trayNoteIndent = nullptr;

    QLabel *m_safeboxCaption = nullptr;
    QPushButton *m_resetButton = nullptr;

    QLabel *m_planCaption = nullptr;
    QCheckBox *m_planBox = nullptr;

    QLabel *m_autoRunCaption = nullptr;
    QCheckBox *m_autoRunBox = nullptr;
};
