#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "query/expressions/Expression.hpp"

namespace graph::query::expressions {

// The pattern an EXISTS test or a pattern comprehension matches, element by
// element as written: nodes[0], then relationships[i] leading to nodes[i + 1].
// A property map is one expression giving a map (a map literal, possibly read
// per row, or a parameter); null when none is written. Owned by its expression.

struct PatternNodeSpec {
    std::string variable;
    std::vector<std::string> labels;
    std::unique_ptr<Expression> properties;
};

struct PatternRelationshipSpec {
    std::string variable;
    // Any of them; empty matches every type.
    std::vector<std::string> types;
    // 0 outgoing, 1 incoming, 2 either.
    int32_t direction = 2;
    std::unique_ptr<Expression> properties;
    bool variableLength = false;
    int32_t minHops = 1;
    int32_t maxHops = 1;
};

struct ExpressionPattern {
    // As written, for printing.
    std::string text;
    std::vector<PatternNodeSpec> nodes;
    std::vector<PatternRelationshipSpec> relationships;

    ExpressionPattern clone() const {
        ExpressionPattern copy;
        copy.text = text;
        for (const PatternNodeSpec &node : nodes)
            copy.nodes.push_back({node.variable, node.labels, cloneOrNull(node.properties)});
        for (const PatternRelationshipSpec &rel : relationships)
            copy.relationships.push_back({rel.variable, rel.types, rel.direction, cloneOrNull(rel.properties),
                                          rel.variableLength, rel.minHops, rel.maxHops});
        return copy;
    }

    // The names the pattern's elements carry, nodes first.
    std::vector<std::string> variables() const {
        std::vector<std::string> names;
        for (const PatternNodeSpec &node : nodes)
            if (!node.variable.empty())
                names.push_back(node.variable);
        for (const PatternRelationshipSpec &rel : relationships)
            if (!rel.variable.empty())
                names.push_back(rel.variable);
        return names;
    }

    // The property map expressions written, in element order.
    std::vector<const Expression *> propertyMaps() const {
        std::vector<const Expression *> maps;
        for (const PatternNodeSpec &node : nodes)
            if (node.properties)
                maps.push_back(node.properties.get());
        for (const PatternRelationshipSpec &rel : relationships)
            if (rel.properties)
                maps.push_back(rel.properties.get());
        return maps;
    }
};

} // namespace graph::query::expressions
