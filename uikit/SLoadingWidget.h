#pragma once

#include <QTimer>
#include <QWidget>

// The status bar's busy spinner: two crossed ellipses that breathe through a 16-frame cycle.
class SLoadingWidget : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kSide = 24;
    static constexpr int kFrames = 16;

    explicit SLoadingWidget(QWidget* parent = nullptr);

    void start(int intervalMs);
    void stop();
    bool isRunning() const { return m_timer->isActive(); }
    int frameCounter() const { return m_counter; }

    // Horizontal and vertical radius of the first ellipse at a frame counter; the second ellipse
    // swaps them.
    static QSize radiiAt(int counter);

public slots:
    void myupdate();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int m_counter = 0;
    QTimer* m_timer = nullptr;
};
