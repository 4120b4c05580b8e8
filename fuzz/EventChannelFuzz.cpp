// Feeds arbitrary messages, as the box's event channel (or anything posing as the box) could send
// them, to the main window's event handling: the message check, the user, system and backup
// channels, and the state they change.
#include "GlobalConfig.h"
#include "WebSocketClient.h"

#include <QCoreApplication>
#include <QString>

#include <cstddef>
#include <cstdint>

namespace {

void quiet(QtMsgType, const QMessageLogContext &, const QString &) {}

WebSocketClient &client()
{
    static WebSocketClient channel(nullptr);
    return channel;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    static QCoreApplication app(*argc, *argv);
    qInstallMessageHandler(quiet);
    // A signed-in user and client, so that events about "me" reach their handlers.
    g_config.currentUser.uid = QStringLiteral("1001");
    g_config.sessionInfo.uuid = QStringLiteral("CAFE0000-1111-2222-3333-444455556666");
    client();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, size_t size)
{
    // A text frame is UTF-8 by the protocol; the socket hands it over as text.
    client().OnTextMessageReceivedSlot(QString::fromUtf8(reinterpret_cast<const char *>(data), int(size)));
    QCoreApplication::processEvents();
    return 0;
}
