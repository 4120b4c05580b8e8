#pragma once

#include <QByteArray>

#include <cstddef>

// The blocking request helpers every box and cloud request goes through. Each call makes exactly
// one HTTP request on the calling thread with a libcurl handle of its own and hands back the reply
// body; worker threads only, never the GUI thread.
//
// curlCode receives the libcurl result (0 = the transfer completed) once a transfer was attempted;
// httpStatus is set to -1 on entry and receives the HTTP status of a completed transfer. A reply
// body is returned whatever the status (a 500 with a JSON body reaches the caller like a 200);
// every failed transfer gives an empty reply. A request of a QThread whose interruption has been
// requested ends within about a second (CURLE_ABORTED_BY_CALLBACK).
class NetWorkBase
{
public:
    // Replies are small JSON documents and thumbnails; anything larger than this is refused before
    // it can exhaust memory (the transfer then ends with CURLE_WRITE_ERROR).
    static constexpr std::size_t maxReplyBytes = 32u * 1024u * 1024u;

    static QByteArray postJson(const QByteArray &url, const QByteArray &body, int *curlCode,
                               int *httpStatus, int timeout);
    static QByteArray get(const QByteArray &url, int *curlCode, int *httpStatus, int timeout);
    static QByteArray postForm(const QByteArray &url, const QByteArray &body, int *curlCode,
                               int *httpStatus, int timeout);
    static QByteArray httpsGet(const QByteArray &url, int *curlCode, int *httpStatus, int timeout);
    static QByteArray httpsPostForm(const QByteArray &url, const QByteArray &body, int *curlCode,
                                    int *httpStatus, int timeout);

    // libcurl write callback: appends to the QByteArray behind `reply`.
    static std::size_t curl_reader(void *data, std::size_t size, std::size_t count, void *reply);

    // The libcurl text of a result code, for log lines.
    static QByteArray describe(int curlCode);

private:
    enum class Kind { PostJson, Get, PostForm, HttpsGet, HttpsPostForm };
    static QByteArray perform(Kind kind, const QByteArray &url, const QByteArray &body,
                              int *curlCode, int *httpStatus, int timeout);
};
