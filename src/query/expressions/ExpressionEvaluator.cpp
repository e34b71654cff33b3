/*
 * Computes values by walking the expression tree: evaluate() dispatches to a visit overload, which
 * leaves its value in result_, and evaluate() moves that value out to the caller. Visits call
 * evaluate() again for their children, so result_ and entity_ hold only what the latest nested
 * call left and must be read or saved before the next one. entity_ travels beside the value and
 * names the row variable whose node or edge the value stands for. The free functions near the end
 * wrap a fresh context and evaluator around a single evaluation.
 */
#include "query/expressions/ExpressionEvaluator.hpp"

#include <algorithm>
#include <cctype>
#include <string_view>
#include <cmath>
#include <utility>
#include <vector>

#include "query/GraphReader.hpp"
#include "query/QueryGuard.hpp"
#include "query/QueryLimits.hpp"
#include "query/StackRoom.hpp"
#include "query/execution/StatementWrites.hpp"
#include "query/expressions/CaseExpression.hpp"
#include "query/expressions/CheckedCopy.hpp"
#include "query/expressions/Coercion.hpp"
#include "query/expressions/ExpressionExceptions.hpp"
#include "query/expressions/FunctionCallExpression.hpp"
#include "query/expressions/ListComprehensionExpression.hpp"
#include "query/expressions/ListLiteralExpression.hpp"
#include "query/expressions/ListSliceExpression.hpp"
#include "query/expressions/LiteralExpression.hpp"
#include "query/expressions/LocalBinding.hpp"
#include "query/expressions/MapProjectionExpression.hpp"
#include "query/expressions/ParameterExpression.hpp"
#include "query/expressions/ReduceExpression.hpp"
#include "query/expressions/ValueComparison.hpp"
#include "query/expressions/VariableReferenceExpression.hpp"

