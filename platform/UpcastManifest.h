#pragma once

#include <QByteArray>
#include <QString>

// The update manifest as the update server publishes it, checked field by field: a package is
// only ever fetched from an https address and only kept when it has the promised size and digests.
struct UpcastManifest
{
    QString version;
    QString url;
    qint64 size = 0;
    QByteArray sha256;  // lower-case hex
    QByteArray md5;     // lower-case hex
    bool force = false;
    QString description;

    // False with a reason for the log when the text is not a usable manifest.
    static bool parse(const QByteArray &text, UpcastManifest *out, QString *why);
    // Dotted decimal versions ("1.0.0.5"); missing parts count as 0. -1, 0, 1; *ok false when
    // either is not such a version.
    static int compareVersions(const QString &a, const QString &b, bool *ok = nullptr);
    static bool isVersion(const QString &text);

    // Packages above this size are refused before any byte is fetched.
    static constexpr qint64 kMaxPackageBytes = qint64(4) << 30;
};
