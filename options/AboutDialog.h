#pragma once

#include "SDragableShadowWidget.h"

#include <QString>

class QLabel;
class QPushButton;
class SPushButton;
class UpdateHost;

// The "关于" box: product, version, a manual update check with the same outcomes as the automatic
// one, and the links to the open-source notices, the licence and service agreement and the
// privacy policy.
class AboutDialog : public SDragableShadowWidget
{
    Q_OBJECT
public:
    explicit AboutDialog(QWidget *parent = nullptr);

    // Shows a version already known to be pending; the dialog itself is not shown.
    void showNewVersion(const QString &version);

public slots:
    void OnDpiChanged();
    void OnCheckVersionSlot();
    void OnLicenseBtnClickedSlot();
    void OnServiceBtnClickedSlot();
    void OnPrivacyBtnClickedSlot();

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void fitTexts();

    UpdateHost *m_mainWidget = nullptr;
    QWidget *m_titleBar = nullptr;
    QLabel *m_titleLabel = nullptr;
    SPushButton *m_closeButton = nullptr;
    QLabel *m_logoLabel = nullptr;
    QLabel *m_productLabel = nullptr;
    QLabel *m_versionLabel = nullptr;
    QLabel *m_newVersionLabel = nullptr;
    QPushButton *m_checkButton = nullptr;
    QPushButton *m_licenceButton = nullptr;
    QPushButton *m_serviceButton = nullptr;
    QPushButton *m_privacyButton = nullptr;
    QLabel *m_rightsLabel = nullptr;
};
