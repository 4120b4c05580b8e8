#pragma once
// A person at the sign-in windows: answers the account window with one account and password as
// soon as it can be submitted, and picks the first box of the device list with "使用".

#include "DevItem.h"
#include "IdraLoginDialog.h"
#include "LoginDevWidget.h"
#include "SdkListeners.h"

#include <QApplication>
#include <QLineEdit>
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
                dialog->accountEdit()->setText(account);
                dialog->passwordEdit()->setText(password);
                dialog->submitButton()->click();
            }
            for (QWidget *w : QApplication::topLevelWidgets()) {
                auto *devices = qobject_cast<LoginDevWidget *>(w);
                if (m_used || !devices || !devices->isVisible() || devices->rows().isEmpty())
                    continue;
                DevItem *row = devices->rows().value(0);
                if (!row || row->useButton()->text() != QStringLiteral("使用"))
                    continue;
                m_used = true;
                QTest::mouseClick(row->useButton(), Qt::LeftButton);
            }
        });
        m_timer.start(20);
    }

private:
    QTimer m_timer;
    bool m_used = false;
};
