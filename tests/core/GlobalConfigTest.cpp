/*
 * Tests how the settings object loads, saves and repairs its JSON file, and how account entries,
 * tokens and backup rules move between memory and disk. Most tests write a file or save one, then
 * load it through a fresh GlobalConfig, so that only the file carries state between the two. They
 * share one temporary folder, which init clears of the settings file, its .bad copy and the last
 * good copy. The kill test starts this same program as a child, and main sends that child into an
 * endless save loop instead of the tests.
 */
#include "GlobalConfig.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <sys/stat.h>
#include <unistd.h>

using QuorixPC::UserConfig;


// Fixtures are written with single quotes for readability.
static QByteArray J(const char *text)
{
    // Every single quote is replaced, so a fixture text cannot contain an apostrophe of its own.
    return QByteArray(text).replace('\'', '"');
}

namespace {

// A file that is missing or cannot be opened gives the same empty result as an empty file.
QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A failed QVERIFY returns from this helper only. The failure is recorded, but the calling test
// goes on. The bytes reach the disk when the QFile is destroyed on return, before the caller loads
// the file.
void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

// Builds an account whose values derive from its name and serial: alice with SN1 gets the uid
// alice-uid, the sid SN1-sid and the session session-of-alice. Tests compare against these
// literals, so changing a suffix here breaks them. The backup rules are left as a new UserConfig
// has them.
UserConfig makeUser(const QString &name, const QString &sn)
{
    UserConfig u;
    u.userName = name;
    u.uid = name + QStringLiteral("-uid");
    u.device.sn = sn;
    u.device.sid = sn + QStringLiteral("-sid");
    u.device.domain = QStringLiteral("rdv.example");
    u.session = QStringLiteral("session-of-") + name;
    u.refreshToken = QStringLiteral("refresh-of-") + name;
    return u;
}

// The child of the atomic-save test: saves a large file in a loop until it is killed.
int runSaveLoop(const QString &path)
{
    GlobalConfig cfg;
    cfg.initWithPath(path);
    // From the second round on, the load above brings back the 3000 accounts of the killed child.
    // Without clearing them the list would grow to 6000 and the parent's count would fail.
    cfg.userList.clear();
    for (int i = 0; i < 3000; ++i)
        cfg.userList.append(makeUser(QStringLiteral("user%1").arg(i), QStringLiteral("SN%1").arg(i)));
    // The first full save comes before the ready line, so the parent can expect 3000 accounts in
    // the file whenever it kills.
    cfg.save();
    std::fputs("ready\n", stdout);
    // Output to a pipe is buffered, so without the flush the parent would wait for the line until
    // its timeout.
    std::fflush(stdout);
    for (int i = 0;; ++i) {
        // A new name each time makes consecutive versions of the file differ.
        cfg.lastUser = QStringLiteral("round%1").arg(i);
        cfg.save();
    }
}

}  // namespace

// Qt Test runs init before each test and before each data row, so no row sees the settings files
// of the one before. Tests that need a last good copy must make one themselves.
class GlobalConfigTest : public QObject
{
    Q_OBJECT
private:
    QTemporaryDir dir;
    QString path() const { return dir.filePath(QStringLiteral("configure.ini")); }
    // Has to match the name GlobalConfig gives the copy it keeps beside the settings file.
    QString lastGood() const { return dir.filePath(QStringLiteral("configure.last.ini")); }

    // Two saves of two accounts: the first file becomes the last good copy.
    static QByteArray saveTwoAccountsTwice(GlobalConfig &cfg)
    {
        cfg.userList = {makeUser(QStringLiteral("alice"), QStringLiteral("SN1")),
                        makeUser(QStringLiteral("bob"), QStringLiteral("SN2"))};
        // The current user is the same account as lastUser and lastSN name, so a later load
        // selects bob again.
        cfg.currentUser = cfg.userList.at(1);
        cfg.lastUser = QStringLiteral("bob");
        cfg.lastSN = QStringLiteral("SN2");
        // This and the hour differ from the defaults of true and 24, so a test can tell a restored
        // file from a fresh one.
        cfg.isAutoRun = false;
        cfg.appUpdateHour = 6;
        // When the first load has already written the defaults, the first save leaves those as the
        // last good copy and only the second puts the two accounts there. QVERIFY cannot be used
        // in a function that returns a value, so failure is reported as an empty array that
        // callers must check.
        if (!cfg.save() || !cfg.save())
            return QByteArray();
        return readAll(cfg.configPath);
    }

private slots:
    void init()
    {
        QFile::remove(path());
        QFile::remove(path() + QStringLiteral(".bad"));
        QFile::remove(lastGood());
    }

