/*
 * Supplies the fixtures that transfer window tests are built from. TestHost answers the windows'
 * calls with fixed values and records what they ask for, while openStores points the two database
 * singletons at files in a given folder and historyRow builds rows laid out by TransfDB's column
 * indexes. UrlCatcher and BoxAnswerer stand in for the desktop and the user, so both must exist
 * before the action that opens a file or a box. The stores, the URL handler and the scale are
 * process-wide, so one test's setup is visible to the next.
 */
#pragma once
// The transfer windows against the real controller and stores: a host standing in for the main
// window, history rows written into a temporary base.db, and helpers that answer message boxes
// and drive the history table with the mouse.

#include "FileRecords.h"
#include "GlobalConfig.h"
#include "MetaTypes.h"
#include "SMessageBox.h"
#include "TransfControlThread.h"
#include "TransfDB.h"
#include "TransferWindowHost.h"
#include "UpDirErrorDB.h"
#include "getSpaceTaskThread.h"

#include <QApplication>
#include <QDesktopServices>
#include <QLabel>
#include <QMap>
#include <QPushButton>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUrl>
#include <QWidget>

#include <memory>

namespace transferwin_test {

// Opens of local files and folders that would otherwise reach the desktop.
class UrlCatcher : public QObject
{
    Q_OBJECT

public:
    // Qt calls the handler by slot name, which is why this class needs Q_OBJECT and a slot called
    // exactly "open".
    UrlCatcher() { QDesktopServices::setUrlHandler(QStringLiteral("file"), this, "open"); }
    // Qt keeps a pointer to the handler object, so the registration must go before the object
    // does.
    ~UrlCatcher() override { QDesktopServices::unsetUrlHandler(QStringLiteral("file")); }
    QStringList opened;

public slots:
    void open(const QUrl &url) { opened << url.toLocalFile(); }
};

class TestHost : public TransferWindowHost
{
public:
    TestHost()
    {
        window.resize(1040, 690);
        window.move(100, 80);
    }
    ~TestHost() override
    {
        // Stop is requested before the wait, which gives the thread up to 10 seconds to finish.
        if (poller) {
            poller->stop();
            poller->wait(10000);
        }
    }

    // The method is const, so the member is const here, yet callers need a pointer they can
    // modify.
    QWidget *mainWindow() const override { return const_cast<QWidget *>(&window); }
    QString listViewIcon(const QString &suffix) const override
    {
        iconRequests << suffix;
        // The match is exact and case-sensitive: "jpg" gets the picture icon, "JPG" the plain file
        // icon.
        return suffix == QLatin1String("jpg") ? QStringLiteral(":/listview/ListView/pic.png")
                                              : QStringLiteral(":/listview/ListView/file.png");
    }
    QString clientName() const override { return name; }
    void showStatusText(const QString &text, int timeoutMs) override { statusTexts << QStringLiteral("%1 %2").arg(text).arg(timeoutMs); }
    TransfControlThread *transfControlThread() const override { return controller; }
    getSpaceTaskThread *spaceTaskThread() override
    {
        // The thread is created on the first call and only if withPoller was set beforehand;
        // otherwise callers get null. Later calls return the same thread.
        if (!poller && withPoller) {
            poller = new getSpaceTaskThread({QStringLiteral("mv")}, 1);
            poller->start(QThread::InheritPriority);
        }
        return poller;
    }

