#pragma once

#include <string>
#include <vector>

namespace antlr4 {
class Token;
}

namespace graph::parser::cypher {

// What the tokens of a statement say about running it outside the limits.
// A lone `CALL dbms.setConfig(a, b)` (one semicolon may follow) whose key a
// is a text literal or a parameter and whose value b is at most two tokens (a
// literal, a signed number or a parameter) does a bounded amount of work
// whatever the limits say. When its key names one of the engine's settings it
// runs outside them, so a host can always lift a limit that has become too
// short, with the statement that lifts it.
struct SettingsCall {
    // A literal key naming one of the engine's settings: parsed and run
    // outside the limits.
    bool knownKey = false;
    // The name of the parameter giving the key (empty for a literal key or
    // another statement): parsed outside the limits, since its key is known
    // only when it runs, and run outside them when the parameter holds one of
    // the engine's settings.
    std::string keyParameter;

    // Whether the statement is parsed outside the limits.
    bool parsedOutsideLimits() const { return knownKey || !keyParameter.empty(); }
};

SettingsCall readSettingsCall(const std::vector<antlr4::Token *> &tokens);

} // namespace graph::parser::cypher
