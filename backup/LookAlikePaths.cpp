#include "LookAlikePaths.h"

#include "NativeListing.h"
#include "NativeName.h"

#include <QFile>
#include <QStringList>

using tessaro::transfers::NativeListing;
using tessaro::transfers::NativeName;

namespace {

// The names in folder that read as text, in their own bytes.
QVector<QByteArray> namesReadingAs(const QByteArray &folder, const QString &text)
{
    QVector<QByteArray> names;
    NativeListing dir(folder.isEmpty() ? QByteArray("/") : folder);
    QByteArray native;
    while (dir.next(native))
        if (NativeName::textOf(native) == text)
            names << native;
    return names;
}

} // namespace

QVector<QByteArray> LookAlikePaths::hiddenBehind(const QString &path)
{
    if (!mayHideOthers(path) || !path.startsWith(QLatin1Char('/')))
        return {};
    // Every way along the path so far, with whether each name on it was its own bytes.
    struct Way {
        QByteArray native;
        bool faithful;
    };
    QVector<Way> ways{{QByteArray("/"), true}};
    const QStringList parts = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    for (const QString &part : parts) {
        QVector<Way> longer;
        if (!part.contains(QChar::ReplacementCharacter)) {
            // Only one name reads so: the text's own bytes.
            const QByteArray native = QFile::encodeName(part);
            const bool faithful = NativeName::isFaithful(native, part);
            for (const Way &way : qAsConst(ways))
                longer << Way{NativeListing::childPath(way.native, native), way.faithful && faithful};
        } else {
            for (const Way &way : qAsConst(ways))
                for (const QByteArray &native : namesReadingAs(way.native, part))
                    longer << Way{NativeListing::childPath(way.native, native),
                                  way.faithful && NativeName::isFaithful(native, part)};
        }
        ways = longer;
        if (ways.isEmpty())
            break;
    }
    QVector<QByteArray> hidden;
    for (const Way &way : qAsConst(ways))
        if (!way.faithful)
            hidden << way.native;
    return hidden;
}
