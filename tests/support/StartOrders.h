#pragma once
// The orders in which a start from the desktop (with a runtime folder) and one from a terminal or
// cron (without one) meet on the same settings: the single-instance guard's own test and the whole
// client's go through the same rows, with the order in the column "order".

#include <QString>
#include <QTest>

inline void addStartOrderRows()
{
    QTest::addColumn<QString>("order");
    QTest::newRow("desktop first") << "desktop";
    QTest::newRow("terminal first") << "terminal";
    QTest::newRow("same instant") << "together";
}