    void firstRunWritesEveryKey()
    {
        GlobalConfig cfg;
        // With no file there, loading writes one with the defaults.
        cfg.initWithPath(path());
        const QByteArray bytes = readAll(path());
        QVERIFY(!bytes.isEmpty());
        QVERIFY2(!bytes.contains('\n') && !bytes.contains(": "), "compact JSON expected");
        const QJsonObject root = QJsonDocument::fromJson(bytes).object();
        const QStringList expected{"appupdatehour", "appupdateversion", "isautorun", "isfirstuse", "isfirstusemini",
                                   "isprintdebug", "isshowtray", "lastSN", "lastUser", "showRedDotVersion",
                                   "showmode", "sorttypeone", "sorttypetwo", "userlist"};
        QStringList keys = root.keys();
        // Both lists get the same sort, so this comparison checks only which keys exist. The order
        // in the file is checked further down.
        keys.sort(Qt::CaseInsensitive);
        QStringList sortedExpected = expected;
        sortedExpected.sort(Qt::CaseInsensitive);
        QCOMPARE(keys, sortedExpected);
        QVERIFY(root.value("userlist").isArray());
        QCOMPARE(root.value("userlist").toArray().size(), 0);
        QCOMPARE(root.value("appupdatehour").toInt(), 24);
        QCOMPARE(root.value("isshowtray").toBool(), true);
        QCOMPARE(root.value("isautorun").toBool(), true);
        QCOMPARE(root.value("isfirstuse").toBool(), true);
        QCOMPARE(cfg.appUpdateHour, 24);
        // Upper-case keys sort first in the written object.
        QVERIFY(bytes.indexOf("\"lastSN\"") < bytes.indexOf("\"lastUser\""));
        // By character code R (0x52) comes before m (0x6D), while a sort that ignores case would
        // put showmode first.
        QVERIFY(bytes.indexOf("\"showRedDotVersion\"") < bytes.indexOf("\"showmode\""));
        // The file holds account tokens, so neither the group nor others may read it.
        QCOMPARE(QFileInfo(path()).permissions() & (QFileDevice::ReadOther | QFileDevice::ReadGroup),
                 QFileDevice::Permissions());
    }

    // The lengths agree with one extra byte after the token, padding to 8-byte blocks, and Base64
    // with 4 characters for each started group of 3 bytes. Seven bytes become 8, pad to 16 and are
    // stored as 24 characters. The utf8 row has 17 bytes, which become 18, then 24, then 32.
    void scrambledLengths_data()
    {
        QTest::addColumn<QString>("token");
        QTest::addColumn<int>("storedLength");
        QTest::newRow("empty") << "" << 12;
        QTest::newRow("6 bytes") << "abcdef" << 12;
        QTest::newRow("7 bytes") << "abcdefg" << 24;
        QTest::newRow("8 bytes") << "abcdefgh" << 24;
        QTest::newRow("utf8") << "令牌-токен" << 32;
        QTest::newRow("long") << QString(200, QLatin1Char('x')) << 280;
    }
    void scrambledLengths()
    {
        QFETCH(QString, token);
        QFETCH(int, storedLength);
        const QByteArray stored = GlobalConfig::encryptText(token.toUtf8());
        QCOMPARE(stored.size(), storedLength);
        // An empty token is left out because any byte array contains the empty one.
        QVERIFY(!token.isEmpty() ? !stored.contains(token.toUtf8()) : true);
        QCOMPARE(QString::fromUtf8(GlobalConfig::decryptText(stored)), token);
    }

    void teaKnownVector()
    {
        // Standard TEA with an all-zero key and block: 0x41EA3A0A 0x94BAA940.
        quint32 v[2] = {0, 0};
        const quint32 k[4] = {0, 0, 0, 0};
        // Both block functions change v in place, so decrypting the result of the encryption has
        // to give back the starting block.
        GlobalConfig::TeaEncryptBlock(v, k);
        QCOMPARE(v[0], 0x41EA3A0Au);
        QCOMPARE(v[1], 0x94BAA940u);
        GlobalConfig::TeaDecryptBlock(v, k);
        QCOMPARE(v[0], 0u);
        QCOMPARE(v[1], 0u);
        QCOMPARE(GlobalConfig::TeaPaddedLength(7), 8);
        // An exact multiple of 8 still gains a whole block, and length 0 gives one block, so the
        // padded length is always greater than the input.
        QCOMPARE(GlobalConfig::TeaPaddedLength(8), 16);
        QCOMPARE(GlobalConfig::TeaPaddedLength(0), 8);
    }

