#pragma once

#include <QString>

namespace tessaro::transfers {

// What the user reads when the local file system refused a download's file, from the errno-style
// code of the refusal: the cause in words, never an empty text.
QString localFailureText(int error);

} // namespace tessaro::transfers
