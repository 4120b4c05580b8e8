#include "GlobalConfig.h"
#include "AtomicFileWriter.h"
#include "StrictJson.h"

#include "ClientFolders.h"
#include "MetaTypes.h"
#include "StoreNotices.h"
#include "TessaroSettings.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMutexLocker>

#include <cerrno>
#include <cstring>
#include <unistd.h>

using QuorixPC::UserConfig;

GlobalConfig g_config;


namespace {

constexpr quint32 kTeaDelta = 0x9E3779B9u;

void teaKey(quint32 k[4])
{
    unsigned char bytes[16] = {};
    const QByteArray &key = TessaroSettings::get().tokenKey;
    std::memcpy(bytes, key.constData(), size_t(qMin(16, key.size())));
    for (int i = 0; i < 4; ++i)
        k[i] = quint32(bytes[4 * i]) | quint32(bytes[4 * i + 1]) << 8 | quint32(bytes[4 * i + 2]) << 16
               | quint32(bytes[4 * i + 3]) << 24;
}

quint32 readLe(const unsigned char *p)
{
    return quint32(p[0]) | quint32(p[1]) << 8 | quint32(p[2]) << 16 | quint32(p[3]) << 24;
}

void writeLe(unsigned char *p, quint32 v)
{
    p[0] = uchar(v);
    p[1] = uchar(v >> 8);
    p[2] = uchar(v >> 16);
    p[3] = uchar(v >> 24);
}

template <typename BlockFn>
void forEachBlock(QByteArray &buffer, BlockFn fn)
{
    quint32 k[4];
    teaKey(k);
    auto *data = reinterpret_cast<unsigned char *>(buffer.data());
    for (int off = 0; off + 8 <= buffer.size(); off += 8) {
        quint32 v[2] = {readLe(data + off), readLe(data + off + 4)};
        fn(v, k);
        writeLe(data + off, v[0]);
        writeLe(data + off + 4, v[1]);
    }
}

bool joinPlanFrom(const QJsonObject &o)
{
    const QJsonValue v = o.value(QStringLiteral("joinplan"));
    if (v.isUndefined() || v.isNull())
        return true;
    return v.toBool(false);
}

QStringList stringsFrom(const QJsonValue &v)
{
    QStringList out;
    const QJsonArray array = v.toArray();
    for (const QJsonValue &item : array)
        out.append(item.toString());
    return out;
}

// The backup rules a user's entry keeps for the user across sign-outs.
void copyBackupRules(const UserConfig &from, UserConfig &to)
{
    to.isContinue = from.isContinue;
    to.overwriting = from.overwriting;
    to.bakMaxSize = from.bakMaxSize;
    to.fileExtList = from.fileExtList;
}

void registerSharedRecords()
{
    QuorixPC::registerMetaTypes();
}

}  // namespace

Q_COREAPP_STARTUP_FUNCTION(registerSharedRecords)

GlobalConfig::GlobalConfig()
{
    currentUser.isContinue = true;
    backupClients.append(QuorixPC::UuidnameInfo(QStringLiteral("all"), QStringLiteral("所有设备"), false));
}

void GlobalConfig::init()
{
    QuorixPC::registerMetaTypes();
    QString error;
    if (!ClientFolders::ensureBase(&error)) {
        qCritical("settings stay at their defaults and are not saved: the data folder is unusable");
        configPath.clear();
        return;
    }
    initWithPath(ClientFolders::configPath());
}

void GlobalConfig::initWithPath(const QString &path)
{
    configPath = path;
    removeStaleSaveFiles();
    load();
}

void GlobalConfig::load()
{
    if (configPath.isEmpty())
        return;
    QJsonObject root;
    QString why;
    if (readSettingsFile(configPath, &root, &why)) {
        applyLoaded(root);
        return;
    }
    if (why.isEmpty()) {
        // First run, or the file was removed on purpose: the defaults are written at once.
        save();
        return;
    }
    // The damaged file is kept aside, not lost; the last good copy, where one is kept, brings back
    // every account and option instead of the defaults.
    setAsideDamagedFile(why);
    QString lastWhy;
    if (readSettingsFile(lastGoodPath(), &root, &lastWhy)) {
        qCritical("configure.ini is damaged (%s); the settings come from the last good copy %s", qUtf8Printable(why),
                  qUtf8Printable(QFileInfo(lastGoodPath()).fileName()));
        applyLoaded(root);
    } else {
        qCritical("configure.ini is damaged (%s); defaults are used (%s)", qUtf8Printable(why),
                  lastWhy.isEmpty() ? "no last good copy is kept"
                                    : qUtf8Printable(QStringLiteral("the last good copy is unusable too: ") + lastWhy));
    }
    save();
}

