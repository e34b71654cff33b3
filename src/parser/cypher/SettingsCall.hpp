#pragma once

#include <vector>

namespace antlr4 {
class Token;
}

namespace graph::parser::cypher {

// Whether the tokens are a lone `CALL dbms.setConfig(a, b)` (one semicolon
// may follow) whose key a is a text literal naming one of the engine's
// settings and whose value b is at most two tokens: a literal, a signed number
// or a parameter. Such a statement does a bounded amount of work whatever the
// limits say, so it runs outside them: a host can always lift a limit that has
// become too short, with the statement that lifts it.
bool isSettingsCall(const std::vector<antlr4::Token *> &tokens);

} // namespace graph::parser::cypher
