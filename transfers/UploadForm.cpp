/*
 * Builds a multipart form for libcurl: the added fields in their order, then one file part whose
 * bytes are pulled from the caller's memory during the transfer. The chunk is set before build(),
 * and both its memory and this object must stay in place until the transfer ends, because libcurl
 * keeps a pointer to the form.
 */
#include "UploadForm.h"

#include <cstring>

namespace tessaro::transfers {

void UploadForm::addField(const char *name, const QByteArray &value)
{
    m_fields.append(qMakePair(QByteArray(name), value));
}

// Keeps only the pointer, without copying, and starts reading from the first byte.
void UploadForm::setChunk(const char *data, qint64 size)
{
    m_chunk = data;
    m_chunkSize = size;
    m_chunkRead = 0;
}

QList<QByteArray> UploadForm::fieldNames() const
{
    QList<QByteArray> names;
    for (const auto &field : m_fields)
        names.append(field.first);
    names.append(QByteArrayLiteral("file"));
    return names;
}

CurlMime UploadForm::build(CURL *handle)
{
    CurlMime mime(curl_mime_init(handle));
    if (!mime)
        return mime;
    // libcurl copies names and values here; the explicit size lets a value contain zero bytes.
    for (const auto &field : m_fields) {
        curl_mimepart *part = curl_mime_addpart(mime.get());
        if (!part || curl_mime_name(part, field.first.constData()) != CURLE_OK
            || curl_mime_data(part, field.second.constData(), size_t(field.second.size()))
                   != CURLE_OK)
            return CurlMime();
    }
    curl_mimepart *file = curl_mime_addpart(mime.get());
    if (!file || curl_mime_name(file, "file") != CURLE_OK
        || curl_mime_filename(file, "blob") != CURLE_OK
        || curl_mime_type(file, "multipart/form-data") != CURLE_OK
        || curl_mime_data_cb(file, curl_off_t(m_chunkSize), &UploadForm::readChunk,
                             &UploadForm::seekChunk, nullptr, this)
               != CURLE_OK)
        return CurlMime();
    return mime;
}

// With 10 bytes and a buffer of 4, the calls return 4, 4, 2 and then 0, which ends the part.
size_t UploadForm::readChunk(char *buffer, size_t size, size_t count, void *self)
{
    auto *form = static_cast<UploadForm *>(self);
    const qint64 left = form->m_chunkSize - form->m_chunkRead;
    const qint64 n = qMin<qint64>(left, qint64(size * count));
    if (n > 0) {
        std::memcpy(buffer, form->m_chunk + form->m_chunkRead, size_t(n));
        form->m_chunkRead += n;
    }
    return size_t(n);
}

// Lets libcurl rewind when it has to send the body again. An offset equal to the size is valid;
// the next read then returns 0.
int UploadForm::seekChunk(void *self, curl_off_t offset, int origin)
{
    auto *form = static_cast<UploadForm *>(self);
    if (origin != SEEK_SET || offset < 0 || offset > form->m_chunkSize)
        return CURL_SEEKFUNC_CANTSEEK;
    form->m_chunkRead = offset;
    return CURL_SEEKFUNC_OK;
}

} // namespace tessaro::transfers
