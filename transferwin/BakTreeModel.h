#pragma once

#include "BakRecordInfo.h"

#include <QAbstractTableModel>
#include <QFont>
#include <QList>

class BakTreeView;
class TransferWindowHost;
class QTimer;

// The finished backup records, read from the record store in pages of 200 (each page listed
// oldest first) and refreshed every 5 seconds while shown. A refresh is skipped while the user
// reads further pages well down the list, so the list does not jump back under them.
class BakTreeModel : public QAbstractTableModel
{
    Q_OBJECT

public:
    static constexpr int kPageSize = 200;
    static constexpr int kRefreshMs = 5000;
    // The rows' font at a display scale.
    static QFont rowFont(double scale);

    BakTreeModel(TransferWindowHost *host, BakTreeView *view);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;

    QList<BakRecordInfo> getRecords() const { return m_records; }
    bool hasMorePages() const { return m_page < m_pageCount - 1; }
    void loadNextPage();
    int page() const { return m_page; }
    int pageCount() const { return m_pageCount; }
    bool isAutoRefreshing() const;

public slots:
    int startautorefresh();
    void stopautorefresh();
    int timerrefresh();
    int refresh();
    void clean();
    void cleanall();

private:
    void appendPage(int offset);

    TransferWindowHost *m_host;
    BakTreeView *m_view;
    QTimer *m_timer;
    bool m_busy = false;
    QList<BakRecordInfo> m_records;
    int m_page = 0;
    int m_pageCount = 1;
};
