#pragma once
// What a test can make one route of the double do wrong.

#include <cstdint>
#include <string>

namespace boxsim {

struct Fault {
  enum class Body { Normal, NotJson, Empty };

  // Non-zero: the route answers {"result":false,"error":{"code":errorCode,...}}.
  int errorCode = 0;
  // Non-zero: the reply carries this HTTP status instead of its own.
  int httpStatus = 0;
  // Replaces the reply body with an HTML page or with nothing.
  Body body = Body::Normal;
  // Non-empty: the route runs as usual, then its reply body is replaced with this text (sent as
  // JSON), for replies whose members come in forms the double itself never uses.
  std::string replyBody;
  // Waits this long before the route is handled.
  int delayMs = 0;
  // Never answers: the request hangs until the fault is cleared or the double stops.
  bool stall = false;
  // >= 0: the connection is closed after this many bytes of the reply body.
  int64_t dropAfterBytes = -1;
  // Downloads answer 200 with the whole file even when a Range was asked for.
  bool ignoreRange = false;
  // How many requests the fault applies to; -1 means every request until cleared.
  int times = -1;
};

}  // namespace boxsim
