#pragma once

// The box's chunked upload and its download with nothing but libcurl: the baselines the transfer
// benches put beside the engine. A fresh easy handle per request, the file read with pread.

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFile>
#include <QString>

#include <curl/curl.h>
#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace curlbaseline {

constexpr qint64 kChunk = 4194304;

inline size_t collect(char *data, size_t size, size_t count, void *user)
{
    static_cast<std::string *>(user)->append(data, size * count);
    return size * count;
}

inline size_t writeToFd(char *data, size_t size, size_t count, void *user)
{
    const int fd = *static_cast<int *>(user);
    size_t done = 0;
    while (done < size * count) {
        const ssize_t n = ::write(fd, data + done, size * count - done);
        if (n <= 0)
            return 0;
        done += size_t(n);
    }
    return done;
}

inline std::string pidOf(const std::string &body)
{
    const std::string key = "\"pid\":\"";
    const size_t at = body.find(key);
    if (at == std::string::npos)
        return {};
    const size_t end = body.find('"', at + key.size());
    return body.substr(at + key.size(), end - at - key.size());
}

// The whole file's MD5 in lower-case hex, read in chunks as a plain client would.
inline std::string md5OfFile(int fd, std::vector<char> &buffer)
{
    QCryptographicHash hash(QCryptographicHash::Md5);
    for (qint64 offset = 0;; offset += kChunk) {
        const ssize_t n = ::pread(fd, buffer.data(), buffer.size(), off_t(offset));
        if (n < 0)
            return {};
        if (n == 0)
            break;
        hash.addData(buffer.data(), int(n));
    }
    return hash.result().toHex().toStdString();
}

// Read, post, next, in 4 MiB chunks. withMd5 sends the first form as the engine must, with the
// whole file's MD5 (hashed before the first chunk; hashMs gets the time it took); without it the
// form lacks that field, and the box double then does not hash the upload as it arrives either.
inline bool chunkedUpload(const std::string &url, const std::string &token, const QString &path,
                          const std::string &todir, const std::string &name, qint64 size, bool withMd5,
                          qint64 *hashMs = nullptr)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY);
    if (fd < 0)
        return false;
    std::vector<char> buffer(static_cast<size_t>(kChunk));
    QElapsedTimer hashing;
    hashing.start();
    const std::string md5 = withMd5 ? md5OfFile(fd, buffer) : std::string();
    if (hashMs)
        *hashMs = hashing.elapsed();
    std::string pid;
    bool ok = !withMd5 || !md5.empty();
    for (qint64 offset = 0; ok && offset < size; offset += kChunk) {
        const ssize_t n = ::pread(fd, buffer.data(), buffer.size(), off_t(offset));
        if (n <= 0) {
            ok = false;
            break;
        }
        CURL *curl = curl_easy_init();
        curl_mime *mime = curl_mime_init(curl);
        auto field = [mime](const char *fieldName, const std::string &value) {
            curl_mimepart *part = curl_mime_addpart(mime);
            curl_mime_name(part, fieldName);
            curl_mime_data(part, value.data(), value.size());
        };
        if (pid.empty()) {
            field("offset", "0");
            field("session", token);
            field("name", name);
            field("todir", todir);
            field("size", std::to_string(size));
            if (withMd5)
                field("md5", md5);
            field("compress", "file");
            field("overwrite", "1");
        } else {
            field("pid", pid);
            field("offset", std::to_string(offset));
            field("session", token);
        }
        curl_mimepart *file = curl_mime_addpart(mime);
        curl_mime_name(file, "file");
        curl_mime_filename(file, "blob");
        curl_mime_type(file, "multipart/form-data");
        curl_mime_data(file, buffer.data(), size_t(n));
        std::string reply;
        curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
        curl_easy_setopt(curl, CURLOPT_MIMEPOST, mime);
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &collect);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply);
        ok = curl_easy_perform(curl) == CURLE_OK && reply.find("\"result\":true") != std::string::npos;
        if (pid.empty())
            pid = pidOf(reply);
        curl_easy_cleanup(curl);
        curl_mime_free(mime);
    }
    ::close(fd);
    return ok;
}

// One GET into a new file; true when it ended with status 200.
inline bool download(const std::string &url, const QString &path)
{
    int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0)
        return false;
    CURL *curl = curl_easy_init();
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &writeToFd);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &fd);
    long status = 0;
    const bool ok = curl_easy_perform(curl) == CURLE_OK;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_cleanup(curl);
    ::close(fd);
    return ok && status == 200;
}

inline double mbPerSecond(qint64 bytes, qint64 ms)
{
    return ms > 0 ? double(bytes) / 1048576.0 / (double(ms) / 1000.0) : 0;
}

} // namespace curlbaseline