    void undecodableTokenGivesTextBeforeZero()
    {
        // Characters outside Base64 are skipped; garbage decrypts to something, never a crash.
        const QByteArray out = GlobalConfig::decryptText("!!!not base64 at all###");
        // The decrypted text ends before its first zero byte, so none may appear in the result
        // whatever the input was.
        QVERIFY(out.indexOf('\0') < 0);
        // A missing token key reads as an empty text, not as one decrypted block of zeros.
        QCOMPARE(GlobalConfig::decryptText(""), QByteArray());
    }

    void roundTripThroughFile()
    {
        {
            GlobalConfig cfg;
            cfg.initWithPath(path());
            cfg.currentUser = makeUser(QStringLiteral("alice"), QStringLiteral("SN1"));
            cfg.currentUser.bakMaxSize = 300;
            cfg.currentUser.joinPlan = false;
            // The pair alice and SN1 has no entry yet, so this call adds one and resets the rules,
            // which undoes the 300 and the false set just above.
            cfg.saveCurrentUser();
            // Set after saveCurrentUser, which would have replaced it with the default list. The
            // save below carries it into the entry.
            cfg.currentUser.fileExtList = QStringList{QStringLiteral("iso")};
            // The next load finds the current user through lastUser and lastSN, so both have to
            // name the saved pair.
            cfg.lastUser = QStringLiteral("alice");
            cfg.lastSN = QStringLiteral("SN1");
            cfg.showMode = 1;
            cfg.sortTypeOne = 2;
            cfg.isShowTray = false;
            cfg.appUpdateVersion = QStringLiteral("1.2.3");
            QVERIFY(cfg.save());
        }
        const QByteArray bytes = readAll(path());
        // The tokens must not be readable in the file, while the load below still has to get them
        // back.
        QVERIFY(!bytes.contains("session-of-alice"));
        QVERIFY(!bytes.contains("refresh-of-alice"));

        GlobalConfig cfg;
        cfg.initWithPath(path());
        QCOMPARE(cfg.userList.size(), 1);
        QCOMPARE(cfg.currentUser.userName, QStringLiteral("alice"));
        QCOMPARE(cfg.currentUser.session, QStringLiteral("session-of-alice"));
        QCOMPARE(cfg.currentUser.refreshToken, QStringLiteral("refresh-of-alice"));
        QCOMPARE(cfg.currentUser.device.sid, QStringLiteral("SN1-sid"));
        QCOMPARE(cfg.currentUser.device.domain, QStringLiteral("rdv.example"));
        // saveCurrentUser of a new pair reset the rules; the joinPlan reset to true.
        QCOMPARE(cfg.currentUser.joinPlan, true);
        QCOMPARE(cfg.currentUser.bakMaxSize, 0);
        QCOMPARE(cfg.currentUser.fileExtList, QStringList{QStringLiteral("iso")});
        QCOMPARE(cfg.showMode, 1);
        QCOMPARE(cfg.sortTypeOne, 2);
        QCOMPARE(cfg.isShowTray, false);
        QCOMPARE(cfg.appUpdateVersion, QStringLiteral("1.2.3"));
    }

    void missingKeysAndWrongTypes()
    {
        // Mixes absent keys, null and values of the wrong type. Loading must keep all four
        // accounts and settle each bad value by itself instead of refusing the file.
        writeFile(path(), J("{'userlist':[{'username':'bob','sn':'S','joinplan':1,'BakMaxSize':'12',"
        "                   'Continue':'yes','FileExtList':'exe'},{'username':'carl','joinplan':null},"
        "                   {'username':'dora'},{'username':'ed','joinplan':false}],"
        "                   'showmode':'1','isshowtray':'true','appupdatehour':'7','lastUser':5}"));
        GlobalConfig cfg;
        cfg.initWithPath(path());
        QCOMPARE(cfg.userList.size(), 4);
        // Only an absent or null joinplan counts as true. The number 1 is not a boolean and reads
        // as false.
        QCOMPARE(cfg.userList[0].joinPlan, false);
        QCOMPARE(cfg.userList[0].bakMaxSize, 0);
        QCOMPARE(cfg.userList[0].isContinue, false);
        QCOMPARE(cfg.userList[0].overwriting, false);
        QCOMPARE(cfg.userList[0].fileExtList, QStringList());
        QCOMPARE(cfg.userList[1].joinPlan, true);
        QCOMPARE(cfg.userList[2].joinPlan, true);
        QCOMPARE(cfg.userList[3].joinPlan, false);
        QCOMPARE(cfg.showMode, 0);
        // The text 'true' is not a boolean either, so the result is false even though the default
        // without a file is true.
        QCOMPARE(cfg.isShowTray, false);
        // A key absent from a readable file does not take the first-run default: isAutoRun and
        // isFirstUse become false here, while isFirstUseMini stays true.
        QCOMPARE(cfg.isAutoRun, false);
        QCOMPARE(cfg.isFirstUse, false);
        QCOMPARE(cfg.isFirstUseMini, true);
        // The text '7' reads as no number, and the clamp then raises the result to the lowest
        // allowed hour.
        QCOMPARE(cfg.appUpdateHour, 1);
        QCOMPARE(cfg.lastUser, QString());
    }

