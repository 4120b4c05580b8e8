#pragma once

// A minimal GIF writer for tests: neither Qt nor OpenCV can write GIF pictures. Pixels are palette
// indices; the LZW stream uses literal codes only and clears the table before its codes grow past
// nine bits, which every decoder accepts.

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QVector>
#include <QRgb>

namespace TestGif {

inline QByteArray encode(int width, int height, const QVector<QRgb> &palette,
                         const QVector<quint8> &indices)
{
    QByteArray out("GIF89a");
    auto le16 = [&out](int v) {
        out.append(char(v & 0xff));
        out.append(char((v >> 8) & 0xff));
    };
    le16(width);
    le16(height);
    out.append(char(0xF7));  // global colour table of 256 entries
    out.append('\0');
    out.append('\0');
    for (int i = 0; i < 256; ++i) {
        const QRgb c = i < palette.size() ? palette[i] : qRgb(0, 0, 0);
        out.append(char(qRed(c)));
        out.append(char(qGreen(c)));
        out.append(char(qBlue(c)));
    }
    out.append(char(0x2C));
    le16(0);
    le16(0);
    le16(width);
    le16(height);
    out.append('\0');
    out.append(char(8));  // minimum code size

    QByteArray bits;
    quint32 acc = 0;
    int nbits = 0;
    auto put = [&](int code) {
        acc |= quint32(code) << nbits;
        nbits += 9;
        while (nbits >= 8) {
            bits.append(char(acc & 0xff));
            acc >>= 8;
            nbits -= 8;
        }
    };
    const int clear = 256, end = 257;
    int sinceClear = 0;
    put(clear);
    for (quint8 index : indices) {
        if (sinceClear == 250) {
            put(clear);
            sinceClear = 0;
        }
        put(index);
        ++sinceClear;
    }
    put(end);
    if (nbits > 0)
        bits.append(char(acc & 0xff));
    for (int pos = 0; pos < bits.size(); pos += 255) {
        const QByteArray block = bits.mid(pos, 255);
        out.append(char(block.size()));
        out.append(block);
    }
    out.append('\0');
    out.append(char(0x3B));
    return out;
}

// A width x height GIF whose left half is palette colour 1 and right half colour 2.
inline bool writeTwoColour(const QString &path, int width, int height, QRgb left, QRgb right)
{
    QVector<quint8> indices(width * height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            indices[y * width + x] = x < width / 2 ? 1 : 2;
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.write(encode(width, height, {qRgb(0, 0, 0), left, right}, indices));
    return true;
}

} // namespace TestGif
