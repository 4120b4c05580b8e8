#pragma once
// What the options and safebox tests share: the box and cloud double with the client's session
// pointed at it, a main window that keeps a login window, and a watcher that answers every modal
// dialog the code under test opens (message boxes are read and confirmed; the others get the
// scripted answers in order).

#include "GlobalConfig.h"
#include "LoginHost.h"
#include "LoginWidget.h"
#include "SMessageBox.h"
#include "SmbiosReader.h"

#include <boxsim/BoxSim.h>

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <deque>
#include <functional>
#include <memory>

namespace optionskit {

// A message box as the user saw it.
struct Message {
    QString title;
    QString text;  // line breaks of the wrapping removed
};

// Answers modal dialogs: a message box is recorded and confirmed with its first button; any
// other dialog gets the next scripted action (none left: it is closed and counted as unexpected).
class ModalScript : public QObject
{
public:
    using Action = std::function<void(QWidget *modal)>;

    ModalScript()
    {
        connect(&m_timer, &QTimer::timeout, this, [this] { poll(); });
        m_timer.start(10);
    }

    void then(Action action) { m_actions.push_back(std::move(action)); }
    int pendingActions() const { return int(m_actions.size()); }

    // Called with each message box before it is confirmed.
    std::function<void(SMessageBox *box)> onMessage;

    QList<Message> messages;
    QStringList unexpected;      // class names of dialogs nobody scripted
    QStringList dialogsSeen;     // class names, in order, message boxes included

    QStringList messageTexts() const
    {
        QStringList texts;
        for (const Message &m : messages)
            texts << m.text;
        return texts;
    }

private:
    void poll()
    {
        QWidget *modal = QApplication::activeModalWidget();
        if (!modal || !modal->isVisible())
            return;
        // Each dialog is answered once: one that becomes active again after a message box
        // closed is still in the hands of its earlier answer.
        for (const QPointer<QWidget> &seen : qAsConst(m_seen))
            if (seen == modal)
                return;
        m_seen.append(QPointer<QWidget>(modal));
        QPointer<QWidget> target(modal);
        QTimer::singleShot(0, modal, [this, target] {
            if (target)
                answer(target);
        });
    }

    void answer(QWidget *modal)
    {
        dialogsSeen << QString::fromLatin1(modal->metaObject()->className());
        if (auto *box = qobject_cast<SMessageBox *>(modal)) {
            // The title sits in the band at the top, the text below it.
            QList<QLabel *> labels;
            for (QLabel *label : box->findChildren<QLabel *>())
                if (!label->text().isEmpty() && label->isVisible())
                    labels << label;
            std::sort(labels.begin(), labels.end(), [box](QLabel *a, QLabel *b) {
                return a->mapTo(box, QPoint()).y() < b->mapTo(box, QPoint()).y();
            });
            messages << Message{labels.value(0) ? labels.value(0)->text() : QString(),
                                labels.value(1) ? labels.value(1)->text().remove(QLatin1Char('\n')) : QString()};
            if (onMessage)
                onMessage(box);
            auto *button = box->findChild<QPushButton *>(QStringLiteral("0"));
            if (button)
                QTest::mouseClick(button, Qt::LeftButton);
            else
                box->close();
            return;
        }
        if (m_actions.empty()) {
            unexpected << QString::fromLatin1(modal->metaObject()->className());
            modal->close();
            return;
        }
        Action action = std::move(m_actions.front());
        m_actions.pop_front();
        action(modal);
    }

    QTimer m_timer;
    QList<QPointer<QWidget>> m_seen;
    std::deque<Action> m_actions;
};

// Clicks a child button by object name, the way a user would.
inline void click(QWidget *root, const QString &name)
{
    auto *button = root->findChild<QAbstractButton *>(name);
    QVERIFY2(button, qPrintable(QStringLiteral("no button ") + name));
    QTest::mouseClick(button, Qt::LeftButton, Qt::NoModifier, button->rect().center());
}

// Types text into a line edit through key events (CJK included).
inline void type(QWidget *edit, const QString &text)
{
    edit->setFocus();
    for (const QChar c : text) {
        // ASCII keys carry their key code (Qt's codes are the upper-case characters).
        const Qt::Key key = c.unicode() < 0x80 ? Qt::Key(c.toUpper().unicode()) : Qt::Key_unknown;
        QTest::sendKeyEvent(QTest::KeyAction::Click, edit, key, QString(c), Qt::NoModifier);
    }
}

// The main window as the dialogs see it: a plain window that keeps a login window.
class TestMainWindow : public QWidget, public LoginHost
{
public:
    explicit TestMainWindow(const QString &firmwareFolder)
    {
        QDir().mkpath(firmwareFolder);
        m_login = std::make_unique<LoginWidget>(nullptr, this,
                                                SmbiosReader(firmwareFolder, firmwareFolder + "/machine-id"));
    }
    bool isOnline() const override { return true; }
    bool isQuitting() const override { return false; }
    void showCode2Widget(const QString &) override {}
    void OnStartAppUpdateCheck() override {}
    void MouseReleaseSlot() override {}
    void showWidgetFromLogin() override {}
    QWidget *getLoginWidget() const override { return m_login.get(); }

private:
    std::unique_ptr<LoginWidget> m_login;
};

// Points the client's session at the double's box and cloud for one signed-in account.
inline void useSession(boxsim::BoxSim &sim, const boxsim::SimSession &session, const QString &uuid)
{
    QuorixPC::SessionInfo &s = g_config.sessionInfo;
    s = QuorixPC::SessionInfo();
    s.ip = QStringLiteral("127.0.0.1");
    s.port = QString::number(sim.port());
    s.token = QString::fromStdString(session.accessToken);
    s.uuid = uuid;
    s.device.sn = QString::fromStdString(sim.serial());
    g_config.currentUser.device.sn = s.device.sn;
}

// Before QApplication: the cloud and its CA come from the double.
inline void pointAtCloud(boxsim::BoxSim &sim)
{
    qputenv("TESSARO_CLOUD_HOST", QByteArray("127.0.0.1:") + QByteArray::number(sim.cloudPort()));
    qputenv("TESSARO_CA_BUNDLE", QByteArray::fromStdString(sim.caCertFile()));
    qputenv("TESSARO_TEST_WAIT_DIVISOR", "10");
}

inline QString screenshotPath(const QString &name)
{
    QDir().mkpath(QStringLiteral(OPTIONS_SCREENSHOT_DIR));
    return QStringLiteral(OPTIONS_SCREENSHOT_DIR "/") + name;
}

} // namespace optionskit
