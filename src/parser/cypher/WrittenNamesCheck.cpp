/*
 * Checks the names in a parse tree and lists its parameters. Both entry points pass a callback to
 * walkTree, which keeps its own stack of pending nodes, so a deep tree does not use up the call
 * stack. The first problem found in written order is thrown as std::runtime_error.
 */
#include "parser/cypher/WrittenNamesCheck.hpp"

#include <stdexcept>
#include <string>
#include <unordered_set>
#include <vector>

#include "parser/cypher/grammar/CypherParser.h"

namespace graph::parser::cypher {

namespace {

// A name as written, without its back-quotes.
std::string nameOf(antlr4::tree::ParseTree *node) {
    // Stripping the quotes makes a quoted and an unquoted spelling of one name compare equal. The
    // size test keeps a lone back-quote from counting as both ends.
    std::string text = node->getText();
    if (text.size() >= 2 && text.front() == '`' && text.back() == '`')
        text = text.substr(1, text.size() - 2);
    return text;
}

// Searching backwards from position 0 can match only at the start, so __x is reserved and a__b is
// not.
bool reserved(const std::string &name) { return name.rfind("__", 0) == 0; }

// Calls visit on every node of the tree in written order, by a loop rather
// than by recursion; a node's children are skipped when visit returns false.
template <typename Visit>
void walkTree(antlr4::tree::ParseTree *tree, Visit visit) {
    std::vector<antlr4::tree::ParseTree *> pending;
    if (tree != nullptr)
        pending.push_back(tree);
    while (!pending.empty()) {
        antlr4::tree::ParseTree *node = pending.back();
        pending.pop_back();
        if (!visit(node))
            continue;
        // Children are pushed last to first because the stack pops the newest entry, which brings
        // the first child out next.
        for (auto child = node->children.rbegin(); child != node->children.rend(); ++child)
            pending.push_back(*child);
    }
}

} // namespace

void checkWrittenNames(antlr4::tree::ParseTree *tree) {
    walkTree(tree, [](antlr4::tree::ParseTree *node) {
        if (auto *variable = dynamic_cast<CypherParser::VariableContext *>(node)) {
            const std::string name = nameOf(variable);
            if (reserved(name))
                throw std::runtime_error("Variable name `" + name +
                                         "` is reserved: names beginning with __ are for internal use");
            return false;
        }
        if (auto *function = dynamic_cast<CypherParser::FunctionNameContext *>(node)) {
            if (function->symbolicName() != nullptr && reserved(nameOf(function->symbolicName())))
                throw std::runtime_error("Unknown function: " + function->getText());
            return false;
        }
        if (auto *map = dynamic_cast<CypherParser::MapLiteralContext *>(node)) {
            // Each map has its own set, so a nested map may reuse a key of the map around it.
            std::unordered_set<std::string> keys;
            for (auto *key : map->propertyKeyName())
                if (!keys.insert(nameOf(key)).second)
                    throw std::runtime_error("Map key `" + nameOf(key) + "` is written twice in one map");
        }
        // Going on into the children reaches map values, with the variables and maps inside them.
        return true;
    });
}

// Each name appears once, in order of first use: $b, $a, $b gives b, a. A numbered parameter such
// as $1 is listed by its digits.
std::vector<std::string> writtenParameterNames(antlr4::tree::ParseTree *tree) {
    std::vector<std::string> names;
    std::unordered_set<std::string> seen;
    walkTree(tree, [&](antlr4::tree::ParseTree *node) {
        auto *parameter = dynamic_cast<CypherParser::ParameterContext *>(node);
        if (parameter == nullptr)
            return true;
        std::string name = parameter->symbolicName() != nullptr ? nameOf(parameter->symbolicName())
                                                                : parameter->DecimalInteger()->getText();
        // insert copies the name into the set, so moving it afterwards is fine.
        if (seen.insert(name).second)
            names.push_back(std::move(name));
        return false;
    });
    return names;
}

} // namespace graph::parser::cypher
