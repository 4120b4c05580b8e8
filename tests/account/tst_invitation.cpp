// The invitation dialog against the cloud double: the code it shows, the QR symbol it paints
// (sampled module by module against libqrencode's own matrix), its geometry per scale, a failed
// code, and symbols that arrive after the dialog went.
#include "AccountTestKit.h"
#include "AppDownWidget.h"
#include "MakeQRcodeThread.h"
#include "MetaTypes.h"
#include "MyRelaySingleton.h"

#include <QImage>
#include <QPainter>
#include <QRegularExpression>
#include <QtTest>

#include <curl/curl.h>
#include <qrencode.h>

#include <algorithm>
#include <cmath>
#include <memory>

using namespace accountkit;

namespace {

// Set in main() to a local that outlives the test run; the test functions reach the double through
// it.
boxsim::BoxSim *g_sim = nullptr;
const std::string kInvite = "/corehub/api/v1/user/invite/gen/code";

// Keeps the event loop running for up to 20 seconds until the label has text. The wait's result is
// dropped: on a timeout the text returned is empty, and it is for the caller to notice.
QString waitForCode(AppDownWidget &dialog)
{
    (void)QTest::qWaitFor([&] { return !dialog.codeLabel()->text().isEmpty(); }, 20000);
    return dialog.codeLabel()->text();
}

} // namespace

// QtTest runs init() and cleanup() around each test function, and around each row of the
// data-driven ones, so every row starts without faults, without recorded requests and at scale 1.
class InvitationTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void paintsTheSymbolOfTheCode();
    void symbolPixelsAreShadedByCoveredArea_data();
    void symbolPixelsAreShadedByCoveredArea();
    void geometryPerScale_data();
    void geometryPerScale();
    void failedCodeSaysSo();
    void closedBeforeTheCodeStartsNoEncoding();
    void symbolAfterTheDialogWentIsFreed();
};

void InvitationTest::init()
{
    g_sim->clearFaults();
    // closedBeforeTheCodeStartsNoEncoding() expects exactly one request for the code, so those of
    // earlier tests must be gone.
    g_sim->clearRequests();
    g_config.dpiScale = 1.0;
}

void InvitationTest::cleanup()
{
    // Runs even when a failed check has returned early from the test, so a scale set by
    // geometryPerScale() does not leak out.
    g_config.dpiScale = 1.0;
}

void InvitationTest::paintsTheSymbolOfTheCode()
{
    AppDownWidget dialog(nullptr);
    dialog.show();
    const QString text = waitForCode(dialog);
    const QRegularExpressionMatch m = QRegularExpression(QStringLiteral("^邀请码：(\\d{6})$")).match(text);
    QVERIFY2(m.hasMatch(), qPrintable(text));
    QVERIFY(QTest::qWaitFor([&] { return dialog.hasSymbol(); }, 20000));

    const QByteArray payload = (QStringLiteral("quorix_") + m.captured(1)).toUtf8();
    // The same payload encoded here as the reference. Version 7 is the smallest size allowed, and
    // a version v symbol has 17 + 4v modules a side, hence the 45 checked below. The final 1 keeps
    // the letters' case.
    std::unique_ptr<QRcode, void (*)(QRcode *)> expected(
        QRcode_encodeString(payload.constData(), 7, QR_ECLEVEL_Q, QR_MODE_8, 1), QRcode_free);
    QVERIFY(expected);
    QCOMPARE(expected->width, 45);
    QCOMPARE(dialog.symbol()->width, 45);

    const QImage image = dialog.grab().toImage();
    const QRect white = dialog.whiteRect();
    // The x position is taken from the dialog itself, so this pins only the top and the size: 140
    // + 40 wide and 140 + 20 high.
    QCOMPARE(white, QRect(white.x(), 60, 180, 160));
    const double module = 140.0 / 45;
    const int x0 = (dialog.width() - 140) / 2;
    int mismatches = 0;
    for (int i = 0; i < 45; ++i) {
        for (int j = 0; j < 45; ++j) {
            // Samples the middle of each module, away from blended edges. In the 424 pixel wide
            // dialog x0 is 142 and a module is about 3.11 pixels, so the first sample is at (143,
            // 71). The 70 is the white area's top plus a 10 pixel margin.
            const QPoint centre(int(x0 + (j + 0.5) * module), int(70 + (i + 0.5) * module));
            const bool dark = qGray(image.pixel(centre)) < 128;
            // Only the lowest bit of a libqrencode byte says dark or light; the higher bits
            // describe the module's role and must be masked off.
            mismatches += dark != bool(expected->data[i * 45 + j] & 1) ? 1 : 0;
        }
    }
    QCOMPARE(mismatches, 0);
    // The white margin around the symbol stays white.
    QCOMPARE(QColor(image.pixel(white.x() + 5, white.y() + 5)), QColor(Qt::white));
    // The symbol ends at y 210 and the white area's last row is 219, so this sample at 216 lies
    // below the symbol.
    QCOMPARE(QColor(image.pixel(white.right() - 5, white.bottom() - 3)), QColor(Qt::white));
    screenshot(&dialog, QStringLiteral("invitation_1x.png"));
}

