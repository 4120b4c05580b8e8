#pragma once

#include "SessionRecords.h"

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QMutex>
#include <QString>

// The one global state object: the signed-in session, the current user's saved entry, every saved
// user, and the display, update and runtime flags every window reads. Part of it is persisted in
// "configure.ini" in the client's base folder, with every user's tokens scrambled.
class GlobalConfig
{
public:
    GlobalConfig();

    QString configPath;
    QMutex mutex;
    QuorixPC::SessionInfo sessionInfo;
    QuorixPC::UserConfig currentUser;
    QList<QuorixPC::UserConfig> userList;
    QString lastUser;
    QString lastSN;
    int sortTypeOne = 0;
    int sortTypeTwo = 0;
    int showMode = 0;
    bool isShowTray = true;
    bool isPrintDebug = false;
    bool isAutoRun = true;
    QString fileType = QStringLiteral("docall");
    bool timeAxisMode = false;
    quint8 audioGroupMode = 0;
    QString backupDir;
    int backupDirMoveState = 0;
    QuorixPC::UuidnameInfoList backupClients;
    bool startHidden = false;
    bool isFirstUse = true;
    bool isFirstUseMini = true;
    QString appUpdateVersion;
    QString showRedDotVersion;
    int appUpdateHour = 24;
    bool isLoggedIn = false;
    double dpiScale = 1.0;
    bool isOwnBackup = false;
    bool isOnline = false;
    bool hasSafeboxPin = false;

    // Locates configure.ini in the base folder (creating the folder) and loads it. When the base
    // folder is refused, the defaults stay in memory and nothing is ever written.
    void init();
    // The same with an explicit file path (its folder must exist).
    void initWithPath(const QString &path);
    void load();
    // Atomic: a crash during save leaves either the old or the new file, and a failed write (a full
    // disk) leaves the old one. The file it replaces, when it loads, becomes the last good copy,
    // which load falls back to when configure.ini is damaged. Any thread.
    bool save();
    // "configure.last.ini" beside configure.ini; empty while configPath is.
    QString lastGoodPath() const;
    void clearSession();
    void loadUserBackupSettings();
    void saveCurrentUser();
    void resetBackupSettings();

    // Token scrambling of the settings file.
    static QByteArray encryptText(const QByteArray &plain);
    static QByteArray decryptText(const QByteArray &stored);
    static void TeaEncryptBlock(quint32 v[2], const quint32 k[4]);
    static void TeaDecryptBlock(quint32 v[2], const quint32 k[4]);
    static int TeaPaddedLength(int n);

private:
    static QuorixPC::UserConfig userFromJson(const QJsonObject &o);
    static QJsonObject userToJson(const QuorixPC::UserConfig &u);
    // False with an empty *why when the file does not exist, with the reason when it is damaged.
    static bool readSettingsFile(const QString &path, QJsonObject *root, QString *why,
                                 QByteArray *bytesRead = nullptr);
    void applyLoaded(const QJsonObject &root);
    // Copies the backup rules of currentUser into its entries of userList.
    void keepRulesInEntries();
    // After a sign-out currentUser holds no rules, and the user's entry keeps the ones saved
    // last; a save writes currentUser's rules into the entry only while they are that user's.
    bool m_rulesCleared = false;
    void keepLastGoodCopy();
    void setAsideDamagedFile(const QString &why);
    void removeStaleSaveFiles();
};

extern GlobalConfig g_config;
