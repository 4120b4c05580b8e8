// The title bar inside a real main window, under the offscreen platform: the path rules, the
// search edit, the caption pictures and radius by scale, double-clicks, the undo/redo pairs, the
// guide rectangle, names, role and avatar. Screenshots of its states at scale 1 and 2.
#include "GlobalConfig.h"
#include "ImageButton.h"
#include "MainWidget.h"
#include "MetaTypes.h"
#include "NavigationHistory.h"
#include "SPushButton.h"
#include "TitleBarOverlaps.h"
#include "TitleWidget.h"

#include <QBuffer>
#include <QDir>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QScreen>
#include <QSignalSpy>
#include <QtTest>

#include <cstdio>
#include <memory>

namespace {

// Draws and encodes the picture in memory, so no test needs a picture file. The image is one flat
// colour and PNG is lossless, so a pixel read back after scaling can be compared with the colour
// that went in.
QByteArray pngOf(const QSize &size, const QColor &colour)
{
    QImage image(size, QImage::Format_ARGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// Takes the pixmap by value and turns it into an image, because tests need single pixels and
// whole-picture comparison. The result is a copy, so a picture taken early in a test still stands
// after the label has changed.
QImage avatarImage(TitleWidget *title)
{
    return title->avatarLabel()->pixmap(Qt::ReturnByValue).toImage();
}

// mkpath creates missing parent folders and succeeds when the folder is already there. Without it
// the first save on a fresh build tree would fail, as QImage::save creates no folders. The macro
// must expand to a string literal, since it is joined to "/" at compile time.
QString screenshotPath(const QString &name)
{
    QDir().mkpath(QStringLiteral(TITLE_SCREENSHOT_DIR));
    return QStringLiteral(TITLE_SCREENSHOT_DIR "/") + name;
}

}  // namespace

// Each private slot is one test, and a slot with a matching _data slot runs once per row. Qt Test
// calls init and cleanup around every run, rows included, so each run gets a new window and title
// bar; what carries over between runs is the global g_config.
class TitleWidgetTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void constructionState();
    void pathRules_data();
    void pathRules();
    void fileTypeLeavesSafeboxMode();
    void refusedCharacters_data();
    void refusedCharacters();
    void searchReturn();
    void placeholderFollowsFocus();
    void refreshClearsTheSearch();
    void doubleClicks();
    void scaleRules_data();
    void scaleRules();
    void undoRedoPairs();
    void guideRect();
    void namesAndRole();
    void avatarPictures();
    void offlineAndAvatarHot();
    void uploadButtonsEmit();
    void screenshots_data();
    void screenshots();
    void narrowestWindow_data();
    void narrowestWindow();

private:
    // Needs m_title, so init may call it only once the window exists.
    void applyScale(double scale);

    // Owns the window and, through it, the title bar. m_title only borrows the bar, so it is dead
    // as soon as this is reset, and cleanup clears both together.
    std::unique_ptr<MainWidget> m_window;
    TitleWidget *m_title = nullptr;
};

void TitleWidgetTest::init()
{
    // These flags live in the global configuration and outlast a run: pathRules turns isOwnBackup
    // off in some rows and namesAndRole leaves isAdmin off. Setting them here keeps a test from
    // depending on the one before it.
    g_config.isOwnBackup = true;
    g_config.sessionInfo.isAdmin = true;
    m_window = std::make_unique<MainWidget>();
    m_title = m_window->getTitleWidget();
    QVERIFY(m_title);
    m_window->setFileType(0);
    // Brings the scale back to 1 before the window shows, since the previous run may have left
    // g_config.dpiScale at 2.
    applyScale(1.0);
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    m_window->activateWindow();
    // A widget reports hasFocus() only while its window is the active one, so the focus and
    // placeholder checks would fail on a window that is merely exposed.
    QVERIFY(QTest::qWaitForWindowActive(m_window.get()));
}

void TitleWidgetTest::cleanup()
{
    m_window.reset();
    m_title = nullptr;
}

void TitleWidgetTest::applyScale(double scale)
{
    // Sets the global scale before telling the bar, so code that reads g_config and code that uses
    // the argument see the same number. The main window itself is not told; narrowestWindow goes
    // through the window instead because it needs the window's own minimum size.
    g_config.dpiScale = scale;
    m_title->updateDpi(scale);
}

void TitleWidgetTest::constructionState()
{
    // Ten picture buttons with their names, in the bar's own tree.
    QStringList names;
    // findChildren searches the whole subtree, so buttons nested in inner containers count too.
    // The ten are the eight names checked below plus a second 后退 and a second 前进, the stand-by
    // pair that undoRedoPairs looks for.
    for (ImageButton *button : m_title->findChildren<ImageButton *>())
        names << button->accessibleName();
    QCOMPARE(names.size(), 10);
    for (const char *name : {"后退", "前进", "刷新", "备份设置", "传输列表", "上传", "上传文件夹", "保险箱传输列表"})
        QVERIFY2(names.contains(QString::fromUtf8(name)), name);
    QCOMPARE(m_title->height(), 80);
    QVERIFY(!m_title->backButton()->isEnabled());
    QVERIFY(!m_title->forwardButton()->isEnabled());
    QVERIFY(m_title->backButton()->isVisible());
    QVERIFY(!m_title->uploadFileButton()->isEnabled());
    QVERIFY(!m_title->uploadFolderButton()->isEnabled());
    QVERIFY(m_title->backupButton()->isVisible());
    QVERIFY(m_title->transferButton()->isVisible());
    QVERIFY(!m_title->safeboxTransferButton()->isVisible());
    QCOMPARE(m_title->uploadFileButton()->text(), QStringLiteral("上传文件"));
    QCOMPARE(m_title->searchEdit()->maxLength(), 256);
    QCOMPARE(m_title->searchEdit()->placeholderText(), QStringLiteral("搜索移动端备份"));
    QCOMPARE(m_title->searchEdit()->contextMenuPolicy(), Qt::NoContextMenu);
    QCOMPARE(m_title->avatarLabel()->accessibleName(), QStringLiteral("用户头像"));
    // The window's layout carries the bar at its top.
    QCOMPARE(m_title->mapTo(m_window.get(), QPoint(0, 0)).y(), 1);
}

// Path and display are separate columns because the bar looks at both, and the last rows make them
// disagree to show which one decides what. Safebox mode, uploading and searching are separate
// results too: a row may have one without the others.
void TitleWidgetTest::pathRules_data()
{
    // The bar reads the window's own work station; the signal's area argument is given as a
    // different one in every row to show it plays no part.
    QTest::addColumn<int>("workStation");
    QTest::addColumn<int>("fileType");
    QTest::addColumn<bool>("ownBackup");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("display");
    QTest::addColumn<bool>("safebox");
    QTest::addColumn<bool>("upload");
    QTest::addColumn<bool>("searchShown");
    QTest::addColumn<QString>("placeholder");

    // Work station 0, the phones' backups: the placeholder follows the view type.
    QTest::newRow("w0 own 上传") << 0 << 0 << true << "backup/PC/上传/a" << "backup/PC/上传/a" << false << true
                               << true << "搜索移动端备份";
    QTest::newRow("w0 own 保险箱 folder") << 0 << 0 << true << "backup/PC/保险箱" << "backup/PC/保险箱/" << true
                                      << true << true << "搜索移动端备份";
    QTest::newRow("w0 own other folder") << 0 << 0 << true << "backup/PC/文档" << "backup/PC/文档/" << false
                                         << false << true << "搜索移动端备份";
    // The text after the second slash is empty here, so it names neither 上传 nor 保险箱 and uploading
    // stays off even on this computer's own backup.
    QTest::newRow("w0 own area top") << 0 << 0 << true << "backup/PC/" << "backup/PC/" << false << false << true
                                     << "搜索移动端备份";
    QTest::newRow("w0 other PC 上传") << 0 << 0 << false << "backup/PC2/上传" << "backup/PC2/上传/" << false
                                    << false << true << "搜索移动端备份";
    // Safebox mode depends on the folder and not on whose backup it is, while uploading needs
    // both. Compare the own 保险箱 row, where both are true.
    QTest::newRow("w0 other PC 保险箱") << 0 << 0 << false << "backup/PC2/保险箱" << "backup/PC2/保险箱/" << true
                                     << false << true << "搜索移动端备份";
    // Splitting at the slashes gives " 上传 " as the third field. It counts as 上传 once the blanks
    // are trimmed, so uploading is on, while the path itself keeps its blanks.
    QTest::newRow("w0 third field trimmed") << 0 << 0 << true << "backup/PC/ 上传 " << "backup/PC/ 上传 /"
                                            << false << true << true << "搜索移动端备份";
    QTest::newRow("w0 pictures type") << 0 << 2 << true << "backup/" << "backup/" << false << false << true
                                      << "搜索图片文件";
    QTest::newRow("w0 videos type") << 0 << 4 << true << "backup/" << "backup/" << false << false << true
                                    << "搜索视频文件";
    // Work station 1, the share: no search, nothing to upload into.
    QTest::newRow("w1 share top") << 1 << 0 << true << "share/" << "share/" << false << false << false
                                  << "搜索移动端备份";
    QTest::newRow("w1 share folder") << 1 << 0 << true << "share/a" << "share/a/" << false << false << false
                                     << "搜索移动端备份";
    // Work station 2, the safebox: safebox mode and uploads for this computer, no search.
    QTest::newRow("w2 own safebox") << 2 << 0 << true << "safebox/" << "safebox/" << true << true << false
                                    << "搜索移动端备份";
    QTest::newRow("w2 other PC safebox") << 2 << 0 << false << "safebox/a" << "safebox/a/" << true << false
                                         << false << "搜索移动端备份";
    // Work station 3, the PCs' backups: "搜索" whatever the view type, no search inside a safebox.
    QTest::newRow("w3 own 上传") << 3 << 2 << true << "backup/PC/上传" << "backup/PC/上传/" << false << true
                               << true << "搜索";
    QTest::newRow("w3 own 保险箱 folder") << 3 << 2 << true << "backup/PC/保险箱" << "backup/PC/保险箱/" << true
                                      << true << true << "搜索";
    QTest::newRow("w3 own area top") << 3 << 0 << true << "backup/PC/" << "backup/PC/" << false << false << true
                                     << "搜索";
    QTest::newRow("w3 all clients") << 3 << 0 << true << "backup/" << "backup/" << false << false << true
                                    << "搜索";
    QTest::newRow("w3 other PC 上传") << 3 << 0 << false << "backup/PC2/上传" << "backup/PC2/上传/" << false
                                    << false << true << "搜索";
    // This row and the next two pull path and display apart. A display starting with "safebox"
    // turns safebox mode and uploading on even though the path is a backup, and the search box
    // stays because it goes by the path.
    QTest::newRow("w3 safebox display") << 3 << 0 << true << "backup/PC/x" << "safebox/x/" << true << true
                                        << true << "搜索";
    // Differs from the row above only in the capital S, so the comparison is case-sensitive: no
    // safebox mode and no uploading.
    QTest::newRow("w3 Safebox display is not") << 3 << 0 << true << "backup/PC/x" << "Safebox/x/" << false
                                               << false << true << "搜索";
    // The reverse case: a safebox path hides the search box and leaves the placeholder at the text
    // for view type 0, while the backup display keeps safebox mode off.
    QTest::newRow("w3 safebox path") << 3 << 0 << true << "safebox/x" << "backup/PC/x/" << false << false
                                     << false << "搜索移动端备份";
    QTest::newRow("w3 safebox path and display") << 3 << 0 << true << "safebox/" << "safebox/" << true << true
                                                 << false << "搜索移动端备份";
}

void TitleWidgetTest::pathRules()
{
    QFETCH(int, workStation);
    QFETCH(int, fileType);
    QFETCH(bool, ownBackup);
    QFETCH(QString, path);
    QFETCH(QString, display);
    QFETCH(bool, safebox);
    QFETCH(bool, upload);
    QFETCH(bool, searchShown);
    QFETCH(QString, placeholder);

    g_config.isOwnBackup = ownBackup;
    m_window->setFileType(fileType);
    // The window must already be at the row's work station when the bar handles the path, because
    // the bar asks the window for it. The check that follows makes sure the move took place before
    // anything is concluded from it.
    m_window->navigationHistory()->changeLocation(path, display, WorkStation(workStation), ReasonJump);
    QCOMPARE(int(m_window->getWorkStation()), workStation);
    // Leaves focus and old text in the edit on purpose, so that the last two checks show the path
    // change clearing them.
    m_title->searchEdit()->setFocus();
    m_title->searchEdit()->setText(QStringLiteral("old"));
    // The area passed is the next station round, for example 0 for station 3. It is thus a valid
    // number from 0 to 3 that never equals the real one.
    m_title->handlePathChanged(path, display, (workStation + 1) % 4, 0);

    QCOMPARE(m_title->isSafeboxMode(), safebox);
    // isVisible() is true only when every parent is visible as well, which holds because init has
    // shown the window. The safebox button and the backup and transfer buttons must change places
    // together.
    QCOMPARE(m_title->safeboxTransferButton()->isVisible(), safebox);
    QCOMPARE(m_title->backupButton()->isVisible(), !safebox);
    QCOMPARE(m_title->transferButton()->isVisible(), !safebox);
    QCOMPARE(m_title->uploadFileButton()->isEnabled(), upload);
    QCOMPARE(m_title->uploadFolderButton()->isEnabled(), upload);
    QCOMPARE(m_title->searchBox()->isVisible(), searchShown);
    QCOMPARE(m_title->searchEdit()->placeholderText(), placeholder);
    QVERIFY(m_title->searchEdit()->text().isEmpty());
    QVERIFY(!m_title->searchEdit()->hasFocus());
}

void TitleWidgetTest::fileTypeLeavesSafeboxMode()
{
    m_title->handlePathChanged(QStringLiteral("backup/PC/保险箱"), QStringLiteral("backup/PC/保险箱/"), 0, 0);
    QVERIFY(m_title->isSafeboxMode());
    // Hidden by hand, because the box would otherwise still be visible from before and the check
    // below would say nothing about the type change showing it again.
    m_title->searchBox()->hide();
    // The type is stored before the signal goes out, so a handler that asks the window finds 3,
    // the same value as the signal's argument.
    m_window->setFileType(3);
    emit m_window->fileTypeChanged(QStringLiteral("3"));
    QVERIFY(!m_title->isSafeboxMode());
    QVERIFY(m_title->backupButton()->isVisible());
    QVERIFY(!m_title->safeboxTransferButton()->isVisible());
    QVERIFY(m_title->searchBox()->isVisible());
    QCOMPARE(m_title->searchEdit()->placeholderText(), QStringLiteral("搜索音乐文件"));
}

void TitleWidgetTest::refusedCharacters_data()
{
    QTest::addColumn<QString>("character");
    // These are the nine signs Windows forbids in file names, and the space. Each one is also its
    // row's name, so a failure shows which character got through.
    for (const char *c : {" ", "\\", "/", ":", "*", "?", "\"", "<", ">", "|"})
        QTest::newRow(c) << QString::fromLatin1(c);
}

void TitleWidgetTest::refusedCharacters()
{
    QFETCH(QString, character);
    QLineEdit *edit = m_title->searchEdit();
    edit->setFocus();
    QTest::keyClicks(edit, QStringLiteral("ab"));
    // Qt's key codes for printable ASCII signs equal their character codes, so "*" (0x2A) becomes
    // Qt::Key_Asterisk.
    const int key = character == QLatin1String(" ") ? int(Qt::Key_Space) : int(character.at(0).unicode());
    QTest::sendKeyEvent(QTest::KeyAction::Click, edit, Qt::Key(key), character, Qt::NoModifier);
    // The letter typed afterwards shows that a refused character is simply dropped: "ab", the
    // refused one and "c" give "abc", so neither the earlier text nor later typing is disturbed.
    QTest::keyClicks(edit, QStringLiteral("c"));
    QCOMPARE(edit->text(), QStringLiteral("abc"));
}

void TitleWidgetTest::searchReturn()
{
    QSignalSpy searches(m_title, &TitleWidget::searchChanged);
    QLineEdit *edit = m_title->searchEdit();
    edit->setFocus();
    // Return in an empty edit must send no search and must not take the focus away.
    QTest::keyClick(edit, Qt::Key_Return);
    QCOMPARE(searches.count(), 0);
    QVERIFY(edit->hasFocus());

    // keyClicks sends Latin-1 characters one by one and cannot type 湖. A single key event carrying
    // the whole string puts the text in, and Key_unknown keeps it from acting as a shortcut or
    // editing key.
    QTest::sendKeyEvent(QTest::KeyAction::Click, edit, Qt::Key_unknown, QStringLiteral("湖Lake"), Qt::NoModifier);
    QTest::keyClick(edit, Qt::Key_Return);
    QCOMPARE(searches.count(), 1);
    // The signal carries the text, an empty string, the window's current work station and 7. The
    // station is compared with the window's and not with a fixed number.
    const QList<QVariant> args = searches.takeFirst();
    QCOMPARE(args.at(0).toString(), QStringLiteral("湖Lake"));
    QCOMPARE(args.at(1).toString(), QString());
    QCOMPARE(args.at(2).toInt(), int(m_window->getWorkStation()));
    QCOMPARE(args.at(3).toInt(), 7);
    QVERIFY(edit->hasFocus());
}

void TitleWidgetTest::placeholderFollowsFocus()
{
    m_window->setFileType(2);
    QLineEdit *edit = m_title->searchEdit();
    edit->setFocus();
    QVERIFY(edit->hasFocus());
    // The hint is blanked while the edit has the focus and is looked up from the window's view
    // type when the focus leaves, so type 2 brings back the pictures text.
    QCOMPARE(edit->placeholderText(), QString());
    m_title->avatarLabel()->setFocus();
    QCOMPARE(edit->placeholderText(), QStringLiteral("搜索图片文件"));
    // A type the bar has no text for keeps the last one.
    m_window->setFileType(7);
    // Gaining the focus blanks the hint again, and on leaving there is no text for type 7 to
    // replace it. The last text is therefore the blank one and not "搜索图片文件".
    edit->setFocus();
    m_title->avatarLabel()->setFocus();
    QCOMPARE(edit->placeholderText(), QString());
}

void TitleWidgetTest::refreshClearsTheSearch()
{
    QSignalSpy refreshes(m_title, &TitleWidget::onRefresh);
    QLineEdit *edit = m_title->searchEdit();
    edit->setFocus();
    edit->setText(QStringLiteral("lake"));
    ImageButton *refresh = nullptr;
    // The refresh button is found by its accessible name, so renaming it for screen readers breaks
    // this test. The null check below then stops the run before the click.
    for (ImageButton *b : m_title->findChildren<ImageButton *>())
        if (b->accessibleName() == QStringLiteral("刷新"))
            refresh = b;
    QVERIFY(refresh);
    QTest::mouseClick(refresh, Qt::LeftButton);
    QCOMPARE(refreshes.count(), 1);
    QVERIFY(edit->text().isEmpty());
    QVERIFY(!edit->hasFocus());
}

void TitleWidgetTest::doubleClicks()
{
    QSignalSpy maximum(m_title, &TitleWidget::onMaximum);
    const bool before = m_window->getMaximized();
    // A mouse event that a child does not accept goes on to its parent. The count of 0 shows that
    // a double-click on the avatar is not taken as one on the bar.
    QTest::mouseDClick(m_title->avatarLabel(), Qt::LeftButton);
    QCOMPARE(maximum.count(), 0);
    QCOMPARE(m_window->getMaximized(), before);

    const QPoint empty(m_title->width() / 2, 5);
    QVERIFY(m_title->childAt(empty) == nullptr || m_title->childAt(empty) != m_title->avatarLabel());
    // The event is sent straight to the bar, at a point 40 pixels left of the avatar's x.
    QTest::mouseDClick(m_title, Qt::LeftButton, Qt::NoModifier, QPoint(m_title->avatarLabel()->x() - 40, 60));
    QCOMPARE(maximum.count(), 1);
    QCOMPARE(m_window->getMaximized(), !before);
    QCOMPARE(m_title->maximizeButton()->toolTip(), m_window->getMaximized() ? QStringLiteral("向下还原")
                                                                           : QStringLiteral("最大化"));
    // The bar may have a new width by now, so this uses a fixed point near its top left corner.
    // The second double-click must undo the first.
    QTest::mouseDClick(m_title, Qt::LeftButton, Qt::NoModifier, QPoint(10, 10));
    QCOMPARE(maximum.count(), 2);
    QCOMPARE(m_window->getMaximized(), before);
}

void TitleWidgetTest::scaleRules_data()
{
    QTest::addColumn<double>("scale");
    // The radius is 15 times the scale with the fraction cut off: 1.25 gives 18.75 and so 18, 1.5
    // gives 22.5 and so 22, 1.75 gives 26.25 and so 26.
    QTest::addColumn<int>("radius");
    QTest::addColumn<QString>("closePicture");
    QTest::newRow("1") << 1.0 << 15 << ":/title/Title/close.png";
    QTest::newRow("1.25") << 1.25 << 18 << ":/title/Title/close.png";
    // The larger pictures start above 1.5 and not at it, so this row still expects the small one
    // and 1.75 is the first to expect close_2x.png.
    QTest::newRow("1.5") << 1.5 << 22 << ":/title/Title/close.png";
    QTest::newRow("1.75") << 1.75 << 26 << ":/title/Title/close_2x.png";
    QTest::newRow("2") << 2.0 << 30 << ":/title/Title/close_2x.png";
}

void TitleWidgetTest::scaleRules()
{
    QFETCH(double, scale);
    QFETCH(int, radius);
    QFETCH(QString, closePicture);
    applyScale(scale);
    QVERIFY(m_title->searchBox()->styleSheet().contains(QStringLiteral("border-radius:%1px;").arg(radius)));
    QCOMPARE(m_title->height(), int(80 * scale));
    // Sizes are cut down to whole pixels as the radius is, so at 1.25 the avatar is 37 pixels
    // square (37.5) and the bar 100 high.
    QCOMPARE(m_title->avatarLabel()->size(), QSize(int(30 * scale), int(30 * scale)));
    QCOMPARE(m_title->searchBox()->size(), QSize(int(160 * scale), int(30 * scale)));
    SPushButton *close = nullptr;
    for (SPushButton *b : m_title->findChildren<SPushButton *>())
        if (b->accessibleName() == QStringLiteral("关闭"))
            close = b;
    QVERIFY(close);
    // QPixmap has no comparison of contents, so both sides are turned into images and compared
    // pixel by pixel.
    QCOMPARE(close->currentPixmap().toImage(), QPixmap(closePicture).toImage());
    const QString maxPicture = scale > 1.5 ? QStringLiteral(":/title/Title/max_2x.png")
                                           : QStringLiteral(":/title/Title/max.png");
    QCOMPARE(m_title->maximizeButton()->currentPixmap().toImage(), QPixmap(maxPicture).toImage());
    QCOMPARE(m_title->dpiScale(), scale);
}

void TitleWidgetTest::undoRedoPairs()
{
    QList<ImageButton *> placeholders;
    // The stand-by buttons carry the same accessible names as the real pair, so they are told
    // apart by leaving out the two that the accessors return.
    for (ImageButton *b : m_title->findChildren<ImageButton *>())
        if ((b->accessibleName() == QStringLiteral("后退") || b->accessibleName() == QStringLiteral("前进"))
            && b != m_title->backButton() && b != m_title->forwardButton())
            placeholders << b;
    QCOMPARE(placeholders.size(), 2);

    m_title->onShowUndoRedo(false);
    // Undo is enabled while its button is hidden. The button must remember that and be usable once
    // shown, while the stand-by pair in its place stays visible but disabled.
    m_title->enableUndo(true);
    QVERIFY(m_title->backButton()->isEnabled());
    QVERIFY(!m_title->backButton()->isVisible());
    for (ImageButton *p : placeholders) {
        QVERIFY(p->isVisible());
        QVERIFY(!p->isEnabled());
    }
    m_title->onShowUndoRedo(true);
    QVERIFY(m_title->backButton()->isVisible());
    QVERIFY(m_title->forwardButton()->isVisible());
    for (ImageButton *p : placeholders)
        QVERIFY(!p->isVisible());

    QSignalSpy undo(m_title, &TitleWidget::onUndo);
    QSignalSpy redo(m_title, &TitleWidget::onRedo);
    // Redo is enabled through the window's signal, which also checks that the window is wired to
    // the bar. Without it the forward button would be disabled and the click below would send
    // nothing.
    emit m_window->enableRedo(true);
    QTest::mouseClick(m_title->backButton(), Qt::LeftButton);
    QTest::mouseClick(m_title->forwardButton(), Qt::LeftButton);
    QCOMPARE(undo.count(), 1);
    QCOMPARE(redo.count(), 1);
}

void TitleWidgetTest::guideRect()
{
    const QRect backup = m_title->backupButton()->geometry();
    const QRect transfer = m_title->transferButton()->geometry();
    // The rectangle runs from the backup button to the transfer button with 5 pixels added on each
    // side. QRect::right() is the last pixel inside, hence the + 1: with a left edge at 700 and
    // right() at 779, the width is 780 - 700 + 10 = 90.
    const QRect expected(backup.x() - 5, backup.y() - 5, transfer.right() + 1 - backup.x() + 10, backup.height() + 10);
    QCOMPARE(m_title->guideRect(), expected);
    QVERIFY(m_title->guideRect().contains(transfer));
    // Only the size is compared with the window's rectangle; its position is left open.
    QCOMPARE(m_window->guideRect(1).size(), expected.size());
}

void TitleWidgetTest::namesAndRole()
{
    g_config.sessionInfo.isAdmin = true;
    m_title->loadNameOver(QStringLiteral("演示用户"));
    QCOMPARE(m_title->nameLabel()->text(), QStringLiteral("演示用户"));
    QCOMPARE(m_title->nameLabel()->toolTip(), QStringLiteral("演示用户"));
    QCOMPARE(m_title->roleLabel()->text(), QStringLiteral("管理员"));
    // The flag must change before loadNameOver runs, since that call is what writes the role text
    // anew.
    g_config.sessionInfo.isAdmin = false;
    const QString longName = QStringLiteral("一个非常非常非常非常非常非常非常非常长的名字");
    m_title->loadNameOver(longName);
    QCOMPARE(m_title->roleLabel()->text(), QStringLiteral("普通用户"));
    QCOMPARE(m_title->nameLabel()->toolTip(), longName);
    // U+2026 is the ellipsis left by eliding. The tooltip keeps the full name, so the user can
    // still read it.
    QVERIFY(m_title->nameLabel()->text().contains(QChar(0x2026)));
    // The elided text is made again from the full name when the scale changes.
    applyScale(2.0);
    QVERIFY(m_title->nameLabel()->text().size() > 3);
    QCOMPARE(m_title->nameLabel()->toolTip(), longName);
}

void TitleWidgetTest::avatarPictures()
{
    // Kept from before any picture is loaded, at scale 1, to be compared with what an empty answer
    // brings back further down.
    const QImage defaultPicture = avatarImage(m_title);
    m_title->loadPicOver(pngOf(QSize(64, 64), Qt::red));
    QImage shown = avatarImage(m_title);
    QCOMPARE(shown.size(), QSize(30, 30));
    // Pixel 15, 15 is the middle of the 30 x 30 picture, so this check does not depend on how the
    // corners are drawn.
    QCOMPARE(QColor(shown.pixel(15, 15)), QColor(Qt::red));

    // Bytes that are no picture leave the last one.
    m_title->loadPicOver(QByteArray("this is not a picture at all"));
    QCOMPARE(QColor(avatarImage(m_title).pixel(15, 15)), QColor(Qt::red));

    // A header claiming a huge picture is refused before decoding.
    QByteArray huge = pngOf(QSize(8, 8), Qt::blue);
    // The PNG header's width and height (big-endian) follow "IHDR".
    const int ihdr = huge.indexOf("IHDR") + 4;
    const char big[8] = {0, 0, 0x40, 0, 0, 0, 0x40, 0};  // 16384 x 16384
    huge.replace(ihdr, 8, QByteArray(big, 8));
    m_title->loadPicOver(huge);
    QCOMPARE(QColor(avatarImage(m_title).pixel(15, 15)), QColor(Qt::red));

    // Empty: the default picture again.
    m_title->loadPicOver(QByteArray());
    QCOMPARE(avatarImage(m_title), defaultPicture);

    // Decoded at the label's scale.
    applyScale(2.0);
    m_title->loadPicOver(pngOf(QSize(200, 100), Qt::green));
    // At scale 2 the label is 60 pixels high, so the 100 pixel high source comes down to 60 and
    // not to the 30 of scale 1.
    QCOMPARE(avatarImage(m_title).height(), 60);
}

void TitleWidgetTest::offlineAndAvatarHot()
{
    g_config.sessionInfo.isAdmin = true;
    m_title->setOnline(false);
    QCOMPARE(m_title->nameLabel()->text(), QStringLiteral("离线"));
    QCOMPARE(m_title->roleLabel()->text(), QStringLiteral("管理员"));
    // Being offline also stands in for the host name until a host name is set again.
    QCOMPARE(m_title->hostName(), QStringLiteral("离线"));
    m_title->setHostName(QStringLiteral("NVX-PRO"));
    QCOMPARE(m_title->hostName(), QStringLiteral("NVX-PRO"));

    QVERIFY(!m_title->isAvatarHot());
    QTest::mouseClick(m_title->avatarLabel(), Qt::LeftButton);
    QVERIFY(m_title->isAvatarHot());
    // The leave event is sent by hand because no real pointer moves away from the label. The
    // avatar must still be hot right after it and cool down a little later, so the last check
    // polls for up to 2 seconds while events run.
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(m_title->avatarLabel(), &leave);
    QVERIFY(m_title->isAvatarHot());
    QTRY_VERIFY_WITH_TIMEOUT(!m_title->isAvatarHot(), 2000);
}

void TitleWidgetTest::uploadButtonsEmit()
{
    g_config.isOwnBackup = true;
    // Moves the bar to this computer's own 上传 folder, which enables both upload buttons. They
    // start out disabled, and a disabled button sends nothing when clicked.
    m_title->handlePathChanged(QStringLiteral("backup/PC/上传"), QStringLiteral("backup/PC/上传/"), 3, 0);
    QSignalSpy files(m_title, &TitleWidget::OnUploadFileSignal);
    QSignalSpy folders(m_title, &TitleWidget::OnUploadFolderSignal);
    // The window's own slots are not reached: the main window's slots open dialogs.
    disconnect(m_title, &TitleWidget::OnUploadFileSignal, m_window.get(), nullptr);
    // Naming the window as receiver with a null slot cuts its connections to this signal and no
    // others, so the spies made above keep counting.
    disconnect(m_title, &TitleWidget::OnUploadFolderSignal, m_window.get(), nullptr);
    QTest::mouseClick(m_title->uploadFileButton(), Qt::LeftButton);
    QTest::mouseClick(m_title->uploadFolderButton(), Qt::LeftButton);
    QCOMPARE(files.count(), 1);
    QCOMPARE(folders.count(), 1);
}

void TitleWidgetTest::screenshots_data()
{
    QTest::addColumn<double>("scale");
    QTest::addColumn<QString>("state");
    for (double scale : {1.0, 2.0})
        for (const char *state : {"normal", "safebox", "offline"})
            QTest::newRow(qPrintable(QStringLiteral("%1-%2").arg(state).arg(scale))) << scale << QString::fromLatin1(state);
}

void TitleWidgetTest::screenshots()
{
    QFETCH(double, scale);
    QFETCH(QString, state);
    applyScale(scale);
    m_window->resize(int(1040 * scale), int(690 * scale));
    g_config.isOwnBackup = true;
    g_config.sessionInfo.isAdmin = true;
    m_title->loadNameOver(QStringLiteral("演示用户"));
    m_title->loadPicOver(pngOf(QSize(64, 64), QColor(QStringLiteral("#3C8DBC"))));
    if (state == QLatin1String("safebox"))
        m_title->handlePathChanged(QStringLiteral("backup/PC/保险箱"), QStringLiteral("backup/PC/保险箱/"), 3, 0);
    else
        m_title->handlePathChanged(QStringLiteral("backup/PC/上传"), QStringLiteral("backup/PC/上传/"), 3, 0);
    // Comes after loadNameOver, because going offline writes 离线 into the same label and a later
    // name would cover it.
    if (state == QLatin1String("offline"))
        m_title->setOnline(false);
    QCoreApplication::processEvents();
    // grab() renders the bar alone into a pixmap, without the rest of the window. The file is then
    // named after state and scale, for example title-safebox-2x.png.
    const QImage shot = m_title->grab().toImage();
    QVERIFY(!shot.isNull());
    QVERIFY(shot.save(screenshotPath(QStringLiteral("title-%1-%2x.png").arg(state).arg(scale))));
}

void TitleWidgetTest::narrowestWindow_data()
{
    QTest::addColumn<double>("scale");
    QTest::addColumn<bool>("safebox");
    for (double scale : {1.0, 2.0})
        for (bool safebox : {false, true})
            QTest::newRow(qPrintable(QStringLiteral("scale %1%2").arg(scale).arg(safebox ? ", safebox" : "")))
                << scale << safebox;
}

// The main window as narrow as it goes on this screen (at scale 2 on a 1600 x 1000 screen, the
// screen's width): the name and role give way (the name elides) and no part lies over another.
void TitleWidgetTest::narrowestWindow()
{
    QFETCH(double, scale);
    QFETCH(bool, safebox);
    g_config.isOwnBackup = true;
    g_config.sessionInfo.isAdmin = true;
    // 96 dots per inch is scale 1, so scale 2 passes 192. The change goes through the window
    // because the minimum size read on the next line must already belong to the new scale.
    m_window->OnLogicalDotsPerInchChanged(96 * scale);
    m_window->resize(m_window->minimumWidth(), m_window->minimumHeight());
    m_title->loadNameOver(QStringLiteral("演示用户的名字很长很长很长"));
    m_title->loadPicOver(pngOf(QSize(64, 64), QColor(QStringLiteral("#3C8DBC"))));
    if (safebox)
        m_title->handlePathChanged(QStringLiteral("backup/PC/保险箱"), QStringLiteral("backup/PC/保险箱/"), 3, 0);
    else
        m_title->handlePathChanged(QStringLiteral("backup/PC/上传"), QStringLiteral("backup/PC/上传/"), 3, 0);
    // A resize may take effect a little later, so both widths are polled. The bar is 2 pixels
    // narrower than the window, one for each side.
    QTRY_COMPARE(m_window->width(), m_window->minimumWidth());
    QTRY_COMPARE(m_title->width(), m_window->width() - 2);
    // The layouts the changes asked for, done now rather than on a later turn of the loop.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    const QStringList found = titleBarOverlaps(m_title);
    // The numbers are printed and the picture is saved before the verdict at the end, so a failing
    // run still leaves both to look at.
    std::fprintf(stderr, "scale %g, window %d px wide on a %d px screen: %s\n", scale, m_window->width(),
                 m_window->screen()->geometry().width(),
                 found.isEmpty() ? "no overlap" : qPrintable(found.join(QStringLiteral("; "))));
    const QImage shot = m_title->grab().toImage();
    // The screen's width is part of the name because it can limit the window, so runs on different
    // screens keep separate pictures, such as title-narrowest-safebox-1600-2x.png.
    QVERIFY(shot.save(screenshotPath(QStringLiteral("title-narrowest%1-%2-%3x.png")
                                         .arg(safebox ? QStringLiteral("-safebox") : QString())
                                         .arg(m_window->screen()->geometry().width())
                                         .arg(scale))));
    QVERIFY2(found.isEmpty(), qPrintable(found.join(QStringLiteral("; "))));
}

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    // Text asking for 微软雅黑 is drawn with this font where the first is not installed. The Chinese
    // text then has real glyphs and widths, which the elided names and the screenshots depend on.
    QFont::insertSubstitution(QStringLiteral("微软雅黑"), QStringLiteral("WenQuanYi Micro Hei"));
    // Registered before any test runs, since queued signals and signal spies can only carry
    // argument types known to Qt's meta-type system.
    QuorixPC::registerMetaTypes();
    TitleWidgetTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_titlewidget.moc"