void InvitationTest::symbolPixelsAreShadedByCoveredArea_data()
{
    // None of the sides is a multiple of 45: modules are about 3.11, 3.89 and 6.22 pixels wide, so
    // many edges fall inside a pixel. The offsets move the edges to other fractions.
    QTest::addColumn<int>("side");
    QTest::addColumn<QPointF>("offset");
    QTest::newRow("scale 1") << 140 << QPointF(0, 0);
    QTest::newRow("scale 1.25") << 175 << QPointF(0, 0);
    QTest::newRow("scale 2") << 280 << QPointF(0, 0);
    QTest::newRow("scale 2, between pixels") << 280 << QPointF(0.3, 0.7);
    QTest::newRow("scale 1.25, between pixels") << 175 << QPointF(0.5, 0.25);
}

// Every pixel of the painted symbol is the dark colour by the share of its area that dark
// modules cover, over the white beneath: worked out here module by module. Neighbouring dark
// modules leave no lighter line where they meet inside a pixel.
void InvitationTest::symbolPixelsAreShadedByCoveredArea()
{
    QFETCH(int, side);
    QFETCH(QPointF, offset);
    AppDownWidget dialog(nullptr);
    dialog.OnInviteCodeSlot(QStringLiteral("123456"));
    QVERIFY(QTest::qWaitFor([&] { return dialog.hasSymbol(); }, 20000));
    const QRcode *symbol = dialog.symbol();
    const int n = symbol->width;

    // The symbol starts at 1 and is shifted by less than a pixel, so the four extra pixels leave
    // white on every side. The loop below covers that rim too and would notice paint outside the
    // symbol.
    QImage image(side + 4, side + 4, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    {
        // The inner block ends the painter before the image is read.
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.translate(offset);
        dialog.paintSymbol(painter, QRectF(1, 1, side, side));
    }

    const double module = double(side) / n;
    const double left = 1 + offset.x();
    const double top = 1 + offset.y();
    // Length shared by two intervals, or 0 when they are apart. At side 140 without offset, module
    // 1 spans about 4.11 to 7.22, so it shares 0.89 with pixel 4.
    auto overlap = [](double a0, double a1, double b0, double b1) { return std::max(0.0, std::min(a1, b1) - std::max(a0, b0)); };
    int worst = 0;
    QPoint worstAt;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            double covered = 0;
            // Starts one module before the one holding the pixel's edge; the loops then look at
            // four at most. That is ample, as a module is wider than three pixels and a pixel
            // touches no more than two each way. floor() matters in the rim, where the quotient is
            // negative.
            const int i0 = int(std::floor((y - top) / module)) - 1;
            const int j0 = int(std::floor((x - left) / module)) - 1;
            for (int i = std::max(0, i0); i <= std::min(n - 1, i0 + 3); ++i) {
                for (int j = std::max(0, j0); j <= std::min(n - 1, j0 + 3); ++j) {
                    if (symbol->data[i * n + j] & 1)
                        covered += overlap(x, x + 1, left + j * module, left + (j + 1) * module)
                            * overlap(y, y + 1, top + i * module, top + (i + 1) * module);
                }
            }
            // Mixes white (255) and the dark colour (0x33, which is 51) by area: half covered
            // gives 153. Two dark modules that each cover half a pixel must give 51; blending them
            // one after the other would leave 102, far outside the tolerance.
            const int expected = int(std::lround(255 * (1 - covered) + 0x33 * covered));
            const int difference = std::abs(qRed(image.pixel(x, y)) - expected);
            if (difference > worst) {
                worst = difference;
                worstAt = QPoint(x, y);
            }
        }
    }
    // Three levels allow for rounding in the painter. Only the worst pixel is reported, with its
    // position.
    QVERIFY2(worst <= 3, qPrintable(QStringLiteral("pixel (%1, %2) is %3 levels off")
                                        .arg(worstAt.x())
                                        .arg(worstAt.y())
                                        .arg(worst)));
}

void InvitationTest::geometryPerScale_data()
{
    QTest::addColumn<double>("scale");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<int>("side");
    // The sizes are 424 by 350 times the scale with fractions cut off: 350 * 1.25 is 437.5 and
    // becomes 437.
    QTest::newRow("1") << 1.0 << QSize(424, 350) << 140;
    QTest::newRow("1.25") << 1.25 << QSize(530, 437) << 175;
    QTest::newRow("1.5") << 1.5 << QSize(636, 525) << 210;
    QTest::newRow("2") << 2.0 << QSize(848, 700) << 280;
}

