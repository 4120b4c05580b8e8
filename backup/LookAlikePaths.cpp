#include "LookAlikePaths.h"

#include "NativeName.h"

#include <QFile>
#include <QStringList>

#include <cerrno>
#include <memory>

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

using tessaro::transfers::NativeName;

namespace {

struct NameListCloser {
    void operator()(DIR *dir) const { closedir(dir); }
};

QByteArray childPath(const QByteArray &folder, const QByteArray &name)
{
    return folder.endsWith('/') ? folder + name : folder + '/' + name;
}

// The names in folder that read as text, in their own bytes.
QVector<QByteArray> namesReadingAs(const QByteArray &folder, const QString &text)
{
    QVector<QByteArray> names;
    int fd;
    do {
        fd = ::open(folder.isEmpty() ? "/" : folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return names;
    const std::unique_ptr<DIR, NameListCloser> dir(::fdopendir(fd));
    if (!dir) {
        ::close(fd);
        return names;
    }
    while (const struct dirent *found = ::readdir(dir.get())) {
        const QByteArray native(found->d_name);
        if (native == "." || native == "..")
            continue;
        if (NativeName::textOf(native) == text)
            names << native;
    }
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
                longer << Way{childPath(way.native, native), way.faithful && faithful};
        } else {
            for (const Way &way : qAsConst(ways))
                for (const QByteArray &native : namesReadingAs(way.native, part))
                    longer << Way{childPath(way.native, native),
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