    // Loaded hours are held within 1 to 24: 0 and -5 become 1, 25 becomes 24, and 12 passes
    // unchanged.
    void appUpdateHourClamp_data()
    {
        QTest::addColumn<int>("stored");
        QTest::addColumn<int>("loaded");
        QTest::newRow("0") << 0 << 1;
        QTest::newRow("-5") << -5 << 1;
        QTest::newRow("25") << 25 << 24;
        QTest::newRow("12") << 12 << 12;
    }
    void appUpdateHourClamp()
    {
        QFETCH(int, stored);
        QFETCH(int, loaded);
        writeFile(path(), QString::fromUtf8(J("{'appupdatehour':%1,'userlist':[]}")).arg(stored).toUtf8());
        GlobalConfig cfg;
        cfg.initWithPath(path());
        QCOMPARE(cfg.appUpdateHour, loaded);
    }

    void damagedFileKeepsDefaultsAndIsKept_data()
    {
        QTest::addColumn<QByteArray>("content");
        // The length is given because the first byte is zero, where a plain C string would end.
        // The 12 counts the 11 written bytes and the literal's closing zero.
        QTest::newRow("garbage") << QByteArray("\x00\x01\xff garbage", 12);
        QTest::newRow("truncated") << QByteArray(J("{'lastUser':'alice','userlist':[{'username':'al"));
        // Valid JSON, but the root has to be an object.
        QTest::newRow("array") << QByteArray("[1,2,3]");
        QTest::newRow("empty") << QByteArray();
        // A repeated key makes the whole file count as damaged. Both flags are false here, so the
        // expected true values can only come from the defaults.
        QTest::newRow("repeated key") << QByteArray(J("{'isshowtray':false,'isautorun':false,'isshowtray':false}"));
    }
    void damagedFileKeepsDefaultsAndIsKept()
    {
        QFETCH(QByteArray, content);
        writeFile(path(), content);
        GlobalConfig cfg;
        cfg.initWithPath(path());
        QCOMPARE(cfg.isShowTray, true);
        QCOMPARE(cfg.isAutoRun, true);
        QCOMPARE(cfg.isFirstUse, true);
        QCOMPARE(cfg.appUpdateHour, 24);
        QCOMPARE(cfg.userList.size(), 0);
        // The refused bytes are kept unchanged under the .bad name, and a readable file takes
        // their place.
        QCOMPARE(readAll(path() + QStringLiteral(".bad")), content);
        QVERIFY(QJsonDocument::fromJson(readAll(path())).isObject());
    }

    // Shares the rows of the test above, so each kind of damage is tried both without and with a
    // last good copy.
    void damagedFileFallsBackToLastGoodCopy_data() { damagedFileKeepsDefaultsAndIsKept_data(); }
    void damagedFileFallsBackToLastGoodCopy()
    {
        QFETCH(QByteArray, content);
        {
            GlobalConfig cfg;
            cfg.initWithPath(path());
            // Leaves a last good copy that holds both accounts, which the recovery below depends
            // on.
            QVERIFY(!saveTwoAccountsTwice(cfg).isEmpty());
        }
        QVERIFY(QFile::exists(lastGood()));
        writeFile(path(), content);
        GlobalConfig cfg;
        cfg.initWithPath(path());
        QCOMPARE(cfg.userList.size(), 2);
        QCOMPARE(cfg.userList.at(0).session, QStringLiteral("session-of-alice"));
        QCOMPARE(cfg.lastUser, QStringLiteral("bob"));
        // The current user is also chosen from the copy, through the lastUser and lastSN stored in
        // it.
        QCOMPARE(cfg.currentUser.refreshToken, QStringLiteral("refresh-of-bob"));
        QCOMPARE(cfg.isAutoRun, false);
        QCOMPARE(cfg.appUpdateHour, 6);
        QCOMPARE(readAll(path() + QStringLiteral(".bad")), content);
        // configure.ini is whole again, and the damaged bytes never become the last good copy.
        QCOMPARE(QJsonDocument::fromJson(readAll(path())).object().value("userlist").toArray().size(), 2);
        QCOMPARE(QJsonDocument::fromJson(readAll(lastGood())).object().value("userlist").toArray().size(), 2);
    }

