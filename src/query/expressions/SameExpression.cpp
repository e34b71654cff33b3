/*
 * Decides whether two expression trees have the same structure, not whether they would give the
 * same result: a + b and b + a count as different. sameExpression is the entry point and handles
 * nulls, types and binary chains; other nodes go to sameNode, which compares a node's own fields
 * and calls sameExpression again for its children. Constants held as property values and graph
 * patterns have helpers of their own. No state is kept between calls, and neither tree is changed.
 */
#include "query/expressions/SameExpression.hpp"

#include <algorithm>
#include <bit>
#include <cctype>
#include <cstdint>
#include <string>
#include <vector>

#include "query/StackRoom.hpp"
#include "query/expressions/BinaryOpExpression.hpp"
#include "query/expressions/CaseExpression.hpp"
#include "query/expressions/ExistsExpression.hpp"
#include "query/expressions/FunctionCallExpression.hpp"
#include "query/expressions/InExpression.hpp"
#include "query/expressions/IsNullExpression.hpp"
#include "query/expressions/ListComprehensionExpression.hpp"
#include "query/expressions/ListLiteralExpression.hpp"
#include "query/expressions/ListSliceExpression.hpp"
#include "query/expressions/LiteralExpression.hpp"
#include "query/expressions/MapProjectionExpression.hpp"
#include "query/expressions/ParameterExpression.hpp"
#include "query/expressions/PatternComprehensionExpression.hpp"
#include "query/expressions/QuantifierFunctionExpression.hpp"
#include "query/expressions/ReduceExpression.hpp"
#include "query/expressions/ShortestPathExpression.hpp"
#include "query/expressions/UnaryOpExpression.hpp"
#include "query/expressions/VariableReferenceExpression.hpp"

namespace graph::query::expressions {

namespace {

// Compares names without regard to case, so COUNT and count agree. The sizes must be compared
// first, because this form of std::equal reads as many characters of b as a has. The characters
// are taken as unsigned char since std::tolower is undefined for negative values.
bool sameWord(const std::string &a, const std::string &b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
               return std::tolower(x) == std::tolower(y);
           });
}

// Doubles by their bits: -0.0 divides otherwise than 0.0.
bool sameDouble(double a, double b) { return std::bit_cast<uint64_t>(a) == std::bit_cast<uint64_t>(b); }

// Stricter than == on values: the types and entity marks must agree before the contents are looked
// at, so no conversion between types can make two constants equal.
bool sameConstant(const PropertyValue &a, const PropertyValue &b) {
    if (a.getType() != b.getType() || a.entityMark() != b.entityMark())
        return false;
    switch (a.getType()) {
    // Comparing bits also makes a NaN the same as a NaN with identical bits, which == would deny.
    case PropertyType::DOUBLE:
        return sameDouble(a.asDouble(), b.asDouble());
    case PropertyType::LIST:
        // Passing both end iterators makes lists of different lengths unequal without reading past
        // the shorter one. Order counts, so [1, 2] differs from [2, 1], and nested doubles are
        // still compared by their bits.
        return std::equal(a.asList().begin(), a.asList().end(), b.asList().begin(), b.asList().end(), sameConstant);
    case PropertyType::MAP: {
        if (a.asMap().size() != b.asMap().size())
            return false;
        // Looking each key up makes the order of entries irrelevant. As the sizes are equal and
        // keys are unique, finding every key of a in b proves that b has no extra ones.
        for (const auto &[key, value] : a.asMap()) {
            const auto found = b.asMap().find(key);
            if (found == b.asMap().end() || !sameConstant(value, found->second))
                return false;
        }
        return true;
    }
    // Everything else relies on PropertyValue's own comparison. A type that can contain doubles
    // needs a case above, or the bit rule would not reach them.
    default:
        return a == b;
    }
}

