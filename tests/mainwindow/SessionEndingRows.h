#pragma once
// The table of every way a session can end, in every state the session can be in: the client's
// own log-out, the removal of the user, the deletion of this client by the administrator, the
// box's unbind, the event channel given up and a failed token refresh, each while the session is
// idle, while another ending is under way, and while the account pop-up switches boxes. Each row
// says whether the session's stores are cleared, which warning the user sees, which notice the
// overlay shows and where the client returns: the login window, the device list, or the main
// window still signed in. The session object's table and the window's table share it.

#include <QString>
#include <QtTest>

inline void addSessionEndingRows()
{
    QTest::addColumn<QString>("ending");
    QTest::addColumn<QString>("state");
    QTest::addColumn<bool>("storesCleared");
    QTest::addColumn<QString>("warning");
    QTest::addColumn<QString>("notice");
    QTest::addColumn<QString>("returnsTo");

    struct Idle
    {
        const char *ending;
        bool storesCleared;
        const char *warning;
        const char *notice;
        const char *returnsTo;
    };
    const Idle idle[] = {
        {"log-out", false, "", "登出中，请稍候。。。", "login"},
        {"removed", true, "您已被解除绑定", "正在解除绑定，请稍候。。。", "login"},
        {"client deleted", true, "您已被删除数据", "您已被删除数据。。。", "login"},
        {"unbind", false, "", "解绑中……", "login"},
        {"event channel lost", false, "", "服务器离线，正在退出到设备列表。。。", "device list"},
        {"token refresh failed", false, "", "", "main window"},
    };
    for (const Idle &row : idle) {
        const QString ending = QString::fromUtf8(row.ending);
        QTest::newRow(qPrintable(ending + QStringLiteral(", idle")))
            << ending << "idle" << row.storesCleared << QString::fromUtf8(row.warning)
            << QString::fromUtf8(row.notice) << row.returnsTo;
        // While the box's unbind takes the client out, any other ending is ignored: the unbind's
        // own outcome stands.
        QTest::newRow(qPrintable(ending + QStringLiteral(", leaving")))
            << ending << "leaving" << false << QString() << QStringLiteral("解绑中……") << "login";
        // While the account pop-up switches boxes, every ending is ignored and the session goes on.
        QTest::newRow(qPrintable(ending + QStringLiteral(", switching")))
            << ending << "switching" << false << QString() << QString() << "main window";
    }
}
