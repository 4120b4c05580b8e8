// The walk run ahead on its own thread hands over exactly what the plain walk finds, in its
// order, each entry with its own key (made on the key thread), whatever the bound; and stopping
// it early never hangs, wherever its two threads are.
#include "BackupWalk.h"
#include "WalkAhead.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

namespace {

struct Seen {
    BackupWalk::Kind kind;
    QString name;
    QString folderPath;
    qint64 size;
    bool operator==(const Seen &o) const
    {
        return kind == o.kind && name == o.name && folderPath == o.folderPath && size == o.size;
    }
};

// folders x files, every folder with its own files, plus one empty folder per level.
void makeTree(const QString &root, int folders, int files, int depth)
{
    for (int f = 0; f < folders; ++f) {
        const QString folder = root + QStringLiteral("/d%1").arg(f);
        QVERIFY(QDir().mkpath(folder));
        QVERIFY(QDir().mkpath(folder + QStringLiteral("/empty")));
        for (int i = 0; i < files; ++i) {
            QFile file(folder + QStringLiteral("/f%1.txt").arg(i));
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(QByteArray(i % 7, 'x'));
        }
        if (depth > 1)
            makeTree(folder, 2, files, depth - 1);
    }
}

// A key that tells every file apart, made from its path.
WalkAhead::Key keyOf(const BackupWalk::Entry &entry)
{
    if (entry.kind != BackupWalk::Kind::File)
        return WalkAhead::Key{};
    return BakRecordStates::digestOf(QCryptographicHash::hash(
        (entry.folderPath + '/' + entry.name).toUtf8(), QCryptographicHash::Md5));
}

} // namespace

class tst_WalkAhead : public QObject
{
    Q_OBJECT

private slots:
    void sameEntriesInOrder_data()
    {
        QTest::addColumn<int>("folders");
        QTest::addColumn<int>("files");
        QTest::addColumn<int>("depth");
        QTest::addColumn<int>("limit");
        QTest::newRow("empty folder") << 0 << 0 << 1 << 64;
        QTest::newRow("fewer entries than one batch") << 2 << 3 << 1 << 64;
        QTest::newRow("walker held by a small bound") << 30 << 40 << 2 << 1;
        QTest::newRow("bound larger than the tree") << 30 << 40 << 2 << 100000;
        QTest::newRow("deep, many small folders") << 3 << 2 << 5 << 64;
    }
    void sameEntriesInOrder()
    {
        QFETCH(int, folders);
        QFETCH(int, files);
        QFETCH(int, depth);
        QFETCH(int, limit);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString root = dir.filePath(QStringLiteral("tree"));
        QVERIFY(QDir().mkpath(root));
        makeTree(root, folders, files, depth);

        QList<Seen> expected;
        {
            BackupWalk walk(root + '/', QString());
            BackupWalk::Entry entry;
            while (walk.next(entry))
                expected.append({entry.kind, entry.name, entry.folderPath, entry.stat.size});
        }
        QVERIFY(!expected.isEmpty());

        QList<Seen> seen;
        // What the taker saw waiting, by the position it will have: every look ahead must be
        // the entry that comes there, with its key.
        QList<QPair<int, Seen>> lookedAhead;
        QList<QPair<int, WalkAhead::Key>> keysAhead;
        WalkAhead ahead(root + '/', QString(), size_t(limit), &keyOf);
        WalkAhead::Found found;
        while (ahead.next(found)) {
            seen.append({found.entry.kind, found.entry.name, found.entry.folderPath,
                         found.entry.stat.size});
            QVERIFY(found.key == keyOf(found.entry));
            for (const size_t later : {size_t(0), size_t(1), size_t(16)}) {
                if (const WalkAhead::Found *waiting = ahead.waiting(later)) {
                    const int at = seen.size() + int(later);
                    lookedAhead.append({at, {waiting->entry.kind, waiting->entry.name,
                                             waiting->entry.folderPath, waiting->entry.stat.size}});
                    keysAhead.append({at, waiting->key});
                }
            }
        }
        QCOMPARE(seen.size(), expected.size());
        QVERIFY(seen == expected);
        for (int i = 0; i < lookedAhead.size(); ++i) {
            const int at = lookedAhead.at(i).first;
            QVERIFY(at < seen.size());
            QVERIFY(lookedAhead.at(i).second == seen.at(at));
            QVERIFY(keysAhead.at(i).second == keyOf(BackupWalk::Entry{
                seen.at(at).kind, seen.at(at).name, seen.at(at).folderPath, {}, true, {}}));
        }
        // Nothing is waiting after the end.
        QVERIFY(!ahead.waiting(0));
        // The end stays the end.
        QVERIFY(!ahead.next(found));
    }

    // Destroyed while its thread waits for room or is still walking: it stops and is joined.
    void stoppedEarly_data()
    {
        QTest::addColumn<int>("taken");
        QTest::newRow("nothing taken") << 0;
        QTest::newRow("a few taken") << 3;
        QTest::newRow("more than one batch taken") << 150;
    }
    void stoppedEarly()
    {
        QFETCH(int, taken);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString root = dir.filePath(QStringLiteral("tree"));
        QVERIFY(QDir().mkpath(root));
        makeTree(root, 20, 50, 1);
        WalkAhead ahead(root + '/', QString(), 1, &keyOf);
        WalkAhead::Found found;
        for (int i = 0; i < taken; ++i)
            QVERIFY(ahead.next(found));
    }
};

QTEST_GUILESS_MAIN(tst_WalkAhead)
#include "tst_WalkAhead.moc"
