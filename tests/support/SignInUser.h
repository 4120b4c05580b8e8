#pragma once
// A person at the sign-in windows: answers the account window with one account and password as
// soon as it can be submitted, and picks the first box of the device list with "使用".
// When the account window refuses again and again, or the chosen box fails (its row offers
// "重试"), the person gives up: why becomes failure() and the window is closed, so that a caller
// waiting for the main window is not held forever inside that window's modal loop.

#include "DevItem.h"
#include "IdraLoginDialog.h"
#include "LoginDevWidget.h"
#include "SdkListeners.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTimer>

class SignInUser : public QObject
{
public:
    SignInUser(const QString &account, const QString &password)
    {
        connect(&m_timer, &QTimer::timeout, this, [this, account, password] {
            IdraLoginDialog *dialog = g_idraSdk->loginDialog();
            if (dialog && dialog->isVisible() && dialog->submitButton()->isEnabled()) {
                if (m_submitted && !dialog->errorText().isEmpty() && ++m_refusals >= kRefusalsToGiveUp) {
                    m_failure = QStringLiteral("the account window refused %1 times: %2")
                                    .arg(m_refusals)
                                    .arg(dialog->errorText());
                    m_timer.stop();
                    dialog->reject();
                    return;
                }
                dialog->accountEdit()->setText(account);
                dialog->passwordEdit()->setText(password);
                dialog->submitButton()->click();
                m_submitted = true;
            }
            if (m_row) {
                watchChosenRow();
                return;
            }
            for (QWidget *w : QApplication::topLevelWidgets()) {
                auto *devices = qobject_cast<LoginDevWidget *>(w);
                if (m_used || !devices || !devices->isVisible() || devices->rows().isEmpty())
                    continue;
                DevItem *row = devices->rows().value(0);
                if (!row || row->useButton()->text() != QStringLiteral("使用"))
                    continue;
                m_used = true;
                m_devices = devices;
                m_row = row;
                QTest::mouseClick(row->useButton(), Qt::LeftButton);
            }
        });
        m_timer.start(20);
    }

    // Empty while nothing failed; otherwise why the chosen box could not be used.
    QString failure() const { return m_failure; }

private:
    void watchChosenRow()
    {
        if (m_row->useButton()->text() != QStringLiteral("重试")) {
            // The row's step ("正在连接设备……", "正在登录设备……") is written to its second tip.
            if (auto *step = m_row->findChild<QLabel *>(QStringLiteral("tip2")))
                if (!step->text().isEmpty())
                    m_lastStep = step->text();
            return;
        }
        m_failure = QStringLiteral("the device list's box failed after \"%1\": %2 %3")
                        .arg(m_lastStep, m_row->firstTip(), m_row->secondTip());
        m_row = nullptr;
        m_timer.stop();
        if (m_devices && m_devices->isVisible())
            QTest::keyClick(m_devices, Qt::Key_Escape);
    }

    // A refusal or two may be the account server's double answering a loaded machine late; a
    // third is not going to change.
    static constexpr int kRefusalsToGiveUp = 3;

    QTimer m_timer;
    bool m_submitted = false;
    int m_refusals = 0;
    bool m_used = false;
    QPointer<LoginDevWidget> m_devices;
    QPointer<DevItem> m_row;
    QString m_lastStep;
    QString m_failure;
};
