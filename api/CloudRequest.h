#pragma once

#include <QByteArray>
#include <QString>

#include <initializer_list>
#include <utility>

// The cloud's request envelope: the URL below the cloud base and the form of its fields, used as
// a query or as a POST body. Every value is percent-encoded, so a typed value can never add or
// change a field; plain letters and digits go out unchanged.
namespace CloudRequest {

using Field = std::pair<const char *, QString>;

// The cloud base URL of the settings followed by path ("v1/user/devices").
QByteArray url(const char *path);
// The same with "?" and the fields as its query.
QByteArray url(const char *path, std::initializer_list<Field> query);
// "name=value&name=value", values percent-encoded (UTF-8).
QByteArray form(std::initializer_list<Field> fields);

} // namespace CloudRequest
