/*
 * Resolves the names an expression uses against the local variables, the row and the query
 * parameters. Variable lookups try locals first, then the row's nodes, edges and values, and the
 * first match hides the rest; the methods must agree on that order or one name would mean
 * different things to them. The get methods return copies, while the held methods return pointers
 * into the maps themselves. Property reads also consult StatementWrites, so that a statement sees
 * its own changes.
 */
#include "query/expressions/EvaluationContext.hpp"

#include "query/QueryGuard.hpp"
#include "query/execution/StatementWrites.hpp"
#include "query/expressions/PathElement.hpp"

namespace graph::query::expressions {

void EvaluationContext::checkLimits() const {
    // Without a guard the evaluation runs unlimited and this call does nothing.
    if (guard_ != nullptr)
        guard_->tick();
}

std::optional<PropertyValue> EvaluationContext::getParameter(const std::string &name) const {
    if (parameters_ == nullptr)
        return std::nullopt;
    const auto found = parameters_->find(name);
    return found == parameters_->end() ? std::nullopt : std::optional<PropertyValue>(found->second);
}

std::optional<PropertyValue> EvaluationContext::getProperty(const std::string &variable, const std::string &key) const {
    // An absent key gives nullopt, which callers can tell apart from a key stored with a null
    // value.
    const auto lookup = [&key](const PropertyMap &properties) -> std::optional<PropertyValue> {
        const auto found = properties.find(key);
        return found == properties.end() ? std::nullopt : std::optional<PropertyValue>(found->second);
    };
    // A path element reads its entity's current properties; a map, its entries.
    const auto valueLookup = [&](const PropertyValue &value) -> std::optional<PropertyValue> {
        // Tried before the MAP case, so a value recognised as a path element is read through its
        // entity and not through its own entries.
        if (const PathElement element = PathElement::of(value))
            return element.property(key, dataManager_, variable);
        if (value.getType() == PropertyType::MAP)
            return lookup(value.asMap());
        return std::nullopt;
    };
    // Returns even when the local has no such key: the search must not go on to a row binding that
    // the local hides.
    if (const auto local = variables_.find(variable); local != variables_.end())
        return valueLookup(local->second);
    if (const auto node = record_->nodes().find(variable); node != record_->nodes().end()) {
        // A map found here replaces the row's copy, which may predate the statement's writes. When
        // there is none, the deleted-node check runs first, and the row's own properties are used
        // if it returns.
        const PropertyMap *current = execution::StatementWrites::nodeProperties(node->second.id);
        if (current == nullptr)
            execution::StatementWrites::refuseDeletedNodeRead(node->second.id, variable);
        return lookup(current != nullptr ? *current : node->second.getProperties());
    }
    if (const auto edge = record_->edges().find(variable); edge != record_->edges().end()) {
        const PropertyMap *current = execution::StatementWrites::edgeProperties(edge->second.id);
        if (current == nullptr)
            execution::StatementWrites::refuseDeletedEdgeRead(edge->second.id, variable);
        return lookup(current != nullptr ? *current : edge->second.getProperties());
    }
    if (const auto value = record_->values().find(variable); value != record_->values().end())
        return valueLookup(value->second);
    return std::nullopt;
}

std::optional<PropertyValue> EvaluationContext::getVariable(const std::string &name) const {
    if (const auto local = variables_.find(name); local != variables_.end())
        return local->second;
    if (const auto node = record_->nodes().find(name); node != record_->nodes().end())
        return PropertyValue(node->second.id);
    // Nodes are looked up before edges, as in getProperty, so a name bound as both gives the
    // node's identifier.
    if (const auto edge = record_->edges().find(name); edge != record_->edges().end())
        return PropertyValue(edge->second.id);
    if (const auto value = record_->values().find(name); value != record_->values().end())
        return value->second;
    return std::nullopt;
}

bool EvaluationContext::isEntity(const std::string &name) const {
    if (variables_.count(name) != 0)
        return false;
    return record_->nodes().count(name) != 0 || record_->edges().count(name) != 0;
}

// Null does not mean that the name is unbound; getVariable settles that. A returned pointer refers
// into this context or its row, so it must not outlive either or be kept across a change to that
// binding.
const PropertyValue *EvaluationContext::heldValue(const std::string &name, bool locals) const {
    const auto inPlace = [](const PropertyValue &value) -> const PropertyValue * {
        const PropertyType type = value.getType();
        if ((type == PropertyType::LIST || type == PropertyType::MAP) && execution::StatementWrites::wroteAny())
            return nullptr;
        return &value;
    };
    // A local that may not be read in place gives null at once; falling through would expose the
    // row value it hides.
    if (const auto local = variables_.find(name); local != variables_.end())
        return locals ? inPlace(local->second) : nullptr;
    // getVariable builds the identifier value on the spot for these, so there is no stored
    // PropertyValue to point at.
    if (record_->nodes().count(name) != 0 || record_->edges().count(name) != 0)
        return nullptr;
    if (const auto value = record_->values().find(name); value != record_->values().end())
        return inPlace(value->second);
    return nullptr;
}

const PropertyValue *EvaluationContext::heldParameter(const std::string &name) const {
    if (parameters_ == nullptr)
        return nullptr;
    const auto found = parameters_->find(name);
    // The pointer refers into the caller's parameter map and stays valid as long as that entry
    // does.
    return found != parameters_->end() ? &found->second : nullptr;
}

} // namespace graph::query::expressions
