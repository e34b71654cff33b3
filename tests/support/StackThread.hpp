#pragma once

#include <cstddef>
#include <functional>
#include <string>

namespace graph::testing {

// Runs body on a new thread whose stack is stackBytes and returns what it
// returned: a host may call the engine from threads with small stacks.
// "thread not started" when the thread could not be made.
std::string onThreadWithStack(const std::function<std::string()> &body, std::size_t stackBytes);

} // namespace graph::testing
