#pragma once

#include <QDialog>
#include <QPoint>
#include <QRect>
#include <QSize>

class ExposedFit;

// Base of the client's windows and dialogs: a frameless dialog that paints its own soft shadow in
// a margin around its body, moves when a band at its top is dragged, and resizes from thin bands
// along its edges. Derived dialogs call paintEvent() first and paint their body over it; they set
// Qt::WA_TranslucentBackground themselves when the shadow margin must show what lies behind.
class SDragableShadowWidget : public QDialog
{
    Q_OBJECT
public:
    enum MouseAction { NoAction = 0, Moving = 1, Resizing = 2 };
    enum Edge { LeftEdge = 1, RightEdge = 2, TopEdge = 4, BottomEdge = 8 };

    explicit SDragableShadowWidget(QWidget* parent = nullptr);

    void setShadowWidth(int width);
    // -1: a left press anywhere moves the window; 0: dragging never moves it; above 0: the bottom
    // of the drag band, measured from the widget's top edge (shadow margin included).
    void setDragHeight(int height);
    // Band widths: left = x, top = y, right = width, bottom = height. An empty rectangle turns
    // resizing off.
    void setResizeMargins(const QRect& margins);
    void setResizeMargins(int left, int top, int right, int bottom);

    int shadowWidth() const { return m_shadowWidth; }
    int dragHeight() const { return m_dragHeight; }
    QRect resizeMargins() const { return m_resizeMargins; }
    int mouseAction() const { return m_mouseAction; }

signals:
    void positionChanged(QPoint topLeft);
    void sizeChanged(QSize size);
    void MouseReleaseSignal();
    void SizeChangedSignal(QSize size);

protected:
    // Where the cursor holds the window during a drag: global cursor position minus top-left.
    // A derived window that moves itself mid-drag sets it so the drag goes on from there.
    void setDragOffset(const QPoint& offset) { m_dragOffset = offset; }

    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    // A window that is shown comes in front of the client's other windows.
    void showEvent(QShowEvent* event) override;

private:
    bool hitEdges(const QPoint& pos);
    bool inDragBand(const QPoint& pos) const;
    void resizeTowards(const QPoint& globalPos);

    int m_shadowWidth = 1;
    int m_mouseAction = NoAction;
    int m_dragHeight = 0;
    QRect m_resizeMargins{0, 0, 0, 0};
    QSize m_sizeAtPress;
    QPoint m_topLeftAtPress;
    int m_edges = 0;
    int m_anchorX = -1;
    int m_anchorY = -1;
    QPoint m_dragOffset;
    ExposedFit* m_exposedFit = nullptr;
};
