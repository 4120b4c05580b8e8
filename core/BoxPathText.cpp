/*
 * Turns a path on the box into a name and a folder text for display. The path is split into
 * segments; the last becomes the name, the first is translated if it is a known area, and under
 * backup and safebox the second is taken as a client id and looked up in the map built by
 * fromBackupClients. An id without a known name is left out when it has the form of one, and
 * otherwise shown as it stands.
 */
#include "BoxPathText.h"

#include <QRegularExpression>
#include <QStringList>

namespace {

// Both slash kinds separate and empty parts vanish, so "/backup//a\b" gives backup, a, b.
QStringList segmentsOf(const QString &path)
{
    static const QRegularExpression separators(QStringLiteral("[/\\\\]"));
    return path.split(separators, Qt::SkipEmptyParts);
}

// The areas' names in the navigation pane.
QString areaName(const QString &area)
{
    if (area == QLatin1String("backup"))
        return QStringLiteral("电脑端备份");
    if (area == QLatin1String("share"))
        return QStringLiteral("服务器端共享");
    if (area == QLatin1String("safebox"))
        return QStringLiteral("保险箱");
    return QString();
}

bool hasClientLevel(const QString &area)
{
    return area == QLatin1String("backup") || area == QLatin1String("safebox");
}

bool looksLikeClientId(const QString &segment)
{
    // A client's id: 64 hex digits, or a UUID with or without its dashes.
    static const QRegularExpression id(QStringLiteral(
        "^(?:[0-9A-Fa-f]{64}|[0-9A-Fa-f]{8}-?[0-9A-Fa-f]{4}-?[0-9A-Fa-f]{4}-?[0-9A-Fa-f]{4}-?[0-9A-Fa-f]{12})$"));
    return id.match(segment).hasMatch();
}

} // namespace

QString BoxPathText::Shown::full() const
{
    if (folder.isEmpty())
        return name;
    return folder + QLatin1Char('/') + name;
}

BoxPathText::ClientNames BoxPathText::fromBackupClients(const QuorixPC::UuidnameInfoList &clients)
{
    ClientNames names;
    for (const QuorixPC::UuidnameInfo &client : clients) {
        // An entry without an id or a name is left out, so needsClientName still reports its id as
        // unknown.
        if (client.uuid.isEmpty() || client.displayName.isEmpty())
            continue;
        Client known;
        known.name = client.displayName;
        if (client.client == QLatin1String("win"))
            known.kind = Client::Kind::Computer;
        else if (client.client == QLatin1String("android") || client.client == QLatin1String("ios"))
            known.kind = Client::Kind::Phone;
        names.insert(client.uuid, known);
    }
    return names;
}

BoxPathText::Shown BoxPathText::describe(const QString &boxPath, const ClientNames &clients,
                                          const QString &backupArea)
{
    QStringList segments = segmentsOf(boxPath);
    Shown shown;
    // An empty path, or one of separators only such as "/", is shown unchanged.
    if (segments.isEmpty()) {
        shown.name = boxPath;
        return shown;
    }
    shown.name = segments.takeLast();
    if (segments.isEmpty())
        return shown;
    const QString area = segments.first();
    QString areaShown = areaName(area);
    if (area == QLatin1String("backup")) {
        // The last segment is already taken off, so for "backup/ID" only "backup" remains and the
        // id is in shown.name.
        const QString id = segments.size() > 1 ? segments.at(1) : shown.name;
        const Client::Kind kind = clients.value(id).kind;
        if (kind == Client::Kind::Phone)
            areaShown = QStringLiteral("移动端备份");
        else if (kind == Client::Kind::Unknown && !backupArea.isEmpty())
            areaShown = backupArea;
    }
    // One segment left means the path ends at the client level, as in "safebox/ID". The name found
    // replaces the id; an unknown id gives way to the area's name with no folder.
    if (segments.size() == 1 && hasClientLevel(area)) {
        // A client's whole folder: shown by the client's name, never by its id.
        const QString name = clients.value(shown.name).name;
        if (!name.isEmpty()) {
            shown.name = name;
            shown.folder = areaShown;
        } else if (looksLikeClientId(shown.name)) {
            shown.name = areaShown;
        } else {
            shown.folder = areaShown;
        }
        return shown;
    }
    if (!areaShown.isEmpty())
        segments[0] = areaShown;
    // With ID known as the computer "PC", "backup/ID/docs/a.txt" gets the folder "电脑端备份/PC/docs".
    // If ID is an unknown UUID, its level is dropped: "电脑端备份/docs".
    if (hasClientLevel(area) && segments.size() > 1) {
        const QString id = segments.at(1);
        const QString name = clients.value(id).name;
        if (!name.isEmpty())
            segments[1] = name;
        else if (looksLikeClientId(id))
            segments.removeAt(1);
    }
    shown.folder = segments.join(QLatin1Char('/'));
    return shown;
}

// True for "backup/X/a" while X is not in the map; false for "backup/X" and for anything under
// share.
bool BoxPathText::needsClientName(const QString &boxPath, const ClientNames &clients)
{
    const QStringList segments = segmentsOf(boxPath);
    // Only a folder level counts: a file directly under the area is a name, not a client.
    return segments.size() > 2 && hasClientLevel(segments.first()) && !clients.contains(segments.at(1));
}
