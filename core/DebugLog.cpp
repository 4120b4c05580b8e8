#include "DebugLog.h"

#include "ClientFolders.h"
#include "DebugLogFile.h"
#include "LogClock.h"
#include "LogRedactor.h"
#include "MaskedMessage.h"

#include <QMutex>
#include <QMutexLocker>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// Everything the handler shares between threads, behind its one lock.
struct HandlerState {
    QMutex mutex;
    QString folder;
    DebugLogFile file;
    LogClock clock;
};

HandlerState &handlerState()
{
    static HandlerState state;
    return state;
}

// Set while this thread is inside the handler: anything the handler itself logs goes to stderr
// instead of dead-locking on the handler's mutex.
thread_local bool t_inHandler = false;

// The records this thread holds back while it gathers them, one after the other, each with room
// for its time.
struct GatheredRecords {
    int depth = 0;
    QByteArray records;
    std::vector<int> starts;
};
thread_local GatheredRecords t_gathered;

const char *prefixOf(QtMsgType type)
{
    switch (type) {
    case QtDebugMsg: return "Debug: ";
    case QtInfoMsg: return "";
    case QtWarningMsg: return "Warning: ";
    case QtCriticalMsg: return "Critical: ";
    case QtFatalMsg: return "Fatal: ";
    }
    return nullptr;
}

constexpr int kStampLength = 23;

typedef ushort Units __attribute__((vector_size(16)));
typedef unsigned char AsciiBytes __attribute__((vector_size(8)));

bool allAscii(const Units &units)
{
    const Units high = units & ushort(0xff80);
    quint64 words[2];
    std::memcpy(words, &high, sizeof words);
    return (words[0] | words[1]) == 0;
}

// Appends text as UTF-8, the bytes QString::toUtf8 gives, straight into out. Text that UTF-8
// cannot carry as it is (a surrogate without its pair) goes through Qt's encoder instead.
void appendUtf8(QByteArray &out, const QString &text)
{
    const ushort *s = text.utf16();
    const int n = text.size();
    const int at = out.size();
    // At most three bytes for each UTF-16 unit (a pair of two takes four).
    out.resize(at + 3 * n);
    char *o = out.data() + at;
    for (int i = 0; i < n; ++i) {
        // Eight units at a time while they are all ASCII: most of a record is.
        while (i + 8 <= n) {
            Units units;
            std::memcpy(&units, s + i, sizeof units);
            if (!allAscii(units))
                break;
            const AsciiBytes bytes = __builtin_convertvector(units, AsciiBytes);
            std::memcpy(o, &bytes, sizeof bytes);
            o += sizeof bytes;
            i += 8;
        }
        if (i >= n)
            break;
        const uint c = s[i];
        if (c < 0x80) {
            *o++ = char(c);
        } else if (c < 0x800) {
            *o++ = char(0xc0 | (c >> 6));
            *o++ = char(0x80 | (c & 0x3f));
        } else if (c < 0xd800 || c > 0xdfff) {
            *o++ = char(0xe0 | (c >> 12));
            *o++ = char(0x80 | ((c >> 6) & 0x3f));
            *o++ = char(0x80 | (c & 0x3f));
        } else if (c < 0xdc00 && i + 1 < n && s[i + 1] >= 0xdc00 && s[i + 1] <= 0xdfff) {
            const uint u = 0x10000 + ((c - 0xd800) << 10) + (s[++i] - 0xdc00);
            *o++ = char(0xf0 | (u >> 18));
            *o++ = char(0x80 | ((u >> 12) & 0x3f));
            *o++ = char(0x80 | ((u >> 6) & 0x3f));
            *o++ = char(0x80 | (u & 0x3f));
        } else {
            out.resize(at);
            out.append(text.toUtf8());
            return;
        }
    }
    out.resize(int(o - out.constData()));
}

