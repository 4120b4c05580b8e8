#pragma once
// The title bar's visible parts as the user sees them: each must lie inside the bar, and no two may
// lie over each other, at any width the window can take.

#include "ImageButton.h"
#include "SPushButton.h"
#include "TitleWidget.h"

#include <QLabel>
#include <QLineEdit>
#include <QList>
#include <QPair>
#include <QRect>
#include <QStringList>

// Every pair of the bar's visible parts that overlap, and every part that leaves the bar, by name.
// The parts are its buttons, every other part with a name of its own (outside the search box, which
// counts as one part), the avatar and the user's name and role, even while those have no text.
inline QStringList titleBarOverlaps(TitleWidget *title)
{
    QList<QWidget *> seen;
    QList<QPair<QString, QRect>> parts;
    auto add = [&](QWidget *part, const QString &name) {
        if (seen.contains(part) || !part->isVisibleTo(title))
            return;
        seen.append(part);
        parts.append({name, QRect(part->mapTo(title, QPoint(0, 0)), part->size())});
    };
    add(title->searchBox(), QStringLiteral("search box"));
    add(title->avatarLabel(), QStringLiteral("avatar"));
    add(title->nameLabel(), QStringLiteral("name"));
    add(title->roleLabel(), QStringLiteral("role"));
    for (QWidget *part : title->findChildren<QWidget *>()) {
        const bool button = qobject_cast<ImageButton *>(part) || qobject_cast<SPushButton *>(part);
        if ((button || !part->accessibleName().isEmpty()) && !title->searchBox()->isAncestorOf(part))
            add(part, part->accessibleName());
    }
    QStringList found;
    for (int i = 0; i < parts.size(); ++i) {
        if (!title->rect().contains(parts.at(i).second))
            found << QStringLiteral("%1 leaves the bar").arg(parts.at(i).first);
        for (int j = i + 1; j < parts.size(); ++j)
            if (parts.at(i).second.intersects(parts.at(j).second))
                found << QStringLiteral("%1 over %2").arg(parts.at(i).first, parts.at(j).first);
    }
    return found;
}