    void damagedLastGoodCopyGivesDefaults()
    {
        {
            GlobalConfig cfg;
            cfg.initWithPath(path());
            QVERIFY(!saveTwoAccountsTwice(cfg).isEmpty());
        }
        // Not passed through J, so the single quote stays and the text is not JSON. With the copy
        // emptied as well, neither file can be used and the defaults have to apply.
        writeFile(path(), "{'cut");
        writeFile(lastGood(), "");
        GlobalConfig cfg;
        cfg.initWithPath(path());
        QCOMPARE(cfg.userList.size(), 0);
        QCOMPARE(cfg.isAutoRun, true);
        QVERIFY(QJsonDocument::fromJson(readAll(path())).isObject());
    }

    void lastGoodCopyIsTheFileBefore()
    {
        GlobalConfig cfg;
        cfg.initWithPath(path());
        QList<QByteArray> versions;
        // Each save moves the previous file into the copy. The comparison starts at the second
        // round because the first save displaces the defaults, which versions does not hold. After
        // the loop configure.ini is version 2 and the copy is version 1.
        for (int i = 0; i < 3; ++i) {
            cfg.lastUser = QStringLiteral("user%1").arg(i);
            QVERIFY(cfg.save());
            versions << readAll(path());
            if (i > 0)
                QCOMPARE(readAll(lastGood()), versions.at(i - 1));
        }
        // The copy is a file of its own: damage done to configure.ini in place does not reach it.
        QFile current(path());
        QVERIFY(current.open(QIODevice::ReadWrite));
        // Truncates the existing file instead of replacing it. Were the copy a hard link to the
        // same file, it would be emptied too.
        QVERIFY(current.resize(0));
        current.close();
        QCOMPARE(readAll(lastGood()), versions.at(1));
        // A save over the damaged file keeps the good copy instead of taking the damage.
        cfg.lastUser = QStringLiteral("after");
        QVERIFY(cfg.save());
        // Still version 1: version 2 was lost with the truncation, and the empty file must not
        // take its place.
        QCOMPARE(readAll(lastGood()), versions.at(1));
        QCOMPARE(QJsonDocument::fromJson(readAll(path())).object().value("lastUser").toString(), QStringLiteral("after"));
        const QStringList leftovers = QDir(dir.path()).entryList({QStringLiteral("configure.*")}, QDir::Files | QDir::Hidden);
        // The exact list also shows that the saves left no temporary file behind.
        QCOMPARE(leftovers, QStringList({QStringLiteral("configure.ini"), QStringLiteral("configure.last.ini")}));
    }

    void oversizedFileIsNotRead()
    {
        QFile f(path());
        QVERIFY(f.open(QIODevice::WriteOnly));
        // Growing the file by resize gives it the size without writing 64 MiB of data from the
        // test.
        QVERIFY(f.resize(64 * 1024 * 1024));
        f.close();
        GlobalConfig cfg;
        cfg.initWithPath(path());
        QCOMPARE(cfg.isAutoRun, true);
        // The file is set aside at its full size, and the new settings file holds just the small
        // set of defaults.
        QCOMPARE(QFileInfo(path() + QStringLiteral(".bad")).size(), qint64(64 * 1024 * 1024));
        QVERIFY(QFileInfo(path()).size() < 4096);
    }

    void duplicateEntriesLaterWins()
    {
        writeFile(path(), QString::fromUtf8(J("{'lastUser':'u','lastSN':'S','userlist':["
        "            {'username':'u','sn':'S','uid':'first','BakMaxSize':1},"
        "            {'username':'u','sn':'S','uid':'second','BakMaxSize':2}]}")).toUtf8());
        GlobalConfig cfg;
        cfg.initWithPath(path());
        QCOMPARE(cfg.userList.size(), 2);
        // Both entries match lastUser and lastSN, and the later one supplies the current user.
        QCOMPARE(cfg.currentUser.uid, QStringLiteral("second"));
        QCOMPARE(cfg.currentUser.bakMaxSize, 2);
        cfg.currentUser.bakMaxSize = 9;
        QVERIFY(cfg.save());
        const QJsonArray users = QJsonDocument::fromJson(readAll(path())).object().value("userlist").toArray();
        QCOMPARE(users.size(), 2);
        // Loading does not merge the duplicates, but a save writes the current user into both
        // matching entries, so the first one also gets 9 and the uid of the second.
        QCOMPARE(users[0].toObject().value("BakMaxSize").toInt(), 9);
        QCOMPARE(users[1].toObject().value("BakMaxSize").toInt(), 9);
        QCOMPARE(users[0].toObject().value("uid").toString(), QStringLiteral("second"));
    }

