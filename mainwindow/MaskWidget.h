#pragma once

#include <QPixmap>
#include <QRect>
#include <QString>
#include <QWidget>

class ClickedLabel;
class MainWidget;
class QLabel;
class QProgressBar;
class QPushButton;
class QTimer;
class SPushButton;

// The layer over the whole main window that dims it and takes the mouse while shown: the four
// pages of the first-use guide (modes 0 to 3), a one-line notice while the client leaves or
// switches a box (mode 4), and the progress of a move of the box's backup folder (mode 5).
//
// It paints only when something it shows changed: its mode, the progress, its size, or the
// rectangle a guide page highlights (polled a few times a second while a page shows, since the
// pane and title bar lay themselves out without telling it).
class MaskWidget : public QWidget
{
    Q_OBJECT
public:
    enum Mode { PcBackupPage = 0, TransferPage = 1, MobileBackupPage = 2, ServerSharePage = 3,
                NoticeMode = 4, MoveMode = 5 };
    static constexpr int kRectPollMs = 100;

    explicit MaskWidget(QWidget *parent);

    void applyDpiScale(double scale);

    int mode() const { return m_mode; }
    QString noticeText() const { return m_noticeText; }
    int progressValue() const { return m_progressValue; }
    QWidget *guidePanel() const { return m_guidePanel; }
    QPushButton *nextButton() const { return m_nextButton; }
    ClickedLabel *skipLink() const { return m_skipLink; }
    QWidget *movePanel() const { return m_movePanel; }
    QProgressBar *progressBar() const { return m_progressBar; }
    QLabel *progressLabel() const { return m_progressLabel; }
    SPushButton *minimizeButton() const { return m_minButton; }
    SPushButton *closeButton() const { return m_closeButton; }
    // Where the current guide page puts its parts, in overlay coordinates.
    struct GuideLayout {
        QRect hole;
        QPoint arrowAt;
        bool arrowRotated = false;
        QRect bubble;
        QPoint panelAt;
        QRect titleBox;
        QString title;
        QList<QRect> bodyBoxes;
        QStringList bodies;
        int bodyFlags = Qt::AlignHCenter | Qt::AlignVCenter;
    };
    GuideLayout guideLayout() const;

public slots:
    void myHide();
    void myShow();
    void myUnBindShow(QString text);
    void myBackMoveShow();
    void myBackMoveValueChanged(int value);
    void onBtnClicked();

signals:
    void myhide();
    void mybackmoveshow();
    void mybackmovevaluchanged(int value);
    void OnMoveMiniMize();
    void OnMoveClose();

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void enterEvent(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void buildGuidePanel();
    void buildMovePanel();
    void onSkip();
    void setWindowResizeBands(int width);
    void layoutMovePanel();
    // Moves the guide panel to the current page and remembers the highlighted rectangle.
    void relayoutGuide();
    void pollGuideRect();
    void updatePolling();
    QRect pageRect(int mode) const;
    bool isGuideMode() const { return m_mode >= PcBackupPage && m_mode <= ServerSharePage; }

    MainWidget *m_mainWidget = nullptr;
    QWidget *m_guidePanel = nullptr;
    QPushButton *m_nextButton = nullptr;
    ClickedLabel *m_skipLink = nullptr;
    SPushButton *m_minButton = nullptr;
    SPushButton *m_closeButton = nullptr;
    QPixmap m_arrow;
    int m_mode = PcBackupPage;
    QString m_noticeText;
    QWidget *m_movePanel = nullptr;
    QProgressBar *m_progressBar = nullptr;
    QLabel *m_progressLabel = nullptr;
    QLabel *m_moveTitle = nullptr;
    int m_progressValue = 0;

    QTimer *m_rectPoll = nullptr;
    QRect m_shownRect;
};
