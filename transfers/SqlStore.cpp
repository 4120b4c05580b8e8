#include "SqlStore.h"

#include "ClientFolders.h"
#include "DebugLog.h"
#include "StoreNotices.h"
#include "TessaroSettings.h"

#include <QDebug>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QMutexLocker>
#include <QRegularExpression>
#include <QSqlError>
#include <QSqlQuery>

#include <cerrno>
#include <optional>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// SQLite's primary result codes of a refused write.
constexpr int kSqlitePermission = 3;
constexpr int kSqliteReadOnly = 8;
constexpr int kSqliteFull = 13;
constexpr int kSqliteCannotOpen = 14;

} // namespace

class SqlStore::Worker : public QThread
{
public:
    explicit Worker(SqlStore *store) : m_Store(store) {}

protected:
    void run() override { m_Store->runJobs(); }

private:
    SqlStore *const m_Store;
};

SqlStore::SqlStore(const QString &connectionName, const QString &defaultTable,
                   const QString &logName)
    : m_LogName(logName), m_ConnectionName(connectionName), m_Table(defaultTable)
{
    m_Connection.table = defaultTable;
    m_Connection.quotedTable = QLatin1Char('"') + defaultTable + QLatin1Char('"');
    m_Thread = std::make_unique<Worker>(this);
    m_Thread->setObjectName(logName);
    m_Thread->start();
}

SqlStore::~SqlStore()
{
    {
        QMutexLocker lock(&m_Mutex);
        m_Stopping = true;
        m_Wake.wakeAll();
    }
    m_Thread->wait();
}

bool SqlStore::isSafeTableName(const QString &name)
{
    static const QRegularExpression safe(QStringLiteral("^[0-9A-Za-z_-]+$"));
    return safe.match(name).hasMatch();
}

void SqlStore::enqueue(quint64 forGeneration, std::function<void(Connection &)> work,
                       std::function<void()> dropped, bool handedIn)
{
    Q_ASSERT(QThread::currentThread() != m_Thread.get());
    QMutexLocker lock(&m_Mutex);
    // A handed-in write of a grouping store does not wake the store's thread when others are
    // queued already: the thread gathers them (runJobs), and a job someone waits for wakes it.
    const bool gathered = handedIn && !m_Jobs.empty() && groupsHandedInWrites();
    m_Jobs.push_back(Job{forGeneration, std::move(work), std::move(dropped), handedIn});
    if (!handedIn)
        ++m_Awaited;
    if (!gathered)
        m_Wake.wakeOne();
}

void SqlStore::post(quint64 forGeneration, std::function<void(Connection &)> work)
{
    enqueue(forGeneration, std::move(work), {}, true);
}

bool SqlStore::groupsHandedInWrites() const
{
    return false;
}

void SqlStore::groupRan(Connection &)
{
}

void SqlStore::beforeJob(Connection &)
{
}

void SqlStore::runGroup(std::vector<Job> &group)
{
    // The group's records go to the debug log in one write once it has run (its rows reach the
    // file no sooner, at its commit): written one by one, a group of a burst's files took the
    // log's lock and its file hundreds of times within a few milliseconds, and a backup pass
    // uploading the next files beside it paid for that in each of its own records.
    DebugLog::Gathering gathering;
    const bool together = group.size() > 1 && m_Connection.open && m_Connection.db.transaction();
    m_Connection.grouped = together;
    for (Job &job : group)
        job.work(m_Connection);
    groupRan(m_Connection);
    m_Connection.grouped = false;
    if (together && !m_Connection.db.commit()) {
        qDebug().noquote() << m_LogName << "commit of handed-in writes failed:"
                           << m_Connection.db.lastError().text();
        m_Connection.db.rollback();
    }
    group.clear();
}

