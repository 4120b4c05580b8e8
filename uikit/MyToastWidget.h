#pragma once

#include <QString>
#include <QWidget>

class QLabel;

// A short message on a dark rounded label, centred over the main window's file views (or any
// widget), shown without taking focus and gone 3000 ms after it appeared. It owns itself.
class MyToastWidget : public QWidget
{
    Q_OBJECT
    // Drives the fade: 0 transparent, 1 fully shown.
    Q_PROPERTY(qreal MyToastAnimation READ fadeLevel WRITE setFadeLevel)
public:
    static constexpr int kHoldMs = 2000;
    static constexpr int kFadeMs = 1000;

    // The toast is placed on `where`: on its toast area when it is a ToastHost (the main window),
    // else on the widget itself. Returns at once; the toast deletes itself.
    static MyToastWidget* showToast(const QString& text, QWidget* where);

    explicit MyToastWidget(QWidget* parent = nullptr);

    void setText(const QString& text);
    QString text() const;
    void startShowAnimation(int holdMs);

    qreal fadeLevel() const { return m_fadeLevel; }
    void setFadeLevel(qreal level);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QLabel* m_label = nullptr;
    qreal m_fadeLevel = 1.0;
};
