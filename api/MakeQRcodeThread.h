#pragma once

#include <QString>
#include <QThread>

// Encodes a text as a QR symbol off the GUI thread.
class MakeQRcodeThread : public QThread
{
    Q_OBJECT

public:
    explicit MakeQRcodeThread(QString text);
    ~MakeQRcodeThread() override;

signals:
    // A QRcode* of libqrencode; the receiver owns it and releases it with QRcode_free.
    void myfinished(void *symbol);
    void myerror();

protected:
    void run() override;

private:
    const QString m_text;
};
