#pragma once

#include "FileRecords.h"

#include <QAbstractTableModel>
#include <QList>
#include <QStringList>

class QTimer;
class TransfView;
class TransferWindowHost;

// The finished tasks of one transfer list (done, cancelled, failed), read from the task store and
// reloaded every 5 s while the list is shown. The store is read off the GUI thread; the rows of a
// read are applied in one model reset, and only when they differ from those shown.
class TransfModel : public QAbstractTableModel
{
    Q_OBJECT

public:
    static constexpr int kRefreshMs = 5000;
    static constexpr int kColumns = 7;

    TransfModel(TransferWindowHost *host, TransfView *view);
    ~TransfModel() override;

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;

    QuorixPC::TransfFileInfoList taskList() const { return m_rows; }
    bool isSafeboxList() const { return m_kind == 2 || m_kind == 3; }
    int listKind() const { return m_kind; }
    void setListKind(int kind);
    bool isRefreshing() const;
    // Reads finished since the model was made (for measurements and tests).
    int reloadsApplied() const { return m_reloadsApplied; }
    // Every refresh asked for gets the next number; the last applied read answers every
    // request up to the number it started with.
    quint64 requestSerial() const { return m_requestSerial; }
    quint64 answeredSerial() const { return m_answeredSerial; }

    // The record of one task row (column order of the task store).
    static QuorixPC::TransfFileInfo recordFromRow(const QStringList &row);
    static QString statusText(int status);
    static QFont rowFont(double scale);

public slots:
    bool startautorefresh();
    void stopautorefresh();
    void timerrefresh();
    // Starts a read of the list; returns whether the rows shown now are not empty. The result
    // arrives later and is reported through the view's OnRecordEmptySignal.
    bool refresh();
    void cleanall();

signals:
    // A read of the list has been applied.
    void reloaded(bool empty, int kind);

private:
    // What a read of the store brings back: unchanged, or the new rows with their records.
    struct HistoryRead {
        QList<QStringList> rows;
        QuorixPC::TransfFileInfoList records;
        bool changed = true;
    };

    void startRead();
    void applyRows(quint64 generation, quint64 serial, int kind, HistoryRead &read);

    TransferWindowHost *m_host;
    TransfView *m_view;
    QTimer *m_timer;
    int m_kind = -1;
    QuorixPC::TransfFileInfoList m_rows;
    QList<QStringList> m_rawRows;
    // Bumped whenever the shown rows stop matching what a read under way would bring (a new list
    // kind, the list emptied), so that a late answer is dropped.
    quint64 m_generation = 0;
    bool m_reading = false;
    bool m_readAgain = false;
    int m_reloadsApplied = 0;
    quint64 m_requestSerial = 0;
    quint64 m_answeredSerial = 0;
};
