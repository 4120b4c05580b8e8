// The open-file progress tip: what it shows, how it ends, and the tip and the open-file thread
// together against the box double, wired as the open action wires them.
#include "ClientFolders.h"
#include "DownloadTempFileThread.h"
#include "DownloadTempTip.h"
#include "GlobalConfig.h"
#include "MyRelaySingleton.h"
#include "SPushButton.h"
#include "TransferBox.h"

#include <QDesktopServices>
#include <QElapsedTimer>
#include <QLabel>
#include <QProgressBar>
#include <QSignalSpy>
#include <QTimer>
#include <QUrl>
#include <QtTest>

using namespace transfers_test;

namespace {

// Stands in for the desktop's file opener: initTestCase routes "file" URLs to open(), so a test
// can read which local copy would have been launched and no viewer starts.
class CapturedOpener : public QObject
{
    Q_OBJECT

public:
    // Kept across tests, because the object lives as long as the test class; a test that reads the
    // list clears it first.
    QList<QUrl> opened;

public slots:
    void open(const QUrl &url) { opened.append(url); }
};

// Tells the size text from the tip's other labels by its right alignment; null when no label is
// aligned that way.
QLabel *sizeLabel(DownloadTempTip &tip)
{
    for (QLabel *label : tip.findChildren<QLabel *>())
        if (label->alignment() & Qt::AlignRight)
            return label;
    return nullptr;
}

} // namespace

class DownloadTempTipTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void progress_data();
    void progress();
    void aBurstOfReportsIsShownOnce();
    void closeButtonStopsOnce();
    void closesShortlyAfterTheThreadEnds();
    void followsTheDisplayScale();
    void openingWithTheTip();
    void stoppingFromTheTip();

private:
    TransferBox m_box;
    CapturedOpener m_opener;
};

void DownloadTempTipTest::initTestCase()
{
    QVERIFY(ClientFolders::ensureBase());
    QVERIFY(m_box.start());
    // The handler is bound by the slot's name, so open() has to stay a slot spelled like this.
    QDesktopServices::setUrlHandler(QStringLiteral("file"), &m_opener, "open");
}

void DownloadTempTipTest::progress_data()
{
    QTest::addColumn<qlonglong>("done");
    QTest::addColumn<qlonglong>("total");
    QTest::addColumn<int>("bar");
    QTest::addColumn<QString>("text");
    // 1536 of 3072 bytes is 50 %, and 1536 / 1024 gives 1.5KB.
    QTest::newRow("half") << 1536LL << 3072LL << 50 << QStringLiteral("1.5KB/3.0KB");
    // 2 * 100 / 3 is 66.67: the bar drops the fraction instead of rounding up to 67.
    QTest::newRow("truncated") << 2LL << 3LL << 66 << QStringLiteral("2B/3B");
    // A total of 0 leaves no share to work out, so the bar stays at 0 while the bytes done are
    // still shown.
    QTest::newRow("listed as empty") << 4096LL << 0LL << 0 << QStringLiteral("4.0KB/0B");
    // 5 times the listed size is held at 100. 5000 / 1024 is 4.88, shown as 4.9KB; 1000 is below
    // 1024 and stays in bytes.
    QTest::newRow("more than listed") << 5000LL << 1000LL << 100 << QStringLiteral("4.9KB/1000B");
}

void DownloadTempTipTest::progress()
{
    QFETCH(qlonglong, done);
    QFETCH(qlonglong, total);
    QFETCH(int, bar);
    QFETCH(QString, text);
    DownloadTempTip tip(nullptr);
    // No event loop runs between this call and the checks, so a first report has to reach the bar
    // and the label at once.
    tip.OnValueChange(done, total);
    QCOMPARE(tip.findChild<QProgressBar *>()->value(), bar);
    QVERIFY(sizeLabel(tip));
    QCOMPARE(sizeLabel(tip)->text(), text);
}

