#include "MakeQRcodeThread.h"

#include <qrencode.h>

namespace {

// Version 7 at the least keeps the symbol the same size for every short text the dialog shows;
// longer texts get a larger version.
constexpr int kMinimumVersion = 7;

} // namespace

MakeQRcodeThread::MakeQRcodeThread(QString text) : m_text(std::move(text)) {}

MakeQRcodeThread::~MakeQRcodeThread()
{
    requestInterruption();
    quit();
    wait();
}

void MakeQRcodeThread::run()
{
    const QByteArray utf8 = m_text.toUtf8();
    QRcode *symbol = QRcode_encodeString(utf8.constData(), kMinimumVersion, QR_ECLEVEL_Q,
                                         QR_MODE_8, 1);
    if (symbol)
        emit myfinished(symbol);
    else
        emit myerror();
}
