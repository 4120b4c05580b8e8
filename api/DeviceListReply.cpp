/*
 * Converts the cloud's JSON list of boxes into DevInfo records. appendSupported() looks at each
 * element's model first and hands the matching ones to devInfoFromJson(), which reads the nested
 * "device" and "m2m" objects field by field. Missing or mistyped parts fall back to defaults
 * instead of stopping the conversion.
 */
#include "DeviceListReply.h"

#include "JsonFields.h"

#include <QJsonArray>

namespace DeviceListReply {

namespace {

// The cloud sends the administrator flag as a JSON bool or as a number; a text is neither.
bool adminFlag(const QJsonValue &value)
{
    if (value.isBool())
        return value.toBool();
    // A number counts as true unless it is 0, so both 1 and 2 mean administrator.
    return JsonFields::integer(value) != 0;
}

} // namespace

QuorixPC::DevInfo devInfoFromJson(const QJsonObject &element)
{
    using JsonFields::integer;
    using JsonFields::text;

    QuorixPC::DevInfo d;
    d.admin = adminFlag(element.value(QStringLiteral("admin")));

    // A missing "device" becomes an empty object, so the lookups below need no check of their own.
    const QJsonObject device = element.value(QStringLiteral("device")).toObject();
    d.sn = text(device.value(QStringLiteral("sn")));
    d.mac = text(device.value(QStringLiteral("mac")));
    d.name = text(device.value(QStringLiteral("name")));
    d.brand = text(device.value(QStringLiteral("brand")));
    d.product = text(device.value(QStringLiteral("product")));
    d.model = text(device.value(QStringLiteral("model")));
    d.max_users = integer(device.value(QStringLiteral("max_users")));
    d.version = text(device.value(QStringLiteral("version")));
    d.verno = JsonFields::integerOrText(device.value(QStringLiteral("verno")));
    d.build = text(device.value(QStringLiteral("build")));
    d.addr = text(device.value(QStringLiteral("addr")));
    d.lanip = text(device.value(QStringLiteral("lanip")));
    d.capacity = integer(device.value(QStringLiteral("capacity")));
    d.available = integer(device.value(QStringLiteral("available")));
    // The times are read as JSON numbers; a missing member or a text gives 0.
    d.create_at = device.value(QStringLiteral("create_at")).toDouble();
    d.update_at = device.value(QStringLiteral("update_at")).toDouble();
    d.access_at = device.value(QStringLiteral("access_at")).toDouble();
    d.online_at = device.value(QStringLiteral("online_at")).toDouble();
    d.offline_at = device.value(QStringLiteral("offline_at")).toDouble();

    const QJsonObject m2m = element.value(QStringLiteral("m2m")).toObject();
    d.m2m.sid = text(m2m.value(QStringLiteral("sid")));
    d.m2m.domain = text(m2m.value(QStringLiteral("domain")));
    d.m2m.sn = text(m2m.value(QStringLiteral("sn")));
    d.m2m.tag = text(m2m.value(QStringLiteral("tag")));
    d.m2m.state = integer(m2m.value(QStringLiteral("state")));
    d.m2m.create_at = m2m.value(QStringLiteral("create_at")).toDouble();
    d.m2m.update_at = m2m.value(QStringLiteral("update_at")).toDouble();
    return d;
}

void appendSupported(const QJsonValue &data, QList<QuorixPC::DevInfo> &list)
{
    // Data that is no array reads as an empty one and adds nothing. The list is not cleared, so
    // entries it already holds stay in front.
    const QJsonArray elements = data.toArray();
    for (const QJsonValue &value : elements) {
        const QJsonObject element = value.toObject();
        const QString model =
            element.value(QStringLiteral("device")).toObject().value(QStringLiteral("model")).toString();
        // The match is exact and case-sensitive: "nvx-pro", or an element without a model, is
        // skipped.
        if (model == QLatin1String(supportedModel))
            list.append(devInfoFromJson(element));
    }
}

} // namespace DeviceListReply
