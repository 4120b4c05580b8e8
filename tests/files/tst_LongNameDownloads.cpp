// Downloads of names as long as a local file system takes, through the file actions and the
// transfer queue against the box and cloud double: a file or a folder's files of a 255-byte
// name (84 Chinese characters and ".md") and of 250 ASCII characters arrive under their own names
// byte for byte; a download paused and resumed, alone or inside a folder download, continues its
// temporary file, which took the shorter name; a box name longer than the local file system takes is saved shortened and the
// task's record says under which name.
#include "FilesTestKit.h"

#include "LocalName.h"
#include "TemporaryName.h"
#include "TransfControlThread.h"
#include "TransfDB.h"
#include "WorkerThreadHolder.h"

#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <dirent.h>

using namespace fileskit;

namespace {

// Runs downloads through the file actions and the transfer thread, then checks the raw name bytes
// on the local disk, the file's contents and the task's row in TransfDB. Each test prepares the
// box double, selects an item in the desk's view, queues the answer to the folder dialog and waits
// for itemfinished. The desk is signed in once and reset before each test, while the box's files
// stay, so each data row uses a box folder of its own. The worker threads come from a shared
// holder and are stopped through main.
boxsim::BoxSim *g_sim = nullptr;
const QString kUuid = QStringLiteral("longname-pc");
// Contains the value of kUuid, so the two have to change together.
const QString kUpload = QStringLiteral("backup/longname-pc/上传");
const std::string kDownloadRoute = "/nexum/file/download";
const std::string kListRoute = "/nexum/v1/file:list";

// Makes byte lengths easy to reach: 84 characters are 252 bytes in UTF-8, and ".md" brings them to
// 255.
QString chinese(int characters)
{
    return QString(characters, QChar(0x6587));  // 文, three bytes
}

// i * 31 alone would repeat every 256 bytes; i >> 9 adds one more for each 512-byte block. Byte 0
// is seed and byte 512 is seed + 1, so a block written at the wrong offset shows up in a
// comparison, up to the 128 KiB after which the pattern starts again.
QByteArray bytesOf(int size, char seed)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        bytes[i] = char(seed + i * 31 + (i >> 9));
    return bytes;
}

// The names in a folder as the file system lists them, in their own bytes.
QList<QByteArray> namesIn(const QString &folder)
{
    QList<QByteArray> names;
    DIR *dir = ::opendir(QFile::encodeName(folder).constData());
    if (!dir)
        return names;
    while (dirent *entry = ::readdir(dir)) {
        // Copies the name, because the next readdir may overwrite the entry.
        const QByteArray name(entry->d_name);
        if (name != "." && name != "..")
            names << name;
    }
    ::closedir(dir);
    // readdir promises no order, so the names are sorted to make lists comparable.
    std::sort(names.begin(), names.end());
    return names;
}

// A file that cannot be opened reads as empty, which fails the comparison, since the expected
// bytes are not empty in any test here.
QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

ModalScript::Action chooseLocalFolder(const QString &folder)
{
    // The folder is captured by value, because the action runs later, when the dialog is up.
    return [folder](QWidget *modal) {
        auto *chooser = qobject_cast<QFileDialog *>(modal);
        QVERIFY(chooser);
        chooser->setDirectory(folder);
        // QFileDialog declares accept as protected, so it is invoked by name through the
        // meta-object.
        QMetaObject::invokeMethod(chooser, "accept");
    };
}

// One entry of a listing reply written by hand, for a name the box double cannot store and so
// cannot list itself.
QJsonObject listedFile(const QString &folder, const QString &name, qint64 size)
{
    return QJsonObject{{"name", name}, {"path", folder + "/" + name}, {"type", "other"}, {"size", double(size)},
                       {"mtime", 1700000000}, {"ctime", 1700000000}};
}

} // namespace

class LongNameDownloadsTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void namesArriveWhole_data();
    void namesArriveWhole();
    void pausedDownloadFindsItsTemporaryFile_data();
    void pausedDownloadFindsItsTemporaryFile();
    void longerBoxNameIsShortenedAndSaid_data();
    void longerBoxNameIsShortenedAndSaid();

