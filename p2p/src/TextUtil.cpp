/*
 * Splits texts and formats values for the rest of the library; the two splitters treat empty parts
 * differently.
 */
#include "p2p/TextUtil.h"

namespace p2p {

// Empty parts keep their slot: "a,,b" gives "a", "" and "b". Unfilled slots end up empty, and text
// beyond the last slot is dropped.
void SplitByChar(const std::string& text, char delimiter, std::string* fields, int fieldCount) {
    for (int i = 0; i < fieldCount; ++i) fields[i].clear();
    size_t pos = 0;
    int slot = 0;
    while (slot < fieldCount && pos < text.size()) {
        size_t end = text.find(delimiter, pos);
        if (end == std::string::npos) {
            fields[slot++] = text.substr(pos);
            break;
        }
        fields[slot++] = text.substr(pos, end - pos);
        pos = end + 1;
    }
}

std::vector<std::string> SplitByText(const std::string& text, const std::string& delimiter) {
    std::vector<std::string> parts;
    if (text.empty()) return parts;
    if (delimiter.empty()) {
        parts.push_back(text);
        return parts;
    }
    std::string rest = text;
    size_t pos = rest.find(delimiter);
    // A text that begins with the delimiter is returned whole, as is one without it.
    if (pos == std::string::npos || pos == 0) {
        parts.push_back(rest);
        return parts;
    }
    // Stops at the first empty part and keeps the remainder whole: "a::b" split by ":" gives "a"
    // and ":b", while "a:" gives "a" and "".
    while (pos != std::string::npos && pos > 0) {
        parts.push_back(rest.substr(0, pos));
        rest = rest.substr(pos + delimiter.size());
        pos = rest.find(delimiter);
    }
    parts.push_back(rest);
    return parts;
}

std::string NumberToText(std::uint16_t value) { return std::to_string(value); }

std::string NumberToText(std::int64_t value) { return std::to_string(value); }

// Each entry ends with a comma and a space, the last one included.
std::string DescribeConnClient(const ConnClientParam& param, const std::string& connClientName) {
    return "ConnClientID=" + param.instanceKey + ", " + "SessionID=" + param.sessionId + ", " +
           "ConnClientToken=" + connClientName + ", " + "ConndIP=" + param.rendezvousIp + ", " +
           "ConndPort=" + NumberToText(param.rendezvousPort) + ", ";
}

}  // namespace p2p
