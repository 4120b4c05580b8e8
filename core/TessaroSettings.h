#pragma once

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

// Every server location, port and built-in key of the client, read once from the environment
// (TESSARO_*) with the production values as defaults. Nothing else in the program spells a host,
// a port of a remote service or a key. Secret values must never be logged.
class TessaroSettings
{
public:
    // The process-wide record, read from the environment on first use.
    static const TessaroSettings &get();
    static TessaroSettings fromEnvironment(const QProcessEnvironment &env);

    // Cloud API: "https://" + host + "/corehub/api/". The host may carry ":port".
    QString cloudHost;
    QString cloudBaseUrl() const;
    // Web pages of the cloud service (licence agreement, help).
    QString webHost;
    // The maker's privacy-policy page.
    QString privacyUrl;
    // The maker's rights-reserved line under the About box.
    QString rightsText;
    // Account sign-in server of the account SDK stand-in.
    QString accountServer;
    QString sdkRealm;
    // Update manifest (HTTPS).
    QString updateManifestUrl;
    // Extra CA bundle for HTTPS peers; empty uses the system store. Verification is always on.
    QString caBundle;
    // Cloud OAuth exchange.
    QString oauthAppId;
    QString oauthSigningKey;  // secret; empty unless the deployment sets it
    // Key of the token scrambling in configure.ini (16 bytes are used).
    QByteArray tokenKey;      // secret
    // Password handed to the local stores.
    QString storePassword;    // secret
    // Usage-analytics application key.
    QString analyticsKey;
    // The media player: a program that gets a playlist holding a stream address as its only
    // argument; empty hands the playlist to the desktop.
    QString mediaPlayer;

    // The tunnel: local end of the box mapping, the box's web port, the rendezvous and relay
    // port, the NAT-detection ports and the shunt port.
    int tunnelLocalPort = 9989;
    int boxWebPort = 80;
    int tunnelServerPort = 443;
    int natPort1 = 10240;
    int natPort2 = 10241;
    int natPort3 = 10242;
    int shuntPort = 10243;

    // Where the client's identity is read from: the kernel's DMI folder and the machine-id files,
    // in order. Tests point them at fixtures so that no test reads the host's identity.
    QString dmiFolder;
    QStringList machineIdFiles;

    // Test-only: every long wait (retry pauses, 10 s and 30 s timers) is divided by this.
    int waitDivisor = 1;
    // A wait of ms milliseconds after the test-only divisor; never below 1 ms.
    int waitMs(int ms) const;

    // How many seconds apart the client looks for a backup folder that went away (a stick
    // pulled, a folder moved away) to come back.
    int backupFolderCheckSeconds = 10;

    // Names of the environment values that carried something unusable (kept at the default).
    QStringList rejected;
};