    void currentUserWithoutEntryIsNotWritten()
    {
        GlobalConfig cfg;
        cfg.initWithPath(path());
        // Assigning currentUser adds nothing to userList. A save updates matching entries only,
        // and saveCurrentUser is what creates one.
        cfg.currentUser = makeUser(QStringLiteral("zed"), QStringLiteral("SZ"));
        QVERIFY(cfg.save());
        QCOMPARE(QJsonDocument::fromJson(readAll(path())).object().value("userlist").toArray().size(), 0);
    }

    void saveCurrentUserUpdatesExisting()
    {
        GlobalConfig cfg;
        cfg.initWithPath(path());
        UserConfig existing = makeUser(QStringLiteral("amy"), QStringLiteral("S1"));
        existing.bakMaxSize = 50;
        existing.overwriting = true;
        cfg.userList.append(existing);
        cfg.currentUser = makeUser(QStringLiteral("amy"), QStringLiteral("S1"));
        cfg.currentUser.session = QStringLiteral("new-session");
        cfg.currentUser.device.domain = QStringLiteral("new-domain");
        cfg.currentUser.bakMaxSize = 1;
        cfg.saveCurrentUser();
        QCOMPARE(cfg.userList.size(), 1);
        QCOMPARE(cfg.userList[0].session, QStringLiteral("new-session"));
        QCOMPARE(cfg.userList[0].device.domain, QStringLiteral("new-domain"));
        // For a known pair the session and the domain go into the entry, but the entry's own
        // backup rules win over the 1 in currentUser.
        QCOMPARE(cfg.userList[0].bakMaxSize, 50);

        // Entries are keyed by user name and device serial together, so amy on S2 is a new
        // account. Its rules start from the defaults, whatever currentUser held.
        cfg.currentUser = makeUser(QStringLiteral("amy"), QStringLiteral("S2"));
        cfg.currentUser.bakMaxSize = 7;
        cfg.currentUser.isContinue = true;
        cfg.saveCurrentUser();
        QCOMPARE(cfg.userList.size(), 2);
        QCOMPARE(cfg.userList[1].isContinue, false);
        QCOMPARE(cfg.userList[1].overwriting, false);
        QCOMPARE(cfg.userList[1].bakMaxSize, 0);
        QCOMPARE(cfg.userList[1].fileExtList,
                 (QStringList{QStringLiteral("temp"), QStringLiteral("exe"), QStringLiteral("dll")}));
    }

    void clearSessionDropsTokensKeepsEntry()
    {
        GlobalConfig cfg;
        cfg.initWithPath(path());
        cfg.currentUser = makeUser(QStringLiteral("kim"), QStringLiteral("SK"));
        cfg.saveCurrentUser();
        cfg.sessionInfo.token = QStringLiteral("tok");
        cfg.sessionInfo.isLogin = true;
        cfg.backupDir = QStringLiteral("backup/");
        // No save follows before the file is read again, so clearSession itself has to write the
        // emptied tokens.
        cfg.clearSession();
        QCOMPARE(cfg.sessionInfo.token, QString());
        QCOMPARE(cfg.sessionInfo.isLogin, false);
        QVERIFY(cfg.backupClients.isEmpty());
        QVERIFY(cfg.backupDir.isEmpty());

        GlobalConfig again;
        again.initWithPath(path());
        QCOMPARE(again.userList.size(), 1);
        QCOMPARE(again.userList[0].userName, QStringLiteral("kim"));
        QCOMPARE(again.userList[0].device.sn, QStringLiteral("SK"));
        QCOMPARE(again.userList[0].session, QString());
        QCOMPARE(again.userList[0].refreshToken, QString());
        QCOMPARE(again.userList[0].joinPlan, true);
    }

