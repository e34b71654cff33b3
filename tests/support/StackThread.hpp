#pragma once

#include <cstddef>
#include <functional>
#include <string>

namespace graph::testing {

// Runs body on a new thread whose stack is stackBytes and returns what it
// returned: a host may call the engine from threads with small stacks.
// "thread not started" when the thread could not be made.
std::string onThreadWithStack(const std::function<std::string()> &body, std::size_t stackBytes);

// Query text for wide and deep input: piece count times, and core inside
// depth opens and closes.
inline std::string repeated(const std::string &piece, std::size_t count) {
    std::string out;
    out.reserve(piece.size() * count);
    for (std::size_t i = 0; i < count; ++i)
        out += piece;
    return out;
}

inline std::string nested(const std::string &open, const std::string &core, const std::string &close,
                          std::size_t depth) {
    return repeated(open, depth) + core + repeated(close, depth);
}

} // namespace graph::testing
