/*
 * Visitor dispatch, printing and deep copying for map projections such as n {.name, age: n.age,
 * .*}, with the items taken in their written order.
 */
#include "query/expressions/MapProjectionExpression.hpp"

#include "query/expressions/ExpressionVisitor.hpp"

namespace graph::query::expressions {

void MapProjectionExpression::accept(ExpressionVisitor &visitor) { visitor.visit(this); }
void MapProjectionExpression::accept(ConstExpressionVisitor &visitor) const { visitor.visit(this); }

std::string MapProjectionExpression::toString() const {
    // For variable n, a PROPERTY name and an ALL_PROPERTIES item give n {.name, .*}; no items at
    // all give n {}.
    std::string text = variableName_ + " {";
    for (size_t i = 0; i < items_.size(); ++i) {
        if (i > 0)
            text += ", ";
        const MapProjectionItem &item = items_[i];
        if (item.kind == MapProjectionItem::PROPERTY)
            text += "." + item.key;
        else if (item.kind == MapProjectionItem::LITERAL)
            text += item.key + ": " + (item.value ? item.value->toString() : std::string("null"));
        else if (item.kind == MapProjectionItem::ALL_PROPERTIES)
            text += ".*";
    }
    return text + "}";
}

std::unique_ptr<Expression> MapProjectionExpression::clone() const {
    // An item owns its value through a unique_ptr, so the vector cannot be copied whole; each item
    // is rebuilt around a cloned expression.
    std::vector<MapProjectionItem> items;
    items.reserve(items_.size());
    for (const MapProjectionItem &item : items_)
        items.emplace_back(item.kind, item.key, cloneOrNull(item.value));
    return std::make_unique<MapProjectionExpression>(variableName_, std::move(items));
}

} // namespace graph::query::expressions
