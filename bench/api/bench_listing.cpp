// Time to list a folder of 10,000 entries in pages of 200 through the request threads, beside the
// same pages fetched with plain libcurl in the same run against the same box double. The headline
// road is the file view's: each page on one of a few reused threads (RequestPool). A page on a
// thread of its own, as the one-off requests still start, is printed beside it.
#include "ApiLog.h"
#include "DebugLog.h"
#include "DeviceRequest.h"
#include "FileInfoListThread.h"
#include "FileRecords.h"
#include "GlobalConfig.h"
#include "ListingRules.h"
#include "MetaTypes.h"
#include "RequestPool.h"
#include "StrictJson.h"

#include <boxsim/BoxSim.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <curl/curl.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

constexpr int kEntries = 10000;
constexpr int kPageSize = 200;
constexpr int kPages = kEntries / kPageSize;
const QString kFolder = QStringLiteral("share/bench");

QByteArray pageBody(int page)
{
    QJsonObject params{{"path", kFolder}, {"area", 1}, {"ftype", "all"}, {"order", "name_asc"},
                       {"num", kPageSize}, {"page", page}};
    return DeviceRequest::body(QStringLiteral("list"), params);
}

size_t append(void *data, size_t size, size_t count, void *buffer)
{
    static_cast<QByteArray *>(buffer)->append(static_cast<const char *>(data), int(size * count));
    return size * count;
}

// One page with plain libcurl: a fresh handle, the same headers and body bytes as the client.
int rawPage(const QByteArray &url, int page, bool parse, QByteArray *keep = nullptr)
{
    const QByteArray body = pageBody(page);
    QByteArray reply;
    CURL *h = curl_easy_init();
    curl_slist *headers = curl_slist_append(nullptr, "User-Agent:veltrana3.0");
    headers = curl_slist_append(headers, "Content-Type: application/json");
    curl_easy_setopt(h, CURLOPT_URL, url.constData());
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.constData());
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &append);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &reply);
    curl_easy_perform(h);
    curl_slist_free_all(headers);
    curl_easy_cleanup(h);
    if (keep)
        *keep = reply;
    if (!parse)
        return reply.count("\"name\"");
    const QJsonObject data = QJsonDocument::fromJson(reply).object().value("data").toObject();
    return data.value("files").toArray().size();
}

// One page through a request, awaited on this (the GUI) thread: on a reused thread of the pool as
// the file view pages, or on a thread of its own when there is no pool. The page's records are
// kept, as the file view keeps them in its model: freeing them is no part of the listing.
int threadPage(int page, RequestPool *pool, std::vector<QVariant> *kept)
{
    int entries = -1;
    QEventLoop loop;
    auto *thread = new FileInfoListThread(1, kFolder, kFolder, "all", "name_asc", page, kPageSize);
    QObject::connect(thread, &FileInfoListThread::myfinished, &loop, [&](QVariant list, int) {
        entries = list.value<QuorixPC::FileInfoList>().size();
        kept->push_back(list);
        loop.quit();
    });
    QObject::connect(thread, &FileInfoListThread::myerror, &loop, [&](int code, QString text) {
        std::fprintf(stderr, "page %d failed: %d %s\n", page, code, qPrintable(text));
        loop.quit();
    });
    if (pool) {
        pool->start(thread);
    } else {
        QObject::connect(thread, &QThread::finished, thread, &QObject::deleteLater);
        thread->start();
    }
    loop.exec();
    return entries;
}

enum Way { Raw, RawParsed, Pool, OwnThread, Ways };

// Each page's time on every way, kept for pairing.
struct Totals
{
    qint64 ns[Ways] = {};
    int entries[Ways] = {};
    std::vector<qint64> pageNs[Ways];
};

// The ways take turns page by page, so a drift of the box's speed or of the machine's load hits
// all of them alike. The raw page and the request threads' page of the same page number are
// always next to each other, their order swapped from page to page: a load change between the
// two halves of a pair is as likely to favour one side as the other.
Totals listAllPages(const QByteArray &url, int round, RequestPool *pool)
{
    static constexpr Way kForward[Ways] = {Raw, Pool, OwnThread, RawParsed};
    static constexpr Way kBackward[Ways] = {RawParsed, OwnThread, Pool, Raw};
    Totals t;
    std::vector<QVariant> kept;
    for (int page = 0; page < kPages; ++page) {
        const Way *order = (page + round) % 2 == 0 ? kForward : kBackward;
        for (int k = 0; k < Ways; ++k) {
            const Way way = order[k];
            QElapsedTimer clock;
            clock.start();
            const int n = way == Pool        ? threadPage(page, pool, &kept)
                          : way == OwnThread ? threadPage(page, nullptr, &kept)
                                             : rawPage(url, page, way == RawParsed);
            const qint64 ns = clock.nsecsElapsed();
            t.ns[way] += ns;
            t.pageNs[way].push_back(ns);
            t.entries[way] += n;
        }
    }
    return t;
}

