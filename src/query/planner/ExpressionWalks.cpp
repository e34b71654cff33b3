#include "query/planner/ExpressionWalks.hpp"

#include <algorithm>
#include <initializer_list>
#include <vector>

#include "query/expressions/BinaryOpExpression.hpp"
#include "query/expressions/CaseExpression.hpp"
#include "query/expressions/ExistsExpression.hpp"
#include "query/expressions/ExpressionVisitor.hpp"
#include "query/expressions/FunctionCallExpression.hpp"
#include "query/expressions/FunctionRegistry.hpp"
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
#include "query/expressions/ScalarFunction.hpp"
#include "query/expressions/ShortestPathExpression.hpp"
#include "query/expressions/UnaryOpExpression.hpp"
#include "query/expressions/VariableReferenceExpression.hpp"
#include "query/planner/ProjectionAnalysis.hpp"
#include "query/StackRoom.hpp"

namespace graph::query::planner {

using namespace expressions;

namespace {

// The direct sub-expressions of one node, and the names it refers to itself.
class NodeParts : public ConstExpressionVisitor {
public:
    std::vector<const Expression *> children;
    std::vector<std::string> names;

    void visit(const MapProjectionExpression *e) override {
        names.push_back(e->getVariableName());
        for (const MapProjectionItem &item : e->getItems())
            add(item.value.get());
    }
    void visit(const ShortestPathExpression *e) override {
        names.push_back(e->getStartVariable());
        names.push_back(e->getEndVariable());
    }
    void visit(const ParameterExpression *) override {}
    void visit(const ReduceExpression *e) override {
        add(e->getInitialExpression());
        add(e->getListExpression());
        add(e->getBodyExpression());
    }
    // Every name of the pattern counts: those the row binds constrain it.
    void visit(const PatternComprehensionExpression *e) override {
        addPattern(e->getPattern());
        add(e->getProjectionExpression());
        add(e->getWhereExpression());
    }
    void visit(const ExistsExpression *e) override {
        addPattern(e->getPattern());
        add(e->getWhereExpression());
    }
    void visit(const QuantifierFunctionExpression *e) override {
        add(e->getListExpression());
        add(e->getWhereExpression());
    }
    void visit(const IsNullExpression *e) override { add(e->getOperand()); }
    void visit(const ListLiteralExpression *) override {}
    void visit(const ListComprehensionExpression *e) override {
        add(e->getListExpression());
        add(e->getWhereExpression());
        add(e->getProjectionExpression());
    }
    void visit(const ListSliceExpression *e) override {
        add(e->getListExpression());
        add(e->getStartExpression());
        add(e->getEndExpression());
    }
    void visit(const InExpression *e) override {
        add(e->getValueExpression());
        add(e->getListExpression());
    }
    void visit(const CaseExpression *e) override {
        add(e->getTestExpression());
        for (const auto &[when, then] : e->getWhenClauses()) {
            add(when.get());
            add(then.get());
        }
        add(e->getElseExpression());
    }
    void visit(const FunctionCallExpression *e) override {
        for (const auto &argument : e->getArguments())
            add(argument.get());
    }
    void visit(const UnaryOpExpression *e) override { add(e->getOperand()); }
    // The operands of a whole chain (a + b + c ...), left to right: its
    // inner binary nodes add nothing, and walks need not recurse down it.
    void visit(const BinaryOpExpression *e) override {
        const auto spine = e->leftSpine();
        add(spine.back()->getLeft());
        for (auto step = spine.rbegin(); step != spine.rend(); ++step)
            add((*step)->getRight());
    }
    void visit(const VariableReferenceExpression *e) override { names.push_back(e->getVariableName()); }
    void visit(const LiteralExpression *) override {}

private:
    void addPattern(const ExpressionPattern &pattern) {
        for (std::string &name : pattern.variables())
            names.push_back(std::move(name));
        for (const Expression *map : pattern.propertyMaps())
            add(map);
    }
    void add(const Expression *child) {
        if (child != nullptr)
            children.push_back(child);
    }
};

NodeParts partsOf(const Expression &expression) {
    NodeParts parts;
    expression.accept(parts);
    return parts;
}

// The names read from outside the tree. locals holds the names that the
// enclosing comprehensions, quantifiers and reduce bind, innermost last:
// inside them such a name is theirs, not the row's.
template <typename Set>
void collect(const Expression *expression, Set &names, std::vector<std::string> &locals) {
    if (expression == nullptr)
        return;
    requireStackRoom();
    // Walks body with names bound on top of the enclosing locals.
    const auto within = [&locals](std::initializer_list<const std::string *> bound, const auto &body) {
        const size_t depth = locals.size();
        for (const std::string *name : bound)
            locals.push_back(*name);
        body();
        locals.resize(depth);
    };
    switch (expression->getType()) {
    case ExpressionType::LIST_COMPREHENSION: {
        const auto &e = static_cast<const ListComprehensionExpression &>(*expression);
        collect(e.getListExpression(), names, locals);
        within({&e.getVariableName()}, [&] {
            collect(e.getWhereExpression(), names, locals);
            collect(e.getProjectionExpression(), names, locals);
        });
        return;
    }
    case ExpressionType::QUANTIFIER_FUNCTION: {
        const auto &e = static_cast<const QuantifierFunctionExpression &>(*expression);
        collect(e.getListExpression(), names, locals);
        within({&e.getVariableName()}, [&] { collect(e.getWhereExpression(), names, locals); });
        return;
    }
    case ExpressionType::REDUCE: {
        const auto &e = static_cast<const ReduceExpression &>(*expression);
        collect(e.getInitialExpression(), names, locals);
        collect(e.getListExpression(), names, locals);
        within({&e.getAccumulatorName(), &e.getVariableName()}, [&] { collect(e.getBodyExpression(), names, locals); });
        return;
    }
    default:
        break;
    }
    NodeParts parts = partsOf(*expression);
    for (std::string &name : parts.names)
        if (std::find(locals.begin(), locals.end(), name) == locals.end())
            names.insert(std::move(name));
    for (const Expression *child : parts.children)
        collect(child, names, locals);
}

template <typename Set>
void collect(const Expression *expression, Set &names) {
    std::vector<std::string> locals;
    collect(expression, names, locals);
}

// One rewrite over a tree. With locals (rewriteOuterReads) it also descends
// into the forms that bind names, and holds the names bound around the node
// at hand, innermost last; without (rewriteExpression) it clones those forms.
class Rewrite {
public:
    Rewrite(const ExpressionReplacer &replace, std::vector<std::string> *locals) : replace_(replace), locals_(locals) {}