    QWidget window;
    QString name = QStringLiteral("PC1");
    mutable QStringList iconRequests;
    QStringList statusTexts;
    // Null until a test assigns it; the destructor leaves it alone, so the test keeps ownership.
    TransfControlThread *controller = nullptr;
    getSpaceTaskThread *poller = nullptr;
    bool withPoller = false;
};

inline bool openStores(const QString &folder, const QString &key = QStringLiteral("u1SN1"))
{
    // Both singletons may still hold an earlier test's database, so they are closed before being
    // opened on the new folder.
    TransfDB::instance()->closeDb();
    UpDirErrorDB::instance()->closeDb();
    // The key also ends the table names: "u1SN1" gives "transferu1SN1" and "uptransferu1SN1". If
    // the first store fails to open, the second is not tried.
    return TransfDB::instance()->initTable(key, "708394", folder + "/base.db", "transfer" + key)
           && UpDirErrorDB::instance()->initTable(key, "708394", folder + "/upbase.db", "uptransfer" + key);
}

// One finished task row as the task thread leaves it.
inline QStringList historyRow(const QString &id, int progresstype, const QString &name, int status,
                              const QString &statusText = QString(), const QString &endTime = QStringLiteral("1700000000"),
                              int area = 0, const QString &src = QString(), const QString &tar = QString(),
                              qint64 size = 1024, bool isdir = false)
{
    QStringList row;
    // Every column must exist before the indexed writes below; those not assigned stay empty
    // strings.
    for (int i = 0; i < TransfDB::kColumns; ++i)
        row << QString();
    row[TransfDB::Id] = id;
    row[TransfDB::ProgressType] = QString::number(progresstype);
    row[TransfDB::FileName] = name;
    // With no paths given, "a.txt" becomes "/local/a.txt" and "share/a.txt".
    row[TransfDB::SrcPath] = src.isEmpty() ? QStringLiteral("/local/") + name : src;
    row[TransfDB::TarPath] = tar.isEmpty() ? QStringLiteral("share/") + name : tar;
    row[TransfDB::SendSize] = QString::number(size);
    row[TransfDB::AllSize] = QString::number(size);
    row[TransfDB::IsDir] = isdir ? QStringLiteral("1") : QStringLiteral("0");
    row[TransfDB::StopNum] = QStringLiteral("0");
    row[TransfDB::IsMove] = QStringLiteral("0");
    row[TransfDB::History] = QStringLiteral("1");
    // Only status 1 counts as success, though sizes and percent show a complete transfer for any
    // status.
    row[TransfDB::Success] = status == 1 ? QStringLiteral("1") : QStringLiteral("0");
    row[TransfDB::Status] = QString::number(status);
    row[TransfDB::StatusText] = statusText;
    row[TransfDB::Percent] = QStringLiteral("100");
    row[TransfDB::FSendSize] = QStringLiteral("0");
    row[TransfDB::FAllSize] = QStringLiteral("0");
    row[TransfDB::CtTime] = QStringLiteral("1699999000");
    row[TransfDB::EndTime] = endTime;
    row[TransfDB::Area] = QString::number(area);
    return row;
}

// Answers the next message box with the given button and keeps its title and texts.
class BoxAnswerer : public QObject
{
public:
    explicit BoxAnswerer(int button = 0) : m_button(button)
    {
        // A modal box runs its own event loop, so this timer keeps firing while the code that
        // opened the box is blocked. It goes on answering further boxes for as long as the object
        // lives.
        connect(&m_timer, &QTimer::timeout, this, [this] { poll(); });
        m_timer.start(20);
    }
    QStringList texts;
    int answered = 0;

private:
    void poll()
    {
        auto *box = qobject_cast<SMessageBox *>(QApplication::activeModalWidget());
        if (!box)
            return;
        QString text;
        // Non-empty labels are joined with a bar after each, so "Title" and "Line<br/>two" give
        // "Title|Linetwo|" if found in that order.
        for (QLabel *label : box->findChildren<QLabel *>())
            if (!label->text().isEmpty())
                text += label->text().remove(QStringLiteral("<br/>")) + QLatin1Char('|');
        // Recorded before the click, because the click may close the box and run further code at
        // once.
        texts << text;
        ++answered;
        // Buttons are looked up by object name, the number as text; without a match the box is
        // rejected so that it does not stay open.
        if (auto *button = box->findChild<QPushButton *>(QString::number(m_button)))
            button->click();
        else
            box->reject();
    }
    int m_button;
    QTimer m_timer;
};

inline void setScale(double scale)
{
    // Nothing restores the old value, so a test that changes the scale has to set it back itself.
    g_config.dpiScale = scale;
}

} // namespace transferwin_test
