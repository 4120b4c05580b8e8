#pragma once

#include "SessionRecords.h"

#include <QJsonObject>
#include <QList>

// The cloud's list of the account's boxes.
namespace DeviceListReply {

// The model of box this client serves; every other entry of the list is left out.
inline constexpr const char *supportedModel = "NVX-PRO";

// One element of "data"; a missing member gives the empty or zero value.
QuorixPC::DevInfo devInfoFromJson(const QJsonObject &element);

// Appends the supported boxes of a successful reply's "data" array, in order.
void appendSupported(const QJsonValue &data, QList<QuorixPC::DevInfo> &list);

} // namespace DeviceListReply