    std::unique_ptr<Expression> operator()(const Expression *expression) {
        if (expression == nullptr)
            return nullptr;
        requireStackRoom();
        if (auto replacement = replaced(*expression))
            return replacement;
        return node(*expression);
    }

private:
    // The replacer's answer, unless the node or its replacement reads a name
    // bound around it: inside [q IN l | q.n], q.n is the element's, not the
    // row's, and a column named q would be read as the element.
    std::unique_ptr<Expression> replaced(const Expression &expression) {
        auto replacement = replace_(expression);
        if (!replacement || locals_ == nullptr || locals_->empty())
            return replacement;
        std::set<std::string> names;
        collectReferencedVariables(&expression, names);
        collectReferencedVariables(replacement.get(), names);
        for (const std::string &name : *locals_)
            if (names.count(name) != 0)
                return nullptr;
        return replacement;
    }

    template <typename Body>
    auto within(std::initializer_list<const std::string *> bound, Body body) {
        const size_t depth = locals_->size();
        for (const std::string *name : bound)
            locals_->push_back(*name);
        auto result = body();
        locals_->resize(depth);
        return result;
    }

    std::unique_ptr<Expression> node(const Expression &expression) {
        Rewrite &again = *this;
        switch (expression.getType()) {
        case ExpressionType::FUNCTION_CALL: {
            const auto &call = static_cast<const FunctionCallExpression &>(expression);
            std::vector<std::unique_ptr<Expression>> arguments;
            for (const auto &argument : call.getArguments())
                arguments.push_back(again(argument.get()));
            return std::make_unique<FunctionCallExpression>(call.getFunctionName(), std::move(arguments),
                                                            call.isDistinct());
        }
        case ExpressionType::BINARY_OP: {
            // Down the chain's left spine in a loop, up again rebuilding it.
            std::vector<const BinaryOpExpression *> spine{static_cast<const BinaryOpExpression *>(&expression)};
            std::unique_ptr<Expression> rebuilt;
            for (;;) {
                const Expression *left = spine.back()->getLeft();
                if (left == nullptr || left->getType() != ExpressionType::BINARY_OP) {
                    rebuilt = again(left);
                    break;
                }
                if ((rebuilt = replaced(*left)))
                    break;
                spine.push_back(static_cast<const BinaryOpExpression *>(left));
            }
            for (auto step = spine.rbegin(); step != spine.rend(); ++step)
                rebuilt = std::make_unique<BinaryOpExpression>(std::move(rebuilt), (*step)->getOperator(),
                                                               again((*step)->getRight()));
            return rebuilt;
        }
        case ExpressionType::UNARY_OP: {
            const auto &unary = static_cast<const UnaryOpExpression &>(expression);
            return std::make_unique<UnaryOpExpression>(unary.getOperator(), again(unary.getOperand()));
        }
        case ExpressionType::CASE: {
            const auto &caseExpression = static_cast<const CaseExpression &>(expression);
            auto copy = caseExpression.getTestExpression() != nullptr
                            ? std::make_unique<CaseExpression>(again(caseExpression.getTestExpression()))
                            : std::make_unique<CaseExpression>();
            for (const auto &[when, then] : caseExpression.getWhenClauses()) {
                auto thenCopy = again(then.get());
                auto whenCopy = again(when.get());
                copy->addWhenClause(std::move(whenCopy), std::move(thenCopy));
            }
            if (caseExpression.getElseExpression() != nullptr)
                copy->setElseExpression(again(caseExpression.getElseExpression()));
            return copy;
        }
        case ExpressionType::IS_NULL: {
            const auto &isNull = static_cast<const IsNullExpression &>(expression);
            return std::make_unique<IsNullExpression>(again(isNull.getOperand()), isNull.isNot());
        }
        case ExpressionType::IN: {
            const auto &in = static_cast<const InExpression &>(expression);
            auto value = again(in.getValueExpression());
            return std::make_unique<InExpression>(std::move(value), in.getListValues(),
                                                  again(in.getListExpression()));
        }
        default:
            break;
        }
        if (locals_ == nullptr)
            return expression.clone();
        return form(expression);
    }

