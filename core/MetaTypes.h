#pragma once

namespace QuorixPC {

// Registers every shared record under its qualified name (and its short name, for signals
// declared inside the namespace) so that it can travel in queued signals and QVariants.
// Safe to call any number of times from any thread.
void registerMetaTypes();

}  // namespace QuorixPC
