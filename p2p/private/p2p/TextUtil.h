#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "p2p/ConnClientParam.h"

namespace p2p {

// Fills at most fieldCount slots of fields with the text's fields; unfilled slots become empty.
void SplitByChar(const std::string& text, char delimiter, std::string* fields, int fieldCount);

// Splits at every occurrence of delimiter found after position 0 of the remaining text; the
// remainder is always the last element (also when empty). An empty text gives an empty list.
std::vector<std::string> SplitByText(const std::string& text, const std::string& delimiter);

std::string NumberToText(std::uint16_t value);
std::string NumberToText(std::int64_t value);

// "ConnClientID=..., SessionID=..., ConnClientToken=<name>, ConndIP=..., ConndPort=..., "
std::string DescribeConnClient(const ConnClientParam& param, const std::string& connClientName);

}  // namespace p2p
