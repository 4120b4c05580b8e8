#pragma once
// The backup dialog driven through its real widgets against the box double: a catcher that
// answers the dialog's message boxes and remembers them, a folder-dialog stand-in, and helpers to
// press its buttons.

#include "BackupSetDialog.h"
#include "SMessageBox.h"

#include <QApplication>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QStringList>
#include <QTimer>
#include <QtTest>

#include <algorithm>

namespace backup_test {

struct Shown {
    QString title;
    QString text;
};

// Answers every message box with its first button and keeps its title and text.
class MessageCatcher : public QObject
{
public:
    MessageCatcher()
    {
        m_Timer.setInterval(10);
        connect(&m_Timer, &QTimer::timeout, this, [this] { poll(); });
        m_Timer.start();
    }

    QList<Shown> shown;

    QString lastText() const { return shown.isEmpty() ? QString() : shown.last().text; }
    QStringList texts() const
    {
        QStringList all;
        for (const Shown &s : shown)
            all << s.text;
        return all;
    }
    void clear() { shown.clear(); }

private:
    void poll()
    {
        auto *box = qobject_cast<SMessageBox *>(QApplication::activeModalWidget());
        if (!box || !box->isVisible() || m_Answered.contains(box))
            return;
        m_Answered << box;
        QList<QLabel *> labels;
        for (QLabel *label : box->findChildren<QLabel *>())
            if (!label->text().isEmpty() && label->isVisible())
                labels << label;
        std::sort(labels.begin(), labels.end(), [box](QLabel *a, QLabel *b) {
            return a->mapTo(box, QPoint()).y() < b->mapTo(box, QPoint()).y();
        });
        // The box wraps long texts with line breaks of its own.
        auto plain = [](QLabel *label) {
            return label ? label->text().remove(QStringLiteral("<br/>")) : QString();
        };
        shown << Shown{plain(labels.value(0)), plain(labels.value(1))};
        QPointer<SMessageBox> target(box);
        QTimer::singleShot(0, box, [target] {
            if (!target)
                return;
            if (auto *button = target->findChild<QPushButton *>(QStringLiteral("0")))
                QTest::mouseClick(button, Qt::LeftButton);
        });
    }

    QTimer m_Timer;
    QList<QPointer<SMessageBox>> m_Answered;
};

// The folder dialog's stand-in: hands out the queued answers in order, an empty one as a cancel.
struct FolderAnswers {
    QStringList queue;
    int asked = 0;
    void install()
    {
        BackupSetDialog::setFolderPicker([this](QWidget *) {
            ++asked;
            return queue.isEmpty() ? QString() : queue.takeFirst();
        });
    }
};

template <typename T>
T *child(QObject *parent, const QString &name)
{
    return parent->findChild<T *>(name);
}

inline void click(QWidget *button)
{
    QVERIFY(button);
    QTest::mouseClick(button, Qt::LeftButton, Qt::NoModifier, button->rect().center());
}

} // namespace backup_test