    // The backup rules are the user's own: a sign-out empties them in memory only, every save
    // while nobody is signed in leaves them in the entry, and they come back at the next sign-in
    // of that user, not at another's.
    void signOutKeepsTheUsersBackupRules()
    {
        GlobalConfig cfg;
        cfg.initWithPath(path());
        // Gives bob an entry with default rules, so that his later sign-in can be told apart from
        // kim's.
        cfg.currentUser = makeUser(QStringLiteral("bob"), QStringLiteral("SB"));
        cfg.saveCurrentUser();
        cfg.currentUser = makeUser(QStringLiteral("kim"), QStringLiteral("SK"));
        cfg.saveCurrentUser();
        const QStringList filters{QStringLiteral("temp"), QStringLiteral("exe"), QStringLiteral("iso")};
        // The rules are set after saveCurrentUser because that call resets them for a pair it has
        // not seen.
        cfg.currentUser.fileExtList = filters;
        cfg.currentUser.bakMaxSize = 50;
        cfg.currentUser.overwriting = true;
        cfg.currentUser.isContinue = true;
        QVERIFY(cfg.save());

        cfg.clearSession();
        QVERIFY(cfg.currentUser.fileExtList.isEmpty());
        QCOMPARE(cfg.currentUser.bakMaxSize, 0);
        // At this point currentUser has empty rules, and this save must not copy them over kim's
        // entry.
        QVERIFY(cfg.save());
        // Reads the account back from disk through a separate object, so cfg is not disturbed. A
        // name that is not found gives an empty UserConfig, which fails the comparisons that
        // follow.
        auto savedOf = [this](const QString &name) {
            GlobalConfig again;
            again.initWithPath(path());
            for (const UserConfig &u : again.userList)
                if (u.userName == name)
                    return u;
            return UserConfig();
        };
        const UserConfig kept = savedOf(QStringLiteral("kim"));
        QCOMPARE(kept.fileExtList, filters);
        QCOMPARE(kept.bakMaxSize, 50);
        QCOMPARE(kept.overwriting, true);
        QCOMPARE(kept.isContinue, true);
        QCOMPARE(kept.session, QString());

        // Another user signs in: that user's own rules, and kim's entry as it was.
        cfg.currentUser = makeUser(QStringLiteral("bob"), QStringLiteral("SB"));
        cfg.saveCurrentUser();
        QVERIFY(cfg.save());
        QCOMPARE(cfg.currentUser.fileExtList,
                 (QStringList{QStringLiteral("temp"), QStringLiteral("exe"), QStringLiteral("dll")}));
        QCOMPARE(savedOf(QStringLiteral("kim")).fileExtList, filters);
        cfg.clearSession();

        // kim again: the rules as she left them.
        cfg.currentUser = makeUser(QStringLiteral("kim"), QStringLiteral("SK"));
        // For a known pair the call works in both directions: the tokens go into the entry, and
        // the stored rules come back into currentUser, which makeUser left without them.
        cfg.saveCurrentUser();
        QVERIFY(cfg.save());
        QCOMPARE(cfg.currentUser.fileExtList, filters);
        QCOMPARE(cfg.currentUser.bakMaxSize, 50);
        QCOMPARE(cfg.currentUser.overwriting, true);
        QCOMPARE(cfg.currentUser.isContinue, true);
        QCOMPARE(savedOf(QStringLiteral("kim")).fileExtList, filters);
    }

    void loadUserBackupSettingsRereadsRules()
    {
        // The same user name appears with two serials, so the expected limit of 5 shows that the
        // serial takes part in the match. Entry A has no joinplan and therefore reads as true.
        writeFile(path(), QString::fromUtf8(J("{'userlist':["
        "            {'username':'u','sn':'A','Continue':true,'Overwriting':true,'BakMaxSize':5,'FileExtList':['iso','bak']},"
        "            {'username':'u','sn':'B','Continue':false,'BakMaxSize':8}]}")).toUtf8());
        GlobalConfig cfg;
        cfg.initWithPath(path());
        cfg.currentUser.userName = QStringLiteral("u");
        cfg.currentUser.device.sn = QStringLiteral("A");
        cfg.currentUser.fileExtList = QStringList{QStringLiteral("old")};
        cfg.currentUser.uid = QStringLiteral("keep");
        cfg.loadUserBackupSettings();
        QCOMPARE(cfg.currentUser.isContinue, true);
        QCOMPARE(cfg.currentUser.overwriting, true);
        QCOMPARE(cfg.currentUser.bakMaxSize, 5);
        QCOMPARE(cfg.currentUser.joinPlan, true);
        // The stored list replaces the old one instead of being added to it.
        QCOMPARE(cfg.currentUser.fileExtList, (QStringList{QStringLiteral("iso"), QStringLiteral("bak")}));
        // Only the rules are reloaded. The entry has no uid, and the one in memory must survive.
        QCOMPARE(cfg.currentUser.uid, QStringLiteral("keep"));
    }

    void unusableBaseFolderKeepsDefaultsAndWritesNothing()
    {
        QTemporaryDir cache;
        QTemporaryDir elsewhere;
        // Makes the client's folder a symbolic link to another folder, which the settings must
        // refuse to use.
        QVERIFY(QFile::link(elsewhere.path(), cache.filePath(QStringLiteral("TessaroApp"))));
        const QByteArray old = qgetenv("XDG_CACHE_HOME");
        qputenv("XDG_CACHE_HOME", cache.path().toUtf8());
        GlobalConfig cfg;
        cfg.init();
        // Put back before the first check that follows, since a failing check returns at once and
        // would leave later tests with the changed folder.
        qputenv("XDG_CACHE_HOME", old);
        QVERIFY(cfg.configPath.isEmpty());
        QCOMPARE(cfg.isAutoRun, true);
        // An empty configPath means there is nowhere to write, so save reports failure while the
        // defaults stay usable in memory.
        QVERIFY(!cfg.save());
        QVERIFY(QDir(elsewhere.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).isEmpty());
    }