private:
    // Downloads the selection into folder through the file actions; the finished task's id.
    QString download(const QuorixPC::FileInfo &selected, const QString &folder);
    static QStringList row(const QString &id);

    SignedInDesk m_desk;
    std::unique_ptr<ModalScript> m_script;
};

void LongNameDownloadsTest::initTestCase()
{
    QuorixPC::registerMetaTypes();
    QVERIFY(m_desk.open(*g_sim, kUuid, QStringLiteral("u1sn1")));
}

void LongNameDownloadsTest::init()
{
    m_desk.reset(*g_sim, kUpload);
    m_script = std::make_unique<ModalScript>();
}

void LongNameDownloadsTest::cleanup()
{
    QVERIFY2(m_script->unexpected.isEmpty(), qPrintable(m_script->unexpected.join(',')));
    // No test expects an entry here, not even the one whose file is saved under a shortened name:
    // that note belongs in the task's record.
    QVERIFY(m_script->messages.isEmpty());
    m_script.reset();
}

// If no row is found the list stays empty, and value() on it gives an empty string, so callers can
// poll without checking first.
QStringList LongNameDownloadsTest::row(const QString &id)
{
    QStringList r;
    TransfDB::instance()->selectRow(id, r);
    return r;
}

QString LongNameDownloadsTest::download(const QuorixPC::FileInfo &selected, const QString &folder)
{
    TransfControlThread *control = WorkerThreadHolder::instance()->transfControlThread();
    // Both spies exist before the download starts, so neither signal can be missed.
    QSignalSpy done(control, &TransfControlThread::itemfinished);
    QSignalSpy added(control, &TransfControlThread::addtask);
    m_desk.view->selection = {selected};
    // Queued before download(), which opens the folder dialog that this step answers.
    m_script->then(chooseLocalFolder(folder));
    m_desk.view->actions->download();
    // Checked straight after the call, so the task must have been added by the time download()
    // returns. A folder counts as one task too. An empty id tells the caller that the download
    // failed.
    if (added.size() != 1)
        return QString();
    const QString id = added.first().first().value<QuorixPC::TransfFileInfo>().id;
    // Polls the spy's contents instead of calling wait, which would overlook a task that finished
    // before the wait began. It gives up after 60 seconds.
    for (int waited = 0; done.isEmpty() && waited < 60000; waited += 50)
        QTest::qWait(50);
    return done.isEmpty() ? QString() : id;
}

void LongNameDownloadsTest::namesArriveWhole_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("inFolder");
    const QString zh = chinese(84) + QStringLiteral(".md");
    // 246 characters and ".txt" make 250 bytes, within the local limit, though a longer suffix for
    // a temporary file would pass it.
    const QString ascii = QString(246, QLatin1Char('a')) + QStringLiteral(".txt");
    QTest::newRow("255 bytes of Chinese") << zh << false;
    QTest::newRow("250 ASCII characters") << ascii << false;
    QTest::newRow("255 bytes of Chinese, in a folder") << zh << true;
    QTest::newRow("250 ASCII characters, in a folder") << ascii << true;
}

void LongNameDownloadsTest::namesArriveWhole()
{
    QFETCH(QString, name);
    QFETCH(bool, inFolder);
    const QByteArray expectedName = name.toUtf8();
    QVERIFY(expectedName.size() == 255 || expectedName.size() == 250);
    const QByteArray bytes = bytesOf(200000 + expectedName.size(), char(expectedName.size()));
    // Gives each data row its own box folder, such as 长名255f or 长名250d, so a folder download finds
    // exactly one file.
    const QString folderName = QStringLiteral("长名%1%2").arg(expectedName.size()).arg(inFolder ? "d" : "f");
    const QString boxFolder = kUpload + "/" + folderName;
    g_sim->putFile((boxFolder + "/" + name).toStdString(), bytes.toStdString());
    QTemporaryDir local;
    const QString id = inFolder ? download(item(boxFolder, true), local.path())
                                : download(item(boxFolder + "/" + name, false, bytes.size()), local.path());
    QVERIFY(!id.isEmpty());
    // A folder download creates the folder itself below the chosen one; a single file goes
    // straight into it.
    const QString arrived = inFolder ? local.path() + "/" + folderName : local.path();
    // Comparing the whole listing also shows that no temporary file was left behind.
    QCOMPARE(namesIn(arrived), QList<QByteArray>{expectedName});
    QCOMPARE(readAll(arrived + "/" + name), bytes);
    const QStringList record = row(id);
    QCOMPARE(record.value(TransfDB::Status), QStringLiteral("1"));
    // Empty because the name was kept; the text is filled when the name had to be shortened.
    QCOMPARE(record.value(TransfDB::StatusText), QString());
}

