// Expression building: the grammar's precedence chain, with the usual Cypher
// binding strengths (the grammar keeps + - * / % on one level and comparison
// chains flat; both are regrouped here).
#include <limits>
#include <stdexcept>
#include <utility>
#include <vector>

#include "query/expressions/BinaryOpExpression.hpp"
#include "query/expressions/FunctionCallExpression.hpp"
#include "query/expressions/InExpression.hpp"
#include "query/expressions/IsNullExpression.hpp"
#include "query/expressions/ListSliceExpression.hpp"
#include "query/expressions/LiteralExpression.hpp"
#include "query/expressions/ParameterExpression.hpp"
#include "query/expressions/UnaryOpExpression.hpp"
#include "query/expressions/VariableReferenceExpression.hpp"
#include "query/QueryExceptions.hpp"
#include "query/QueryLimits.hpp"
#include "query/StackRoom.hpp"
#include "query/ir/AstBuilderInternals.hpp"

namespace graph::query::ir::detail {

using namespace expressions;
using P = CypherParser;

namespace {

// Takes ownership of both operands, so the trees a caller moves in are null in its own hands
// afterwards.
Tree binary(Tree left, BinaryOperatorType op, Tree right) {
    return std::make_unique<BinaryOpExpression>(std::move(left), op, std::move(right));
}

Tree balanced(std::vector<Tree> operands, BinaryOperatorType op) {
    return BinaryOpExpression::balancedChain(std::move(operands), op);
}

// Chains the front end keeps right- or base-nested (x ^ y ^ z, m.a.b, l[0][1])
// count as nesting: they are rare in long form and every walk recurses on them.
void refuseLongNestedChain(size_t length) {
    // A chain of exactly kMaxNestingDepth operands or accessors still passes; one more throws
    // before its tree is built.
    if (length > kMaxNestingDepth)
        throw QueryNestingException(kMaxNestingDepth);
}

Tree buildUnary(P::UnaryExpressionContext *ctx);

// The operands are unary expressions, so a sign binds tighter than the power: -2 ^ 2 raises -2.
// Building starts at the last operand and works backwards, which makes the operator group from the
// right.
Tree buildPower(P::PowerExpressionContext *ctx) {
    if (ctx == nullptr)
        return nullptr;
    auto operands = ctx->unaryExpression();
    refuseLongNestedChain(operands.size());
    Tree tree = buildUnary(operands.back());
    // i is tested before it is decremented, so the loop handles size - 2 down to 0 and is skipped
    // for a single operand. For 2 ^ 3 ^ 2 the tree goes from 2 to 3 ^ 2 to 2 ^ (3 ^ 2).
    for (size_t i = operands.size() - 1; i-- > 0;)
        tree = binary(buildUnary(operands[i]), BinaryOperatorType::POWER, std::move(tree));
    return tree;
}

// + and - over groups of * / %, both folded from the left.
Tree buildArithmetic(P::ArithmeticExpressionContext *ctx) {
    if (ctx == nullptr)
        return nullptr;
    // sum holds the finished terms and product the term still being read. For 1 + 2 * 3 - 4, the
    // plus moves 1 into sum, the minus makes it 1 + (2 * 3), and the final close gives (1 + (2 *
    // 3)) - 4.
    Tree sum;
    Tree product;
    BinaryOperatorType additive = BinaryOperatorType::ADD;
    BinaryOperatorType multiplicative = BinaryOperatorType::MULTIPLY;
    bool pendingMultiplicative = false;
    // Joins the current product to the sum with the additive operator that stood before that
    // product. The first product has none and simply becomes the sum.
    auto closeProduct = [&] { sum = sum ? binary(std::move(sum), additive, std::move(product)) : std::move(product); };
    for (auto *child : ctx->children) {
        if (auto *power = dynamic_cast<P::PowerExpressionContext *>(child)) {
            Tree operand = buildPower(power);
            // Without a pending * / % the operand starts a new product. The old one has already
            // been moved into sum by closeProduct, so nothing is lost by the assignment.
            product = pendingMultiplicative ? binary(std::move(product), multiplicative, std::move(operand))
                                            : std::move(operand);
            continue;
        }
        auto *terminal = dynamic_cast<antlr4::tree::TerminalNode *>(child);
        if (terminal == nullptr)
            continue;
        switch (terminal->getSymbol()->getType()) {
        case P::PLUS:
        case P::MINUS:
            // The product has to be closed before additive changes, because it still belongs to
            // the previous sign. In a - b + c the reverse order would add b instead of subtracting
            // it.
            closeProduct();
            additive =
                terminal->getSymbol()->getType() == P::PLUS ? BinaryOperatorType::ADD : BinaryOperatorType::SUBTRACT;
            pendingMultiplicative = false;
            break;
        case P::MULTIPLY:
            multiplicative = BinaryOperatorType::MULTIPLY;
            pendingMultiplicative = true;
            break;
        case P::DIVIDE:
            multiplicative = BinaryOperatorType::DIVIDE;
            pendingMultiplicative = true;
            break;
        case P::MODULO:
            multiplicative = BinaryOperatorType::MODULO;
            pendingMultiplicative = true;
            break;
        default:
            break;
        }
    }
    // No operator follows the last product, so it is joined here. An expression without + or -
    // gets its whole result from this call.
    closeProduct();
    return sum;
}

// The list literal an arithmetic operand consists of, or null.
P::ListLiteralContext *soleListLiteral(P::ArithmeticExpressionContext *ctx) {
    // Any operator at the arithmetic or power level means the operand is computed from the list
    // rather than being the list.
    if (ctx->powerExpression().size() != 1 || ctx->powerExpression(0)->unaryExpression().size() != 1)
        return nullptr;
    auto *unary = ctx->powerExpression(0)->unaryExpression(0);
    // An accessor changes the value, as in [[1, 2], [3]][0], so such an operand has to be
    // evaluated. A list in parentheses is not recognised either, since its atom holds an
    // expression and no list literal.
    if (!unary->accessor().empty() || hasToken(unary, P::MINUS) || hasToken(unary, P::PLUS))
        return nullptr;
    return unary->atom()->listLiteral();
}

// Consumes the left side and chooses between two forms of InExpression. x IN [1, -2] stores the
// two values; x IN [1, n.a] stops at n.a, drops the 1 already read and builds the right side as an
// expression tree.
Tree buildIn(Tree value, P::ArithmeticExpressionContext *right) {
    // A list of plain literals is kept as values; anything else is evaluated per row.
    if (auto *list = soleListLiteral(right)) {
        std::vector<PropertyValue> values;
        bool plain = true;
        for (auto *element : list->expression()) {
            auto literal = plainLiteralValue(element);
            if (!literal) {
                plain = false;
                break;
            }
            values.push_back(std::move(*literal));
        }
        // An empty list is plain too, but it takes the expression form below, where
        // buildListLiteral turns it into a constant empty list.
        if (plain && !values.empty())
            return std::make_unique<InExpression>(std::move(value), std::move(values));
    }
    return std::make_unique<InExpression>(std::move(value), buildArithmetic(right));
}

// Compare splits the operands into segments, while In and Tight join operands within one segment.
// In is kept apart from Tight because its right side goes through buildIn. None marks a token that
// yields no step.
enum class Op { None, Compare, In, Tight };

// One operator between two neighbouring operands. op has no meaning while kind is None.
struct ComparisonStep {
    Op kind = Op::None;
    BinaryOperatorType op = BinaryOperatorType::EQUAL;
};

// Tokens without a case, such as those of IS NOT NULL, give None and are dropped by the caller.
// That keeps the steps aligned with the operands: steps[i] stands between operands[i] and
// operands[i + 1].
ComparisonStep stepOf(size_t tokenType) {
    switch (tokenType) {
    case P::EQ:
        return {Op::Compare, BinaryOperatorType::EQUAL};
    case P::NEQ:
        return {Op::Compare, BinaryOperatorType::NOT_EQUAL};
    case P::LT:
        return {Op::Compare, BinaryOperatorType::LESS_THAN};
    case P::GT:
        return {Op::Compare, BinaryOperatorType::GREATER_THAN};
    case P::LTE:
        return {Op::Compare, BinaryOperatorType::LESS_EQUAL};
    case P::GTE:
        return {Op::Compare, BinaryOperatorType::GREATER_EQUAL};
    case P::K_IN:
        return {Op::In, BinaryOperatorType::IN};
    case P::K_STARTS:
        return {Op::Tight, BinaryOperatorType::STARTS_WITH};
    case P::K_ENDS:
        return {Op::Tight, BinaryOperatorType::ENDS_WITH};
    case P::K_CONTAINS:
        return {Op::Tight, BinaryOperatorType::CONTAINS};
    case P::REGEX_MATCH:
        return {Op::Tight, BinaryOperatorType::REGEX_MATCH};
    default:
        return {};
    }
}

// a < b < c means a < b AND b < c: IN and the string predicates bind tighter
// than the comparisons, and each comparison joins two neighbouring operands.
Tree buildComparison(P::ComparisonExpressionContext *ctx) {
    if (ctx == nullptr)
        return nullptr;
    auto operands = ctx->arithmeticExpression();
    // x BETWEEN 1 AND 5 becomes x >= 1 AND x <= 5, with both bounds included. The tested operand
    // is built twice because a tree node owns its children and cannot be shared by the two
    // comparisons.
    if (hasToken(ctx, P::K_BETWEEN) && operands.size() == 3) {
        Tree low =
            binary(buildArithmetic(operands[0]), BinaryOperatorType::GREATER_EQUAL, buildArithmetic(operands[1]));
        Tree high = binary(buildArithmetic(operands[0]), BinaryOperatorType::LESS_EQUAL, buildArithmetic(operands[2]));
        return binary(std::move(low), BinaryOperatorType::AND, std::move(high));
    }
    std::vector<ComparisonStep> steps;
    for (auto *child : ctx->children) {
        auto *terminal = dynamic_cast<antlr4::tree::TerminalNode *>(child);
        if (terminal == nullptr)
            continue;
        ComparisonStep step = stepOf(terminal->getSymbol()->getType());
        if (step.kind != Op::None)
            steps.push_back(step);
    }
    // Segment [first, last] of operands joined by the tight operators.
    auto segment = [&](size_t first, size_t last) {
        // Folds from the left, starting with the first operand alone, so a segment of one operand
        // is just that operand. Calling this again for the same range builds a fresh tree, which
        // the comparison pairs below rely on.
        Tree tree = buildArithmetic(operands[first]);
        for (size_t i = first + 1; i <= last; ++i) {
            // The operator to the left of operand i is step i - 1.
            const ComparisonStep &step = steps[i - 1];
            tree = step.kind == Op::In ? buildIn(std::move(tree), operands[i])
                                       : binary(std::move(tree), step.op, buildArithmetic(operands[i]));
        }
        return tree;
    };
    // For a < b IN c = d the segments become [0, 0], [1, 2] and [3, 3], and the comparisons are <
    // and =. There is always one segment more than there are comparisons.
    std::vector<std::pair<size_t, size_t>> segments;
    std::vector<BinaryOperatorType> comparisons;
    size_t start = 0;
    for (size_t i = 0; i < steps.size() && i + 1 < operands.size(); ++i) {
        if (steps[i].kind == Op::Compare) {
            segments.emplace_back(start, i);
            comparisons.push_back(steps[i].op);
            start = i + 1;
        }
    }
    // The last segment has no comparison after it to close it. Without any comparison it covers
    // all operands from 0.
    segments.emplace_back(start, operands.size() - 1);
    Tree tree;
    if (comparisons.empty()) {
        tree = segment(segments[0].first, segments[0].second);
    } else {
        std::vector<Tree> pairs;
        // Each pair gets its own copies of its segments, so a middle segment is built twice. In
        // the example above the result is (a < (b IN c)) AND ((b IN c) = d).
        for (size_t j = 0; j < comparisons.size(); ++j)
            pairs.push_back(binary(segment(segments[j].first, segments[j].second), comparisons[j],
                                   segment(segments[j + 1].first, segments[j + 1].second)));
        tree = balanced(std::move(pairs), BinaryOperatorType::AND);
    }
    // hasToken looks at direct children, so a NOT found here belongs to IS NOT NULL. A NOT written
    // in front of the comparison sits in the enclosing context and is handled by buildAnd.
    if (hasToken(ctx, P::K_IS))
        tree = std::make_unique<IsNullExpression>(std::move(tree), hasToken(ctx, P::K_NOT));
    return tree;
}

// NOT is applied to the finished comparison before the operands are joined, so NOT a = b AND c
// reads as (NOT (a = b)) AND c. AND is associative, which lets balancedChain choose the grouping
// as long as the order stays.
Tree buildAnd(P::AndExpressionContext *ctx) {
    std::vector<Tree> operands;
    for (auto *operand : ctx->notExpression()) {
        Tree next = buildComparison(operand->comparisonExpression());
        if (hasToken(operand, P::K_NOT))
            next = std::make_unique<UnaryOpExpression>(UnaryOperatorType::NOT, std::move(next));
        operands.push_back(std::move(next));
    }
    return balanced(std::move(operands), BinaryOperatorType::AND);
}

// Exclusive or is associative, also when an operand is null, so the operands can be regrouped like
// those of AND. Subtraction and division could not, which is why buildArithmetic folds strictly
// from the left.
Tree buildXor(P::XorExpressionContext *ctx) {
    std::vector<Tree> operands;
    for (auto *operand : ctx->andExpression())
        operands.push_back(buildAnd(operand));
    return balanced(std::move(operands), BinaryOperatorType::XOR);
}

Tree buildOr(P::OrExpressionContext *ctx) {
    std::vector<Tree> operands;
    for (auto *operand : ctx->xorExpression())
        operands.push_back(buildXor(operand));
    return balanced(std::move(operands), BinaryOperatorType::OR);
}

// Consumes the base and wraps it for one bracket step. The final flag separates an index from a
// slice: l[1] and l[1..] have the same base and start and no end, so the operands alone could not
// tell them apart.
Tree applyBracket(Tree base, P::AccessorContext *accessor) {
    auto expressions = accessor->expression();
    if (!hasToken(accessor, P::RANGE))
        return std::make_unique<ListSliceExpression>(
            std::move(base), expressions.empty() ? nullptr : buildExpression(expressions[0]), nullptr, false);
    Tree start;
    Tree end;
    // With a single bound, the number of expressions does not show which side it is on. Its
    // position relative to the range token does: in l[..3] the 3 comes after the token and becomes
    // the end, while start stays null.
    const long range = tokenIndex(accessor, P::RANGE);
    for (auto *expression : expressions) {
        if (static_cast<long>(expression->getStart()->getTokenIndex()) < range)
            start = buildExpression(expression);
        else
            end = buildExpression(expression);
    }
    return std::make_unique<ListSliceExpression>(std::move(base), std::move(start), std::move(end), true);
}

// A property step right on a variable reads the entity's property (n.key);
// any further step, or one on another value, reads a map entry (n.a.b).
Tree buildUnary(P::UnaryExpressionContext *ctx) {
    if (ctx == nullptr)
        return nullptr;
    // The code below reads the atom without further checks, so a unary context lacking one is
    // refused here.
    if (ctx->atom() == nullptr)
        throw std::runtime_error("Invalid variable or property expression");
    // -9223372036854775808: the magnitude alone is out of range, the
    // negated literal is the smallest integer.
    if (hasToken(ctx, P::MINUS) && ctx->accessor().empty() && ctx->atom()->literal() != nullptr &&
        ctx->atom()->literal()->numberLiteral() != nullptr &&
        isSmallestIntegerMagnitude(textOf(ctx->atom()->literal()->numberLiteral())))
        return std::make_unique<LiteralExpression>(std::numeric_limits<int64_t>::min());
    refuseLongNestedChain(ctx->accessor().size());
    Tree tree;
    bool onBareVariable = false;
    // A variable is handled here instead of in buildAtomExpression, because the first property
    // step needs to know that nothing but a variable precedes it.
    if (auto *variable = ctx->atom()->variable()) {
        tree = std::make_unique<VariableReferenceExpression>(textOf(variable));
        onBareVariable = true;
    } else {
        tree = buildAtomExpression(ctx->atom());
    }
    for (auto *accessor : ctx->accessor()) {
        if (accessor->propertyKeyName() != nullptr) {
            // The plain reference made above is replaced by one that carries variable and key
            // together. For n.a.b this gives a reference to n with property a, and the next step
            // wraps it in a key access for b.
            if (onBareVariable)
                tree = std::make_unique<VariableReferenceExpression>(textOf(ctx->atom()->variable()),
                                                                     textOf(accessor->propertyKeyName()));
            else
                tree = ListSliceExpression::keyAccess(std::move(tree), textOf(accessor->propertyKeyName()));
        } else {
            tree = applyBracket(std::move(tree), accessor);
        }
        // Cleared after the first step of either kind, so in n[0].a the key is looked up in the
        // result of the bracket.
        onBareVariable = false;
    }
    // The sign is applied after the accessors, so -n.x negates the property value. A plus sign
    // leaves the tree unchanged.
    if (hasToken(ctx, P::MINUS)) {
        auto *literal = dynamic_cast<LiteralExpression *>(tree.get());
        // A negated number becomes a literal of its own, so -5 needs no operator node. The
        // smallest integer can arrive here through parentheses, as in -(-9223372036854775808);
        // negating it would overflow int64_t, so it keeps the operator node.
        if (literal != nullptr && literal->isInteger() &&
            literal->getIntegerValue() != std::numeric_limits<int64_t>::min())
            return std::make_unique<LiteralExpression>(-literal->getIntegerValue());
        if (literal != nullptr && literal->isDouble())
            return std::make_unique<LiteralExpression>(-literal->getDoubleValue());
        return std::make_unique<UnaryOpExpression>(UnaryOperatorType::MINUS, std::move(tree));
    }
    return tree;
}

} // namespace

// Unlike the null-tolerant builders above, this one throws when the context is missing or has no
// content. A successful parse is therefore required before the call.
Tree buildExpression(P::ExpressionContext *ctx) {
    if (ctx == nullptr)
        throw std::runtime_error("Invalid expression tree: null context");
    if (ctx->orExpression() == nullptr)
        throw std::runtime_error("Invalid expression: missing OrExpression");
    // Parentheses, list elements and map values come back through this function, so the check is
    // repeated at every such level of nesting.
    requireStackRoom();
    return buildOr(ctx->orExpression());
}

// Descends through the precedence levels as long as each has a single operand, and returns null at
// the first operator. The unary expression returned may still carry a sign or accessors, which the
// caller has to check.
P::UnaryExpressionContext *soleUnaryOf(P::ExpressionContext *ctx) {
    if (ctx == nullptr || ctx->orExpression() == nullptr)
        return nullptr;
    auto *orCtx = ctx->orExpression();
    if (orCtx->xorExpression().size() != 1)
        return nullptr;
    auto *xorCtx = orCtx->xorExpression(0);
    if (xorCtx->andExpression().size() != 1)
        return nullptr;
    auto *andCtx = xorCtx->andExpression(0);
    if (andCtx->notExpression().size() != 1 || hasToken(andCtx->notExpression(0), P::K_NOT))
        return nullptr;
    // Children are counted here instead of operands: a IS NULL has one arithmetic operand, yet its
    // extra tokens mean the expression is more than that operand.
    auto *comparison = andCtx->notExpression(0)->comparisonExpression();
    if (comparison == nullptr || comparison->children.size() != 1)
        return nullptr;
    auto *arithmetic = comparison->arithmeticExpression(0);
    if (arithmetic->children.size() != 1 || arithmetic->powerExpression(0)->children.size() != 1)
        return nullptr;
    return arithmetic->powerExpression(0)->unaryExpression(0);
}

// A sign or an accessor adds a child to the unary context, so -1 and l[0] both give null. The atom
// of (x) is returned as it stands, without looking inside the parentheses.
P::AtomContext *soleAtomOf(P::ExpressionContext *ctx) {
    auto *unary = soleUnaryOf(ctx);
    if (unary == nullptr || unary->children.size() != 1)
        return nullptr;
    return unary->atom();
}

Tree buildAtomExpression(P::AtomContext *ctx) {
    if (ctx == nullptr)
        return nullptr;
    requireStackRoom();
    if (auto *literal = ctx->literal()) {
        // readLiteral replaces map values that need a row by null. Maps therefore take the other
        // path, which keeps such values as expressions.
        if (literal->mapLiteral() != nullptr)
            return buildMapLiteral(literal->mapLiteral());
        return constantExpression(readLiteral(literal));
    }
    if (ctx->expression() != nullptr)
        return buildExpression(ctx->expression());
    if (ctx->listLiteral() != nullptr)
        return buildListLiteral(ctx->listLiteral());
    if (ctx->functionInvocation() != nullptr)
        return buildFunctionInvocation(ctx->functionInvocation());
    if (ctx->caseExpression() != nullptr)
        return buildCase(ctx->caseExpression());
    // A COUNT token directly under the atom gives a count call with an empty argument list.
    if (hasToken(ctx, P::K_COUNT))
        return std::make_unique<FunctionCallExpression>("count", std::vector<Tree>{}, false);
    if (auto *parameter = ctx->parameter()) {
        // The parameter's text begins with its one-character marker, which is not part of the
        // name: $id is looked up as id.
        std::string name = textOf(parameter);
        return std::make_unique<ParameterExpression>(name.substr(1));
    }
    if (ctx->quantifierExpression() != nullptr)
        return buildQuantifier(ctx->quantifierExpression());
    if (ctx->listComprehension() != nullptr)
        return buildListComprehension(ctx->listComprehension());
    if (ctx->reduceExpression() != nullptr)
        return buildReduce(ctx->reduceExpression());
    if (ctx->patternComprehension() != nullptr)
        return buildPatternComprehension(ctx->patternComprehension());
    if (ctx->existsExpression() != nullptr)
        return buildExists(ctx->existsExpression());
    if (ctx->shortestPathExpression() != nullptr)
        return buildShortestPath(ctx->shortestPathExpression());
    if (ctx->mapProjection() != nullptr)
        return buildMapProjection(ctx->mapProjection());
    if (ctx->variable() != nullptr)
        return std::make_unique<VariableReferenceExpression>(textOf(ctx->variable()));
    throw std::runtime_error("Unsupported atom expression: " + textOf(ctx));
}

std::string textOf(antlr4::tree::ParseTree *node) {
    if (node == nullptr)
        return {};
    // The tokens in order, by a walk of its own: a deeply nested argument
    // would take a frame per rule level, and each token is read once.
    std::string text;
    std::vector<std::pair<antlr4::tree::ParseTree *, size_t>> path{{node, 0}};
    while (!path.empty()) {
        // Both names refer into the last element of path and dangle after a pop or an emplace. The
        // code keeps terminal and child as separate pointers and advances next before it changes
        // the vector.
        auto &[at, next] = path.back();
        if (auto *terminal = dynamic_cast<antlr4::tree::TerminalNode *>(at)) {
            path.pop_back();
            const std::string &token = terminal->getText();
            // A back-quoted name is the text between its back-quotes; the
            // lexer admits no back-quote inside one. Empty, it would read as
            // no name.
            if (terminal->getSymbol()->getType() != P::ID || token.empty() || token.front() != '`') {
                text += token;
                continue;
            }
            if (token.size() <= 2)
                throw std::runtime_error("A back-quoted name cannot be empty");
            // Drops the first and the last character: a five-character token made of a, a space
            // and b in back-quotes adds three characters.
            text.append(token, 1, token.size() - 2);
            continue;
        }
        if (next == at->children.size()) {
            path.pop_back();
            continue;
        }
        antlr4::tree::ParseTree *child = at->children[next++];
        path.emplace_back(child, 0);
    }
    return text;
}

// Copies the source characters from the first token to the last, so spacing and back-quotes remain
// as the user wrote them, whereas textOf joins token texts and unquotes names.
std::string writtenTextOf(antlr4::ParserRuleContext *ctx) {
    if (ctx == nullptr || ctx->getStart() == nullptr || ctx->getStop() == nullptr)
        return {};
    const size_t start = ctx->getStart()->getStartIndex();
    const size_t stop = ctx->getStop()->getStopIndex();
    // A rule that matched no tokens can have a stop token lying before its start token; it has no
    // text of its own.
    if (stop < start)
        return {};
    return ctx->getStart()->getInputStream()->getText(antlr4::misc::Interval(start, stop));
}

bool hasToken(antlr4::ParserRuleContext *ctx, size_t type) { return tokenIndex(ctx, type) >= 0; }

// Finds the first direct child token of the type and gives its position in the token stream.
// Tokens inside nested rules are not seen. Position 0 is valid, so absence is -1 and hasToken
// tests for >= 0.
long tokenIndex(antlr4::ParserRuleContext *ctx, size_t type) {
    if (ctx == nullptr)
        return -1;
    for (auto *child : ctx->children) {
        auto *terminal = dynamic_cast<antlr4::tree::TerminalNode *>(child);
        if (terminal != nullptr && terminal->getSymbol()->getType() == type)
            return static_cast<long>(terminal->getSymbol()->getTokenIndex());
    }
    return -1;
}

} // namespace graph::query::ir::detail
