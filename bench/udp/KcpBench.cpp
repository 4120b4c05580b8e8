// (b) KCP. The slot for the KCP transport's figures: measure the same way as MeasureEngine (client
// on a loop of its own, the box's KCP end behind the same LossyUdpRelay, `options.bytes` one way
// within `options.cap`, then `options.requests` round trips of 1 KiB) and return them.
#include "TransportBench.h"

namespace udpbench {

std::optional<Figures> MeasureKcp(const p2psim::LossProfile&, const BenchOptions&) { return std::nullopt; }

}  // namespace udpbench
