// Folder downloads over listings a faulty or hostile box could send, against the box double with
// injected replies: each ends with the folder download's result and text, nothing is written
// outside the chosen folder or through a link, and the walk's memory stays small. The waits keep
// their real length here: the largest listing takes longer to send than a shortened wait allows.
#include "ClientFolders.h"
#include "FolderTrees.h"
#include "MyHttp.h"
#include "PeakRss.h"
#include "TransferBox.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>

using namespace transfers_test;

namespace {

const std::string kListRoute = "/nexum/v1/file:list";

QByteArray listingReply(int pages, const QJsonArray &files)
{
    const QJsonObject reply{{"result", true}, {"data", QJsonObject{{"pages", pages}, {"files", files}}}};
    return QJsonDocument(reply).toJson(QJsonDocument::Compact);
}

QJsonObject folderEntry(const QString &name, const QString &path)
{
    return QJsonObject{{"name", name}, {"path", path}, {"type", "dir"}, {"size", 0}};
}

QJsonObject fileEntry(const QString &name, const QString &path, qint64 size)
{
    return QJsonObject{{"name", name}, {"path", path}, {"type", "other"}, {"size", double(size)}};
}

QStringList downloadedPaths(const TransferBox &box)
{
    QStringList paths;
    for (const auto &record : box.requestsTo(kDownloadRoute)) {
        const auto it = record.params.find("path");
        paths << (it == record.params.end() ? QString() : QString::fromStdString(it->second));
    }
    return paths;
}

} // namespace

class HostileListingsTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void hostileListings_data();
    void hostileListings();
    void namesMappingToOneLocalNameDoNotOverwrite();

private:
    QString boxDisk(const QString &boxPath) const
    {
        return QString::fromStdString(m_box.sim.boxRoot()) + QLatin1Char('/') + boxPath;
    }

    QTemporaryDir m_dir;
    TransferBox m_box;
};

void HostileListingsTest::initTestCase()
{
    QVERIFY(ClientFolders::ensureBase());
    QVERIFY(m_dir.isValid());
    QVERIFY(m_box.start());
}

void HostileListingsTest::init()
{
    m_box.sim.clearFaults();
    m_box.sim.clearRequests();
    setSession(QString::number(m_box.sim.port()), QString::fromStdString(m_box.session.accessToken));
}

void HostileListingsTest::hostileListings_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("result");
    QTest::addColumn<QString>("text");
    QTest::newRow("folder d:, nothing in the way") << "colon" << 0 << QString();
    QTest::newRow("folder d:, a link d: in the chosen folder") << "colon-link" << 0 << QString();
    QTest::newRow("folder that lists itself") << "self" << 9 << QStringLiteral("文件夹列表有误");
    QTest::newRow("folder that lists its parent") << "parent" << 9 << QStringLiteral("文件夹列表有误");
    QTest::newRow("pages: 2147483647") << "pages" << 9 << QStringLiteral("文件夹内文件过多");
    QTest::newRow("100,000 entries in one page") << "entries" << 9 << QStringLiteral("文件夹内文件过多");
    QTest::newRow("70 levels deep") << "deep" << 9 << QStringLiteral("文件夹层级过深");
}

