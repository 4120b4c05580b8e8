#pragma once

#include <QApplication>
#include <QCoreApplication>
#include <QWidget>
#include <QDir>
#include <QEvent>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QKeyEvent>
#include <QList>
#include <QObject>

// Counts the events of some types that reach a widget (paints of the overlay, keys of a view).
class EventCounter : public QObject
{
public:
    EventCounter(QObject *target, QList<QEvent::Type> types) : m_types(std::move(types))
    {
        target->installEventFilter(this);
    }
    int count = 0;
    QList<int> keys;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (m_types.contains(event->type())) {
            ++count;
            if (event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease)
                keys << static_cast<QKeyEvent *>(event)->key();
        }
        return false;
    }

private:
    QList<QEvent::Type> m_types;
};

// Qt's own rule for ending the program when a window closes: quitting on the last window is on
// and no top-level window that counts is visible any more. (The signal itself is only emitted
// while the application's event loop runs, which a test's is not.)
inline bool closingEndsTheProgram()
{
    if (!QGuiApplication::quitOnLastWindowClosed())
        return false;
    for (QWidget *w : QApplication::topLevelWidgets())
        if (w->isVisible() && !w->parentWidget() && w->testAttribute(Qt::WA_QuitOnClose))
            return false;
    return true;
}

// The settings file as saved, parsed.
inline QJsonObject savedSettings(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QJsonObject();
    return QJsonDocument::fromJson(file.readAll()).object();
}

inline QString shellScreenshotPath(const QString &name)
{
    QDir().mkpath(QStringLiteral(SHELL_SCREENSHOT_DIR));
    return QStringLiteral(SHELL_SCREENSHOT_DIR "/") + name;
}
