#pragma once

#include <QByteArray>
#include <QFont>
#include <QString>
#include <QStringList>
#include <Qt>

// Percent-escapes bytes of 0x80 and above, space, "&", "%", "+" and NUL; everything else is kept.
QString UrlEscape(const QByteArray &bytes);
// Wraps text into lines no wider than width pixels. When the count reaches maxLines the rest is
// elided into the last line.
QStringList WrapLines(const QString &text, const QFont &font, int width, int maxLines);
// The lines of WrapLines joined with "<br/>"; lineCount receives their number.
QString WrapText(const QString &text, const QFont &font, int width, int &lineCount, int maxLines);
// "1.5KB", "1.00GB", "1023B".
QString FormatSize(quint64 bytes, int precision);

bool IsPictureFile(const QString &name);
bool IsAudioFile(const QString &name);
bool IsVideoFile(const QString &name);

// Random values from the system's cryptographic generator.
QString RandomDigits(int length);
QString RandomString(int length);
int RandomInt(int range, int upper);

// Lower-case hex MD5 of a file's content; empty when the file cannot be read.
QString Md5Hex(const QString &filePath);
bool IsUsbDrive(const QString &path);

// The start-with-the-session entry, started with "hide".
bool EnableAutoStart();
bool DisableAutoStart();

QString ElideText(const QString &text, int width, const QFont &font, Qt::TextElideMode mode);
// The font every widget uses: family and weight, with a pixel size picked by the DPI scale.
QFont GetDpiFont(double scale, int weight, const QString &family);