// Listings a faulty or hostile box could send: each ends with the folder download's result and
// text, writes nothing outside the chosen folder, and the walk's memory stays small.
void HostileListingsTest::hostileListings()
{
    QFETCH(QString, kind);
    QFETCH(int, result);
    QFETCH(QString, text);
    const QString top = QStringLiteral("share/h-") + kind;
    const QByteArray content = randomBytes(3000, 5);
    m_box.putFile(top + QStringLiteral("/a.txt"), content);
    boxsim::Fault hostile;
    if (kind == "colon" || kind == "colon-link") {
        m_box.putFile(top + QStringLiteral("/d:/f.txt"), content);
    } else if (kind == "self") {
        hostile.replyBody = listingReply(1, {folderEntry("again", top + "/")}).toStdString();
    } else if (kind == "parent") {
        hostile.replyBody = listingReply(1, {fileEntry("a.txt", top + "/a.txt", content.size()),
                                             folderEntry("up", "share")}).toStdString();
    } else if (kind == "pages") {
        hostile.replyBody = listingReply(2147483647, {fileEntry("a.txt", top + "/a.txt", content.size())}).toStdString();
    } else if (kind == "entries") {
        QJsonArray files;
        for (int i = 0; i < 100000; ++i)
            files.append(fileEntry(QStringLiteral("f%1").arg(i), top + "/a.txt", content.size()));
        hostile.replyBody = listingReply(1, files).toStdString();
    } else if (kind == "deep") {
        QString path = top;
        for (int level = 0; level < 70; ++level)
            path += QStringLiteral("/d");
        m_box.putFile(path + QStringLiteral("/bottom.txt"), content);
    }
    if (!hostile.replyBody.empty())
        m_box.sim.setFault(kListRoute, hostile);

    const QString chosen = m_dir.filePath(QStringLiteral("chosen-") + kind);
    const QString outside = m_dir.filePath(QStringLiteral("outside-") + kind);
    QVERIFY(QDir().mkpath(chosen));
    QVERIFY(QDir().mkpath(outside));
    if (kind == "colon-link") {
        QVERIFY(QDir().mkpath(chosen + QStringLiteral("/h")));
        QVERIFY(QFile::link(outside, chosen + QStringLiteral("/h/d:")));
    }

    const qint64 before = resetPeakRssKb();
    MyHttp engine;
    engine.downloadDir(1, top, chosen + QStringLiteral("/h"));
    const qint64 grownKb = peakRssKb() - before;
    qInfo().noquote() << QStringLiteral("%1: result %2, peak RSS +%3 kB").arg(kind).arg(transferResultValue(engine.m_Result)).arg(grownKb);
    QCOMPARE(transferResultValue(engine.m_Result), result);
    QCOMPARE(engine.m_ErrorText, text);
    // Nothing beside the download's own folder, and nothing through a link.
    QCOMPARE(QDir(chosen).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
             QStringList{QStringLiteral("h")});
    QVERIFY(QDir(outside).isEmpty());
    // The walk holds one listing page per level: a few megabytes whatever the box sends (the
    // 100,000-entry reply itself is read whole, by the double in this process too).
    QVERIFY2(grownKb < rssBoundKb(256 * 1024), qPrintable(QString::number(grownKb)));

    const QString local = chosen + QStringLiteral("/h");
    if (kind == "colon" || kind == "colon-link") {
        // The folder d: becomes d： like any other name with a colon, and its file is inside it.
        QCOMPARE(fileHash(local + QString::fromUtf8("/d：/f.txt")), fileHash(boxDisk(top + "/a.txt")));
        QCOMPARE(fileHash(local + QStringLiteral("/a.txt")), fileHash(boxDisk(top + "/a.txt")));
        const QFileInfo colon(local + QStringLiteral("/d:"));
        QVERIFY(kind == "colon" ? !colon.exists() && !colon.isSymLink() : colon.isSymLink());
    } else if (kind == "deep") {
        QVERIFY(downloadedPaths(m_box).isEmpty());
    } else if (kind == "pages" || kind == "entries") {
        QVERIFY(downloadedPaths(m_box).isEmpty());
        QVERIFY(QDir(local).isEmpty());
    }
}

// Box names that differ but map to one local name ("a:b" and "a：b"): the second never replaces
// the first, and the folder download says so.
void HostileListingsTest::namesMappingToOneLocalNameDoNotOverwrite()
{
    const QString top = QStringLiteral("share/twins");
    m_box.putFile(top + QStringLiteral("/a:b"), randomBytes(100, 1));
    m_box.putFile(top + QString::fromUtf8("/a：b"), randomBytes(200, 2));
    const QString local = m_dir.filePath(QStringLiteral("twins"));
    MyHttp engine;
    engine.setReplaceApproved(true);
    engine.downloadDir(1, top, local);
    QCOMPARE(transferResultValue(engine.m_Result), 5);
    QCOMPARE(engine.m_ErrorText, QString::fromUtf8("1个文件失败：a：b（本地已有同名文件）"));
    const QStringList names = QDir(local).entryList(QDir::Files | QDir::Hidden);
    QVERIFY2(names.contains(QString::fromUtf8("a：b")), qPrintable(names.join(QLatin1Char('|'))));
    // The one in place is whole: the first of the two in the box's order.
    const qint64 size = QFileInfo(local + QString::fromUtf8("/a：b")).size();
    QVERIFY(size == 100 || size == 200);
    QCOMPARE(downloadedPaths(m_box).size(), 2);
}

QTEST_GUILESS_MAIN(HostileListingsTest)
#include "tst_HostileListings.moc"
