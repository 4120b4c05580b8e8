/*
 * Writes, finds and removes autostart desktop entries in the user's configuration folder. write()
 * makes the folder, quotes the program and each argument for Exec, escapes the values and hands
 * the finished text to AtomicFileWriter. File names are passed in by the caller and all lead
 * through entryPath(), so writing, testing and removing agree on the place.
 */
#include "XdgAutostart.h"

#include "AtomicFileWriter.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>

namespace {

// Escapes of a desktop entry "string" value.
QString escapeValue(const QString &value)
{
    QString out;
    // A raw line break in a value would end its line and let the rest be read as another key.
    for (const QChar c : value) {
        switch (c.unicode()) {
        case '\\': out += QLatin1String("\\\\"); break;
        case '\n': out += QLatin1String("\\n"); break;
        case '\t': out += QLatin1String("\\t"); break;
        case '\r': out += QLatin1String("\\r"); break;
        default: out += c;
        }
    }
    return out;
}

}  // namespace

QString XdgAutostart::clientEntryName()
{
    return QStringLiteral("Tessaro(客户端).desktop");
}

QString XdgAutostart::oldClientEntryName()
{
    return QStringLiteral("TessaroApp.desktop");
}

QString XdgAutostart::folder()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QStringLiteral("/autostart");
}

QString XdgAutostart::entryPath(const QString &fileName)
{
    return folder() + QLatin1Char('/') + fileName;
}

bool XdgAutostart::exists(const QString &fileName)
{
    return QFile::exists(entryPath(fileName));
}

QString XdgAutostart::quoteExecArgument(const QString &argument)
{
    static const QString reserved = QStringLiteral(" \t\n\"'\\><~|&;$*?#()`");
    // An empty argument needs quotes, or it would vanish between the spaces of the Exec line.
    bool needsQuotes = argument.isEmpty();
    for (const QChar c : argument) {
        if (reserved.contains(c))
            needsQuotes = true;
    }
    QString out;
    for (const QChar c : argument) {
        // A single % starts a field code in Exec, so it is doubled with or without quotes: 50% off
        // becomes "50%% off".
        if (c == QLatin1Char('%')) {
            out += QLatin1String("%%");
        } else if (needsQuotes && (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$')
                                   || c == QLatin1Char('\\'))) {
            out += QLatin1Char('\\');
            out += c;
        } else {
            out += c;
        }
    }
    return needsQuotes ? QLatin1Char('"') + out + QLatin1Char('"') : out;
}

bool XdgAutostart::write(const QString &fileName, const QString &name, const QString &program,
                         const QStringList &arguments, const QString &workingFolder, const QString &comment)
{
    if (!QDir().mkpath(folder()))
        return false;
    QStringList exec{quoteExecArgument(program)};
    for (const QString &argument : arguments)
        exec.append(quoteExecArgument(argument));

    QString text;
    text += QStringLiteral("[Desktop Entry]\n");
    text += QStringLiteral("Type=Application\n");
    text += QStringLiteral("Name=") + escapeValue(name) + QLatin1Char('\n');
    text += QStringLiteral("Comment=") + escapeValue(comment) + QLatin1Char('\n');
    // Quoting comes first and value escaping second, as a reader undoes them in reverse. The
    // argument a\b is quoted as "a\\b" and stands in the file as "a\\\\b".
    text += QStringLiteral("Exec=") + escapeValue(exec.join(QLatin1Char(' '))) + QLatin1Char('\n');
    text += QStringLiteral("Path=") + escapeValue(workingFolder) + QLatin1Char('\n');
    text += QStringLiteral("Terminal=false\n");
    text += QStringLiteral("X-GNOME-Autostart-enabled=true\n");

    return AtomicFileWriter::replace(entryPath(fileName), text.toUtf8());
}

bool XdgAutostart::remove(const QString &fileName)
{
    // Also false when there is no such entry, so false does not mean that one is left.
    return QFile::remove(entryPath(fileName));
}
