#pragma once

#include "NullFileType.h"

#include <QWidget>

class ClickedLabel;
class FileBrowserHost;
class FileView;
class QLabel;

// The picture with one or two lines of text that stands in the middle of the file area when a
// listing, a category or a search is empty, with the blank-area menu and the share area's drop
// message. The window shows it for a reason and hides it for 0.
class FileNullWidget : public QWidget
{
    Q_OBJECT

public:
    FileNullWidget(QWidget *parent, FileBrowserHost *host);

    void setNullType(NullFileType type);
    void hideNull();
    void updateDpi(double scale);
    // The icon view whose new-folder and upload actions the placeholder's menu reaches.
    void setFileView(FileView *view) { m_fileView = view; }

    QString firstLine() const;
    QString secondLine() const;
    bool secondLineShown() const;
    bool hintRowShown() const;
    bool retryShown() const;
    // The way to ask a failed listing again ("刷新" under the failure).
    ClickedLabel *retryLabel() const { return m_retryLabel; }
    double scale() const { return m_scale; }

signals:
    // The user asked a failed listing again.
    void retryListing();

public slots:
    void sizeChanged(const QSize &size);
    void ShowContextMenu(const QPoint &pos);

protected:
    void enterEvent(QEvent *event) override;
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dropEvent(QDropEvent *event) override;

private:
    void centre();
    void applyFonts();

    FileBrowserHost *m_host;
    FileView *m_fileView = nullptr;
    QLabel *m_picture;
    QLabel *m_firstLine;
    QLabel *m_secondLine;
    QWidget *m_hintRow;
    QLabel *m_loginLabel;
    ClickedLabel *m_linkLabel;
    QLabel *m_uploadLabel;
    ClickedLabel *m_retryLabel;
    double m_scale = 1.0;
};
