/*
 * Builds the closures that filter rows of a pattern, together with the comparison rules they rest
 * on. Each factory moves its arguments into a lambda, which looks its variable up among the row's
 * nodes or edges and answers false when it is not bound there. Property tests, whether the pairs
 * are fixed or come from an evaluated map, end in propertyMatches, while range tests end in
 * withinRange. The lambdas change no captured state, so one call leaves nothing behind for the
 * next.
 */
#include "query/execution/operators/RowPredicates.hpp"

#include "query/execution/operators/OperatorSupport.hpp"
#include "query/expressions/ExpressionEvaluator.hpp"
#include "query/expressions/ValueComparison.hpp"

#include <cmath>

namespace graph::query::execution::operators {

namespace {

bool isNumber(const PropertyValue &v) {
    // These are positions in the variant of PropertyValue: 2 holds the integer and 3 the double,
    // as numericForms also assumes. Reordering the variant's alternatives would break both.
    const auto index = v.variant().index();
    return index == 2 || index == 3;
}

bool comparable(const PropertyValue &a, const PropertyValue &b) {
    // An integer and a double may be compared although their indexes differ; for other kinds the
    // index has to be the same.
    return (isNumber(a) && isNumber(b)) || a.variant().index() == b.variant().index();
}

template <typename Entity>
const Entity *bound(const Bindings<Entity> &map, const std::string &variable) {
    const auto it = map.find(variable);
    return it == map.end() ? nullptr : &it->second;
}

bool carries(const PropertyMap &properties, const std::vector<std::pair<std::string, PropertyValue>> &pairs) {
    for (const auto &[key, value] : pairs) {
        // A missing key fails just as a different value does; with no pairs the loop is skipped
        // and the entity passes.
        const auto it = properties.find(key);
        if (it == properties.end() || !propertyMatches(it->second, value))
            return false;
    }
    return true;
}

} // namespace

std::vector<PropertyValue> numericForms(const PropertyValue &value) {
    std::vector<PropertyValue> forms{value};
    if (value.variant().index() == 2) {
        // The double is added only if it converts back to the same integer: 9007199254740993
        // rounds to 9007199254740992.0 and gets no second form. The range test must come before
        // the cast back, because the largest int64 rounds up to 9223372036854775808.0, which no
        // int64 can hold.
        const auto d = static_cast<double>(value.asInteger());
        if (d >= -9223372036854775808.0 && d < 9223372036854775808.0 && static_cast<int64_t>(d) == value.asInteger())
            forms.emplace_back(d);
    } else if (value.variant().index() == 3) {
        const double d = value.asDouble();
        // 2.0 also gives 2, while 2.5 differs from its truncation and stays alone. NaN fails the
        // equality and the infinities fail the range, so neither reaches the cast, which would be
        // undefined for them.
        if (d == std::trunc(d) && d >= -9223372036854775808.0 && d < 9223372036854775808.0)
            forms.emplace_back(static_cast<int64_t>(d));
    }
    return forms;
}

bool propertyMatches(const PropertyValue &stored, const PropertyValue &wanted) {
    return !wanted.isNull() && expressions::valuesEqual(stored, wanted);
}

bool withinRange(const PropertyValue &v, const PropertyValue &lower, const PropertyValue &upper, bool lowerInclusive,
                 bool upperInclusive) {
    if (!lower.isNull()) {
        if (!comparable(v, lower))
            return false;
        // Both cases are built from a strict less-than. With v = 5 and lower = 5, the inclusive
        // test asks 5 < 5, finds it false and lets v pass; the exclusive test needs lower < v,
        // which is false too, so v fails.
        if (lowerInclusive ? expressions::valueLess(v, lower) : !expressions::valueLess(lower, v))
            return false;
    }
    if (!upper.isNull()) {
        if (!comparable(v, upper))
            return false;
        // The mirror of the lower test, with the operands swapped: an inclusive bound rejects v
        // only when upper < v.
        if (upperInclusive ? expressions::valueLess(upper, v) : !expressions::valueLess(v, upper))
            return false;
    }
    return true;
}

RowPredicate labelPredicate(std::string variable, std::vector<int64_t> labelIds) {
    return
        [variable = std::move(variable), labelIds = std::move(labelIds)](const Record &row, const ExecutionContext *) {
            const Node *node = bound(row.nodes(), variable);
            if (node == nullptr)
                return false;
            for (int64_t id : labelIds)
                if (!node->hasLabel(id))
                    return false;
            return true;
        };
}

RowPredicate nodePropertiesPredicate(std::string variable, std::vector<std::pair<std::string, PropertyValue>> pairs) {
    return [variable = std::move(variable), pairs = std::move(pairs)](const Record &row, const ExecutionContext *) {
        const Node *node = bound(row.nodes(), variable);
        return node != nullptr && carries(node->getProperties(), pairs);
    };
}

RowPredicate edgePropertiesPredicate(std::string variable, std::vector<std::pair<std::string, PropertyValue>> pairs) {
    return [variable = std::move(variable), pairs = std::move(pairs)](const Record &row, const ExecutionContext *) {
        const Edge *edge = bound(row.edges(), variable);
        return edge != nullptr && carries(edge->getProperties(), pairs);
    };
}

RowPredicate rangePredicate(std::string variable, std::string key, PropertyValue lower, PropertyValue upper,
                            bool lowerInclusive, bool upperInclusive) {
    return [variable = std::move(variable), key = std::move(key), lower = std::move(lower), upper = std::move(upper),
            lowerInclusive, upperInclusive](const Record &row, const ExecutionContext *) {
        const Node *node = bound(row.nodes(), variable);
        if (node == nullptr)
            return false;
        const PropertyMap &properties = node->getProperties();
        const auto it = properties.find(key);
        // The property has to exist even if both bounds are null, since open bounds accept a
        // stored value but not a missing key.
        return it != properties.end() && withinRange(it->second, lower, upper, lowerInclusive, upperInclusive);
    };
}

RowPredicate propertyMapPredicate(std::string variable, bool edge, std::shared_ptr<expressions::Expression> map,
                                  storage::DataManager *dataManager) {
    // dataManager is captured as a plain pointer, so it must outlive the predicate; the expression
    // is kept alive by the shared pointer.
    return [variable = std::move(variable), edge, map = std::move(map), dataManager](const Record &row,
                                                                                     const ExecutionContext *context) {
        const PropertyMap *properties = nullptr;
        if (edge) {
            if (const Edge *e = bound(row.edges(), variable))
                properties = &e->getProperties();
        } else if (const Node *n = bound(row.nodes(), variable)) {
            properties = &n->getProperties();
        }
        // Leaving before the evaluation spares rows without the entity the cost of computing the
        // map.
        if (properties == nullptr)
            return false;
        const PropertyValue wanted =
            expressions::evaluateExpression(map.get(), row, dataManager, parametersOf(context), guardOf(context));
        // The type is checked before asMap is called; a null result is no map and fails here as
        // well.
        if (wanted.getType() != PropertyValue(PropertyMap{}).getType())
            return false;
        // wanted is a named local so that the map stays alive through the loop. An empty map has
        // no entry to fail and accepts the entity.
        for (const auto &[key, value] : wanted.asMap()) {
            const auto it = properties->find(key);
            if (it == properties->end() || !propertyMatches(it->second, value))
                return false;
        }
        return true;
    };
}

} // namespace graph::query::execution::operators