void GlobalConfig::applyLoaded(const QJsonObject &root)
{
    lastUser = root.value(QStringLiteral("lastUser")).toString();
    lastSN = root.value(QStringLiteral("lastSN")).toString();

    // The file is the whole list: reading it again (a second init) replaces what an earlier read
    // brought in instead of adding every saved account a second time.
    userList.clear();
    const QJsonArray users = root.value(QStringLiteral("userlist")).toArray();
    for (const QJsonValue &entry : users) {
        const UserConfig user = userFromJson(entry.toObject());
        userList.append(user);
        if (user.userName == lastUser && user.device.sn == lastSN) {
            currentUser.userName = user.userName;
            currentUser.device.sn = user.device.sn;
            currentUser.device.sid = user.device.sid;
            currentUser.device.domain = user.device.domain;
            currentUser.uid = user.uid;
            currentUser.refreshToken = user.refreshToken;
            currentUser.session = user.session;
            currentUser.joinPlan = user.joinPlan;
            currentUser.isContinue = user.isContinue;
            currentUser.overwriting = user.overwriting;
            currentUser.bakMaxSize = user.bakMaxSize;
            currentUser.fileExtList = user.fileExtList;
            m_rulesCleared = false;
        }
    }

    showMode = root.value(QStringLiteral("showmode")).toInt(0);
    isShowTray = root.value(QStringLiteral("isshowtray")).toBool(false);
    isAutoRun = root.value(QStringLiteral("isautorun")).toBool(false);
    isPrintDebug = root.value(QStringLiteral("isprintdebug")).toBool(false);
    sortTypeOne = root.value(QStringLiteral("sorttypeone")).toInt(0);
    sortTypeTwo = root.value(QStringLiteral("sorttypetwo")).toInt(0);
    isFirstUse = root.value(QStringLiteral("isfirstuse")).toBool(false);
    isFirstUseMini = root.value(QStringLiteral("isfirstusemini")).toBool(true);
    appUpdateVersion = root.value(QStringLiteral("appupdateversion")).toString();
    appUpdateHour = root.value(QStringLiteral("appupdatehour")).toInt(0);
    showRedDotVersion = root.value(QStringLiteral("showRedDotVersion")).toString();

    if (appUpdateHour < 1)
        appUpdateHour = 1;
    if (appUpdateHour > 24)
        appUpdateHour = 24;
}

bool GlobalConfig::save()
{
    QMutexLocker locker(&mutex);
    if (configPath.isEmpty())
        return false;

    QJsonObject root;
    root.insert(QStringLiteral("lastUser"), lastUser);
    root.insert(QStringLiteral("lastSN"), lastSN);
    QJsonArray users;
    for (UserConfig copy : qAsConst(userList)) {
        if (copy.userName == currentUser.userName && copy.device.sn == currentUser.device.sn) {
            copy.uid = currentUser.uid;
            copy.refreshToken = currentUser.refreshToken;
            copy.session = currentUser.session;
            copy.joinPlan = currentUser.joinPlan;
            copy.device.sid = currentUser.device.sid;
            copy.device.domain = currentUser.device.domain;
            copy.device.sn = currentUser.device.sn;
            if (!m_rulesCleared) {
                copy.isContinue = currentUser.isContinue;
                copy.overwriting = currentUser.overwriting;
                copy.bakMaxSize = currentUser.bakMaxSize;
                copy.fileExtList = currentUser.fileExtList;
            }
        }
        users.append(userToJson(copy));
    }
    root.insert(QStringLiteral("userlist"), users);
    root.insert(QStringLiteral("showmode"), showMode);
    root.insert(QStringLiteral("isshowtray"), isShowTray);
    root.insert(QStringLiteral("isautorun"), isAutoRun);
    root.insert(QStringLiteral("isprintdebug"), isPrintDebug);
    root.insert(QStringLiteral("sorttypeone"), sortTypeOne);
    root.insert(QStringLiteral("sorttypetwo"), sortTypeTwo);
    root.insert(QStringLiteral("isfirstuse"), isFirstUse);
    root.insert(QStringLiteral("isfirstusemini"), isFirstUseMini);
    root.insert(QStringLiteral("appupdateversion"), appUpdateVersion);
    root.insert(QStringLiteral("appupdatehour"), appUpdateHour);
    root.insert(QStringLiteral("showRedDotVersion"), showRedDotVersion);
    const QByteArray bytes = QJsonDocument(root).toJson(QJsonDocument::Compact);

    qDebug("save configure.");
    // The new file is written whole before anything else moves: a full disk fails here and
    // leaves configure.ini and its last good copy as they were.
    AtomicFileWriter file(configPath);
    if (!file.open(QFileDevice::ReadOwner | QFileDevice::WriteOwner) || !file.write(bytes)) {
        qWarning("save configure failed: %s", qUtf8Printable(file.errorString()));
        StoreNotices::instance()->settingsNotSaved(configPath, file.errorCode(), file.errorString());
        return false;
    }
    keepLastGoodCopy();
    if (!file.commit()) {
        qWarning("save configure failed: %s", qUtf8Printable(file.errorString()));
        StoreNotices::instance()->settingsNotSaved(configPath, file.errorCode(), file.errorString());
        return false;
    }
    return true;
}

