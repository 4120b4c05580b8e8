#pragma once

#include <cstdint>
#include <string>

namespace p2psim {

// How a scripted server answers one step of an exchange. Normal is the working answer; the other
// kinds produce the client's failure paths.
struct Reply {
    enum class Kind {
        Normal,   // the working answer
        Replace,  // send `command` with `payload` instead
        Silent,   // send nothing, keep the connection
        Drop,     // close the connection
    };
    Kind kind = Kind::Normal;
    int32_t command = 0;
    std::string payload;
    int delayMs = 0;  // wait this long before acting (any kind)

    static Reply normal(int delayMs = 0) { return {Kind::Normal, 0, {}, delayMs}; }
    static Reply replace(int32_t command, std::string payload = {}, int delayMs = 0)
    {
        return {Kind::Replace, command, std::move(payload), delayMs};
    }
    static Reply silent() { return {Kind::Silent, 0, {}, 0}; }
    static Reply drop(int delayMs = 0) { return {Kind::Drop, 0, {}, delayMs}; }
};

}  // namespace p2psim
