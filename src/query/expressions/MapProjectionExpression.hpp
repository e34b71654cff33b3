#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "query/expressions/Expression.hpp"

namespace graph::query::expressions {

// One entry of a map projection: .key, key: expression, or .*.
struct MapProjectionItem {
    enum Kind : int32_t { PROPERTY = 0, LITERAL = 1, ALL_PROPERTIES = 2 };

    MapProjectionItem(int32_t kind, std::string key, std::unique_ptr<Expression> value)
        : kind(kind), key(std::move(key)), value(std::move(value)) {}

    int32_t kind;
    std::string key;                   // empty for ALL_PROPERTIES
    std::unique_ptr<Expression> value; // present only for LITERAL
};

// n {.name, age: n.age, .*}; items keep the written order, duplicates included.
class MapProjectionExpression : public Expression {
public:
    MapProjectionExpression(std::string variableName, std::vector<MapProjectionItem> items)
        : variableName_(std::move(variableName)), items_(std::move(items)) {}

    ExpressionType getType() const override { return ExpressionType::MAP_PROJECTION; }
    void accept(ExpressionVisitor &visitor) override;
    void accept(ConstExpressionVisitor &visitor) const override;
    std::string toString() const override;
    std::unique_ptr<Expression> clone() const override;

    const std::string &getVariableName() const { return variableName_; }
    const std::vector<MapProjectionItem> &getItems() const { return items_; }

private:
    std::string variableName_;
    std::vector<MapProjectionItem> items_;
};

} // namespace graph::query::expressions
