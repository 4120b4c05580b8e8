#include "PictureHeader.h"

#include <algorithm>
#include <cstring>

namespace {

// Every side is kept below this, so that width x height never overflows; far beyond any bound.
constexpr qint64 kSideCeiling = qint64(1) << 31;

// The bytes of the picture, read with every offset checked against the end first.
class Bytes
{
public:
    Bytes(const char *data, qint64 size) : m_data(reinterpret_cast<const unsigned char *>(data)), m_size(size) {}

    qint64 size() const { return m_size; }
    bool has(qint64 at, qint64 count) const { return at >= 0 && count >= 0 && at <= m_size && count <= m_size - at; }
    bool startsWith(const char *magic, qint64 count) const
    {
        return has(0, count) && std::memcmp(m_data, magic, size_t(count)) == 0;
    }
    unsigned byte(qint64 at) const { return m_data[at]; }
    quint32 be16(qint64 at) const { return quint32(m_data[at]) << 8 | m_data[at + 1]; }
    quint32 le16(qint64 at) const { return quint32(m_data[at + 1]) << 8 | m_data[at]; }
    quint32 be32(qint64 at) const { return be16(at) << 16 | be16(at + 2); }
    quint32 le32(qint64 at) const { return le16(at + 2) << 16 | le16(at); }

private:
    const unsigned char *m_data;
    qint64 m_size;
};

struct Size
{
    qint64 width = 0;
    qint64 height = 0;
};

qint64 side(qint64 value)
{
    return std::clamp<qint64>(value, 0, kSideCeiling);
}

// The IHDR chunk, which must come first; the PNG decoders refuse anything else.
Size pngSize(const Bytes &b)
{
    if (!b.has(8, 25) || b.be32(8) != 13 || !(b.byte(12) == 'I' && b.byte(13) == 'H' && b.byte(14) == 'D'
                                              && b.byte(15) == 'R'))
        return {};
    return {side(b.be32(16)), side(b.be32(20))};
}

bool isStartOfFrame(unsigned marker)
{
    // C4 (Huffman tables), C8 (reserved) and CC (arithmetic conditioning) share the range.
    return marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
}

// The markers walked as the JPEG library walks them up to its first start of frame: bytes
// between markers skipped, fill bytes skipped, segments skipped by their length. The library
// stops at a start of scan or an end of image without a frame, and refuses a second frame.
Size jpegSize(const Bytes &b)
{
    qint64 at = 2;
    for (;;) {
        while (b.has(at, 1) && b.byte(at) != 0xFF)
            ++at;
        while (b.has(at, 1) && b.byte(at) == 0xFF)
            ++at;
        if (!b.has(at, 1))
            return {};
        const unsigned marker = b.byte(at++);
        if (marker == 0x00)
            continue; // an escaped 0xFF: no marker
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7))
            continue; // no segment follows
        if (marker == 0xD8 || marker == 0xD9 || marker == 0xDA)
            return {}; // a second start, the end or a scan before any frame
        if (!b.has(at, 2))
            return {};
        const qint64 length = b.be16(at);
        if (length < 2)
            return {};
        if (isStartOfFrame(marker)) {
            if (length < 8 || !b.has(at, 7))
                return {};
            return {side(b.be16(at + 5)), side(b.be16(at + 3))};
        }
        at += length;
    }
}

// The logical screen and the first frame. Qt's reader allocates the screen, or the frame's
// extent where it disbelieves the screen; the larger of the two bounds both.
Size gifSize(const Bytes &b)
{
    if (!b.has(0, 13))
        return {};
    const qint64 screenWidth = b.le16(6);
    const qint64 screenHeight = b.le16(8);
    qint64 at = 13;
    if (b.byte(10) & 0x80)
        at += 3 * (qint64(2) << (b.byte(10) & 0x07));
    for (;;) {
        if (!b.has(at, 1))
            return {};
        const unsigned block = b.byte(at++);
        if (block == 0x2C) {
            if (!b.has(at, 8))
                return {};
            const qint64 right = qint64(b.le16(at)) + b.le16(at + 4);
            const qint64 bottom = qint64(b.le16(at + 2)) + b.le16(at + 6);
            return {side(std::max(screenWidth, right)), side(std::max(screenHeight, bottom))};
        }
        if (block != 0x21)
            return {}; // the trailer or garbage before any frame
        // An extension: its label, then sub-blocks of a length byte each, up to an empty one.
        ++at;
        for (;;) {
            if (!b.has(at, 1))
                return {};
            const unsigned length = b.byte(at++);
            if (length == 0)
                break;
            at += length;
        }
    }
}

