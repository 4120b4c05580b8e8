#pragma once
// Hostile pictures made byte by byte for the tests of the picture bound: each is a few kilobytes
// and announces hundreds of millions of pixels. The TIFF is complete: the codecs decode it to
// 16000 x 16000 bytes when let through.

#include <QByteArray>
#include <QtEndian>

#include <zlib.h>

#include <vector>

namespace hostile {

inline QByteArray be32(quint32 v)
{
    QByteArray b(4, '\0');
    qToBigEndian(v, b.data());
    return b;
}

inline QByteArray le16(quint16 v)
{
    QByteArray b(2, '\0');
    qToLittleEndian(v, b.data());
    return b;
}

inline QByteArray le32(quint32 v)
{
    QByteArray b(4, '\0');
    qToLittleEndian(v, b.data());
    return b;
}

inline QByteArray deflated(const QByteArray &raw)
{
    uLongf size = compressBound(uLong(raw.size()));
    QByteArray out(int(size), '\0');
    compress2(reinterpret_cast<Bytef *>(out.data()), &size, reinterpret_cast<const Bytef *>(raw.constData()),
              uLong(raw.size()), Z_BEST_COMPRESSION);
    out.truncate(int(size));
    return out;
}

inline QByteArray pngChunk(const char *type, const QByteArray &data)
{
    const QByteArray body = QByteArray(type, 4) + data;
    return be32(quint32(data.size())) + body
        + be32(quint32(crc32(0, reinterpret_cast<const Bytef *>(body.constData()), uInt(body.size()))));
}

// A black-and-white PNG of width x height pixels, all black, compressed row by row: a few tens of
// kilobytes, width x height bytes once decoded.
inline QByteArray blackPng(quint32 width, quint32 height)
{
    QByteArray header = be32(width) + be32(height);
    header += QByteArray::fromHex("0100000000"); // 1 bit, grey
    z_stream z{};
    deflateInit(&z, Z_BEST_COMPRESSION);
    QByteArray row(int(1 + (width + 7) / 8), '\0');
    QByteArray compressed;
    char out[65536];
    for (quint32 y = 0; y < height; ++y) {
        z.next_in = reinterpret_cast<Bytef *>(row.data());
        z.avail_in = uInt(row.size());
        const int flush = y + 1 == height ? Z_FINISH : Z_NO_FLUSH;
        do {
            z.next_out = reinterpret_cast<Bytef *>(out);
            z.avail_out = sizeof out;
            deflate(&z, flush);
            compressed.append(out, int(sizeof out - z.avail_out));
        } while (z.avail_out == 0);
    }
    deflateEnd(&z);
    return QByteArray("\x89PNG\r\n\x1a\n", 8) + pngChunk("IHDR", header) + pngChunk("IDAT", compressed)
        + pngChunk("IEND", QByteArray());
}

// A complete grey TIFF of width x height, deflated, with every strip pointing at the same few
// compressed bytes: about 1 KB that the TIFF library decodes to width x height bytes.
inline QByteArray tiff(quint32 width, quint32 height, bool bigEndian = false, quint32 firstWidth = 0,
               bool withLength = true)
{
    const quint32 rowsPerStrip = 100;
    const quint32 strips = (height + rowsPerStrip - 1) / rowsPerStrip;
    const QByteArray strip = deflated(QByteArray(int(width * rowsPerStrip), '\0'));
    auto u16 = [bigEndian](quint16 v) {
        QByteArray b(2, '\0');
        bigEndian ? qToBigEndian(v, b.data()) : qToLittleEndian(v, b.data());
        return b;
    };
    auto u32 = [bigEndian](quint32 v) {
        QByteArray b(4, '\0');
        bigEndian ? qToBigEndian(v, b.data()) : qToLittleEndian(v, b.data());
        return b;
    };
    struct Entry { quint16 tag, type; quint32 count, value; };
    std::vector<Entry> entries;
    if (firstWidth)
        entries.push_back({256, 4, 1, firstWidth}); // a first copy of the tag, which the library keeps
    entries.push_back({256, 4, 1, width});
    if (withLength)
        entries.push_back({257, 4, 1, height});
    entries.push_back({258, 3, 1, 8});
    entries.push_back({259, 3, 1, 8}); // deflate
    entries.push_back({262, 3, 1, 1});
    const quint32 directory = 8;
    const quint32 directorySize = 2 + quint32(entries.size() + 4) * 12 + 4;
    const quint32 offsets = directory + directorySize;
    const quint32 counts = offsets + strips * 4;
    const quint32 data = counts + strips * 4;
    entries.push_back({273, 4, strips, strips == 1 ? data : offsets});
    entries.push_back({277, 3, 1, 1});
    entries.push_back({278, 4, 1, rowsPerStrip});
    entries.push_back({279, 4, strips, strips == 1 ? quint32(strip.size()) : counts});
    QByteArray out = bigEndian ? QByteArray("MM\x00\x2A", 4) : QByteArray("II\x2A\x00", 4);
    out += u32(directory);
    out += u16(quint16(entries.size()));
    for (const Entry &e : entries) {
        out += u16(e.tag) + u16(e.type) + u32(e.count);
        out += e.type == 3 && e.count == 1 ? u16(quint16(e.value)) + u16(0) : u32(e.value);
    }
    out += u32(0);
    for (quint32 i = 0; i < strips; ++i)
        out += u32(data);
    for (quint32 i = 0; i < strips; ++i)
        out += u32(quint32(strip.size()));
    out += strip;
    return out;
}

// A lossless WebP header announcing width x height (up to 16384 each).
inline QByteArray webp(quint32 width, quint32 height)
{
    QByteArray bits(5, '\0');
    const quint64 packed = quint64(width - 1) | quint64(height - 1) << 14;
    for (int i = 0; i < 4; ++i)
        bits[i] = char(packed >> (8 * i));
    const QByteArray chunk = QByteArray("VP8L") + le32(5 + 64) + QByteArray(1, '\x2f') + bits.left(4)
        + QByteArray(64, '\0');
    return QByteArray("RIFF") + le32(quint32(4 + chunk.size())) + QByteArray("WEBP") + chunk;
}

// A Sun raster header of width x height, 8 bits, run-length encoded, with a few runs of black.
inline QByteArray sunRaster(quint32 width, quint32 height)
{
    QByteArray runs;
    for (int i = 0; i < 4096; ++i)
        runs += QByteArray::fromHex("80ff00");
    return be32(0x59a66a95) + be32(width) + be32(height) + be32(8) + be32(quint32(runs.size())) + be32(2)
        + be32(0) + be32(0) + runs;
}

} // namespace hostile
