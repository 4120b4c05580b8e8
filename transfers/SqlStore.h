#pragma once

#include "KeptStatements.h"

#include <QHash>
#include <QMutex>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>
#include <QThread>
#include <QWaitCondition>

#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <vector>

// One small SQLite store with one ordered writer: every statement of the store, from any thread,
// runs on the store's own thread over the store's own connection, in the order it was handed in.
// A caller that needs the answer waits for it; progress writes are handed in and not waited for,
// and a later statement of the same caller always runs after them.
//
// Each open or close starts a new generation. A write handed in for an earlier generation is
// dropped, so a task that ran against one user's table can never write into the next one's.
class SqlStore
{
public:
    SqlStore(const QString &connectionName, const QString &defaultTable, const QString &logName);
    virtual ~SqlStore();
    SqlStore(const SqlStore &) = delete;
    SqlStore &operator=(const SqlStore &) = delete;

    // Only letters, digits, "_" and "-" make a table name; anything else is refused.
    static bool isSafeTableName(const QString &name);

    // Sets the table, opens the connection and creates the table. False when the name is refused,
    // the file cannot be opened or the table cannot be made.
    bool initTable(const QString &userName, const QString &password, const QString &file,
                   const QString &table);
    // What the main window does for the signed-in user and box: closes the store, makes the
    // client's "db" folder when it is missing and opens the store's file there, with the table
    // named by the store's prefix, the user id and the box serial, and the store password of the
    // settings.
    bool openForSession(const QString &uid, const QString &serial);
    bool open(const QString &userName, const QString &password, const QString &file);
    void closeDb();
    bool execute(const QString &sql);

    bool isOpen() const;
    QString tableName() const;
    // The generation a writer captures when it starts its work.
    quint64 generation() const;
    // Waits until everything handed in so far has run.
    void flush();
    // Statements run since the store was made (for measurements).
    quint64 statementsRun() const;

protected:
    struct Connection {
        QSqlDatabase db;
        bool open = false;
        QString table;         // as configured
        QString quotedTable;   // as it goes into a statement
        // Statements prepared once and run again with new values (see preparedQuery); dropped
        // before the connection closes.
        QHash<QString, QSqlQuery> prepared;
        // The statements a store runs for every file, run through SQLite itself; finalized
        // before the connection closes.
        KeptStatements kept;
        // Set while handed-in writes run inside one transaction (see groupRan).
        bool grouped = false;
        // Both kinds of kept statements go before every close: SQLite keeps a connection that
        // still has statements open.
        void dropStatements()
        {
            prepared.clear();
            kept.clear();
        }
    };

    // The statement sql, prepared on the connection the first time it is asked for and kept: a
    // statement a store runs for every file costs more to prepare than to run. The query is
    // shared with the kept one; bind, exec, read, then finish() it. One that fails to prepare is
    // not kept.
    static QSqlQuery preparedQuery(Connection &c, const QString &sql);

    // Runs work on the store's thread after everything handed in before, and returns its result.
    template <typename R>
    R call(std::function<R(Connection &)> work)
    {
        return callFor<R>(0, R(), std::move(work));
    }
    // The same for one generation: answers dropped when the store has been opened or closed
    // since (or is not open) and work does not run.
    template <typename R>
    R callFor(quint64 forGeneration, R dropped, std::function<R(Connection &)> work)
    {
        return callLater<R>(forGeneration, std::move(dropped), std::move(work)).get();
    }
    // The same, with the answer taken when the caller needs it: the caller goes on meanwhile.
    template <typename R>
    std::future<R> callLater(quint64 forGeneration, R dropped, std::function<R(Connection &)> work)
    {
        auto promise = std::make_shared<std::promise<R>>();
        std::future<R> answer = promise->get_future();
        enqueue(forGeneration, [promise, work](Connection &c) { promise->set_value(work(c)); },
                [promise, dropped] { promise->set_value(dropped); });
        return answer;
    }
    // Hands work in for one generation and returns at once; dropped when the store has been
    // opened or closed since, or is not open.
    void post(quint64 forGeneration, std::function<void(Connection &)> work);

    // The store's CREATE statement for a table identifier.
    virtual QString createStatement(const QString &quotedTable) const = 0;
    // The store's file name and table prefix.
    virtual QString fileName() const = 0;
    virtual QString tablePrefix() const = 0;
    // Counts one statement towards statementsRun(); called on the store's thread.
    void countStatement();
    // What the store runs right after a successful open.
    virtual void afterOpen(Connection &c);
    // Logs "Create Table ..." the store's own way.
    virtual void logCreate(const QString &table) const = 0;
    // Statements that follow the CREATE statement (indexes); none by default. Runs on the
    // store's thread; false fails the open.
    virtual bool afterCreate(Connection &c);
    // Whether handed-in writes found waiting together run in one transaction (off by default):
    // for a store that takes several handed-in writes per file, a commit each costs more than
    // the writes. A crash then loses a whole group of writes not yet run instead of part of
    // it; none of them was waited for.
    virtual bool groupsHandedInWrites() const;
    // Runs after the jobs of a group of handed-in writes, before their commit, on the store's
    // thread: a store whose jobs only noted rows while grouped was set writes them here. Nothing
    // by default.
    virtual void groupRan(Connection &c);
    // Runs on the store's thread before each job of the open table: a store that keeps writes
    // the disk refused (a full disk) tries them again here. Nothing by default.
    virtual void beforeJob(Connection &c);

    const QString m_LogName;

private:
    class Worker;
    struct Job {
        quint64 generation;  // 0: always runs
        std::function<void(Connection &)> work;
        std::function<void()> dropped;
        bool handedIn = false;  // posted: nobody waits for it
    };
    void enqueue(quint64 forGeneration, std::function<void(Connection &)> work,
                 std::function<void()> dropped = {}, bool handedIn = false);
    void runJobs();
    // Runs jobs that were handed in for the open generation, in one transaction when more than
    // one.
    void runGroup(std::vector<Job> &group);
    // Tells the user, once, when the store's file does not take a write: the client works on,
    // without a record of what it does.
    void reportIfNotWritable(const QString &file);

    const QString m_ConnectionName;
    mutable QMutex m_Mutex;
    QWaitCondition m_Wake;
    std::deque<Job> m_Jobs;
    int m_Awaited = 0;  // queued jobs someone waits for (or that are not handed in)
    quint64 m_Generation = 1;
    bool m_Open = false;
    bool m_Stopping = false;
    quint64 m_Statements = 0;
    QString m_Table;
    Connection m_Connection;  // touched on the store's thread only
    std::unique_ptr<QThread> m_Thread;
};
