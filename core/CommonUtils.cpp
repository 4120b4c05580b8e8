/*
 * Free helper functions shared by the client: escaping and wrapping text, formatting sizes,
 * sorting files by extension, random values, file hashing, the autostart entry and font choice.
 * They keep no state between calls. Text measuring goes through QFontMetrics, so wrapping and
 * eliding hold just for the font passed in. Random helpers draw from Qt's system generator, and
 * the autostart functions hand their work to XdgAutostart.
 */
#include "CommonUtils.h"

#include "UsbDrive.h"
#include "XdgAutostart.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QFile>
#include <QFontMetrics>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QStringList>

namespace {


// The suffixes carry their dot, so "clip.TS" counts as ".ts" but "charts" does not. Names alone
// decide; no file is opened.
bool endsWithAny(const QString &name, std::initializer_list<const char *> suffixes)
{
    for (const char *suffix : suffixes) {
        if (name.endsWith(QLatin1String(suffix), Qt::CaseInsensitive))
            return true;
    }
    return false;
}

// The alphabet must not be empty, because its size is the divisor below. A zero or negative length
// gives an empty string.
QString randomFrom(const QString &alphabet, int length)
{
    QString out;
    out.reserve(qMax(0, length));
    for (int i = 0; i < length; ++i) {
        const quint32 v = QRandomGenerator::system()->generate();
        out.append(alphabet.at(int(v % quint32(alphabet.size()))));
    }
    return out;
}

}  // namespace

QString UrlEscape(const QByteArray &bytes)
{
    QString out;
    out.reserve(bytes.size());
    for (const char ch : bytes) {
        // Plain char may be signed, and a negative value would slip past the comparison with 0x80.
        const uchar b = uchar(ch);
        // Escaping goes byte by byte, so a UTF-8 character of three bytes becomes three escapes.
        // In the pattern the first "%" is literal and "%1" is the placeholder: byte 0xe4 gives
        // "%e4", then "%E4".
        if (b >= 0x80 || b == ' ' || b == '&' || b == '%' || b == '+' || b == 0)
            out += QStringLiteral("%%1").arg(uint(b), 2, 16, QLatin1Char('0')).toUpper();
        else
            out += QLatin1Char(char(b));
    }
    return out;
}

// Fills lines greedily. A single space tries to bring the whole next word along; other characters
// are placed one at a time, which also splits a word too wide for a line. The list starts with one
// empty line, so empty input still yields one line.
QStringList WrapLines(const QString &input, const QFont &font, int width, int maxLines)
{
    const QFontMetrics fm(font);
    QStringList lines(QString{});
    int lineWidth = 0;
    const QString text = input.trimmed();
    static const QRegularExpression whitespace(QStringLiteral("\\s"));

    // Called right after an empty line was appended as the last one allowed, so the remaining text
    // has that line's full width.
    auto finishElided = [&](int from) {
        lines.last() += fm.elidedText(text.mid(from), Qt::ElideRight, width, 0);
    };

    int i = 0;
    while (i < text.size()) {
        const QChar c = text.at(i);
        // In a run of spaces, the last one counts as single and the earlier ones are kept as
        // ordinary characters.
        const bool singleSpace = c == QLatin1Char(' ') && !(i + 1 < text.size() && text.at(i + 1) == QLatin1Char(' '));
        if (!singleSpace) {
            const int w = fm.horizontalAdvance(c);
            lineWidth += w;
            // Reaching the width exactly already breaks the line: with width 100, a line at 95 and
            // a character of 5, the character opens the next line.
            if (lineWidth >= width) {
                lines.append(QString());
                lineWidth = w;
                if (lines.size() == maxLines) {
                    finishElided(i);
                    return lines;
                }
            }
            lines.last() += c;
            ++i;
            continue;
        }
        int end = text.indexOf(whitespace, i + 1);
        if (end < 0)
            end = text.size();
        const QString word = text.mid(i + 1, end - i - 1);
        const int wordWidth = fm.horizontalAdvance(word);
        // With width 100 and a line at 60, a word of 30 joins it and brings it to 90; a following
        // word of 20 would make 110 and starts a new line.
        if (lineWidth + wordWidth < width) {
            lines.last() += QLatin1Char(' ') + word;
            lineWidth += wordWidth;
            i = end;
            continue;
        }
        lines.append(QString());
        lineWidth = 0;
        if (lines.size() == maxLines) {
            finishElided(i);
            return lines;
        }
        // Drops the space at the break. The word itself is then laid out by the character branch.
        i = i + 1;
    }
    return lines;
}

QString WrapText(const QString &input, const QFont &font, int width, int &lineCount, int maxLines)
{
    const QStringList lines = WrapLines(input, font, width, maxLines);
    lineCount = lines.size();
    return lines.join(QLatin1String("<br/>"));
}