// The header sizes the BMP decoders read: the old 12-byte header with 16-bit sides, every later
// one with 32-bit sides, the height negative for top-down pictures.
Size bmpSize(const Bytes &b)
{
    if (!b.has(14, 4))
        return {};
    const quint32 headerSize = b.le32(14);
    if (headerSize == 12) {
        if (!b.has(18, 4))
            return {};
        return {side(b.le16(18)), side(b.le16(20))};
    }
    if (headerSize < 16 || !b.has(18, 8))
        return {};
    const qint32 width = qint32(b.le32(18));
    const qint64 height = qint32(b.le32(22));
    return {side(width), side(height < 0 ? -height : height)};
}

// The first directory's ImageWidth (256) and ImageLength (257), which the TIFF library requires
// once each, as one integer of any integer type; a later copy of a tag is ignored by the library
// but counted here all the same.
Size tiffSize(const Bytes &b)
{
    const bool big = b.byte(0) == 'M';
    auto u16 = [&](qint64 at) { return big ? b.be16(at) : b.le16(at); };
    auto u32 = [&](qint64 at) { return big ? b.be32(at) : b.le32(at); };
    if (!b.has(4, 4))
        return {};
    const qint64 directory = u32(4);
    if (!b.has(directory, 2))
        return {};
    const qint64 entries = u16(directory);
    if (!b.has(directory + 2, entries * 12))
        return {};
    qint64 width = -1;
    qint64 height = -1;
    for (qint64 i = 0; i < entries; ++i) {
        const qint64 entry = directory + 2 + i * 12;
        const quint32 tag = u16(entry);
        if (tag != 256 && tag != 257)
            continue;
        if (u32(entry + 4) != 1)
            return {};
        const qint64 value = entry + 8;
        qint64 read = -1;
        switch (u16(entry + 2)) {
        case 1: // BYTE
            read = b.byte(value);
            break;
        case 6: // SBYTE
            read = qint8(b.byte(value));
            break;
        case 3: // SHORT
            read = u16(value);
            break;
        case 8: // SSHORT
            read = qint16(u16(value));
            break;
        case 4: // LONG
            read = u32(value);
            break;
        case 9: // SLONG
            read = qint32(u32(value));
            break;
        case 16:   // LONG8
        case 17: { // SLONG8: eight bytes, stored where the entry points
            const qint64 at = u32(value);
            if (!b.has(at, 8))
                return {};
            const quint64 high = u32(big ? at : at + 4);
            const quint64 low = u32(big ? at + 4 : at);
            read = high != 0 ? kSideCeiling : qint64(low);
            if (u16(entry + 2) == 17 && (high & 0x80000000u))
                read = -1;
            break;
        }
        default:
            return {};
        }
        if (read <= 0)
            return {};
        qint64 &target = tag == 256 ? width : height;
        target = std::max(target, side(read));
    }
    if (width <= 0 || height <= 0)
        return {};
    return {width, height};
}

} // namespace

PictureHeader PictureHeader::read(const char *data, qint64 size)
{
    PictureHeader header;
    if (!data || size <= 0)
        return header;
    const Bytes b(data, size);
    Size found;
    if (b.startsWith("\x89PNG\r\n\x1a\n", 8)) {
        header.m_format = Format::Png;
        found = pngSize(b);
    } else if (b.startsWith("\xFF\xD8\xFF", 3)) {
        header.m_format = Format::Jpeg;
        found = jpegSize(b);
    } else if (b.startsWith("GIF87a", 6) || b.startsWith("GIF89a", 6)) {
        header.m_format = Format::Gif;
        found = gifSize(b);
    } else if (b.startsWith("BM", 2)) {
        header.m_format = Format::Bmp;
        found = bmpSize(b);
    } else if (b.startsWith("II\x2A\x00", 4) || b.startsWith("MM\x00\x2A", 4)) {
        header.m_format = Format::Tiff;
        found = tiffSize(b);
    }
    if (found.width > 0 && found.height > 0) {
        header.m_width = found.width;
        header.m_height = found.height;
    }
    return header;
}

const char *PictureHeader::qtFormat() const
{
    switch (m_format) {
    case Format::Png:
        return "png";
    case Format::Jpeg:
        return "jpeg";
    case Format::Gif:
        return "gif";
    case Format::Bmp:
        return "bmp";
    case Format::Tiff:
        return "tiff";
    case Format::Unknown:
        break;
    }
    return nullptr;
}