void LongNameDownloadsTest::pausedDownloadFindsItsTemporaryFile_data()
{
    QTest::addColumn<bool>("inFolder");
    QTest::newRow("a file") << false;
    QTest::newRow("a file in a folder") << true;
}

void LongNameDownloadsTest::pausedDownloadFindsItsTemporaryFile()
{
    QFETCH(bool, inFolder);
    const QString name = chinese(84) + QStringLiteral(".md");
    // The seeds differ, so the two data rows cannot pass on each other's bytes.
    const QByteArray bytes = bytesOf(4 * 1024 * 1024, inFolder ? 6 : 5);
    const QString folderName = inFolder ? QStringLiteral("暂停d") : QStringLiteral("暂停f");
    const QString boxFolder = kUpload + "/" + folderName;
    const QString boxPath = boxFolder + "/" + name;
    g_sim->putFile(boxPath.toStdString(), bytes.toStdString());
    // Paced, so the pause comes while bytes are still on their way.
    boxsim::Fault slow;
    // At 256 KiB per second the 4 MiB take about 16 seconds, while the pause comes after the first
    // 128 KiB.
    slow.bytesPerSecond = 256 * 1024;
    g_sim->setFault(kDownloadRoute, slow);

    QTemporaryDir local;
    TransfControlThread *control = WorkerThreadHolder::instance()->transfControlThread();
    QSignalSpy added(control, &TransfControlThread::addtask);
    m_desk.view->selection = {inFolder ? item(boxFolder, true) : item(boxPath, false, bytes.size())};
    m_script->then(chooseLocalFolder(local.path()));
    m_desk.view->actions->download();
    QCOMPARE(added.size(), 1);
    const QString id = added.first().first().value<QuorixPC::TransfFileInfo>().id;
    const QString arrived = inFolder ? local.path() + "/" + folderName : local.path();
    const QString target = arrived + "/" + name;
    // Uses the program's own rule for the temporary name. Appending ".tempdata" to the 255-byte
    // name would make 264 bytes, more than the file system takes.
    const QString temporary = tessaro::transfers::TemporaryPathOf(target);
    // The file keeps its whole name; only the temporary file gives way.
    QVERIFY(temporary != target + ".tempdata");
    QVERIFY(QFile::encodeName(QFileInfo(temporary).fileName()).size() <= 255);
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(temporary).size() >= 128 * 1024, 30000);
    control->pauseTask(id);
    QTRY_VERIFY_WITH_TIMEOUT(row(id).value(TransfDB::Status) == QStringLiteral("2"), 30000);
    // Status "2" alone does not show that writing has ended. The size read next must be final,
    // because the resumed request is compared with it.
    QVERIFY(control->joinRunning(20000));
    const qint64 held = QFileInfo(temporary).size();
    QVERIFY(held > 0 && held < bytes.size());
    QVERIFY(!QFileInfo::exists(target));

    g_sim->clearFaults();
    // Drops the first download request, so the one counted below is the resumed one.
    g_sim->clearRequests();
    // Created after the pause, so only the end of the resumed run is seen.
    QSignalSpy done(control, &TransfControlThread::itemfinished);
    control->resumeTask(id);
    QTRY_VERIFY_WITH_TIMEOUT(!done.isEmpty(), 30000);
    QCOMPARE(row(id).value(TransfDB::Status), QStringLiteral("1"));
    QCOMPARE(namesIn(arrived), QList<QByteArray>{name.toUtf8()});
    QCOMPARE(readAll(target), bytes);
    const auto requests = requestsTo(*g_sim, kDownloadRoute);
    QCOMPARE(requests.size(), size_t(1));
    // With 131072 bytes held, the range must be "bytes=131072-". Together with the single request,
    // this shows that the download went on from the temporary file and did not start over.
    QCOMPARE(requests.front().range, "bytes=" + std::to_string(held) + "-");
}

