#pragma once

#include <QByteArray>
#include <QString>

#include <functional>

// The update library's HTTPS requests through libcurl: https only (redirects included), peer and
// host verified against the system store or the given CA bundle, a stalled transfer given up
// after 30 s without a byte.
class UpcastTransport
{
public:
    explicit UpcastTransport(QString caBundle);

    // GET of a small document, at most maxBytes. False on any failure or an HTTP error status.
    bool get(const QString &url, int maxBytes, QByteArray *body, const std::function<bool()> &cancelled);

    // GET from byte `from` on (no Range header when 0). `accept` sees the status and the first byte
    // of a Content-Range before any body byte and may refuse the reply; `sink` takes the body.
    // True when the transfer ended without a transport error (the body may still be short).
    using Accept = std::function<bool(int status, qint64 rangeStart)>;
    using Sink = std::function<bool(const char *data, size_t length)>;
    bool fetch(const QString &url, qint64 from, const Accept &accept, const Sink &sink,
               const std::function<bool()> &cancelled);

private:
    QString m_caBundle;
};