void SqlStore::runJobs()
{
    // At most this many handed-in writes share a transaction, so a caller waiting behind them
    // is not held for long.
    constexpr size_t kGroupLimit = 256;
    // How long the thread, woken by a handed-in write of a grouping store, lets further ones
    // gather before it runs them: a burst of files then costs one wake-up and one commit per
    // gathering instead of several per file. The writes were not waited for; a crash in this
    // time loses them as it loses any write not yet run.
    constexpr int kGatherMs = 50;
    std::vector<Job> group;
    for (;;) {
        Job job;
        bool current = true;
        {
            QMutexLocker lock(&m_Mutex);
            bool idle = false;
            while (m_Jobs.empty() && !m_Stopping) {
                m_Wake.wait(&m_Mutex);
                idle = true;
            }
            if (m_Jobs.empty())
                break;
            if (idle && m_Awaited == 0 && m_Jobs.front().handedIn && groupsHandedInWrites()) {
                QDeadlineTimer gathering(kGatherMs);
                while (m_Awaited == 0 && !m_Stopping && !gathering.hasExpired())
                    m_Wake.wait(&m_Mutex, gathering);
            }
            job = std::move(m_Jobs.front());
            m_Jobs.pop_front();
            if (!job.handedIn)
                --m_Awaited;
            current = job.generation == 0 || (job.generation == m_Generation && m_Open);
            // Asked only once a job has come: the store is fully made by then.
            if (current && job.handedIn && groupsHandedInWrites()) {
                group.push_back(std::move(job));
                while (!m_Jobs.empty() && group.size() < kGroupLimit && m_Jobs.front().handedIn
                       && m_Jobs.front().generation == m_Generation && m_Open) {
                    group.push_back(std::move(m_Jobs.front()));
                    m_Jobs.pop_front();
                }
            }
        }
        if (!group.empty()) {
            if (m_Connection.open)
                beforeJob(m_Connection);
            runGroup(group);
        } else if (current) {
            if (m_Connection.open)
                beforeJob(m_Connection);
            job.work(m_Connection);
        } else {
            qDebug().noquote() << m_LogName << "write of a closed or switched table dropped";
            if (job.dropped)
                job.dropped();
        }
    }
    if (m_Connection.db.isValid()) {
        m_Connection.dropStatements();
        m_Connection.db.close();
        m_Connection.db = QSqlDatabase();
        QSqlDatabase::removeDatabase(m_ConnectionName);
    }
}

QSqlQuery SqlStore::preparedQuery(Connection &c, const QString &sql)
{
    auto kept = c.prepared.constFind(sql);
    if (kept != c.prepared.constEnd())
        return kept.value();
    QSqlQuery query(c.db);
    query.setForwardOnly(true);
    if (query.prepare(sql))
        c.prepared.insert(sql, query);
    return query;
}

void SqlStore::countStatement()
{
    QMutexLocker lock(&m_Mutex);
    ++m_Statements;
}

quint64 SqlStore::statementsRun() const
{
    QMutexLocker lock(&m_Mutex);
    return m_Statements;
}

bool SqlStore::isOpen() const
{
    QMutexLocker lock(&m_Mutex);
    return m_Open;
}

QString SqlStore::tableName() const
{
    QMutexLocker lock(&m_Mutex);
    return m_Table;
}

quint64 SqlStore::generation() const
{
    QMutexLocker lock(&m_Mutex);
    return m_Generation;
}

void SqlStore::flush()
{
    call<bool>([](Connection &) { return true; });
}

bool SqlStore::initTable(const QString &userName, const QString &password, const QString &file,
                         const QString &table)
{
    if (!isSafeTableName(table)) {
        // The name is made of the user id and the box serial, which come from outside.
        qWarning().noquote() << m_LogName << "refuses the table name" << table;
        closeDb();
        return false;
    }
    {
        QMutexLocker lock(&m_Mutex);
        m_Table = table;
    }
    call<bool>([table](Connection &c) {
        c.table = table;
        c.quotedTable = QLatin1Char('"') + table + QLatin1Char('"');
        return true;
    });
    const bool opened = open(userName, password, file);
    reportIfNotWritable(file);
    if (!opened)
        return false;
    logCreate(table);
    if (!execute(createStatement(QLatin1Char('"') + table + QLatin1Char('"'))))
        return false;
    return call<bool>([this](Connection &c) { return c.open && afterCreate(c); });
}