    // The forms only rewriteOuterReads descends into.
    std::unique_ptr<Expression> form(const Expression &expression) {
        Rewrite &again = *this;
        switch (expression.getType()) {
        case ExpressionType::LIST_COMPREHENSION: {
            const auto &e = static_cast<const ListComprehensionExpression &>(expression);
            auto list = again(e.getListExpression());
            auto [where, projection] = within({&e.getVariableName()}, [&] {
                auto w = again(e.getWhereExpression());
                return std::make_pair(std::move(w), again(e.getProjectionExpression()));
            });
            return std::make_unique<ListComprehensionExpression>(e.getVariableName(), std::move(list), std::move(where),
                                                                 std::move(projection), e.getForm());
        }
        case ExpressionType::QUANTIFIER_FUNCTION: {
            const auto &e = static_cast<const QuantifierFunctionExpression &>(expression);
            auto list = again(e.getListExpression());
            auto where = within({&e.getVariableName()}, [&] { return again(e.getWhereExpression()); });
            return std::make_unique<QuantifierFunctionExpression>(e.getFunctionName(), e.getVariableName(),
                                                                  std::move(list), std::move(where));
        }
        case ExpressionType::REDUCE: {
            const auto &e = static_cast<const ReduceExpression &>(expression);
            auto initial = again(e.getInitialExpression());
            auto list = again(e.getListExpression());
            auto body = within({&e.getAccumulatorName(), &e.getVariableName()},
                               [&] { return again(e.getBodyExpression()); });
            return std::make_unique<ReduceExpression>(e.getAccumulatorName(), std::move(initial), e.getVariableName(),
                                                      std::move(list), std::move(body));
        }
        case ExpressionType::LIST_SLICE: {
            const auto &e = static_cast<const ListSliceExpression &>(expression);
            if (e.isKeyAccess()) {
                const auto *key = dynamic_cast<const LiteralExpression *>(e.getStartExpression());
                if (key == nullptr || !key->isString())
                    return expression.clone();
                return ListSliceExpression::keyAccess(again(e.getListExpression()), key->getStringValue());
            }
            auto list = again(e.getListExpression());
            auto start = again(e.getStartExpression());
            return std::make_unique<ListSliceExpression>(std::move(list), std::move(start),
                                                         again(e.getEndExpression()), e.isRange());
        }
        case ExpressionType::MAP_PROJECTION: {
            const auto &e = static_cast<const MapProjectionExpression &>(expression);
            std::vector<MapProjectionItem> items;
            items.reserve(e.getItems().size());
            for (const MapProjectionItem &item : e.getItems())
                items.emplace_back(item.kind, item.key, again(item.value.get()));
            return std::make_unique<MapProjectionExpression>(e.getVariableName(), std::move(items));
        }
        default:
            return expression.clone();
        }
    }