// Five rounds; fewer (TESSARO_BENCH_ROUNDS) when the run is for an instruction count, which
// does not vary from round to round.
int roundsWanted()
{
    const int asked = qEnvironmentVariableIntValue("TESSARO_BENCH_ROUNDS");
    return asked > 0 ? asked : 5;
}

double median(std::vector<qint64> values)
{
    std::sort(values.begin(), values.end());
    return double(values[values.size() / 2]) / 1e6;
}

// The value at fraction q of the sorted values (0.5: the median).
double quantile(std::vector<double> values, double q)
{
    std::sort(values.begin(), values.end());
    return values[size_t(q * double(values.size() - 1) + 0.5)];
}

// One quotient per page: that page's time on a way over the raw page beside it.
struct Pairs
{
    std::vector<double> all;
    // By which of the pair ran first, to show that the order does not decide the figure.
    std::vector<double> rawFirst, wayFirst;
    // Each round's median, to show the spread from round to round.
    std::vector<double> roundMedians;
};

void addPairs(Pairs *pairs, const Totals &t, Way way, int round)
{
    std::vector<double> thisRound;
    for (int page = 0; page < kPages; ++page) {
        const double q = double(t.pageNs[way][size_t(page)]) / double(t.pageNs[Raw][size_t(page)]);
        thisRound.push_back(q);
        pairs->all.push_back(q);
        ((page + round) % 2 == 0 ? pairs->rawFirst : pairs->wayFirst).push_back(q);
    }
    pairs->roundMedians.push_back(quantile(thisRound, 0.5));
}

// The request threads' line of a reply, as they write it (from the reply's bytes), and as the
// same reply's text takes it through the masks and the log's encoding; kept out of line so
// that an instruction count can tell the two apart.
__attribute__((noinline)) void logReplyFromBytes(const QByteArray &reply)
{
    ApiLog::line(reply);
}

__attribute__((noinline)) void logReplyFromText(const QByteArray &reply)
{
    // The length given: QString::fromUtf8(QByteArray) looks for a zero byte a byte at a time,
    // which the request threads never did (a listing reply holds none).
    ApiLog::line(QString::fromUtf8(reply.constData(), reply.size()));
}