// Compares patterns position by position, as written. One pattern written from its other end,
// (a)-->(b) against (b)<--(a), is therefore different, though both describe the same relationship.
// The counts are checked first because the loops index b with a's positions.
bool samePattern(const ExpressionPattern &a, const ExpressionPattern &b) {
    if (a.nodes.size() != b.nodes.size() || a.relationships.size() != b.relationships.size())
        return false;
    for (size_t i = 0; i < a.nodes.size(); ++i) {
        const PatternNodeSpec &x = a.nodes[i];
        const PatternNodeSpec &y = b.nodes[i];
        if (x.variable != y.variable || x.labels != y.labels || !sameExpression(x.properties.get(), y.properties.get()))
            return false;
    }
    for (size_t i = 0; i < a.relationships.size(); ++i) {
        const PatternRelationshipSpec &x = a.relationships[i];
        const PatternRelationshipSpec &y = b.relationships[i];
        // The variable-length flag is compared besides the hop bounds, so a fixed relationship and
        // a variable-length one differ even where their stored bounds agree.
        if (x.variable != y.variable || x.types != y.types || x.direction != y.direction ||
            x.variableLength != y.variableLength || x.minHops != y.minHops || x.maxHops != y.maxHops ||
            !sameExpression(x.properties.get(), y.properties.get()))
            return false;
    }
    return true;
}

// An unchecked downcast: the caller must already know the node's type from getType(), since a
// wrong Node would be undefined behaviour. In sameNode the case label establishes it for both
// sides.
template <typename Node>
const Node &as(const Expression &expression) {
    return static_cast<const Node &>(expression);
}