QString GlobalConfig::lastGoodPath() const
{
    if (configPath.isEmpty())
        return QString();
    const QFileInfo info(configPath);
    return info.absolutePath() + QLatin1Char('/') + info.completeBaseName() + QStringLiteral(".last.")
           + info.suffix();
}

void GlobalConfig::keepLastGoodCopy()
{
    // Only a file that loads is worth keeping: a damaged one must not replace the copy that
    // would bring the settings back.
    QJsonObject root;
    QString why;
    QByteArray bytes;
    if (!readSettingsFile(configPath, &root, &why, &bytes))
        return;
    // configure.ini is only ever replaced by a rename, never written in place, so a second name
    // for today's file keeps exactly these bytes once the next one takes its name. The new name
    // comes in with a rename too: at any moment the copy is the older good file or this one.
    const QByteArray current = QFile::encodeName(configPath);
    const QByteArray kept = QFile::encodeName(lastGoodPath());
    const QByteArray fresh = kept + ".new";
    ::unlink(fresh.constData());
    if (::link(current.constData(), fresh.constData()) == 0) {
        if (::rename(fresh.constData(), kept.constData()) != 0)
            qWarning("the last good copy of the settings is not renewed: %s", std::strerror(errno));
        // Left behind when the copy already was this very file (the rename then does nothing).
        ::unlink(fresh.constData());
        return;
    }
    // A file system without hard links gets a copy of the bytes.
    AtomicFileWriter::replace(lastGoodPath(), bytes, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

void GlobalConfig::clearSession()
{
    backupDir.clear();
    sessionInfo.isLogin = false;
    sessionInfo.token.clear();
    sessionInfo.refreshToken.clear();
    backupClients.clear();

    // The rules are the user's own and outlive the session: the entry keeps them for the next
    // sign-in, and every save until then leaves them there.
    keepRulesInEntries();
    m_rulesCleared = true;
    currentUser.refreshToken.clear();
    currentUser.session.clear();
    currentUser.joinPlan = true;
    currentUser.isContinue = false;
    currentUser.overwriting = false;
    currentUser.bakMaxSize = 0;
    currentUser.fileExtList.clear();
    save();
}

void GlobalConfig::loadUserBackupSettings()
{
    QFile file(configPath);
    if (configPath.isEmpty() || !file.open(QIODevice::ReadOnly))
        return;
    const QJsonObject root = StrictJson::parse(file.readAll()).object();
    const QJsonArray users = root.value(QStringLiteral("userlist")).toArray();
    for (const QJsonValue &entry : users) {
        const QJsonObject o = entry.toObject();
        if (o.value(QStringLiteral("username")).toString() != currentUser.userName
            || o.value(QStringLiteral("sn")).toString() != currentUser.device.sn)
            continue;
        currentUser.isContinue = o.value(QStringLiteral("Continue")).toBool(false);
        currentUser.overwriting = o.value(QStringLiteral("Overwriting")).toBool(false);
        currentUser.bakMaxSize = o.value(QStringLiteral("BakMaxSize")).toInt(0);
        currentUser.joinPlan = joinPlanFrom(o);
        currentUser.fileExtList = stringsFrom(o.value(QStringLiteral("FileExtList")));
        m_rulesCleared = false;
    }
}

void GlobalConfig::keepRulesInEntries()
{
    if (m_rulesCleared)
        return;
    for (UserConfig &entry : userList) {
        if (entry == currentUser)
            copyBackupRules(currentUser, entry);
    }
}

void GlobalConfig::saveCurrentUser()
{
    bool matched = false;
    for (UserConfig &entry : userList) {
        if (entry == currentUser) {
            entry.uid = currentUser.uid;
            entry.refreshToken = currentUser.refreshToken;
            entry.session = currentUser.session;
            entry.device = currentUser.device;
            if (m_rulesCleared) {
                // Signed in again after a sign-out: the rules come back from the entry.
                copyBackupRules(entry, currentUser);
            }
            matched = true;
        }
    }
    if (!matched) {
        resetBackupSettings();
        userList.append(currentUser);
    }
    m_rulesCleared = false;
}

void GlobalConfig::resetBackupSettings()
{
    {
        // A backup pass reads these rules from its own thread while the dialog's cancel resets them.
        QMutexLocker locker(&mutex);
        currentUser.isContinue = false;
        currentUser.overwriting = false;
        currentUser.bakMaxSize = 0;
        currentUser.joinPlan = true;
        currentUser.fileExtList = QStringList{QStringLiteral("temp"), QStringLiteral("exe"), QStringLiteral("dll")};
        m_rulesCleared = false;
    }
    save();
}

UserConfig GlobalConfig::userFromJson(const QJsonObject &o)
{
    UserConfig user;
    user.userName = o.value(QStringLiteral("username")).toString();
    user.uid = o.value(QStringLiteral("uid")).toString();
    user.refreshToken = QString::fromUtf8(decryptText(o.value(QStringLiteral("refreshtoken")).toString().toUtf8()));
    user.session = QString::fromUtf8(decryptText(o.value(QStringLiteral("session")).toString().toUtf8()));
    user.joinPlan = joinPlanFrom(o);
    user.device.sid = o.value(QStringLiteral("sid")).toString();
    user.device.sn = o.value(QStringLiteral("sn")).toString();
    user.device.domain = o.value(QStringLiteral("domain")).toString();
    user.isContinue = o.value(QStringLiteral("Continue")).toBool(false);
    user.overwriting = o.value(QStringLiteral("Overwriting")).toBool(false);
    user.bakMaxSize = o.value(QStringLiteral("BakMaxSize")).toInt(0);
    user.fileExtList = stringsFrom(o.value(QStringLiteral("FileExtList")));
    return user;
}

QJsonObject GlobalConfig::userToJson(const UserConfig &u)
{
    QJsonObject o;
    o.insert(QStringLiteral("username"), u.userName);
    o.insert(QStringLiteral("uid"), u.uid);
    o.insert(QStringLiteral("refreshtoken"), QString::fromLatin1(encryptText(u.refreshToken.toUtf8())));
    o.insert(QStringLiteral("session"), QString::fromLatin1(encryptText(u.session.toUtf8())));
    o.insert(QStringLiteral("joinplan"), u.joinPlan);
    o.insert(QStringLiteral("sid"), u.device.sid);
    o.insert(QStringLiteral("domain"), u.device.domain);
    o.insert(QStringLiteral("sn"), u.device.sn);
    o.insert(QStringLiteral("Continue"), u.isContinue);
    o.insert(QStringLiteral("Overwriting"), u.overwriting);
    o.insert(QStringLiteral("BakMaxSize"), u.bakMaxSize);
    o.insert(QStringLiteral("FileExtList"), QJsonArray::fromStringList(u.fileExtList));
    return o;
}

bool GlobalConfig::readSettingsFile(const QString &path, QJsonObject *root, QString *why, QByteArray *bytesRead)
{
    why->clear();
    QFile file(path);
    if (!file.exists())
        return false;
    if (!file.open(QIODevice::ReadOnly)) {
        *why = QStringLiteral("cannot be read: ") + file.errorString();
        return false;
    }
    // Settings are a few kilobytes; a file this large is not ours to read into memory.
    constexpr qint64 kMaxConfigBytes = 16 * 1024 * 1024;
    if (file.size() > kMaxConfigBytes) {
        *why = QStringLiteral("too large");
        return false;
    }
    const QByteArray bytes = file.read(kMaxConfigBytes + 1);
    if (bytes.size() > kMaxConfigBytes) {
        *why = QStringLiteral("too large");
        return false;
    }
    QString parseError;
    const QJsonDocument doc = StrictJson::parse(bytes, &parseError);
    if (!doc.isObject()) {
        *why = doc.isNull() ? parseError : QStringLiteral("not a JSON object");
        if (why->isEmpty())
            *why = QStringLiteral("unreadable");
        return false;
    }
    *root = doc.object();
    if (bytesRead)
        *bytesRead = bytes;
    return true;
}

void GlobalConfig::setAsideDamagedFile(const QString &why)
{
    // A second name, not a rename: the damaged file keeps its place until a save succeeds, so a
    // save that fails (a full disk) leaves the next start the same way back to the last good copy.
    const QString aside = configPath + QStringLiteral(".bad");
    QFile::remove(aside);
    bool kept = ::link(QFile::encodeName(configPath).constData(), QFile::encodeName(aside).constData()) == 0;
    if (!kept)
        kept = QFile::rename(configPath, aside);
    qWarning("configure.ini is damaged (%s)%s", qUtf8Printable(why),
             kept ? "; it is kept as configure.ini.bad" : " and could not be kept aside");
}

void GlobalConfig::removeStaleSaveFiles()
{
    // A save killed half-way leaves its temporary file next to configure.ini; only one client runs.
    const QFileInfo info(configPath);
    const QDir dir = info.absoluteDir();
    const QStringList leftovers =
        dir.entryList({info.fileName() + QStringLiteral(".??????")}, QDir::Files | QDir::Hidden);
    for (const QString &name : leftovers)
        QFile::remove(dir.filePath(name));
    QFile::remove(lastGoodPath() + QStringLiteral(".new"));
}

QByteArray GlobalConfig::encryptText(const QByteArray &plain)
{
    const int n = plain.size();
    QByteArray buffer(TeaPaddedLength(n + 1), '\0');
    std::memcpy(buffer.data(), plain.constData(), size_t(n));
    forEachBlock(buffer, TeaEncryptBlock);
    return buffer.toBase64();
}

QByteArray GlobalConfig::decryptText(const QByteArray &stored)
{
    const QByteArray decoded = QByteArray::fromBase64(stored);
    // An absent or empty value is an empty token; decrypting a block of zeros would invent one.
    if (decoded.isEmpty())
        return QByteArray();
    QByteArray buffer(TeaPaddedLength(decoded.size()), '\0');
    std::memcpy(buffer.data(), decoded.constData(), size_t(decoded.size()));
    forEachBlock(buffer, TeaDecryptBlock);
    const int end = buffer.indexOf('\0');
    return end < 0 ? buffer : buffer.left(end);
}

void GlobalConfig::TeaEncryptBlock(quint32 v[2], const quint32 k[4])
{
    quint32 v0 = v[0], v1 = v[1], sum = 0;
    for (int i = 0; i < 32; ++i) {
        sum += kTeaDelta;
        v0 += ((v1 << 4) + k[0]) ^ (v1 + sum) ^ ((v1 >> 5) + k[1]);
        v1 += ((v0 << 4) + k[2]) ^ (v0 + sum) ^ ((v0 >> 5) + k[3]);
    }
    v[0] = v0;
    v[1] = v1;
}

void GlobalConfig::TeaDecryptBlock(quint32 v[2], const quint32 k[4])
{
    quint32 v0 = v[0], v1 = v[1], sum = kTeaDelta * 32u;
    for (int i = 0; i < 32; ++i) {
        v1 -= ((v0 << 4) + k[2]) ^ (v0 + sum) ^ ((v0 >> 5) + k[3]);
        v0 -= ((v1 << 4) + k[0]) ^ (v1 + sum) ^ ((v1 >> 5) + k[1]);
        sum -= kTeaDelta;
    }
    v[0] = v0;
    v[1] = v1;
}

int GlobalConfig::TeaPaddedLength(int n)
{
    return (n + 8) & ~7;
}
