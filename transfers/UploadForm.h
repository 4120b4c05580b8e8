#pragma once

#include "CurlHandles.h"

#include <QByteArray>
#include <QList>
#include <QPair>

namespace tessaro::transfers {

// The multipart body of one upload request: text fields in the order the box expects, then the
// chunk as the file part "blob". The chunk's bytes are streamed from the caller's buffer without
// a copy; the buffer must outlive the request.
class UploadForm
{
public:
    void addField(const char *name, const QByteArray &value);
    void setChunk(const char *data, qint64 size);

    // Builds the libcurl form for the handle; null when libcurl refuses a part.
    CurlMime build(CURL *handle);

    // The field names in sending order, for the log and tests.
    QList<QByteArray> fieldNames() const;

private:
    static size_t readChunk(char *buffer, size_t size, size_t count, void *self);
    static int seekChunk(void *self, curl_off_t offset, int origin);

    QList<QPair<QByteArray, QByteArray>> m_fields;
    const char *m_chunk = nullptr;
    qint64 m_chunkSize = 0;
    qint64 m_chunkRead = 0;
};

} // namespace tessaro::transfers