// a and b are of one type; a binary chain has been handled by the caller.
bool sameNode(const Expression &a, const Expression &b) {
    switch (a.getType()) {
    case ExpressionType::LITERAL: {
        const auto &x = as<LiteralExpression>(a);
        const auto &y = as<LiteralExpression>(b);
        // An integer 1 and a double 1.0 stop here, as their kinds differ; the getters below then
        // read a value of the kind both literals have.
        if (x.kind() != y.kind())
            return false;
        switch (x.kind()) {
        case LiteralExpression::BOOLEAN_KIND:
            return x.getBooleanValue() == y.getBooleanValue();
        case LiteralExpression::INTEGER_KIND:
            return x.getIntegerValue() == y.getIntegerValue();
        case LiteralExpression::DOUBLE_KIND:
            return sameDouble(x.getDoubleValue(), y.getDoubleValue());
        case LiteralExpression::STRING_KIND:
            return x.getStringValue() == y.getStringValue();
        // For the remaining kinds no value is compared: agreeing on the kind is enough.
        default:
            return true;
        }
    }
    // Both types are represented by one class. The types already agree, so a plain variable is
    // never compared with a property access here. Names must match exactly, unlike function names.
    case ExpressionType::VARIABLE:
    case ExpressionType::PROPERTY_ACCESS: {
        const auto &x = as<VariableReferenceExpression>(a);
        const auto &y = as<VariableReferenceExpression>(b);
        return x.getVariableName() == y.getVariableName() && x.getPropertyName() == y.getPropertyName();
    }
    case ExpressionType::UNARY_OP: {
        const auto &x = as<UnaryOpExpression>(a);
        const auto &y = as<UnaryOpExpression>(b);
        return x.getOperator() == y.getOperator() && sameExpression(x.getOperand(), y.getOperand());
    }
    case ExpressionType::FUNCTION_CALL: {
        const auto &x = as<FunctionCallExpression>(a);
        const auto &y = as<FunctionCallExpression>(b);
        // DISTINCT is part of the identity: count(x) and count(DISTINCT x) can give different
        // results. Equal argument counts make the shared index below valid.
        if (!sameWord(x.getFunctionName(), y.getFunctionName()) || x.isDistinct() != y.isDistinct() ||
            x.getArguments().size() != y.getArguments().size())
            return false;
        for (size_t i = 0; i < x.getArguments().size(); ++i)
            if (!sameExpression(x.getArguments()[i].get(), y.getArguments()[i].get()))
                return false;
        return true;
    }
    case ExpressionType::CASE: {
        const auto &x = as<CaseExpression>(a);
        const auto &y = as<CaseExpression>(b);
        // An absent test or ELSE matches only another absent one, by the null rule of
        // sameExpression.
        if (x.getWhenClauses().size() != y.getWhenClauses().size() ||
            !sameExpression(x.getTestExpression(), y.getTestExpression()) ||
            !sameExpression(x.getElseExpression(), y.getElseExpression()))
            return false;
        // Branches are compared in order, because in a CASE the first one that applies wins.
        for (size_t i = 0; i < x.getWhenClauses().size(); ++i) {
            const auto &[whenX, thenX] = x.getWhenClauses()[i];
            const auto &[whenY, thenY] = y.getWhenClauses()[i];
            if (!sameExpression(whenX.get(), whenY.get()) || !sameExpression(thenX.get(), thenY.get()))
                return false;
        }
        return true;
    }
    case ExpressionType::LIST_SLICE: {
        const auto &x = as<ListSliceExpression>(a);
        const auto &y = as<ListSliceExpression>(b);
        // The flags are needed besides the children: an index and an open-ended range could hold
        // the same list and start, with no end in either.
        return x.isRange() == y.isRange() && x.isKeyAccess() == y.isKeyAccess() &&
               sameExpression(x.getListExpression(), y.getListExpression()) &&
               sameExpression(x.getStartExpression(), y.getStartExpression()) &&
               sameExpression(x.getEndExpression(), y.getEndExpression());
    }
    case ExpressionType::LIST_COMPREHENSION: {
        // The form only decides how the comprehension prints.
        const auto &x = as<ListComprehensionExpression>(a);
        const auto &y = as<ListComprehensionExpression>(b);
        // The bound variable's name counts, so [x IN xs | x] and [y IN xs | y] are different
        // although they yield the same list.
        return x.getVariableName() == y.getVariableName() &&
               sameExpression(x.getListExpression(), y.getListExpression()) &&
               sameExpression(x.getWhereExpression(), y.getWhereExpression()) &&
               sameExpression(x.getProjectionExpression(), y.getProjectionExpression());
    }
    case ExpressionType::IS_NULL: {
        const auto &x = as<IsNullExpression>(a);
        const auto &y = as<IsNullExpression>(b);
        return x.isNot() == y.isNot() && sameExpression(x.getOperand(), y.getOperand());
    }
    case ExpressionType::IN: {
        const auto &x = as<InExpression>(a);
        const auto &y = as<InExpression>(b);
        // The right side may be an expression or stored values, and both are compared. Two null
        // list expressions are equal, which leaves the values to decide. Their order matters: IN
        // [1, 2] differs from IN [2, 1].
        return sameExpression(x.getValueExpression(), y.getValueExpression()) &&
               sameExpression(x.getListExpression(), y.getListExpression()) &&
               std::equal(x.getListValues().begin(), x.getListValues().end(), y.getListValues().begin(),
                          y.getListValues().end(), sameConstant);
    }
    case ExpressionType::PARAMETER:
        // Parameters are the same by name; no bound value is consulted.
        return as<ParameterExpression>(a).getParameterName() == as<ParameterExpression>(b).getParameterName();
    case ExpressionType::SHORTEST_PATH: {
        const auto &x = as<ShortestPathExpression>(a);
        const auto &y = as<ShortestPathExpression>(b);
        return x.getStartVariable() == y.getStartVariable() && x.getEndVariable() == y.getEndVariable() &&
               x.getRelationshipType() == y.getRelationshipType() && x.getDirection() == y.getDirection() &&
               x.getMinHops() == y.getMinHops() && x.getMaxHops() == y.getMaxHops() && x.isAllPaths() == y.isAllPaths();
    }
    case ExpressionType::MAP_PROJECTION: {
        const auto &x = as<MapProjectionExpression>(a);
        const auto &y = as<MapProjectionExpression>(b);
        if (x.getVariableName() != y.getVariableName() || x.getItems().size() != y.getItems().size())
            return false;
        // Items are matched by position, so the same items in another order make a different
        // projection.
        for (size_t i = 0; i < x.getItems().size(); ++i) {
            const MapProjectionItem &itemX = x.getItems()[i];
            const MapProjectionItem &itemY = y.getItems()[i];
            if (itemX.kind != itemY.kind || itemX.key != itemY.key ||
                !sameExpression(itemX.value.get(), itemY.value.get()))
                return false;
        }
        return true;
    }
    case ExpressionType::REDUCE: {
        const auto &x = as<ReduceExpression>(a);
        const auto &y = as<ReduceExpression>(b);
        // Both bound names must match as well as the subtrees: renaming the accumulator throughout
        // gives a different expression here, though it folds to the same value.
        return x.getAccumulatorName() == y.getAccumulatorName() && x.getVariableName() == y.getVariableName() &&
               sameExpression(x.getInitialExpression(), y.getInitialExpression()) &&
               sameExpression(x.getListExpression(), y.getListExpression()) &&
               sameExpression(x.getBodyExpression(), y.getBodyExpression());
    }
    case ExpressionType::QUANTIFIER_FUNCTION: {
        const auto &x = as<QuantifierFunctionExpression>(a);
        const auto &y = as<QuantifierFunctionExpression>(b);
        // The node keeps the name as the query spelled it, so ALL and all have to be matched
        // without regard to case.
        return sameWord(x.getFunctionName(), y.getFunctionName()) && x.getVariableName() == y.getVariableName() &&
               sameExpression(x.getListExpression(), y.getListExpression()) &&
               sameExpression(x.getWhereExpression(), y.getWhereExpression());
    }
    case ExpressionType::EXISTS: {
        const auto &x = as<ExistsExpression>(a);
        const auto &y = as<ExistsExpression>(b);
        return samePattern(x.getPattern(), y.getPattern()) &&
               sameExpression(x.getWhereExpression(), y.getWhereExpression());
    }
    case ExpressionType::PATTERN_COMPREHENSION: {
        const auto &x = as<PatternComprehensionExpression>(a);
        const auto &y = as<PatternComprehensionExpression>(b);
        return samePattern(x.getPattern(), y.getPattern()) &&
               sameExpression(x.getWhereExpression(), y.getWhereExpression()) &&
               sameExpression(x.getProjectionExpression(), y.getProjectionExpression());
    }
    case ExpressionType::LIST_LITERAL:
        // A list literal holds a finished value rather than child expressions, hence the constant
        // rules apply.
        return sameConstant(as<ListLiteralExpression>(a).getListValue(), as<ListLiteralExpression>(b).getListValue());
    // sameExpression never sends a binary node here. Listing it while leaving out a default label
    // lets a compiler warn about an ExpressionType without a case; such a node would fall through
    // to false, that is, count as different.
    case ExpressionType::BINARY_OP:
        break;
    }
    return false;
}

} // namespace

