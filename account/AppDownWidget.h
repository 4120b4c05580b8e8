#pragma once

#include "SDragableShadowWidget.h"

#include <QImage>
#include <QString>
#include <memory>

#include <qrencode.h>

class QLabel;
class QPainter;
class QPointF;
class QSizeF;
class QRectF;
class SPushButton;

// The invitation dialog: asks the cloud for a fresh invitation code for the box in use and shows
// it as text and as a QR code painted from the symbol's module matrix.
class AppDownWidget : public SDragableShadowWidget
{
    Q_OBJECT
public:
    explicit AppDownWidget(QWidget *parent);
    ~AppDownWidget() override;

    QLabel *codeLabel() const { return m_codeLabel; }
    bool hasSymbol() const { return hasQrCode && qrCode; }
    const QRcode *symbol() const { return qrCode.get(); }
    double dpiScale() const { return scale; }
    // The white square's rectangle and the symbol's side, as paintEvent draws them.
    QRect whiteRect() const;
    int symbolSide() const;
    // The symbol's dark modules, drawn into a square of symbolSide() pixels.
    void paintSymbol(QPainter &painter, const QRectF &square) const;
    // The symbol as an antialiased picture of a square of `size` that starts `fraction` (each
    // part 0 to 1) into its first pixel; transparent where no module is dark.
    QImage symbolPicture(const QPointF &fraction, const QSizeF &size) const;

public slots:
    // Takes ownership of a QRcode* from MakeQRcodeThread.
    void getQrCode(void *record);
    void getError();
    void OnDpiChanged();
    void OnInviteCodeSlot(QString code);
    void OnInviteCodeErrorSlot(int code, QString message);

protected:
    void enterEvent(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    struct QrFree {
        void operator()(QRcode *record) const;
    };

    QLabel *m_titleLabel = nullptr;
    SPushButton *m_closeButton = nullptr;
    QWidget *m_titleBand = nullptr;
    QLabel *m_noteLabel = nullptr;
    QLabel *m_downloadLabel = nullptr;
    QLabel *m_codeLabel = nullptr;
    QLabel *m_forwardLabel = nullptr;
    bool hasQrCode = false;
    std::unique_ptr<QRcode, QrFree> qrCode;
    double scale = 1.0;
    // Set once the dialog has been closed: a code that arrives later starts no encoding.
    bool m_closed = false;
};
