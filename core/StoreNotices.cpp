/*
 * Turns reports of failed writes into messages, at most one for each key until reset(). A report
 * is reduced to a key, the key is looked up in a set under a mutex, and a new key leads to
 * notice() with the path and a readable reason. The lock is released before the signal is emitted,
 * so a directly connected slot can report again without a deadlock.
 */
#include "StoreNotices.h"

#include <QDir>
#include <QMutexLocker>

#include <cerrno>

namespace {

const char kTitle[] = "提示";

} // namespace

StoreNotices *StoreNotices::instance()
{
    static StoreNotices notices;
    return &notices;
}

QString StoreNotices::reasonOf(int error, const QString &systemText)
{
    switch (error) {
    case ENOSPC:
    case EDQUOT:
        return QStringLiteral("磁盘空间不足");
    case EACCES:
    case EPERM:
    case EROFS:
        return QStringLiteral("没有写入权限");
    default:
        return systemText.isEmpty() ? QStringLiteral("写入失败") : systemText;
    }
}

QString StoreNotices::causeOf(int error, const QString &systemText)
{
    // Codes the user reads as one reason are one cause.
    switch (error) {
    // A full quota after a full disk gives the same key, hence no second box.
    case EDQUOT:
        return QString::number(ENOSPC);
    case EPERM:
    case EROFS:
        return QString::number(EACCES);
    // Without a code the system's text tells the causes apart.
    case 0:
        return QStringLiteral("text:") + systemText;
    default:
        return QString::number(error);
    }
}

void StoreNotices::settingsNotSaved(const QString &path, int error, const QString &systemText)
{
    // The path is not part of the key.
    if (!firstTime(QStringLiteral("settings:") + causeOf(error, systemText)))
        return;
    emit notice(QString::fromUtf8(kTitle),
                QStringLiteral("设置无法保存到“%1”：%2。本次运行中更改的设置仍然有效，写入恢复后会再次保存。")
                    .arg(QDir::toNativeSeparators(path), reasonOf(error, systemText)));
}

void StoreNotices::historyNotKept(const QString &path, int error, const QString &systemText)
{
    // One box for every store: they sit side by side and fail together.
    if (!firstTime(QStringLiteral("history")))
        return;
    emit notice(QString::fromUtf8(kTitle),
                QStringLiteral("记录文件“%1”无法写入：%2。传输和备份照常进行，但本次的传输和备份记录将不会被保存。")
                    .arg(QDir::toNativeSeparators(path), reasonOf(error, systemText)));
}

void StoreNotices::reset()
{
    QMutexLocker lock(&m_mutex);
    m_told.clear();
}

bool StoreNotices::firstTime(const QString &key)
{
    // Lookup and insert share one lock, so of two threads with the same key only one gets true.
    QMutexLocker lock(&m_mutex);
    if (m_told.contains(key))
        return false;
    m_told.insert(key);
    return true;
}