namespace {

// Counts the paints a widget gets.
class PaintCounter : public QObject
{
public:
    explicit PaintCounter(QWidget *widget) { widget->installEventFilter(this); }
    int paints = 0;

protected:
    // Returning false passes the event on, so counting does not keep the bar from painting.
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint)
            ++paints;
        return false;
    }
};

} // namespace

// The copy reports every few blocks: a shown tip repaints for the first report and then once
// for the newest of those that follow within the interval, never once per report; the newest
// is what stays shown, also when the tip is closed before the interval is over.
void DownloadTempTipTest::aBurstOfReportsIsShownOnce()
{
    const qlonglong total = 50LL * 1024 * 1024;
    // The first round lets the interval's timer bring the newest value; the second closes the tip
    // right after the burst.
    for (const bool closeEarly : {false, true}) {
        DownloadTempTip tip(nullptr);
        tip.show();
        QVERIFY(QTest::qWaitForWindowExposed(&tip));
        QProgressBar *bar = tip.findChild<QProgressBar *>();
        PaintCounter counter(bar);
        // Steps of 256 KB up to 50 MB. total * i grows to about 10.5 billion, beyond 32 bits,
        // hence the 64-bit total. The loop processes no events itself, so the paints counted next
        // are those OnValueChange brings about directly.
        for (int i = 1; i <= 200; ++i)
            tip.OnValueChange(total * i / 200, total);
        QVERIFY2(counter.paints <= 2, qPrintable(QString::number(counter.paints)));
        if (closeEarly) {
            tip.OnOtherClose();
        } else {
            // The newest report waits for the interval's timer, which a loaded machine may run
            // late; once it has been shown, nothing more is painted for the burst.
            QTRY_COMPARE(bar->value(), 100);
            QTest::qWait(3 * DownloadTempTip::kProgressIntervalMs);
            QVERIFY2(counter.paints <= 4, qPrintable(QString::number(counter.paints)));
        }
        QCOMPARE(bar->value(), 100);
        QCOMPARE(sizeLabel(tip)->text(), QStringLiteral("50.0MB/50.0MB"));
    }
}

void DownloadTempTipTest::closeButtonStopsOnce()
{
    DownloadTempTip tip(nullptr);
    QSignalSpy stops(&tip, &DownloadTempTip::stopdownload);
    tip.show();
    QVERIFY(QTest::qWaitForWindowExposed(&tip));
    SPushButton *close = tip.findChild<SPushButton *>();
    QVERIFY(close);
    QCOMPARE(close->accessibleName(), QStringLiteral("关闭"));
    // The button has to do both: report the stop exactly once and hide the tip.
    QTest::mouseClick(close, Qt::LeftButton);
    QCOMPARE(stops.count(), 1);
    QVERIFY(!tip.isVisible());
}

void DownloadTempTipTest::closesShortlyAfterTheThreadEnds()
{
    DownloadTempTip tip(nullptr);
    QSignalSpy stops(&tip, &DownloadTempTip::stopdownload);
    tip.show();
    QElapsedTimer clock;
    clock.start();
    tip.OnOtherClose();
    // OnOtherClose itself takes this time and returns with the tip hidden, so the test needs no
    // event loop of its own.
    QVERIFY(clock.elapsed() >= 190);
    QVERIFY(!tip.isVisible());
    // The thread ending by itself is no stop by the user, so nothing may be sent back to it.
    QCOMPARE(stops.count(), 0);
}

void DownloadTempTipTest::followsTheDisplayScale()
{
    DownloadTempTip tip(nullptr);
    QCOMPARE(tip.size(), QSize(400, 100));
    const QSize oneX = tip.findChild<SPushButton *>()->currentPixmap().size();
    g_config.dpiScale = 2.0;
    MyRelaySingleton::instance()->OnDpiChangeSlot();
    // Put back before the first comparison, since a failing QCOMPARE returns at once and would
    // leave the doubled scale to later tests.
    g_config.dpiScale = 1.0;
    QCOMPARE(tip.size(), QSize(800, 200));
    QCOMPARE(tip.findChild<QProgressBar *>()->height(), 20);
    QVERIFY(tip.findChild<SPushButton *>()->currentPixmap().width() > oneX.width());
}

