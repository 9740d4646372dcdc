// Bridge to Python's logging. The core holds a Logger whose sink the binding layer fills
// with a named Python logger; the level is read once, so a trace line whose level is off
// costs one integer compare and never builds its message.
#pragma once

#include <functional>
#include <string>

namespace pemrix {

enum LogLevel : int { LOG_DEBUG = 10, LOG_INFO = 20, LOG_WARNING = 30, LOG_ERROR = 40 };

struct Logger {
    int level = 100; // effective level; 100 = everything off
    std::function<void(int, const std::string &)> sink;
    bool on(int lvl) const { return lvl >= level && sink; }
    void write(int lvl, const std::string &msg) const {
        if (on(lvl))
            sink(lvl, msg);
    }
};

// PEMRIX_LOG(logger, LOG_DEBUG, "[tag] " + text): the message expression is evaluated
// only when the level is enabled.
#define PEMRIX_LOG(logger, lvl, msg)                                                               \
    do {                                                                                           \
        if ((logger).on(lvl))                                                                      \
            (logger).sink((lvl), (msg));                                                           \
    } while (0)

} // namespace pemrix