namespace {

// The stores hold the user's file names and transfer history. SQLite gives its -wal and -shm
// files the mode of the store itself, so a store made 0600 before SQLite opens it keeps all
// three private, and one an older version left readable by others is closed to them.
void makePrivateStoreFile(const QString &file)
{
    const QByteArray native = QFile::encodeName(file);
    const int fd = ::open(native.constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    ::fchmod(fd, 0600);
    ::close(fd);
    for (const char *side : {"-wal", "-shm"})
        ::chmod(QByteArray(native + side).constData(), 0600);
}

}  // namespace

void SqlStore::reportIfNotWritable(const QString &file)
{
    struct Refusal {
        int error = 0;
        QString text;
    };
    // A schema change inside a transaction that is rolled back: the file must take a write, and
    // nothing of it stays.
    const auto refusal = call<std::optional<Refusal>>([](Connection &c) -> std::optional<Refusal> {
        const auto refusalOf = [](const QSqlError &error) {
            bool known = false;
            const int code = error.nativeErrorCode().toInt(&known) & 0xff;
            Refusal r;
            r.text = error.text();
            if (!known)
                return r;
            if (code == kSqliteReadOnly || code == kSqlitePermission || code == kSqliteCannotOpen)
                r.error = EACCES;
            else if (code == kSqliteFull)
                r.error = ENOSPC;
            return r;
        };
        if (!c.open)
            return refusalOf(c.db.lastError());
        if (!c.db.transaction())
            return refusalOf(c.db.lastError());
        QSqlQuery probe(c.db);
        const bool written = probe.exec(QStringLiteral("CREATE TABLE \"tessaro_write_check\"(x)"));
        const QSqlError error = probe.lastError();
        probe.finish();
        c.db.rollback();
        if (written)
            return std::nullopt;
        return refusalOf(error);
    });
    if (!refusal)
        return;
    if (refusal->error == ENOSPC) {
        // Not a file that takes no write: the settings' own notice tells of a full disk, and the
        // transfer store keeps the task ends it turns away until room comes back.
        qWarning().noquote() << m_LogName << "opens on a full disk:" << file << refusal->text;
        return;
    }
    qWarning().noquote() << m_LogName << "cannot write its file, nothing is recorded:" << file << refusal->text;
    StoreNotices::instance()->historyNotKept(file, refusal->error, refusal->text);
}

bool SqlStore::afterCreate(Connection &)
{
    return true;
}

bool SqlStore::openForSession(const QString &uid, const QString &serial)
{
    closeDb();
    if (!ClientFolders::ensureBase())
        return false;
    const QString folder = ClientFolders::dbPath();
    if (!ClientFolders::ensurePrivateFolder(folder, nullptr))
        return false;
    return initTable(uid + serial, TessaroSettings::get().storePassword,
                     folder + QLatin1Char('/') + fileName(), tablePrefix() + uid + serial);
}

void SqlStore::afterOpen(Connection &c)
{
    // A write-ahead log with normal syncing: a killed client loses no committed write, and a
    // progress write does not wait for the disk.
    QSqlQuery pragma(c.db);
    pragma.exec(QStringLiteral("PRAGMA journal_mode = WAL"));
    pragma.exec(QStringLiteral("PRAGMA synchronous = NORMAL"));
}

bool SqlStore::open(const QString &userName, const QString &password, const QString &file)
{
    // Writes handed in for the table open so far still go to it, gathered or not.
    flush();
    {
        QMutexLocker lock(&m_Mutex);
        ++m_Generation;
        m_Open = false;
    }
    const QString connectionName = m_ConnectionName;
    const bool ok = call<bool>([&, connectionName](Connection &c) {
        if (!c.db.isValid())
            c.db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connectionName);
        else if (c.db.isOpen()) {
            c.dropStatements();
            c.db.close();
        }
        makePrivateStoreFile(file);
        c.db.setDatabaseName(file);
        c.db.setUserName(userName);
        // The SQLite driver does not use the password; it is never logged.
        c.db.setPassword(password);
        c.open = c.db.open();
        if (c.open) {
            afterOpen(c);
            qDebug().noquote() << m_LogName << "Connect OK.";
        } else {
            qDebug().noquote() << m_LogName << "Connect Fail." << c.db.lastError().text();
        }
        return c.open;
    });
    QMutexLocker lock(&m_Mutex);
    m_Open = ok;
    return ok;
}

void SqlStore::closeDb()
{
    flush();
    {
        QMutexLocker lock(&m_Mutex);
        ++m_Generation;
        m_Open = false;
    }
    call<bool>([](Connection &c) {
        c.dropStatements();
        if (c.db.isValid())
            c.db.close();
        c.open = false;
        return true;
    });
}

bool SqlStore::execute(const QString &sql)
{
    return call<bool>([this, sql](Connection &c) {
        if (!c.open) {
            qDebug() << "No Connection.";
            return false;
        }
        QSqlQuery query(c.db);
        countStatement();
        if (query.exec(sql)) {
            qDebug().noquote() << "execute SQL OK:" << sql;
            return true;
        }
        qDebug().noquote() << "executeSQL: " << sql << ", error: " << query.lastError().text();
        return false;
    });
}