// The record without its time, in this thread's record buffer (kept from record to record, so a
// record costs no allocation once the buffer is as large as the longest): room for the time,
// " ", the text, "\r\n" and the line end.
QByteArray &recordWithoutTime(QtMsgType type, const QString &message)
{
    thread_local QByteArray record;
    const char *prefix = prefixOf(type);
    const int prefixLength = prefix ? int(qstrlen(prefix)) : 0;
    // reserve() marks the capacity as wanted, so resizing to nothing keeps it.
    record.reserve(kStampLength + 1 + prefixLength + 3 * message.size() + 3);
    record.resize(kStampLength);
    record.append(' ');
    if (prefix) {
        record.append(prefix, prefixLength);
        int size = 0;
        if (const char *utf8 = MaskedMessage::utf8Of(message, &size))
            record.append(utf8, size);
        else
            appendUtf8(record, MaskedMessage::marked() ? message : RedactSecrets(message));
    }
    record.append("\r\n\n", 3);
    return record;
}

// Writes the records this thread has held back, each stamped now, in one append. Called with the
// handler's lock held.
void writeGathered(HandlerState &state)
{
    GatheredRecords &gathered = t_gathered;
    if (gathered.starts.empty())
        return;
    for (const int start : gathered.starts)
        state.clock.recordStamp(gathered.records.data() + start);
    state.file.setFolder(state.folder.isEmpty() ? ClientFolders::debugPath() : state.folder);
    state.file.append(gathered.records, state.clock);
    gathered.records.clear();
    gathered.starts.clear();
}

}  // namespace

DebugLog::Gathering::Gathering()
{
    ++t_gathered.depth;
}

DebugLog::Gathering::~Gathering()
{
    if (--t_gathered.depth > 0 || t_gathered.starts.empty())
        return;
    HandlerState &state = handlerState();
    QMutexLocker locker(&state.mutex);
    writeGathered(state);
}

void DebugLog::install(bool on)
{
    HandlerState &state = handlerState();
    if (on) {
        bool useBase = false;
        {
            QMutexLocker locker(&state.mutex);
            useBase = state.folder.isEmpty();
        }
        // The log goes nowhere near a base folder that was refused (a symlink, someone else's).
        if (useBase && !ClientFolders::ensureBase())
            return;
        {
            QMutexLocker locker(&state.mutex);
            if (state.folder.isEmpty())
                state.folder = ClientFolders::debugPath();
        }
        qInstallMessageHandler(&DebugLog::messageHandler);
    } else {
        qInstallMessageHandler(nullptr);
        QMutexLocker locker(&state.mutex);
        state.file.close();
    }
}

void DebugLog::setFolder(const QString &folder)
{
    HandlerState &state = handlerState();
    QMutexLocker locker(&state.mutex);
    state.folder = folder;
    state.file.close();
}

QString DebugLog::folder()
{
    HandlerState &state = handlerState();
    QMutexLocker locker(&state.mutex);
    return state.folder.isEmpty() ? ClientFolders::debugPath() : state.folder;
}

void DebugLog::messageHandler(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    if (t_inHandler) {
        std::fprintf(stderr, "%s\n", qUtf8Printable(RedactSecrets(message)));
        return;
    }
    t_inHandler = true;
    // Masking and encoding need no lock; the time is taken under it, so the records' times
    // follow their order in the file.
    QByteArray &record = recordWithoutTime(type, message);
    GatheredRecords &gathered = t_gathered;
    if (gathered.depth > 0 && type != QtFatalMsg) {
        gathered.starts.push_back(gathered.records.size());
        gathered.records.append(record);
        t_inHandler = false;
        return;
    }
    {
        HandlerState &state = handlerState();
        QMutexLocker locker(&state.mutex);
        // Records held back come first: a fatal record is this thread's last.
        writeGathered(state);
        state.clock.recordStamp(record.data());
        state.file.setFolder(state.folder.isEmpty() ? ClientFolders::debugPath() : state.folder);
        state.file.append(record, state.clock);
    }
    t_inHandler = false;
    if (type == QtFatalMsg)
        std::abort();
}