namespace graph::query::expressions {

namespace {

// reduce is the one loop that feeds its result back in, so [acc] or {k: acc}
// in its body nests a value one level per element. Copies, comparisons and
// conversions recurse over values, so the accumulator is held to the same
// bound as query text. Walks without recursion; the work is that of the copy
// the loop makes of the accumulator anyway.
void requireBoundedNesting(const PropertyValue &value) {
    const auto nests = [](const PropertyValue &v) {
        return v.getType() == PropertyType::LIST || v.getType() == PropertyType::MAP;
    };
    if (!nests(value))
        return;
    // The outermost container is level 1, so [[1]] reaches depth 2, and a container at exactly
    // kMaxNestingDepth still passes. Scalars are not queued and add no level. The pointers lead
    // into value, which stays unchanged during the walk.
    std::vector<std::pair<const PropertyValue *, std::size_t>> pending{{&value, 1}};
    while (!pending.empty()) {
        // Taken as a copy: a reference to back() would dangle after the pop_back that follows.
        const auto [current, depth] = pending.back();
        pending.pop_back();
        if (depth > kMaxNestingDepth)
            throw ExpressionEvaluationException("Value is nested too deeply (limit: " +
                                                std::to_string(kMaxNestingDepth) + " levels)");
        if (current->getType() == PropertyType::LIST) {
            for (const PropertyValue &element : current->asList())
                if (nests(element))
                    pending.emplace_back(&element, depth + 1);
        } else {
            for (const auto &[key, entry] : current->asMap())
                if (nests(entry))
                    pending.emplace_back(&entry, depth + 1);
        }
    }
}

// Expressions whose value may be a row entity they pass on.
bool passesEntity(const Expression &expression) {
    switch (expression.getType()) {
    case ExpressionType::VARIABLE:
    case ExpressionType::CASE:
        return true;
    case ExpressionType::FUNCTION_CALL:
        // The cast is unchecked and relies on the type tag tested by this case.
        return isCoalesce(static_cast<const FunctionCallExpression &>(expression));
    default:
        return false;
    }
}

} // namespace

bool isCoalesce(const FunctionCallExpression &call) {
    const std::string &name = call.getFunctionName();
    constexpr std::string_view coalesce = "coalesce";
    // Sizes are compared first because std::equal takes its length from name alone and would
    // otherwise read past the end of the literal. Only name is lowered, so COALESCE and Coalesce
    // both match. The cast to unsigned char is needed because tolower is undefined for negative
    // char values.
    return name.size() == coalesce.size() && std::equal(name.begin(), name.end(), coalesce.begin(), [](char a, char b) {
               return std::tolower(static_cast<unsigned char>(a)) == b;
           });
}

PropertyValue ExpressionEvaluator::evaluate(const Expression *expression) {
    // Cleared before anything else, so that a null expression or a plain value does not report the
    // entity of an earlier evaluation.
    entity_ = nullptr;
    if (expression == nullptr)
        return PropertyValue();
    // The visits recurse through this method, so the check is repeated at each level on the way
    // down the tree.
    requireStackRoom();
    expression->accept(*this);
    // A child may have left entity_ set although the parent yields something else: after [x IN [1]
    // | n] the projection has set it to n, but the result is a list. Kinds that cannot pass an
    // entity on drop it here.
    if (entity_ != nullptr && !passesEntity(*expression))
        entity_ = nullptr;
    // Moved out rather than copied: every visit overwrites result_ anyway.
    return std::exchange(result_, PropertyValue());
}

// The types whose components are read like properties. Property reads, key access and projections
// ask this before they call getTemporalComponent, which gives null for other types.
static bool isTemporalValue(const PropertyValue &value) {
    const PropertyType type = value.getType();
    return type == PropertyType::DATE || type == PropertyType::DATETIME || type == PropertyType::DURATION;
}

void ExpressionEvaluator::visit(const LiteralExpression *expression) {
    if (expression == nullptr) {
        result_ = PropertyValue();
        return;
    }
    switch (expression->kind()) {
    case LiteralExpression::BOOLEAN_KIND:
        result_ = expression->getBooleanValue();
        break;
    case LiteralExpression::INTEGER_KIND:
        result_ = expression->getIntegerValue();
        break;
    case LiteralExpression::DOUBLE_KIND:
        result_ = expression->getDoubleValue();
        break;
    case LiteralExpression::STRING_KIND:
        result_ = expression->getStringValue();
        break;
    // A literal of any other kind evaluates to null.
    default:
        result_ = PropertyValue();
    }
}

void ExpressionEvaluator::visit(const ParameterExpression *expression) {
    if (expression == nullptr) {
        result_ = PropertyValue();
        return;
    }
    // A parameter that is not held is an error, not null, so a misspelt name does not pass
    // silently as a missing value.
    const PropertyValue *value = context_->heldParameter(expression->getParameterName());
    if (value == nullptr)
        throw ExpressionEvaluationException("Missing query parameter: $" + expression->getParameterName());
    result_ = copyHeld(*value);
}

void ExpressionEvaluator::visit(const VariableReferenceExpression *expression) {
    if (expression == nullptr) {
        result_ = PropertyValue();
        return;
    }
    const std::string &variable = expression->getVariableName();
    if (!expression->hasProperty()) {
        // A value found here is a plain one, even if the row also has an entity of that name, so
        // it must be tried before isEntity is asked.
        if (const PropertyValue *value = context_->heldValue(variable, true)) {
            result_ = copyHeld(*value);
            entity_ = nullptr;
            return;
        }
        // An empty optional means that the name is unknown, which is an error. A variable that is
        // present with a null value is returned as null.
        std::optional<PropertyValue> value = context_->getVariable(variable);
        if (!value)
            throw UndefinedVariableException(variable);
        result_ = std::move(*value);
        // entity_ keeps a pointer to the name, not a copy, so the expression has to outlive any
        // use of lastEntity().
        entity_ = context_->isEntity(variable) ? &variable : nullptr;
        return;
    }
    if (std::optional<PropertyValue> property = context_->getProperty(variable, expression->getPropertyName())) {
        result_ = std::move(*property);
        return;
    }
    // This null is the answer for each early return below, and the last check relies on it: if
    // result_ is still null there, nothing could be read. An entity without the property stops at
    // the next test and gives null.
    result_ = PropertyValue();
    if (context_->isEntity(variable))
        return;
    // Not a property: perhaps a component of a temporal value (d.year).
    const std::optional<PropertyValue> value = context_->getVariable(variable);
    // Null, maps and path elements may lack a property, which reads as null. Of what remains, a
    // DATE d answers d.year through its component, while x.name with x = 5 ends in the error.
    if (!value || value->isNull() || value->getType() == PropertyType::MAP || PathElement::of(*value))
        return;
    if (isTemporalValue(*value))
        result_ = getTemporalComponent(*value, expression->getPropertyName());
    // A number, text or list has no properties; an entity turned into its
    // identifier (in a list or an aggregate) reads here as an integer.
    if (result_.isNull())
        throw ExpressionEvaluationException("Cannot read property '" + expression->getPropertyName() +
                                            "' of a value of type " + valueTypeName(value->getType()));
}

void ExpressionEvaluator::visit(const ListLiteralExpression *expression) {
    // The node holds a finished list, so no element is evaluated here.
    result_ = expression == nullptr ? PropertyValue() : expression->getListValue();
}

// One node kind serves key access, lookup in a map or temporal value, a single list index and a
// range. The branches are tried in that order, and each one that applies sets result_ and returns.
void ExpressionEvaluator::visit(const ListSliceExpression *expression) {
    if (expression == nullptr) {
        result_ = PropertyValue();
        return;
    }
    // The subject is read in place when nothing evaluated after it can
    // change it: its start and end are plain values or absent.
    const auto plain = [](const Expression *part) {
        return part == nullptr || part->getType() == ExpressionType::LITERAL ||
               part->getType() == ExpressionType::PARAMETER || part->getType() == ExpressionType::VARIABLE;
    };
    // Declared out here because listValue may refer to it: it must live as long as the subject is
    // read.
    PropertyValue listHeld;
    const PropertyValue &listValue =
        operand(expression->getListExpression(), listHeld,
                plain(expression->getStartExpression()) && plain(expression->getEndExpression()));
    if (expression->isKeyAccess()) {
        // A CASE or coalesce that chose a row entity reads that entity.
        const std::string *entity = passesEntity(*expression->getListExpression()) ? entity_ : nullptr;
        // This evaluate() resets entity_, so the subject's entity had to be saved before it. The
        // key must evaluate to a string, since asString is called without a type check.
        const std::string key = evaluate(expression->getStartExpression()).asString();
        // The value of such a subject is only the entity's id, so the property is looked up
        // through the row variable instead.
        if (entity != nullptr) {
            result_ = context_->getProperty(*entity, key).value_or(PropertyValue());
        } else if (const PathElement element = PathElement::of(listValue)) {
            result_ = element.property(key, context_->getDataManager()).value_or(PropertyValue());
        } else if (listValue.isNull()) {
            result_ = PropertyValue();
        } else if (listValue.getType() == PropertyType::MAP) {
            // A key that is not in the map gives null, not an error.
            const auto entry = listValue.asMap().find(key);
            result_ = entry == listValue.asMap().end() ? PropertyValue() : entry->second;
        } else if (isTemporalValue(listValue)) {
            result_ = getTemporalComponent(listValue, key);
        } else {
            throw ExpressionEvaluationException("Cannot read key '" + key + "' of a value of type " +
                                                valueTypeName(listValue.getType()));
        }
        return;
    }
    // A lookup with a computed key, as in m[k]. A range over a map or temporal value skips this
    // branch and, unless a bound is null, ends in the non-list error below.
    if ((listValue.getType() == PropertyType::MAP || isTemporalValue(listValue)) && !expression->isRange()) {
        const PropertyValue key = evaluate(expression->getStartExpression());
        // Tested before the type, so that a null key gives null and not the error about strings.
        if (key.isNull()) {
            result_ = PropertyValue();
            return;
        }
        if (key.getType() != PropertyType::STRING)
            throw ExpressionEvaluationException(listValue.getType() == PropertyType::MAP
                                                    ? std::string("Map key must be a string")
                                                    : std::string("A component name must be a string"));
        if (listValue.getType() != PropertyType::MAP) {
            result_ = getTemporalComponent(listValue, key.asString());
            return;
        }
        const auto entry = listValue.asMap().find(key.asString());
        result_ = entry == listValue.asMap().end() ? PropertyValue() : entry->second;
        return;
    }
    // Only a single index needs its start; in a range an absent bound means the end of the list on
    // that side.
    if (!expression->isRange() && expression->getStartExpression() == nullptr)
        throw ExpressionEvaluationException("List slice requires index");
    // A null list, index or bound gives null; any other index or bound must
    // be an integer.
    const PropertyValue first = evaluate(expression->getStartExpression());
    // Both parts are evaluated before any check of the list, so an error in a bound is raised even
    // when the list is null.
    const PropertyValue second = evaluate(expression->getEndExpression());
    // evaluate() gives null for an absent part too, so presence is tested separately: list[1..]
    // has no end bound and runs to the last element, while list[1..null] is null.
    if (listValue.isNull() || (expression->getStartExpression() != nullptr && first.isNull()) ||
        (expression->getEndExpression() != nullptr && second.isNull())) {
        result_ = PropertyValue();
        return;
    }
    if (listValue.getType() != PropertyType::LIST)
        throw ExpressionEvaluationException("Cannot slice non-list value");
    const PropertyList &list = listValue.asList();
    const auto size = static_cast<int64_t>(list.size());

    if (expression->isRange()) {
        int64_t start = 0;
        int64_t end = size;
        if (expression->getStartExpression() != nullptr) {
            const int64_t index = integerArgument(first, "A list slice bound");
            // A negative bound counts from the end. The size is added only to a negative number,
            // so the sum cannot overflow.
            start = index < 0 ? index + size : index;
        }
        if (expression->getEndExpression() != nullptr) {
            const int64_t index = integerArgument(second, "A list slice bound");
            end = index < 0 ? index + size : index;
        }
        // Bounds outside the list are cut to it, not refused. With five elements, [-2..] gives 3
        // to 5 and so the last two; [-9..2] starts at -4, which becomes 0, and gives the first
        // two; [4..2] is empty because from is not below to.
        const int64_t from = std::clamp<int64_t>(start, 0, size);
        const int64_t to = std::clamp<int64_t>(end, 0, size);
        result_ = from < to ? copyElements(list, static_cast<std::size_t>(from), static_cast<std::size_t>(to),
                                           context_->getGuard())
                            : PropertyList();
        return;
    }

    // Unlike a range bound, an index outside the list is not clamped but gives null. With three
    // elements, -1 becomes position 2, while -4 becomes -1 and 3 stays 3, both outside.
    const int64_t index = integerArgument(first, "A list index");
    const int64_t position = index < 0 ? index + size : index;
    result_ = (position < 0 || position >= size) ? PropertyValue() : list[static_cast<size_t>(position)];
}

void ExpressionEvaluator::visit(const ListComprehensionExpression *expression) {
    if (expression == nullptr) {
        result_ = PropertyValue();
        return;
    }
    // The list is read in the enclosing scope. A parameter or row value is
    // walked in place; a local variable may be the comprehension's own name,
    // which the binding hides while the loop runs.
    PropertyValue listHeld;
    const PropertyValue &listValue = operand(expression->getListExpression(), listHeld, false);
    if (listValue.getType() != PropertyType::LIST)
        throw ExpressionEvaluationException("List comprehension requires a list value");
    // One binding serves the whole loop; only its value is replaced for each element.
    LocalBinding variable(*context_, expression->getVariableName());
    PropertyList output;
    // For [x IN [1, 2, 3] WHERE x > 1 | x * 10] the name takes 1, 2 and 3 in turn, the condition
    // drops 1, and the output is [20, 30]. An empty list gives an empty list.
    for (const PropertyValue &element : listValue.asList()) {
        // Asked before each element's condition and projection run, so a long list cannot hold up
        // the limits until the loop ends.
        context_->checkLimits();
        variable.value() = element;
        bool keep = true;
        if (expression->getWhereExpression() != nullptr) {
            // condition() and not evaluate(), so that an evaluation error on one side of AND or OR
            // can be passed over when the other side decides.
            const PropertyValue condition = this->condition(expression->getWhereExpression());
            if (condition.getType() != PropertyType::BOOLEAN)
                throw ExpressionEvaluationException("WHERE clause must return a boolean value");
            keep = condition.asBool();
        }
        // A projected entity is its id, as in a list literal (which is one of these).
        if (keep)
            output.push_back(expression->getProjectionExpression() != nullptr
                                 ? PathElement::unmark(evaluate(expression->getProjectionExpression()))
                                 : element);
    }
    // Stored only now: the evaluations inside the loop overwrite result_, so the output is
    // gathered in a local list.
    result_ = std::move(output);
}

void ExpressionEvaluator::visit(const MapProjectionExpression *expression) {
    if (expression == nullptr) {
        result_ = PropertyValue();
        return;
    }
    const std::string &variable = expression->getVariableName();
    // A projection of null (an OPTIONAL MATCH that found nothing) is null. A
    // map literal is a projection of no variable.
    std::optional<PropertyValue> subject;
    if (!variable.empty()) {
        subject = context_->getVariable(variable);
        if (!subject || subject->isNull()) {
            result_ = PropertyValue();
            return;
        }
    }
    // Items are applied in order and a later one replaces an earlier one of the same key: n {.*,
    // name: 'x'} has the name 'x', while n {name: 'x', .*} takes the stored name if there is one.
    PropertyMap map;
    for (const MapProjectionItem &item : expression->getItems()) {
        // A property that is not found is still entered, with null, so the key is present in the
        // result.
        if (item.kind == MapProjectionItem::PROPERTY) {
            if (subject && isTemporalValue(*subject))
                map.insert_or_assign(item.key, getTemporalComponent(*subject, item.key));
            else if (std::optional<PropertyValue> value = context_->getProperty(variable, item.key))
                map.insert_or_assign(item.key, std::move(*value));
            else
                map.insert_or_assign(item.key, PropertyValue());
        } else if (item.kind == MapProjectionItem::LITERAL) {
            // As in a comprehension, an entity is stored as its plain id.
            map.insert_or_assign(item.key, PathElement::unmark(evaluate(item.value.get())));
        } else if (item.kind == MapProjectionItem::ALL_PROPERTIES) {
            // The returned map is a temporary that belongs to this loop, so its values can be
            // moved out.
            for (auto &[key, value] : allProperties(variable, subject.value_or(PropertyValue())))
                map.insert_or_assign(key, std::move(value));
        }
    }
    result_ = std::move(map);
}

PropertyMap ExpressionEvaluator::allProperties(const std::string &variable, const PropertyValue &subject) const {
    storage::DataManager *dataManager = context_->getDataManager();
    const execution::Record &record = context_->getRecord();
    // Entities come first because the subject of one is just its id, from which the kind could not
    // be told.
    if (context_->isEntity(variable)) {
        if (dataManager == nullptr)
            return {};
        if (const auto node = record.nodes().find(variable); node != record.nodes().end()) {
            // Asked before the read, so that a node deleted by the statement is refused under the
            // name the query uses.
            execution::StatementWrites::refuseDeletedNodeRead(node->second.id, variable);
            return GraphReader(*dataManager).nodeProperties(node->second.id);
        }
        // isEntity held and no node has this name, so it must be an edge; the lookup is
        // dereferenced without a check on that ground.
        const int64_t edge = record.edges().find(variable)->second.id;
        execution::StatementWrites::refuseDeletedEdgeRead(edge, variable);
        return GraphReader(*dataManager).edgeProperties(edge);
    }
    if (const PathElement element = PathElement::of(subject)) {
        element.refuseDeletedRead(variable);
        return element.properties(dataManager);
    }
    if (isTemporalValue(subject))
        return temporalComponents(subject);
    // A value without entries, such as a number, adds nothing to the projection; reading a single
    // property of it by name raises an error instead.
    if (subject.getType() != PropertyType::MAP)
        return {};
    return subject.asMap();
}

void ExpressionEvaluator::visit(const ReduceExpression *expression) {
    if (expression == nullptr) {
        result_ = PropertyValue();
        return;
    }
    // The initial value and the list are read in the enclosing scope, where
    // the accumulator's name may mean something else.
    PropertyValue accumulated = evaluate(expression->getInitialExpression());
    PropertyValue listHeld;
    // Passed without the locals flag: the list may be a local variable that shares its name with
    // one of the two bindings made below.
    const PropertyValue &listValue = operand(expression->getListExpression(), listHeld, false);
    if (listValue.getType() != PropertyType::LIST)
        throw ExpressionEvaluationException("REDUCE requires a list expression");
    // The accumulator is moved in and out of its binding, never copied: a
    // copy per step would cost as much as the step when it grows (text
    // doubled in a loop).
    LocalBinding accumulator(*context_, expression->getAccumulatorName());
    LocalBinding variable(*context_, expression->getVariableName());
    // For reduce(s = 0, x IN [1, 2, 3] | s + x) the accumulator is bound to 0, 1 and 3 in turn and
    // the result is 6. With an empty list the body does not run and the initial value is returned.
    for (const PropertyValue &element : listValue.asList()) {
        context_->checkLimits();
        // This leaves accumulated moved-from; it gets a new value from the body before it is read
        // again.
        accumulator.value() = std::move(accumulated);
        variable.value() = element;
        accumulated = evaluate(expression->getBodyExpression());
        // Checked after each step, so a value that has grown too deep is refused before the next
        // step can copy or compare it.
        requireBoundedNesting(accumulated);
    }
    result_ = std::move(accumulated);
}

void ExpressionEvaluator::visit(const CaseExpression *expression) {
    if (expression == nullptr) {
        result_ = PropertyValue();
        return;
    }
    // With a test expression the WHEN values are compared to it; without one each WHEN is a
    // condition of its own. In both forms the first match wins, and later WHEN and THEN parts are
    // not evaluated.
    if (expression->getTestExpression() != nullptr) {
        // Evaluated once, however many WHEN clauses are compared with it.
        const PropertyValue test = evaluate(expression->getTestExpression());
        for (const auto &[when, then] : expression->getWhenClauses()) {
            const PropertyValue candidate = evaluate(when.get());
            // A null WHEN value matches nothing, so CASE null WHEN null THEN 1 ELSE 2 END gives 2.
            if (!candidate.isNull() && valuesEqual(candidate, test)) {
                // This must stay the last evaluation of the visit: the entity_ it leaves is what
                // the CASE passes on when the branch chose a row entity.
                result_ = evaluate(then.get());
                return;
            }
        }
    } else {
        for (const auto &[when, then] : expression->getWhenClauses()) {
            const PropertyValue condition = evaluate(when.get());
            // Null counts as not holding. Other values go through toBoolean, so the condition need
            // not be a BOOLEAN itself.
            if (!condition.isNull() && toBoolean(condition)) {
                result_ = evaluate(then.get());
                return;
            }
        }
    }
    // Without an ELSE this evaluates a null expression, which gives null and also clears an
    // entity_ left by the last WHEN.
    result_ = evaluate(expression->getElseExpression());
}

PropertyValue evaluateExpression(const Expression *expression, const execution::Record &record,
                                 storage::DataManager *dataManager, const ParameterMap *parameters, QueryGuard *guard) {
    if (expression == nullptr)
        return PropertyValue();
    // The evaluator keeps only a pointer to the context, so the context is a named local that
    // outlives it.
    EvaluationContext context(record, dataManager, parameters);
    context.setGuard(guard);
    return ExpressionEvaluator(context).evaluate(expression);
}

EvaluatedCell evaluateCell(const Expression *expression, const execution::Record &record,
                           storage::DataManager *dataManager, const ParameterMap *parameters, QueryGuard *guard) {
    EvaluationContext context(record, dataManager, parameters);
    context.setGuard(guard);
    ExpressionEvaluator evaluator(context);
    // The value is filled in for entities as well, where it is the id; node or edge is then set in
    // addition.
    EvaluatedCell cell{evaluator.evaluate(expression)};
    // Valid only for the evaluation just made, so it is read before the evaluator is used again.
    if (const std::string *entity = evaluator.lastEntity()) {
        // The cell points into the record and owns nothing, so it must not be used after the
        // record is gone or its entry removed.
        if (const auto node = record.nodes().find(*entity); node != record.nodes().end())
            cell.node = &node->second;
        else if (const auto edge = record.edges().find(*entity); edge != record.edges().end())
            cell.edge = &edge->second;
    }
    return cell;
}

PathElement ExpressionEvaluator::elementOfEntity(const std::string *entity) const {
    if (entity == nullptr)
        return {};
    const execution::Record &record = context_->getRecord();
    // Nodes are searched before edges, the same order as in evaluateCell.
    if (const auto node = record.nodes().find(*entity); node != record.nodes().end())
        return {PathElement::NODE, node->second.id};
    if (const auto edge = record.edges().find(*entity); edge != record.edges().end())
        return {PathElement::RELATIONSHIP, edge->second.id};
    // A name that is neither a node nor an edge of the row gives the empty element, like a null
    // pointer.
    return {};
}

PropertyValue evaluateExpressionWithoutParameters(const Expression *expression, const execution::Record &record,
                                                  storage::DataManager *dataManager, QueryGuard *guard) {
    // The null stands for the parameter map; the guard is still passed on.
    return evaluateExpression(expression, record, dataManager, nullptr, guard);
}

bool evaluateCondition(const Expression *expression, const execution::Record &record, storage::DataManager *dataManager,
                       const ParameterMap *parameters, QueryGuard *guard) {
    // An absent condition keeps no row, so a caller whose WHERE is optional has to test for its
    // absence first.
    if (expression == nullptr)
        return false;
    EvaluationContext context(record, dataManager, parameters);
    context.setGuard(guard);
    // holds() and not evaluate(), so that a null outcome counts as false and the rules of
    // condition() for failing sides of AND and OR apply.
    return ExpressionEvaluator(context).holds(expression);
}

} // namespace graph::query::expressions
