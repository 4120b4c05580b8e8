#pragma once

#include <QString>
#include <QWidget>

class QLabel;
class QTimer;
class SLoadingWidget;

// The strip at the bottom of the main window: a busy spinner and one line of status text that
// the views set while they list, search or fail, optionally clearing itself after a time-out.
class StatusBar : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kElideReserve = 150;

    explicit StatusBar(QWidget* parent = nullptr);

    void showStatusText(const QString& text, int timeoutMs);
    void clearStatusText();
    void applyDpiScale(double scale);

    QString statusText() const;
    SLoadingWidget* spinner() const { return m_spinner; }
    bool isTimeoutPending() const;

public slots:
    void setStatusText(const QString& text);
    void loadingBegin();
    void loadingEnd();
    void timeOut();

protected:
    void enterEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    QLabel* m_label = nullptr;
    SLoadingWidget* m_spinner = nullptr;
    QTimer* m_timer = nullptr;
};
