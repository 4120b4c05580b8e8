#pragma once
// What the session tests of the main window share: a person who answers the client's windows and
// notes what they showed, and (SessionStoreRows.h) a look into the stores from outside the client.

#include "DevItem.h"
#include "LoginDevWidget.h"
#include "LogoutDialog.h"
#include "MainWidget.h"
#include "MaskWidget.h"
#include "ModalDialogDriver.h"
#include "SMessageBox.h"
#include "SessionStoreRows.h"
#include "ShellTestKit.h"
#include "UnBindWidget.h"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QtTest>

#include <functional>

// Answers the client's modal windows the way a person would, and notes what they showed: the
// warnings and notices, the overlay's texts, the device list. Polls, so it also answers windows
// opened inside nested waits.
class Person : public QObject
{
public:
    explicit Person(MainWidget *window) : m_window(window)
    {
        connect(&m_timer, &QTimer::timeout, this, &Person::look);
        m_timer.start(15);
        // A teardown with nothing to wait for shows its overlay for a moment only: seen as it
        // appears, not only by the poll.
        m_window->getMaskWidget()->installEventFilter(this);
    }
    ~Person() override
    {
        if (m_window->getMaskWidget())
            m_window->getMaskWidget()->removeEventFilter(this);
    }

    bool confirmLogout = true;
    int deleteData = 1;
    bool useDevice = false;
    std::function<void()> onFirstNotice;  // runs once, while the teardown waits
    QString shotSuffix;  // non-empty: screenshots of the overlay and the first box
    QStringList boxes;   // title + " | " + text of every message box
    QStringList notices;  // overlay texts, in order, without repeats
    int deviceLists = 0;
    int logoutQuestions = 0;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Show && watched == m_window->getMaskWidget())
            noteNotice();
        return QObject::eventFilter(watched, event);
    }

private:
    void noteNotice()
    {
        MaskWidget *mask = m_window->getMaskWidget();
        if (mask->mode() != MaskWidget::NoticeMode || (!notices.isEmpty() && notices.last() == mask->noticeText()))
            return;
        notices << mask->noticeText();
        // What runs at the first notice runs in the teardown's wait, once the overlay is up.
        QTimer::singleShot(0, this, [this] {
            if (onFirstNotice) {
                onFirstNotice();
                onFirstNotice = nullptr;
            }
            if (!shotSuffix.isEmpty() && !m_overlayShot) {
                m_overlayShot = true;
                QVERIFY(m_window->grab().save(shellScreenshotPath("session-notice" + shotSuffix + ".png")));
            }
        });
    }

    void look()
    {
        MaskWidget *mask = m_window->getMaskWidget();
        if (mask->isVisible())
            noteNotice();
        for (QWidget *w : QApplication::topLevelWidgets()) {
            // Addresses are reused: a window is marked, not remembered.
            if (!w->isVisible() || w->property("answeredByPerson").toBool())
                continue;
            if (auto *box = qobject_cast<SMessageBox *>(w)) {
                w->setProperty("answeredByPerson", true);
                QStringList texts;
                for (QLabel *label : box->findChildren<QLabel *>())
                    if (label->isVisible() && !label->text().isEmpty())
                        texts << label->text();
                boxes << texts.join(QStringLiteral(" | "));
                if (!shotSuffix.isEmpty() && !m_boxShot) {
                    m_boxShot = true;
                    QVERIFY(box->grab().save(shellScreenshotPath("session-warning" + shotSuffix + ".png")));
                }
                QTimer::singleShot(0, box, [box] { ModalDialogDriver::clickButton(box, QStringLiteral("0")); });
            } else if (auto *question = qobject_cast<UnBindWidget *>(w)) {
                w->setProperty("answeredByPerson", true);
                ++logoutQuestions;
                QPushButton *answer = confirmLogout ? question->logoutButton()
                                                    : question->findChild<QPushButton *>(QStringLiteral("cancel"));
                QTimer::singleShot(0, answer, [answer] { QTest::mouseClick(answer, Qt::LeftButton); });
            } else if (auto *logout = qobject_cast<LogoutDialog *>(w)) {
                w->setProperty("answeredByPerson", true);
                logout->deleteDataBox()->setChecked(deleteData == 1);
                QPushButton *ok = logout->findChild<QPushButton *>(QStringLiteral("ok"));
                QTimer::singleShot(0, ok, [ok] { QTest::mouseClick(ok, Qt::LeftButton); });
            } else if (auto *devices = qobject_cast<LoginDevWidget *>(w)) {
                if (devices->rows().isEmpty())
                    continue;
                w->setProperty("answeredByPerson", true);
                ++deviceLists;
                if (useDevice) {
                    QPushButton *use = devices->rows().value(0)->useButton();
                    QTimer::singleShot(0, use, [use] { QTest::mouseClick(use, Qt::LeftButton); });
                } else {
                    QTimer::singleShot(0, devices, [devices] { devices->close(); });
                }
            }
        }
    }

    MainWidget *m_window;
    QTimer m_timer;
    bool m_overlayShot = false;
    bool m_boxShot = false;
};
