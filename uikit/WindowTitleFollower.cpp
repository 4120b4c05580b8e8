#include "WindowTitleFollower.h"

#include <QEvent>
#include <QLabel>
#include <QRegularExpression>
#include <QTextDocument>
#include <QTextDocumentFragment>
#include <QWidget>

WindowTitleFollower::WindowTitleFollower(QLabel *title, QWidget *window)
    : QObject(title), m_title(title), m_window(window)
{
    title->installEventFilter(this);
    window->installEventFilter(this);
}

void WindowTitleFollower::follow(QLabel *title, QWidget *window)
{
    if (!title || !window)
        return;
    (new WindowTitleFollower(title, window))->sync();
}

QString WindowTitleFollower::shownText(const QLabel *label)
{
    const QString text = label->text();
    const bool rich = label->textFormat() == Qt::RichText
        || (label->textFormat() == Qt::AutoText && Qt::mightBeRichText(text));
    QString plain = rich ? QTextDocumentFragment::fromHtml(text).toPlainText() : text;
    static const QRegularExpression breaks(QStringLiteral("\\s*[\\n\\x{2029}\\x{2028}]\\s*"));
    plain.replace(breaks, QStringLiteral(" "));
    return plain.trimmed();
}

void WindowTitleFollower::sync()
{
    if (!m_window)
        return;
    const QString title = shownText(m_title);
    // A band that shows no title yet leaves the window's own (or the one its caller gave it).
    if (!title.isEmpty() && m_window->windowTitle() != title)
        m_window->setWindowTitle(title);
}

bool WindowTitleFollower::eventFilter(QObject *watched, QEvent *event)
{
    // A label repaints whenever its text changes; a window is named before it is mapped.
    if ((watched == m_title && event->type() == QEvent::Paint)
        || (watched == m_window && event->type() == QEvent::Show))
        sync();
    return QObject::eventFilter(watched, event);
}
