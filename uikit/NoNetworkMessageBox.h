#pragma once

#include <QDialog>

class QHBoxLayout;
class QLabel;
class QVBoxLayout;
class SPushButton;

// The small dark notice "该软件在联网状态下才能使用" that the login window shows when it starts
// without a connection. Sizes, font and pictures follow the display scale.
class NoNetworkMessageBox : public QDialog
{
    Q_OBJECT
public:
    explicit NoNetworkMessageBox(QWidget *parent = nullptr);

    void moveToParentCenter();

public slots:
    void OnDpiChangeSlot();
    void OnCloseBtnClickedSlot();

private:
    void applyScale();

    QLabel *m_iconLabel = nullptr;
    QLabel *m_textLabel = nullptr;
    SPushButton *m_closeBtn = nullptr;
    QVBoxLayout *m_closeLayout = nullptr;
    QHBoxLayout *m_mainLayout = nullptr;
};