// The open action's wiring: thread first, the tip run modally until the thread has ended.
void DownloadTempTipTest::openingWithTheTip()
{
    const QByteArray bytes = randomBytes(6 * 1024 * 1024, 1);
    m_box.putFile(QStringLiteral("share/tip/plan.pdf"), bytes);
    QuorixPC::FileInfo file;
    file.path = QStringLiteral("share/tip/plan.pdf");
    file.name = QStringLiteral("plan.pdf");
    file.size = bytes.size();
    file.displayTime = 1700000000;
    m_opener.opened.clear();

    auto *thread = new DownloadTempFileThread(file);
    DownloadTempTip tip(nullptr);
    // The thread deletes itself once it has finished, so it lives on the heap and is not touched
    // after exec(). The connections are made before start(), so that an early signal is not lost.
    connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    connect(thread, &DownloadTempFileThread::valuechange, &tip, &DownloadTempTip::OnValueChange);
    connect(thread, &QThread::finished, &tip, &DownloadTempTip::OnOtherClose);
    connect(&tip, &DownloadTempTip::stopdownload, thread, &DownloadTempFileThread::stopdownload);
    thread->start();
    QTimer::singleShot(30000, &tip, &QDialog::close);  // never hang the suite
    tip.exec();
    // Exactly one URL: the finished local copy is opened once.
    QCOMPARE(m_opener.opened, QList<QUrl>{QUrl::fromLocalFile(DownloadTempFileThread::localCopyPath(file))});
    QVERIFY(sizeLabel(tip)->text().endsWith(QLatin1String("/6.0MB")));
    tip.grab().save(QDir::temp().filePath(QStringLiteral("download-temp-tip.png")));
}

void DownloadTempTipTest::stoppingFromTheTip()
{
    const QByteArray bytes = randomBytes(32 * 1024 * 1024, 2);
    m_box.putFile(QStringLiteral("share/tip/film.mkv"), bytes);
    // The 500 ms delay keeps the download waiting when the click comes at 100 ms, so the stop
    // arrives in mid-transfer.
    boxsim::Fault slow;
    slow.delayMs = 500;
    slow.times = 1;
    m_box.sim.setFault(kDownloadRoute, slow);
    QuorixPC::FileInfo file;
    file.path = QStringLiteral("share/tip/film.mkv");
    file.name = QStringLiteral("film.mkv");
    file.size = bytes.size();
    m_opener.opened.clear();

    auto *thread = new DownloadTempFileThread(file);
    QSignalSpy finished(thread, &QThread::finished);
    DownloadTempTip tip(nullptr);
    connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    connect(thread, &QThread::finished, &tip, &DownloadTempTip::OnOtherClose);
    connect(&tip, &DownloadTempTip::stopdownload, thread, &DownloadTempFileThread::stopdownload);
    thread->start();
    QTimer::singleShot(100, &tip, [&tip]() { QTest::mouseClick(tip.findChild<SPushButton *>(), Qt::LeftButton); });
    tip.exec();
    // The thread may have finished while the tip was still running; wait() alone would then look
    // for a second signal and time out.
    QVERIFY(finished.count() == 1 || finished.wait(30000));
    // Lets a late call to the opener arrive before the test claims there was none.
    QTest::qWait(50);
    QVERIFY(m_opener.opened.isEmpty());
    QVERIFY(!QFileInfo::exists(DownloadTempFileThread::localCopyPath(file)));
}

QTEST_MAIN(DownloadTempTipTest)
#include "tst_DownloadTempTip.moc"