QString loadAverage()
{
    QFile file(QStringLiteral("/proc/loadavg"));
    return file.open(QIODevice::ReadOnly) ? QString::fromLatin1(file.readAll()).section(' ', 0, 2)
                                          : QStringLiteral("?");
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QString loadBefore = loadAverage();
    curl_global_init(CURL_GLOBAL_ALL);
    QuorixPC::registerMetaTypes();

    // The debug log is on in the client, so it is on here too, in a folder of its own.
    QTemporaryDir logs;
    DebugLog::setFolder(logs.path());
    DebugLog::install(true);

    boxsim::BoxSim sim;
    if (!sim.start()) {
        std::fprintf(stderr, "box double did not start\n");
        return 1;
    }
    sim.addUser("bench");
    const boxsim::SimSession session = sim.signIn("bench");
    for (int i = 0; i < kEntries; ++i)
        sim.putFile(QStringLiteral("%1/file%2.txt").arg(kFolder).arg(i, 5, 10, QLatin1Char('0')).toStdString(), "x");

    g_config.sessionInfo.ip = QStringLiteral("127.0.0.1");
    g_config.sessionInfo.port = QString::number(sim.port());
    g_config.sessionInfo.token = QString::fromStdString(session.accessToken);
    const QByteArray url = DeviceRequest::url("nexum/v1/file");

    std::vector<qint64> times[Ways];
    Pairs poolPairs, ownPairs;
    Totals last;
    const int rounds = roundsWanted();
    {
        RequestPool pool;
        for (int round = 0; round <= rounds; ++round) {
            last = listAllPages(url, round, &pool);
            if (round == 0)
                continue; // warm-up
            for (int way = 0; way < Ways; ++way)
                times[way].push_back(last.ns[way]);
            addPairs(&poolPairs, last, Pool, round);
            addPairs(&ownPairs, last, OwnThread, round);
        }
    }
    std::vector<QByteArray> replies(kPages);
    for (int page = 0; page < kPages; ++page)
        rawPage(url, page, false, &replies[size_t(page)]);
    // Every page's reply line into the debug log, both ways in turns.
    std::vector<qint64> lines[2];
    for (int round = 0; round < 20; ++round) {
        for (int k = 0; k < 2; ++k) {
            const int way = (round + k) % 2;
            QElapsedTimer clock;
            clock.start();
            for (const QByteArray &reply : replies)
                way == 0 ? logReplyFromBytes(reply) : logReplyFromText(reply);
            lines[way].push_back(clock.nsecsElapsed());
        }
    }
    DebugLog::install(false);

    for (int way = 0; way < Ways; ++way) {
        if (last.entries[way] != kEntries) {
            std::fprintf(stderr, "entries seen: raw %d, parsed %d, pool %d, own thread %d (expected %d)\n",
                         last.entries[Raw], last.entries[RawParsed], last.entries[Pool],
                         last.entries[OwnThread], kEntries);
            return 1;
        }
    }
    const double r = median(times[Raw]), p = median(times[RawParsed]), t = median(times[Pool]),
                 o = median(times[OwnThread]);
    std::printf("listing %d entries in %d pages of %d, median of %d rounds (load %s before, %s after)\n",
                kEntries, kPages, kPageSize, rounds, qPrintable(loadBefore), qPrintable(loadAverage()));
    std::printf("  raw libcurl (baseline)          %8.1f ms  %6.2f ms/page\n", r, r / kPages);
    std::printf("  raw libcurl + JSON parse        %8.1f ms  %6.2f ms/page\n", p, p / kPages);
    std::printf("  request threads (FileInfoList)  %8.1f ms  %6.2f ms/page  (reused threads, as the file view)\n",
                t, t / kPages);
    std::printf("  a thread of its own per page    %8.1f ms  %6.2f ms/page\n", o, o / kPages);
    // The figure: the median of the page pairs' quotients. A quotient of the rounds' sums moves
    // with every burst of load that falls on one way's pages more than on the other's.
    const auto minmax = std::minmax_element(poolPairs.roundMedians.begin(), poolPairs.roundMedians.end());
    std::printf("  ratio request threads / raw libcurl: %.3f (median of %zu page pairs; quartiles %.3f-%.3f;"
                " rounds' medians %.3f-%.3f; raw first %.3f, request first %.3f)\n",
                quantile(poolPairs.all, 0.5), poolPairs.all.size(), quantile(poolPairs.all, 0.25),
                quantile(poolPairs.all, 0.75), *minmax.first, *minmax.second,
                quantile(poolPairs.rawFirst, 0.5), quantile(poolPairs.wayFirst, 0.5));
    std::printf("  ratio a thread of its own per page / raw libcurl: %.3f (median of %zu page pairs)\n",
                quantile(ownPairs.all, 0.5), ownPairs.all.size());
    std::printf("  ratio of the rounds' medians of the sums: %.2f (a thread of its own per page: %.2f)\n", t / r,
                o / r);

    // The reply reader's own share: every page parsed by Qt alone and by the project's reader
    // (repeated-key scan, then Qt); then into the file view's records, by the general reader and
    // its mapping and by the one-pass reading the folder listing uses; against the request
    // threads' time per page above.
    const ListingRules::EntryRule record = [](const ListingRules::EntryFields &fields) {
        return std::optional<QuorixPC::FileInfo>(ListingRules::fileInfo(fields, ListingRules::Listing::Folder));
    };
    enum Reading { QtOnly, Strict, GeneralRecords, OnePassRecords, Readings };
    std::vector<qint64> readings[Readings];
    for (int round = 0; round < 20; ++round) {
        for (int k = 0; k < Readings; ++k) {
            const int way = (round + k) % Readings;
            QElapsedTimer clock;
            clock.start();
            int files = 0;
            for (const QByteArray &reply : replies) {
                if (way == OnePassRecords) {
                    const std::optional<ListingRules::Page> page = ListingRules::readPage(reply, record);
                    files += page ? page->files.size() : 0;
                    continue;
                }
                const QJsonDocument doc = way == QtOnly ? QJsonDocument::fromJson(reply) : StrictJson::parse(reply);
                const QJsonValue data = doc.object().value("data");
                files += way == GeneralRecords ? ListingRules::page(data, record).files.size()
                                               : data.toObject().value("files").toArray().size();
            }
            if (files != kEntries)
                std::fprintf(stderr, "reading %d saw %d entries\n", way, files);
            readings[way].push_back(clock.nsecsElapsed());
        }
    }
    const double q = median(readings[QtOnly]), s = median(readings[Strict]),
                 g = median(readings[GeneralRecords]), one = median(readings[OnePassRecords]);
    std::printf("  parse %d pages, Qt's parser alone         %8.2f ms\n", kPages, q);
    std::printf("  parse %d pages, repeated-key scan + Qt    %8.2f ms\n", kPages, s);
    std::printf("  scan's cost: %.3f ms per page = %.2f %% of a request-thread page\n", (s - q) / kPages,
                100.0 * (s - q) / t);
    std::printf("  into records, scan + Qt + mapping         %8.2f ms  %6.3f ms/page\n", g, g / kPages);
    std::printf("  into records, one pass (the file view's)  %8.2f ms  %6.3f ms/page  (%.2f of the general reading)\n",
                one, one / kPages, one / g);
    const double fromBytes = median(lines[0]), fromText = median(lines[1]);
    std::printf("  reply lines of %d pages, from the text      %8.2f ms  %6.3f ms/page\n", kPages, fromText,
                fromText / kPages);
    std::printf("  reply lines of %d pages, from the bytes     %8.2f ms  %6.3f ms/page  (%.2f of the text's)\n",
                kPages, fromBytes, fromBytes / kPages, fromBytes / fromText);
    curl_global_cleanup();
    return 0;
}
