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
  // Waits this long before the route is handled.
  int delayMs = 0;
  // Never answers: the request hangs until the fault is cleared or the double stops.
  bool stall = false;
  // >= 0: the connection is closed after this many bytes of the reply body.
  int64_t dropAfterBytes = -1;
  // >= 0: after this many bytes of the reply body the connection stays open and silent, as on a
  // dead link, until the faults are cleared (or the double stops); then it is cut.
  int64_t stallAfterBytes = -1;
  // Downloads answer 200 with the whole file even when a Range was asked for.
  bool ignoreRange = false;
  // Non-empty: the route answers with exactly this text as a JSON body (status 200 unless
  // httpStatus says otherwise), e.g. a listing with names no real folder could hold.
  std::string replyBody = {};
  // The fault starts after this many requests of the route have been answered normally.
  int after = 0;
  // How many requests the fault applies to; -1 means every request until cleared.
  int times = -1;
  // > 0: the reply body is sent at about this many bytes per second (a download in slices of
  // 64 KiB, any other body a twentieth of a second's worth at a time).
  int64_t bytesPerSecond = 0;
};

}  // namespace boxsim
