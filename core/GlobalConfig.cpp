#include "GlobalConfig.h"
#include "StrictJson.h"

#include "ClientFolders.h"
#include "MetaTypes.h"
#include "TessaroSettings.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMutexLocker>
#include <QSaveFile>

#include <cstring>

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
    QFile file(configPath);
    if (!file.exists()) {
        save();
        return;
    }
    if (!file.open(QIODevice::ReadOnly)) {
        setAsideDamagedFile(QStringLiteral("cannot be read: ") + file.errorString());
        save();
        return;
    }
    // Settings are a few kilobytes; a file this large is not ours to read into memory.
    constexpr qint64 kMaxConfigBytes = 16 * 1024 * 1024;
    if (file.size() > kMaxConfigBytes) {
        file.close();
        setAsideDamagedFile(QStringLiteral("too large"));
        save();
        return;
    }
    const QByteArray bytes = file.readAll();
    file.close();

    QString parseError;
    const QJsonDocument doc = StrictJson::parse(bytes, &parseError);
    if (!doc.isObject()) {
        // A damaged file keeps the built-in defaults; the file itself is kept aside, not lost.
        setAsideDamagedFile(doc.isNull() ? parseError : QStringLiteral("not a JSON object"));
        save();
        return;
    }
    const QJsonObject root = doc.object();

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
            copy.isContinue = currentUser.isContinue;
            copy.overwriting = currentUser.overwriting;
            copy.bakMaxSize = currentUser.bakMaxSize;
            copy.fileExtList = currentUser.fileExtList;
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

    QSaveFile file(configPath);
    if (!file.open(QIODevice::WriteOnly)) {
        qWarning("save configure failed: %s", qUtf8Printable(file.errorString()));
        return false;
    }
    qDebug("save configure.");
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    if (file.write(bytes) != bytes.size() || !file.commit()) {
        qWarning("save configure failed: %s", qUtf8Printable(file.errorString()));
        return false;
    }
    return true;
}

void GlobalConfig::clearSession()
{
    backupDir.clear();
    sessionInfo.isLogin = false;
    sessionInfo.token.clear();
    sessionInfo.refreshToken.clear();
    backupClients.clear();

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
            matched = true;
        }
    }
    if (!matched) {
        resetBackupSettings();
        userList.append(currentUser);
    }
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

void GlobalConfig::setAsideDamagedFile(const QString &why)
{
    const QString aside = configPath + QStringLiteral(".bad");
    QFile::remove(aside);
    const bool kept = QFile::rename(configPath, aside);
    qCritical("configure.ini is damaged (%s); defaults are used%s", qUtf8Printable(why),
              kept ? ", the damaged file is kept as configure.ini.bad" : " and the file could not be kept aside");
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
