#pragma once

#include <QByteArray>

#include <memory>

// SHA-256 and MD5 of a byte stream in one pass, as lower-case hex.
class FileDigest
{
public:
    FileDigest();
    ~FileDigest();
    FileDigest(const FileDigest &) = delete;
    FileDigest &operator=(const FileDigest &) = delete;

    void reset();
    void add(const char *data, size_t length);
    // The digests of what was added so far; the running state is kept.
    QByteArray sha256Hex() const;
    QByteArray md5Hex() const;

    // Reads an open file from its start to its end. False on a read error.
    bool addDescriptor(int fd, qint64 *bytes = nullptr);

private:
    struct Contexts;
    std::unique_ptr<Contexts> d;
};
