#pragma once

#include <QColor>
#include <QString>
#include <QWidget>

class ImageButton;
class QLabel;

// One row showing a backup folder: a folder icon, the path shortened in the middle, and two small
// buttons to change or remove the folder. The full path is kept only as the label's tool tip, so
// the row has no second copy to get out of step. What a change or removal means is decided by the
// dialog the row reports to.
class BackupsPathWidget : public QWidget
{
    Q_OBJECT

public:
    explicit BackupsPathWidget(QWidget *parent = nullptr);

    void setPath(const QString &path);
    QString path() const;
    void setBackgroundColor(const QColor &color);
    // Rows of the status page only show a folder.
    void hideButtons();
    void applyDpi(double scale);

signals:
    void OnModifyFolderSignals();
    void OnDeleteBtnClickedSignals();

public slots:
    void OnChoiceFolderSlot();
    void OnDeleteBtnClickedSlot();

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QLabel *m_pFolderIconLabel = nullptr;
    QLabel *m_pPathLabel = nullptr;
    ImageButton *m_pModifyBtn = nullptr;
    ImageButton *m_pDeleteBtn = nullptr;
    QColor m_backgroundColor;
};
