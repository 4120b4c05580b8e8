#pragma once

#include <QTreeView>

class BakTreeDelegate;
class BakTreeModel;
class TransferWindowHost;

// The backup page of the transfer window: the finished backup records, one line per file with its
// icon and name, size, end time and result, and buttons to open the file, show its folder on the
// box or delete the record. Further pages load as the user scrolls down.
class BakTreeView : public QTreeView
{
    Q_OBJECT

public:
    // The host gives the file icons; without one the records show none.
    BakTreeView(TransferWindowHost *host, QWidget *parent = nullptr);

    int refreshRecords();
    void cleanAllRecords();
    void cleanRecords();
    void delayColumnWidth();

    BakTreeModel *recordModel() const { return m_model; }
    BakTreeDelegate *recordDelegate() const { return m_delegate; }

signals:
    void opendir(QString path);
    void OnRecordEmptySignal(bool empty, int kind = 4);

public slots:
    void OnOpenFileSlot(QString path);
    void OnOpenUploadDirSlot(QString path);
    void OnDelItemSlot(int row, QString id);
    void scrollBarChanged(int value);
    void changeColumnWidth();
    void sizeChanged(QSize size);

protected:
    void enterEvent(QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    TransferWindowHost *m_host;
    BakTreeModel *m_model;
    BakTreeDelegate *m_delegate;
    bool m_busy = false;
};