    void readingTwiceKeepsOneCopyOfEachAccount()
    {
        {
            GlobalConfig first;
            first.initWithPath(path());
            first.userList = {makeUser(QStringLiteral("alice"), QStringLiteral("SN1")),
                              makeUser(QStringLiteral("bob"), QStringLiteral("SN2"))};
            first.lastUser = QStringLiteral("bob");
            first.lastSN = QStringLiteral("SN2");
            QVERIFY(first.save());
        }
        GlobalConfig cfg;
        cfg.initWithPath(path());
        QCOMPARE(cfg.userList.size(), 2);
        // The main window initialises the settings again; a save in between must not grow the file.
        cfg.initWithPath(path());
        QVERIFY(cfg.save());
        cfg.initWithPath(path());
        QCOMPARE(cfg.userList.size(), 2);
        QCOMPARE(cfg.userList.at(0).userName, QStringLiteral("alice"));
        QCOMPARE(cfg.userList.at(1).userName, QStringLiteral("bob"));
        QCOMPARE(cfg.currentUser.userName, QStringLiteral("bob"));
        QCOMPARE(QJsonDocument::fromJson(readAll(path())).object().value("userlist").toArray().size(), 2);
    }

    void saveIsAtomicWhenKilled()
    {
        // A child saves a ~1 MB file over and over; whenever it is killed, the file on disk must be
        // one complete version.
        for (int round = 0; round < 12; ++round) {
            QProcess child;
            child.setProgram(QCoreApplication::applicationFilePath());
            child.setArguments({QStringLiteral("--save-loop"), path()});
            child.setStandardErrorFile(QProcess::nullDevice());
            child.start();
            QVERIFY(child.waitForStarted());
            // The ready line comes after the child's first full save, so from here on the file
            // must hold 3000 accounts.
            QVERIFY(child.waitForReadyRead(20000));
            QCOMPARE(child.readLine().trimmed(), QByteArray("ready"));
            // Waits 20 to 79 ms, so that over the rounds the kill lands at different points of a
            // save.
            QThread::msleep(20 + QRandomGenerator::global()->bounded(60));
            ::kill(pid_t(child.processId()), SIGKILL);
            // The files are read only after the child has ended, when nothing can change them any
            // more.
            QVERIFY(child.waitForFinished(10000));

            const QJsonDocument doc = QJsonDocument::fromJson(readAll(path()));
            QVERIFY2(doc.isObject(), qPrintable(QStringLiteral("round %1 left a cut file").arg(round)));
            QCOMPARE(doc.object().value("userlist").toArray().size(), 3000);
            // The last good copy is whole at every moment too.
            if (QFile::exists(lastGood())) {
                const QJsonDocument kept = QJsonDocument::fromJson(readAll(lastGood()));
                QVERIFY2(kept.isObject(), qPrintable(QStringLiteral("round %1 left a cut last good copy").arg(round)));
                // The child's first file (the defaults) or one of its full ones.
                const int users = kept.object().value("userlist").toArray().size();
                // Zero accounts is possible when the copy is still the defaults file that the
                // first child wrote on loading.
                QVERIFY2(users == 0 || users == 3000, qPrintable(QString::number(users)));
            }
        }
        // The loader removes what killed saves left behind.
        GlobalConfig cfg;
        cfg.initWithPath(path());
        QCOMPARE(cfg.userList.size(), 3000);
        // The pattern also matches configure.ini.bad, so an empty list shows too that no round's
        // file was judged damaged.
        const QStringList leftovers = QDir(dir.path()).entryList({QStringLiteral("configure.ini.*")}, QDir::Files | QDir::Hidden);
        QVERIFY2(leftovers.isEmpty(), qPrintable(leftovers.join(',')));
    }
};

// A main of its own is needed because the child's arguments must be recognised before Qt Test
// parses them. The normal path returns the result of qExec, which is 0 when the tests pass.
int main(int argc, char **argv)
{
    if (argc == 3 && qstrcmp(argv[1], "--save-loop") == 0) {
        QCoreApplication app(argc, argv);
        return runSaveLoop(QString::fromLocal8Bit(argv[2]));
    }
    // Has to exist before the tests run, since the kill test asks it for the path of this program.
    QCoreApplication app(argc, argv);
    GlobalConfigTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "GlobalConfigTest.moc"
