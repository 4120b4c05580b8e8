#pragma once

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QList>
#include <QPushButton>
#include <QStringList>
#include <QTimer>

#include "UninstallMessageBox.h"

// Answers the uninstaller's message boxes as they open, one planned answer each (an index, or
// -1 for the title bar's close button), and records "title|text" of every box it saw. Boxes
// beyond the plan are closed.
class BoxAnswerer : public QObject
{
public:
    explicit BoxAnswerer(QList<int> answers) : m_answers(std::move(answers))
    {
        connect(&m_timer, &QTimer::timeout, this, &BoxAnswerer::look);
        m_timer.start(20);
    }

    QStringList seen;
    QList<QPixmap> shots;
    QElapsedTimer answered;  // started when the last box was answered

private:
    void look()
    {
        auto *box = qobject_cast<UninstallMessageBox *>(QApplication::activeModalWidget());
        if (!box || box->property("answered").toBool() || !box->isVisible())
            return;
        box->setProperty("answered", true);
        QStringList texts;
        for (const QLabel *label : box->findChildren<QLabel *>()) {
            if (!label->text().isEmpty())
                texts.append(label->text());
        }
        seen.append(texts.join(QLatin1Char('|')));
        shots.append(box->grab());
        const int answer = m_answers.isEmpty() ? -1 : m_answers.takeFirst();
        QAbstractButton *button = answer >= 0 ? box->findChild<QAbstractButton *>(QString::number(answer))
                                              : box->findChild<QAbstractButton *>(QStringLiteral("close"));
        answered.start();
        if (button)
            button->click();
        else
            box->close();
    }

    QList<int> m_answers;
    QTimer m_timer;
};