    const ExpressionReplacer &replace_;
    std::vector<std::string> *locals_;
};

} // namespace

std::unique_ptr<Expression> rewriteExpression(const Expression *expression, const ExpressionReplacer &replace) {
    return Rewrite(replace, nullptr)(expression);
}

std::unique_ptr<Expression> rewriteOuterReads(const Expression *expression, const ExpressionReplacer &replace) {
    std::vector<std::string> locals;
    return Rewrite(replace, &locals)(expression);
}

std::vector<const Expression *> subExpressions(const Expression &expression) { return partsOf(expression).children; }

const FunctionCallExpression *firstAggregate(const Expression *expression) {
    if (expression == nullptr)
        return nullptr;
    requireStackRoom();
    if (expression->getType() == ExpressionType::FUNCTION_CALL &&
        isAggregateFunction(static_cast<const FunctionCallExpression *>(expression)->getFunctionName()))
        return static_cast<const FunctionCallExpression *>(expression);
    for (const Expression *child : partsOf(*expression).children)
        if (const FunctionCallExpression *found = firstAggregate(child))
            return found;
    return nullptr;
}

bool containsAggregate(const Expression *expression) { return firstAggregate(expression) != nullptr; }

bool drawsAnew(const Expression *expression) {
    if (expression == nullptr)
        return false;
    requireStackRoom();
    if (expression->getType() == ExpressionType::FUNCTION_CALL &&
        static_cast<const FunctionCallExpression *>(expression)->isVolatile())
        return true;
    for (const Expression *child : subExpressions(*expression))
        if (drawsAnew(child))
            return true;
    return false;
}

namespace {

// id(v) of a name that holds a node, a relationship or null.
bool entityIdentifier(const FunctionCallExpression &call, const std::function<bool(const std::string &)> &entity) {
    if (!entity || call.getArguments().size() != 1)
        return false;
    const Expression *argument = call.getArguments().front().get();
    if (argument == nullptr || argument->getType() != ExpressionType::VARIABLE)
        return false;
    const ScalarFunction *function = FunctionRegistry::getInstance().lookup(call.getFunctionName());
    return function != nullptr && function->getSignature().name == "id" &&
           entity(static_cast<const VariableReferenceExpression &>(*argument).getVariableName());
}

} // namespace

bool mayFail(const Expression *expression, const std::function<bool(const std::string &)> &entity) {
    if (expression == nullptr)
        return false;
    requireStackRoom();
    switch (expression->getType()) {
    case ExpressionType::LITERAL:
    case ExpressionType::VARIABLE:
    case ExpressionType::PARAMETER:
        return false;
    case ExpressionType::PROPERTY_ACCESS:
        return !entity || !entity(static_cast<const VariableReferenceExpression &>(*expression).getVariableName());
    case ExpressionType::FUNCTION_CALL:
        return !entityIdentifier(static_cast<const FunctionCallExpression &>(*expression), entity);
    case ExpressionType::BINARY_OP: {
        // The operands below come from the whole chain (a + b + c ...):
        // every operator of it is checked here.
        for (const BinaryOpExpression *step : static_cast<const BinaryOpExpression &>(*expression).leftSpine()) {
            const BinaryOperatorType op = step->getOperator();
            // A pattern that is no regular expression is an error.
            const bool plain = BinaryOpExpression::isLogicalOperator(op) ||
                               (BinaryOpExpression::isComparisonOperator(op) && op != BinaryOperatorType::REGEX_MATCH);
            if (!plain)
                return true;
        }
        break;
    }
    case ExpressionType::UNARY_OP:
        // Negation overflows at the smallest integer.
        if (static_cast<const UnaryOpExpression &>(*expression).getOperator() != UnaryOperatorType::NOT)
            return true;
        break;
    case ExpressionType::IN: {
        // IN of anything but a list is an error; only a literal list is
        // known to be one (a parameter holds whatever the host gave).
        const Expression *list = static_cast<const InExpression &>(*expression).getListExpression();
        if (list != nullptr && list->getType() != ExpressionType::LIST_LITERAL)
            return true;
        break;
    }
    case ExpressionType::IS_NULL:
    case ExpressionType::LIST_LITERAL:
        break;
    default:
        return true;
    }
    const std::vector<const Expression *> children = partsOf(*expression).children;
    return std::any_of(children.begin(), children.end(),
                       [&entity](const Expression *child) { return mayFail(child, entity); });
}

void collectReferencedVariables(const Expression *expression, std::set<std::string> &names) {
    collect(expression, names);
}

void collectReferencedVariables(const Expression *expression, std::unordered_set<std::string> &names) {
    collect(expression, names);
}

} // namespace graph::query::planner