void InvitationTest::geometryPerScale()
{
    QFETCH(double, scale);
    QFETCH(QSize, size);
    QFETCH(int, side);
    // Set before the dialog is built, so that it is constructed and laid out at this scale.
    g_config.dpiScale = scale;
    AppDownWidget dialog(nullptr);
    dialog.show();
    QCOMPARE(dialog.size(), size);
    QCOMPARE(dialog.symbolSide(), side);
    // The margins of 40 and 20 do not grow with the scale, while the top does: at scale 2 the
    // white area is 320 by 300 and starts at 120.
    QCOMPARE(dialog.whiteRect().size(), QSize(side + 40, side + 20));
    QCOMPARE(dialog.whiteRect().y(), int(60 * scale));
    if (scale == 2.0) {
        waitForCode(dialog);
        QVERIFY(QTest::qWaitFor([&] { return dialog.hasSymbol(); }, 20000));
        screenshot(&dialog, QStringLiteral("invitation_2x.png"));
    }
}

void InvitationTest::failedCodeSaysSo()
{
    boxsim::Fault fault;
    fault.errorCode = -40003;
    g_sim->setFault(kInvite, fault);
    // Created before the dialog, so it is already there to answer the modal box, which would
    // otherwise hold up the test.
    ModalWatcher watcher;
    AppDownWidget dialog(nullptr);
    dialog.show();
    QVERIFY(watcher.waitForMessages(1));
    QCOMPARE(watcher.messages.first().title, QStringLiteral("错误"));
    QVERIFY(!watcher.messages.first().text.isEmpty());
    // The error must leave the dialog open, with neither a code nor a symbol.
    QVERIFY(dialog.isVisible());
    QVERIFY(dialog.codeLabel()->text().isEmpty());
    QVERIFY(!dialog.hasSymbol());
}

void InvitationTest::closedBeforeTheCodeStartsNoEncoding()
{
    boxsim::Fault slow;
    // Long enough for close() to come before the answer.
    slow.delayMs = 300;
    g_sim->setFault(kInvite, slow);
    AppDownWidget dialog(nullptr);
    dialog.show();
    dialog.close();
    // The code arrives while the closed dialog still exists: it is neither shown nor encoded.
    QVERIFY(QTest::qWaitFor([&] { return countRoute(*g_sim, kInvite) == 1 && lastRoute(*g_sim, kInvite).status == 200; }, 20000));
    // The double has recorded its answer by now, but the client may not have handled it yet. The
    // checks below are for things that must not happen, so they need this extra time to mean
    // something.
    QTest::qWait(500);
    QVERIFY(dialog.codeLabel()->text().isEmpty());
    QVERIFY(!dialog.hasSymbol());
}

void InvitationTest::symbolAfterTheDialogWentIsFreed()
{
    // The code is handed to a dialog that goes before its symbol: the symbol still reaches its
    // free function (an AddressSanitizer build reports the leak otherwise).
    auto dialog = std::make_unique<AppDownWidget>(nullptr);
    dialog->OnInviteCodeSlot(QStringLiteral("123456"));
    // No events are processed between the slot call and this, so the dialog goes before a result
    // could be delivered to it through the event loop. The wait after it gives the encoding time
    // to finish.
    dialog.reset();
    QTest::qWait(500);

    // The same hand-over with the dialog alive takes the symbol. The dialog's own code from the
    // cloud comes first, so that it cannot replace the one handed over.
    AppDownWidget alive(nullptr);
    waitForCode(alive);
    alive.OnInviteCodeSlot(QStringLiteral("654321"));
    QCOMPARE(alive.codeLabel()->text(), QStringLiteral("邀请码：654321"));
    std::unique_ptr<QRcode, void (*)(QRcode *)> expected(
        QRcode_encodeString("quorix_654321", 7, QR_ECLEVEL_Q, QR_MODE_8, 1), QRcode_free);
    QVERIFY(expected);
    // hasSymbol() alone is not enough, since the symbol of the cloud's code may still be in place.
    // The widths are compared first, so that std::equal() stays within both matrices.
    const auto handedOver = [&] {
        const QRcode *symbol = alive.symbol();
        return alive.hasSymbol() && symbol->width == expected->width
            && std::equal(symbol->data, symbol->data + symbol->width * symbol->width, expected->data);
    };
    QVERIFY(QTest::qWaitFor(handedOver, 20000));
}

int main(int argc, char **argv)
{
    // libcurl's global setup comes before the double starts and is undone only after it has
    // stopped.
    curl_global_init(CURL_GLOBAL_ALL);
    boxsim::BoxSim sim;
    if (!sim.start())
        qFatal("the box double did not start");
    g_sim = &sim;
    // The account must exist before useSession() signs it in further down.
    sim.addUser("alice");
    pointAtCloud(sim);
    QApplication app(argc, argv);
    QuorixPC::registerMetaTypes();
    useSession(sim, "alice", QStringLiteral("alice-pc"), true);
    InvitationTest test;
    // The double, the application and the session must all be in place by now; the result becomes
    // the exit status.
    const int result = QTest::qExec(&test, argc, argv);
    sim.stop();
    curl_global_cleanup();
    return result;
}
#include "tst_invitation.moc"