void LongNameDownloadsTest::longerBoxNameIsShortenedAndSaid_data()
{
    QTest::addColumn<bool>("inFolder");
    QTest::newRow("a file") << false;
    QTest::newRow("a file in a folder") << true;
}

void LongNameDownloadsTest::longerBoxNameIsShortenedAndSaid()
{
    QFETCH(bool, inFolder);
    // 273 bytes: no Linux file system holds it, so the box double cannot keep it on its disk;
    // the listing and the file's bytes are the box's replies as given.
    const QString name = chinese(90) + QStringLiteral(".md");
    const QByteArray bytes = bytesOf(70000, 9);
    const QString boxFolder = kUpload + QStringLiteral("/超长%1").arg(inFolder ? "d" : "f");
    boxsim::Fault file;
    file.replyBody = bytes.toStdString();
    // The box answers the download with these bytes, so the file need not exist on its disk.
    g_sim->setFault(kDownloadRoute, file);
    if (inFolder) {
        const QJsonObject listing{{"result", true},
                                  {"data", QJsonObject{{"pages", 1},
                                                       {"files", QJsonArray{listedFile(boxFolder, name, bytes.size())}}}}};
        boxsim::Fault list;
        list.replyBody = QJsonDocument(listing).toJson(QJsonDocument::Compact).toStdString();
        // Only the first listing is replaced, the one the folder download asks for.
        list.times = 1;
        g_sim->setFault(kListRoute, list);
    }
    QTemporaryDir local;
    const QString id = inFolder ? download(item(boxFolder, true), local.path())
                                : download(item(boxFolder + "/" + name, false, bytes.size()), local.path());
    QVERIFY(!id.isEmpty());
    const QString arrived = inFolder ? local.path() + "/" + boxFolder.mid(boxFolder.lastIndexOf('/') + 1) : local.path();
    // The expected name comes from the program's own shortening rule; the checks after it make
    // sure that the ending survives and that little of the allowed length is wasted.
    const QString saved = tessaro::transfers::LocalNameOf(name);
    QVERIFY(saved.endsWith(QStringLiteral(".md")));
    // Cutting whole three-byte characters can leave a byte or two unused, so a range is accepted
    // instead of exactly 255.
    QVERIFY(saved.toUtf8().size() <= 255 && saved.toUtf8().size() > 250);
    QCOMPARE(namesIn(arrived), QList<QByteArray>{saved.toUtf8()});
    QCOMPARE(readAll(arrived + "/" + saved), bytes);
    const QStringList record = row(id);
    // A shortened name still counts as an ordinary finished download, with the same status "1".
    QCOMPARE(record.value(TransfDB::Status), QStringLiteral("1"));
    const QString text = record.value(TransfDB::StatusText);
    QVERIFY2(text.contains(QStringLiteral("已保存为“%1”").arg(saved)), qPrintable(text));
    // The record has to give the box's full name beside the saved one, since the local file no
    // longer shows it.
    QVERIFY2(text.contains(name), qPrintable(text));
}

int main(int argc, char **argv)
{
    // The transfer threads belong to the WorkerThreadHolder singleton and not to the test object,
    // so the runner is also handed a callable that stops them.
    return fileskit::runWithBoxDouble<LongNameDownloadsTest>(
        argc, argv, g_sim, [] { WorkerThreadHolder::instance()->stopThreads(); });
}

#include "tst_LongNameDownloads.moc"
