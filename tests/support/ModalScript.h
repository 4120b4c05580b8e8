#pragma once
// What the dialog tests share: a watcher that answers every modal dialog the code under test
// opens (message boxes are read and answered, other dialogs get scripted actions), clicks and
// typing the way a user does them, and pointing this process at the box and cloud double.

#include "GlobalConfig.h"
#include "SMessageBox.h"

#include <boxsim/BoxSim.h>

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QPointer>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <deque>
#include <functional>

namespace testkit {

// A message box as the user saw it.
struct Message {
    QString title;
    QString text;         // line breaks of the wrapping removed unless the watcher keeps them
    QStringList buttons;  // the texts of its buttons "0", "1", "2"
};

// Answers modal dialogs. A message box is recorded and answered with the next scripted answer
// (the button "0" when none is scripted, or its title bar's close button when closeMessages is
// set; -1 closes it too). Any other dialog gets the next scripted action, else onDialog, else it
// is closed and counted as unexpected. Each dialog is answered once: one that becomes active
// again after a message box closed is still in the hands of its earlier answer.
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
    void answer(int button) { m_answers.push_back(button); }
    int pendingActions() const { return int(m_actions.size()); }

    bool closeMessages = false;
    bool keepLineBreaks = false;
    // Called with each message box before it is answered.
    std::function<void(SMessageBox *box)> onMessage;
    // Called with a dialog that no scripted action is left for.
    std::function<void(QWidget *modal)> onDialog;

    QList<Message> messages;
    QStringList unexpected;   // class names of dialogs nobody scripted
    QStringList dialogsSeen;  // class names, in order, message boxes included

    QStringList texts() const
    {
        QStringList all;
        for (const Message &m : messages)
            all << m.text;
        return all;
    }
    QStringList messageTexts() const { return texts(); }
    bool waitForMessages(int n, int timeoutMs = 20000)
    {
        return QTest::qWaitFor([&] { return messages.size() >= n; }, timeoutMs);
    }

private:
    void poll()
    {
        QWidget *modal = QApplication::activeModalWidget();
        if (!modal || !modal->isVisible())
            return;
        for (const QPointer<QWidget> &seen : qAsConst(m_seen))
            if (seen == modal)
                return;
        m_seen.append(QPointer<QWidget>(modal));
        QPointer<QWidget> target(modal);
        QTimer::singleShot(0, modal, [this, target] {
            if (target)
                handle(target);
        });
    }

    void handle(QWidget *modal)
    {
        dialogsSeen << QString::fromLatin1(modal->metaObject()->className());
        if (auto *box = qobject_cast<SMessageBox *>(modal)) {
            answerMessage(box);
            return;
        }
        if (!m_actions.empty()) {
            Action action = std::move(m_actions.front());
            m_actions.pop_front();
            action(modal);
        } else if (onDialog) {
            onDialog(modal);
        } else {
            unexpected << QString::fromLatin1(modal->metaObject()->className());
            modal->close();
        }
    }

    void answerMessage(SMessageBox *box)
    {
        // The title sits in the band at the top, the text below it.
        QList<QLabel *> labels;
        for (QLabel *label : box->findChildren<QLabel *>())
            if (!label->text().isEmpty() && label->isVisible())
                labels << label;
        std::sort(labels.begin(), labels.end(), [box](QLabel *a, QLabel *b) {
            return a->mapTo(box, QPoint()).y() < b->mapTo(box, QPoint()).y();
        });
        QString text = labels.value(1) ? labels.value(1)->text() : QString();
        if (!keepLineBreaks)
            text.remove(QLatin1Char('\n')).remove(QStringLiteral("<br/>"));
        Message m{labels.value(0) ? labels.value(0)->text() : QString(), text, {}};
        for (int i = 0; i < 3; ++i)
            if (auto *b = box->findChild<QAbstractButton *>(QString::number(i)))
                m.buttons << b->text();
        messages << m;
        if (onMessage)
            onMessage(box);
        int answer = closeMessages ? -1 : 0;
        if (!m_answers.empty()) {
            answer = m_answers.front();
            m_answers.pop_front();
        }
        auto *button = box->findChild<QAbstractButton *>(QString::number(answer));
        if (answer >= 0 && button)
            QTest::mouseClick(button, Qt::LeftButton);
        else if (auto *close = box->findChild<QAbstractButton *>(QStringLiteral("close")))
            QTest::mouseClick(close, Qt::LeftButton);
        else
            box->close();
    }

    QTimer m_timer;
    QList<QPointer<QWidget>> m_seen;
    std::deque<Action> m_actions;
    std::deque<int> m_answers;
};

// Clicks a child button by object name, the way a user would.
inline void click(QWidget *root, const QString &name)
{
    auto *button = root->findChild<QAbstractButton *>(name);
    QVERIFY2(button, qPrintable(QStringLiteral("no button ") + name));
    QTest::mouseClick(button, Qt::LeftButton, Qt::NoModifier, button->rect().center());
}

// Types text through key events (CJK included).
inline void type(QWidget *edit, const QString &text)
{
    edit->setFocus();
    for (const QChar c : text) {
        // ASCII keys carry their key code (Qt's codes are the upper-case characters).
        const Qt::Key key = c.unicode() < 0x80 ? Qt::Key(c.toUpper().unicode()) : Qt::Key_unknown;
        QTest::sendKeyEvent(QTest::KeyAction::Click, edit, key, QString(c), Qt::NoModifier);
    }
}

// Before QApplication: the cloud and its CA come from the double; long waits shortened ten times.
inline void pointAtCloud(boxsim::BoxSim &sim)
{
    qputenv("TESSARO_CLOUD_HOST", QByteArray("127.0.0.1:") + QByteArray::number(sim.cloudPort()));
    qputenv("TESSARO_CA_BUNDLE", QByteArray::fromStdString(sim.caCertFile()));
    qputenv("TESSARO_TEST_WAIT_DIVISOR", "10");
}

// Points the client's session at the double's box for one signed-in account.
inline void useSession(boxsim::BoxSim &sim, const boxsim::SimSession &session, const QString &uuid,
                       const QString &uid = QString())
{
    QuorixPC::SessionInfo &s = g_config.sessionInfo;
    s = QuorixPC::SessionInfo();
    s.ip = QStringLiteral("127.0.0.1");
    s.port = QString::number(sim.port());
    s.token = QString::fromStdString(session.accessToken);
    s.uuid = uuid;
    s.uid = uid;
    s.device.sn = QString::fromStdString(sim.serial());
    g_config.currentUser.device.sn = s.device.sn;
}

} // namespace testkit
