#pragma once

#include "SDragableShadowWidget.h"

#include <QPixmap>
#include <QString>

class QLabel;
class QProgressBar;
class QPushButton;
class QSpacerItem;
class SPushButton;

// The small modal dialog that offers a new version, runs a forced update and shows a package
// download. The main window owns one for the whole run. A caller prepares it with one of the
// three operations, runs exec(), and reads result(): 0 install now, 1 declined, -1 neither.
class AppUpdateWidget : public SDragableShadowWidget
{
    Q_OBJECT
public:
    explicit AppUpdateWidget(QWidget *parent = nullptr);

    void showInstallPrompt(const QString &version);
    void showDownloadPrompt(const QString &version);
    // Shows the progress and starts the download at once; the dialog cannot be closed meanwhile.
    void startForcedUpdate(const QString &version);
    void applyDpiScale(double scale);
    int result() const { return m_result; }

public slots:
    void startdownload();
    void downloaderror();
    void downloadfileerror();
    void downloadfinished();
    void downloadvalue(int value);

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void keyReleaseEvent(QKeyEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void prepare(const QString &text);
    bool hostOnline() const;
    void showTip(const QString &text);
    void setClosePictures();
    const QPixmap &scaledBanner();

    int m_result = -1;
    QWidget *m_mainWidget = nullptr;
    QPixmap m_scaledBanner;
    QString m_buttonStyle;
    double m_scale = 1.0;

    QWidget *m_topBar = nullptr;
    SPushButton *m_closeButton = nullptr;
    QLabel *m_titleLabel = nullptr;
    QLabel *m_textLabel = nullptr;
    QLabel *m_noteLabel = nullptr;
    QLabel *m_percentLabel = nullptr;
    QPushButton *m_installButton = nullptr;
    QPushButton *m_downloadButton = nullptr;
    QWidget *m_progressPanel = nullptr;
    QProgressBar *m_progressBar = nullptr;
    QSpacerItem *m_bannerSpacer = nullptr;
};