QString FormatSize(quint64 bytes, int precision)
{
    // Sizes of 1024 TB and more stay in TB rather than wrapping into a smaller unit.
    static const struct { quint64 unit; const char *format; } units[] = {
        {quint64(1) << 40, "%1TB"}, {quint64(1) << 30, "%1GB"}, {quint64(1) << 20, "%1MB"}, {quint64(1) << 10, "%1KB"}};
    // Units run from largest to smallest, so the first match is the largest that fits. It is
    // chosen before rounding: 1048575 bytes at precision 1 show as "1024.0KB", not "1.0MB".
    for (const auto &u : units) {
        if (bytes >= u.unit) {
            const float value = float(bytes) / float(u.unit);
            return QString::fromLatin1(u.format).arg(double(value), 0, 'f', precision);
        }
    }
    return QStringLiteral("%1B").arg(bytes);
}

bool IsPictureFile(const QString &name)
{
    return endsWithAny(name, {".png", ".jpg", ".jpeg", ".bmp", ".gif", ".tif", ".tiff", ".heic"});
}

bool IsAudioFile(const QString &name)
{
    return endsWithAny(name, {".mp3", ".flac", ".wma", ".ape", ".fla", ".flc", ".m4a", ".aac", ".wav", ".ogg", ".pcm"});
}

bool IsVideoFile(const QString &name)
{
    return endsWithAny(name, {".mpg", ".mpeg", ".avi", ".divx", ".asf", ".wmv", ".mp4", ".m4v", ".mts", ".m2ts",
                              ".m2t", ".mkv", ".vob", ".ts", ".flv", ".xvid", ".rm", ".rmvb", ".TiVo", ".f4v",
                              ".mov", ".3gp", ".hevc"});
}

QString RandomDigits(int length)
{
    return randomFrom(QStringLiteral("0123456789"), length);
}

QString RandomString(int length)
{
    return randomFrom(QStringLiteral("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"), length);
}

int RandomInt(int range, int upper)
{
    // A range of zero would divide by zero below, so it and negative ranges give a fixed 8.
    if (range <= 0)
        return 8;
    const quint32 v = QRandomGenerator::system()->generate();
    // The result runs from upper - range to upper - 1. For range 10 and upper 20, a drawn 37
    // leaves 7 and gives 17; 20 itself is not reached.
    return upper - range + int(v % quint32(range));
}

QString Md5Hex(const QString &filePath)
{
    QFile file(filePath);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    // Reading in small blocks keeps memory use constant for large files. An empty file still
    // yields a 32-digit digest, unlike one that cannot be opened.
    QCryptographicHash hash(QCryptographicHash::Md5);
    char buffer[1024];
    for (;;) {
        const qint64 n = file.read(buffer, sizeof buffer);
        if (n <= 0)
            break;
        hash.addData(buffer, int(n));
    }
    return QString::fromLatin1(hash.result().toHex());
}

bool IsUsbDrive(const QString &path)
{
    return IsPathOnUsbDevice(path);
}

bool EnableAutoStart()
{
    const QString entry = XdgAutostart::clientEntryName();
    // An entry that already exists is left as it is, even if it was written for another program
    // folder.
    if (XdgAutostart::exists(entry))
        return true;
    const QString folder = QCoreApplication::applicationDirPath();
    return XdgAutostart::write(entry, QStringLiteral("Tessaro(客户端)"), folder + QStringLiteral("/TessaroApp"),
                               {QStringLiteral("hide")}, folder, QStringLiteral("Tessaro开机启动"));
}

bool DisableAutoStart()
{
    // The entry under the older name goes too, or it could still start the client. The result is a
    // constant false, independent of the removals.
    XdgAutostart::remove(XdgAutostart::oldClientEntryName());
    XdgAutostart::remove(XdgAutostart::clientEntryName());
    return false;
}

QString ElideText(const QString &text, int width, const QFont &font, Qt::TextElideMode mode)
{
    const QFontMetrics fm(font);
    // Text exactly as wide as the limit is returned unchanged.
    if (fm.horizontalAdvance(text) > width)
        return fm.elidedText(text, mode, width);
    return text;
}

QFont GetDpiFont(double scale, int weight, const QString &family)
{
    int pixels;
    // The first bound is inclusive and the later ones exclusive: 0.5 gives 9 pixels, 1.0 gives 14,
    // 1.25 gives 16, and 2.5 or more gives 26.
    if (scale <= 0.5)
        pixels = 9;
    else if (scale < 0.75)
        pixels = 11;
    else if (scale < 1.0)
        pixels = 12;
    else if (scale < 1.25)
        pixels = 14;
    else if (scale < 1.5)
        pixels = 16;
    else if (scale < 1.75)
        pixels = 18;
    else if (scale < 2.0)
        pixels = 20;
    else if (scale < 2.25)
        pixels = 22;
    else if (scale < 2.5)
        pixels = 24;
    else
        pixels = 26;
    QFont font(family);
    font.setWeight(weight);
    font.setPixelSize(pixels);
    return font;
}
