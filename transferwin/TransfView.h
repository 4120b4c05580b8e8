#pragma once

#include <QTreeView>
#include <QVariant>

class TransfDelegate;
class TransfModel;
class TransferWindowHost;

// The history table of a transfer window: one of the four lists of finished tasks at a time,
// with the actions behind the row buttons (retry, open file, show in folder, delete record).
class TransfView : public QTreeView
{
    Q_OBJECT

public:
    explicit TransfView(TransferWindowHost *host, QWidget *parent = nullptr);
    ~TransfView() override;

    // Shows a list kind and starts its refresh; whether the rows shown now are not empty (the
    // list's own answer comes with OnRecordEmptySignal).
    bool showList(int kind);
    void stopRefresh();
    void clearList();
    void delayColumnWidth();

    TransfModel *transfModel() const { return m_model; }
    TransfDelegate *transfDelegate() const { return m_delegate; }

public slots:
    void changeColumnWidth();
    void OnRedoItemSlot(const QVariant &value);
    void OnOpenFileSlot(const QString &path);
    void OnOpenDirSlot(const QString &path);
    void OnDelItemSlot(int row, const QString &id);
    void OnOpenUploadDirSlot(const QString &boxPath);

signals:
    void opendir(const QString &boxPath);
    void OnRecordEmptySignal(bool empty, int kind);

protected:
    void enterEvent(QEvent *event) override;
    bool viewportEvent(QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;

private:
    void forwardToDelegate(QMouseEvent *event);
    void showError(const QString &text);
    // width, or the width that the row font needs for pattern (zeros stand for any digit).
    int textColumnWidth(int width, QString pattern) const;

    TransferWindowHost *m_host;
    TransfModel *m_model;
    TransfDelegate *m_delegate;
};