bool sameExpression(const Expression *a, const Expression *b) {
    // Optional children arrive here as null: two nulls are the same, and a null never equals a
    // node.
    if (a == nullptr || b == nullptr)
        return a == b;
    if (a == b)
        return true;
    // Nesting in the query sets how deep this recursion goes, so the check is made at every level,
    // before descending.
    requireStackRoom();
    if (a->getType() != b->getType())
        return false;
    if (a->getType() != ExpressionType::BINARY_OP)
        return sameNode(*a, *b);
    // A long chain is compared along its left spine in a loop.
    const auto spineA = as<BinaryOpExpression>(*a).leftSpine();
    // For (a + b) + c the spine has two nodes, the outer + first and the inner + last. Their right
    // operands, c and then b, are compared in the loop, leaving a for the final call.
    const auto spineB = as<BinaryOpExpression>(*b).leftSpine();
    if (spineA.size() != spineB.size())
        return false;
    // Operators are compared over the whole chain first, so a mismatch is found before any
    // operand's subtree is walked.
    for (size_t i = 0; i < spineA.size(); ++i)
        if (spineA[i]->getOperator() != spineB[i]->getOperator())
            return false;
    for (size_t i = 0; i < spineA.size(); ++i)
        if (!sameExpression(spineA[i]->getRight(), spineB[i]->getRight()))
            return false;
    // Only the last spine node's left operand is still uncompared; the other left operands are
    // spine nodes themselves.
    return sameExpression(spineA.back()->getLeft(), spineB.back()->getLeft());
}

} // namespace graph::query::expressions
