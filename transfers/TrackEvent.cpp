/*
 * Turns the wide-string properties into QString pairs and hands them to the library as a count and
 * a pointer into a vector that lives only until this function returns.
 */
#include "TrackEvent.h"

#include "vistra.h"

#include <vector>

void TrackEvent(const QString &category, const QString &action, int first, int second,
                const std::map<std::wstring, std::wstring> &properties)
{
    std::vector<vistra::KeyValue> pairs;
    pairs.reserve(properties.size());
    for (const auto &entry : properties)
        pairs.push_back({QString::fromStdWString(entry.first), QString::fromStdWString(entry.second)});
    vistra::trackEvent2(category, action, first, second, int(pairs.size()), pairs.data());
}
