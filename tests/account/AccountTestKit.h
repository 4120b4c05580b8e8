#pragma once
// What the account tests share: the box and cloud double with the client's session pointed at a
// signed-in member, and a watcher that answers the modal boxes the dialogs open.

#include "GlobalConfig.h"
#include "SMessageBox.h"

#include <boxsim/BoxSim.h>

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <deque>
#include <functional>

namespace accountkit {

struct Message {
    QString title;
    QString text;
};

// Answers every message box: records its title and text, then presses "确认" or, when told so,
// closes it with the title bar's button. Other modal dialogs go to `onDialog` (closed when unset).
class ModalWatcher : public QObject
{
public:
    ModalWatcher()
    {
        connect(&m_timer, &QTimer::timeout, this, [this] { poll(); });
        m_timer.start(10);
    }

    bool closeMessages = false;
    std::function<void(QWidget *)> onDialog;
    QList<Message> messages;
    QStringList dialogs;

    QStringList texts() const
    {
        QStringList t;
        for (const Message &m : messages)
            t << m.text;
        return t;
    }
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
                answer(target);
        });
    }

    void answer(QWidget *modal)
    {
        dialogs << QString::fromLatin1(modal->metaObject()->className());
        if (auto *box = qobject_cast<SMessageBox *>(modal)) {
            QList<QLabel *> labels;
            for (QLabel *label : box->findChildren<QLabel *>())
                if (!label->text().isEmpty() && label->isVisible())
                    labels << label;
            std::sort(labels.begin(), labels.end(), [box](QLabel *a, QLabel *b) {
                return a->mapTo(box, QPoint()).y() < b->mapTo(box, QPoint()).y();
            });
            messages << Message{labels.value(0) ? labels.value(0)->text() : QString(),
                                labels.value(1) ? labels.value(1)->text() : QString()};
            auto *button = box->findChild<QPushButton *>(closeMessages ? QStringLiteral("close") : QStringLiteral("0"));
            if (button)
                QTest::mouseClick(button, Qt::LeftButton);
            else
                box->close();
            return;
        }
        if (onDialog)
            onDialog(modal);
        else
            modal->close();
    }

    QTimer m_timer;
    QList<QPointer<QWidget>> m_seen;
};

// Points the client's session at the double for one signed-in account on the default box.
inline void useSession(boxsim::BoxSim &sim, const std::string &account, const QString &uuid, bool admin)
{
    const boxsim::SimSession s = sim.signIn(account, uuid.toStdString());
    QuorixPC::SessionInfo &info = g_config.sessionInfo;
    info = QuorixPC::SessionInfo();
    info.ip = QStringLiteral("127.0.0.1");
    info.port = QString::number(sim.port());
    info.token = QString::fromStdString(s.accessToken);
    info.uid = QString::fromStdString(s.uid);
    info.uuid = uuid;
    info.isAdmin = admin;
    info.device.sn = QString::fromStdString(sim.serial());
    g_config.currentUser = QuorixPC::UserConfig();
    g_config.currentUser.uid = info.uid;
    g_config.currentUser.device.sn = info.device.sn;
}

// Before QApplication: the cloud and its CA come from the double.
inline void pointAtCloud(boxsim::BoxSim &sim)
{
    qputenv("TESSARO_CLOUD_HOST", QByteArray("127.0.0.1:") + QByteArray::number(sim.cloudPort()));
    qputenv("TESSARO_CA_BUNDLE", QByteArray::fromStdString(sim.caCertFile()));
    qputenv("TESSARO_TEST_WAIT_DIVISOR", "10");
}

inline int countRoute(const boxsim::BoxSim &sim, const std::string &route)
{
    int n = 0;
    for (const auto &r : sim.requests())
        n += r.route == route ? 1 : 0;
    return n;
}

inline boxsim::RequestRecord lastRoute(const boxsim::BoxSim &sim, const std::string &route)
{
    const auto all = sim.requests();
    for (auto it = all.rbegin(); it != all.rend(); ++it)
        if (it->route == route)
            return *it;
    return {};
}

// Grabs a widget at the current scale into the build's screenshot folder.
inline void screenshot(QWidget *w, const QString &name)
{
    QDir().mkpath(QStringLiteral(ACCOUNT_SCREENSHOT_DIR));
    w->grab().save(QStringLiteral(ACCOUNT_SCREENSHOT_DIR "/") + name);
}

} // namespace accountkit
