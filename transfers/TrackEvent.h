#pragma once

#include <QString>

#include <map>
#include <string>

// Passes one analytics event to the analytics library, its properties as (key, value) pairs in
// the map's key order.
void TrackEvent(const QString &category, const QString &action, int first, int second,
                const std::map<std::wstring, std::wstring> &properties);
