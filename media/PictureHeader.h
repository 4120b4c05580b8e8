#pragma once

#include <QtGlobal>

// What the first bytes of an encoded picture say about it: its format, told from the bytes and
// never from a name, and the size its decoders will allocate, read from the header alone.
//
// Only the formats the client shows are known (the thumbnails and previews the box sends, the
// pictures a user uploads, profile pictures): PNG, JPEG, GIF, BMP and TIFF. Any other bytes are
// Unknown, whatever a decoder could make of them.
//
// The size is read the way the decoders read it, and where they could read more than one value
// (a TIFF tag given twice, a GIF frame reaching past its screen) the largest counts, so that a
// size within a bound here is never a larger allocation in a decoder. A header that is cut short,
// contradicts itself or leaves the size open gives an invalid size.
class PictureHeader
{
public:
    enum class Format { Unknown, Png, Jpeg, Gif, Bmp, Tiff };

    static PictureHeader read(const char *data, qint64 size);

    Format format() const { return m_format; }
    // Width and height as the decoders allocate them (a header may announce more than an int
    // holds); 0 when the header does not tell.
    qint64 width() const { return m_width; }
    qint64 height() const { return m_height; }
    bool hasSize() const { return m_width > 0 && m_height > 0; }
    // width x height; 0 when the size is not known.
    qint64 pixels() const { return hasSize() ? m_width * m_height : 0; }
    // The name of the format for Qt's image reader ("png", "jpeg"...); nullptr for Unknown.
    const char *qtFormat() const;

private:
    Format m_format = Format::Unknown;
    qint64 m_width = 0;
    qint64 m_height = 0;
};
