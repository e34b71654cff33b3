#include "query/semantic/ExpressionScopeCheck.hpp"

#include <algorithm>
#include <cctype>
#include <stdexcept>
#include <vector>

#include "query/StackRoom.hpp"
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
#include "query/expressions/SameExpression.hpp"
#include "query/expressions/ShortestPathExpression.hpp"
#include "query/expressions/UnaryOpExpression.hpp"
#include "query/expressions/VariableReferenceExpression.hpp"
#include "query/planner/ExpressionWalks.hpp"
#include "query/planner/ProjectionAnalysis.hpp"

namespace graph::query::semantic {

using namespace expressions;

namespace {

std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

bool isEntityKind(VariableKind kind) {
    return kind == VariableKind::Node || kind == VariableKind::Relationship || kind == VariableKind::Path;
}

void refuseEntityAsBoolean(const Expression &operand, VariableKind kind, const char *place) {
    if (isEntityKind(kind))
        throw std::runtime_error("`" + operand.toString() + "` is " + kindName(kind) +
                                 " and cannot be used as a boolean in " + place);
}

// Functions whose one argument must not be of the listed kinds: what they
// would give for it is meaningless (length of a node) rather than null.
struct ArgumentKindRule {
    const char *function;
    std::vector<VariableKind> refused;
};

const std::vector<ArgumentKindRule> &argumentKindRules() {
    static const std::vector<ArgumentKindRule> rules = {
        {"length", {VariableKind::Node, VariableKind::Relationship}},
        {"size", {VariableKind::Node, VariableKind::Relationship, VariableKind::Path}},
        {"type", {VariableKind::Node, VariableKind::Path}},
    };
    return rules;
}

// Counts a pattern the walk is inside while it lasts.
class PatternScope {
public:
    explicit PatternScope(int &depth) : depth_(depth) { ++depth_; }
    ~PatternScope() { --depth_; }
    PatternScope(const PatternScope &) = delete;
    PatternScope &operator=(const PatternScope &) = delete;

private:
    int &depth_;
};

// One walk over a tree; locals holds the names the tree binds on the way
// down (innermost last), which shadow the scope.
class ScopeWalk : public ConstExpressionVisitor {
public:
    ScopeWalk(const Scope &scope, const ExpressionPlace &place) : scope_(scope), place_(place) {}

    void walk(const Expression *expression) {
        requireStackRoom();
        if (expression == nullptr)
            return;
        if (readFromColumn(expression))
            return;
        expression->accept(*this);
    }

    void visit(const MapProjectionExpression *e) override {
        // An empty name is a map literal.
        if (!e->getVariableName().empty()) {
            require(e->getVariableName());
            refuseDeletedRead(e->getVariableName());
            requireGrouped(e->getVariableName(), *e);
        }
        inside(e->getVariableName().empty() ? "a map" : "a map projection", [&] {
            for (const MapProjectionItem &item : e->getItems())
                walk(item.value.get());
        });
    }
    void visit(const ShortestPathExpression *e) override {
        require(e->getStartVariable());
        require(e->getEndVariable());
        requireGrouped(e->getStartVariable(), *e);
        requireGrouped(e->getEndVariable(), *e);
    }
    void visit(const ParameterExpression *) override {}
    void visit(const ReduceExpression *e) override {
        // One name for both would leave the body reading either of them.
        if (e->getAccumulatorName() == e->getVariableName())
            throw std::runtime_error("Variable `" + e->getVariableName() +
                                     "` is both the accumulator and the element of reduce(): give them different names");
        inside("reduce()", [&] {
            walk(e->getInitialExpression());
            walk(e->getListExpression());
            withLocals({e->getAccumulatorName(), e->getVariableName()}, [&] { walk(e->getBodyExpression()); });
        });
    }
    void visit(const PatternComprehensionExpression *e) override {
        const PatternScope pattern(patterns_);
        inside("a pattern comprehension", [&] {
            withLocals(patternLocals(*e, e->getPattern()), [&] {
                walkMaps(e->getPattern());
                walk(e->getWhereExpression());
                walk(e->getProjectionExpression());
            });
        });
    }
    // Unlike a comprehension, exists() binds nothing: a name the row does not
    // hold would match anything, so it is most likely a misspelt one.
    void visit(const ExistsExpression *e) override {
        for (const std::string &name : patternLocals(*e, e->getPattern()))
            require(name);
        const PatternScope pattern(patterns_);
        inside("exists()", [&] {
            walkMaps(e->getPattern());
            walk(e->getWhereExpression());
        });
    }
    void visit(const QuantifierFunctionExpression *e) override {
        const std::string what = lower(e->getFunctionName()) + "()";
        inside(what, [&] {
            walk(e->getListExpression());
            withLocals({e->getVariableName()}, [&] { walk(e->getWhereExpression()); });
        });
    }
    void visit(const IsNullExpression *e) override { walk(e->getOperand()); }
    void visit(const ListLiteralExpression *) override {}
    void visit(const ListComprehensionExpression *e) override {
        // A list literal whose elements need the row is built as a
        // comprehension over their positions, under an internal name.
        inside(isInternalName(e->getVariableName()) ? "a list" : "a list comprehension", [&] {
            walk(e->getListExpression());
            withLocals({e->getVariableName()}, [&] {
                walk(e->getWhereExpression());
                walk(e->getProjectionExpression());
            });
        });
    }
    void visit(const ListSliceExpression *e) override {
        inside("an index or a slice", [&] {
            walk(e->getListExpression());
            walk(e->getStartExpression());
            walk(e->getEndExpression());
        });
    }
    void visit(const InExpression *e) override {
        walk(e->getValueExpression());
        walk(e->getListExpression());
    }
    void visit(const CaseExpression *e) override {
        walk(e->getTestExpression());
        for (const auto &[when, then] : e->getWhenClauses()) {
            walk(when.get());
            walk(then.get());
        }
        walk(e->getElseExpression());
    }
    void visit(const FunctionCallExpression *e) override {
        const std::string name = lower(e->getFunctionName());
        const bool aggregate = planner::isAggregateFunction(name);
        if (aggregate) {
            if (aggregate_ != nullptr)
                throw std::runtime_error("Aggregate function " + name + "() is not allowed inside another aggregate");
            if (!place_.aggregatesAllowed)
                throw std::runtime_error("Aggregate function " + name + "() is not allowed in " + place_.place);
            if (place_.grouping != nullptr && !place_.grouping->aggregates)
                throw std::runtime_error(place_.grouping->prefix + e->toString() + place_.grouping->suffix);
        } else if (expressions::FunctionRegistry::getInstance().lookup(name) == nullptr) {
            // Known before any row exists: an empty input must not hide it.
            throw std::runtime_error("Unknown function: " + e->getFunctionName());
        }
        if (aggregate && !enclosing_.empty())
            refuseEnclosedAggregate(*e);
        // Each row would give its own value, so the aggregate would answer
        // noise rather than a property of the group.
        if (aggregate_ != nullptr && (name == "rand" || name == "randomuuid"))
            throw std::runtime_error("Aggregate " + aggregate_->toString() + " cannot take a random value: " +
                                     e->toString());
        if (e->getArguments().size() == 1 && e->getArguments()[0])
            refuseArgumentKind(name, *e->getArguments()[0]);
        if ((name == "labels" || name == "properties" || name == "keys") && e->getArguments().size() == 1 &&
            e->getArguments()[0] && e->getArguments()[0]->getType() == ExpressionType::VARIABLE)
            refuseDeletedRead(static_cast<const VariableReferenceExpression &>(*e->getArguments()[0]).getVariableName());
        const FunctionCallExpression *outer = aggregate_;
        if (aggregate)
            aggregate_ = e;
        for (const auto &argument : e->getArguments())
            walk(argument.get());
        aggregate_ = outer;
    }
    void visit(const UnaryOpExpression *e) override {
        if (e->getOperator() == UnaryOperatorType::NOT && e->getOperand() != nullptr)
            refuseEntityAsBoolean(*e->getOperand(), kindOf(e->getOperand()), place_.place);
        walk(e->getOperand());
    }
    // A chain's left spine is walked in a loop, not by recursion; a part of
    // it that the grouping keeps whole ends the walk down the spine.
    void visit(const BinaryOpExpression *e) override {
        auto spine = e->leftSpine();
        const Expression *deepest = spine.back()->getLeft();
        for (size_t i = 1; i < spine.size(); ++i)
            if (readFromColumn(spine[i])) {
                spine.resize(i);
                deepest = nullptr;
                break;
            }
        walk(deepest);
        for (auto step = spine.rbegin(); step != spine.rend(); ++step) {
            const BinaryOperatorType op = (*step)->getOperator();
            if (op == BinaryOperatorType::AND || op == BinaryOperatorType::OR || op == BinaryOperatorType::XOR)
                for (const Expression *operand : {(*step)->getLeft(), (*step)->getRight()})
                    if (operand != nullptr)
                        refuseEntityAsBoolean(*operand, kindOf(operand), place_.place);
            walk((*step)->getRight());
        }
    }
    void visit(const VariableReferenceExpression *e) override {
        const std::string &name = e->getVariableName();
        require(name);
        if (e->hasProperty()) {
            refuseDeletedRead(name);
            if (kindOf(name) == VariableKind::Path)
                throw std::runtime_error("Variable `" + name + "` is bound as a path, which has no properties: " +
                                         e->toString());
        }
        requireGrouped(name, *e);
    }
    void visit(const LiteralExpression *) override {}

private:
    // The aggregation computes the aggregate calls of an expression through
    // operators, CASE, IN and function arguments, but not from inside the
    // forms that walk their own values.
    [[noreturn]] void refuseEnclosedAggregate(const FunctionCallExpression &call) const {
        throw std::runtime_error("Aggregate function " + lower(call.getFunctionName()) + "() cannot be used inside " +
                                 enclosing_ + ": aggregate in a WITH first and use its column there");
    }

    // Runs body inside the form named what; the outermost form names the place.
    template <typename Body>
    void inside(const std::string &what, Body body) {
        if (!enclosing_.empty()) {
            body();
            return;
        }
        enclosing_ = what;
        body();
        enclosing_.clear();
    }

    // A part that is kept whole by the grouping is read from the grouped row,
    // unless it reads a name a comprehension or the like binds around it, or
    // such a name hides the columns.
    bool groupedWhole(const Expression *expression) const {
        if (place_.grouping == nullptr || aggregate_ != nullptr)
            return false;
        const auto &kept = place_.grouping->expressions;
        if (std::none_of(kept.begin(), kept.end(),
                         [&](const Expression *whole) { return sameExpression(whole, expression); }))
            return false;
        if (locals_.empty())
            return true;
        std::set<std::string> reads;
        planner::collectReferencedVariables(expression, reads);
        return std::none_of(locals_.begin(), locals_.end(),
                            [&reads](const std::string &name) { return reads.count(name) != 0; }) &&
               !hidesColumn();
    }

    // Whether the walk ends at expression, a part read from its column
    // (planning rewrites it to the column, inside lists, maps, comprehensions
    // and the like too). An aggregate inside such a form is refused first;
    // a pattern reads the row anew, where the part's names are gone.
    bool readFromColumn(const Expression *expression) const {
        if (!groupedWhole(expression))
            return false;
        if (enclosing_.empty())
            return true;
        if (const FunctionCallExpression *call = planner::firstAggregate(expression))
            refuseEnclosedAggregate(*call);
        return patterns_ == 0;
    }

    // A name bound inside the expression that is also a column's: the column
    // cannot be read there.
    bool hidesColumn() const {
        const auto &columns = place_.grouping->columns;
        return std::any_of(locals_.begin(), locals_.end(),
                           [&columns](const std::string &name) { return columns.count(name) != 0; });
    }

    bool isLocal(const std::string &name) const {
        return std::find(locals_.begin(), locals_.end(), name) != locals_.end();
    }

    void require(const std::string &name) {
        if (place_.anyName || isInternalName(name) || isLocal(name) || scope_.count(name) != 0)
            return;
        throw std::runtime_error("Undefined variable: " + name);
    }

    // Outside aggregate calls, a grouped row holds only the grouping's names;
    // one that is not a column is read through a column, which a name bound
    // inside the expression may hide.
    void requireGrouped(const std::string &name, const Expression &read) const {
        const Grouping *grouping = place_.grouping;
        if (grouping == nullptr || aggregate_ != nullptr || isInternalName(name) || isLocal(name))
            return;
        if (grouping->names.count(name) != 0 && (grouping->columns.count(name) != 0 || !hidesColumn()))
            return;
        throw std::runtime_error(grouping->prefix + read.toString() + grouping->suffix);
    }

    VariableKind kindOf(const std::string &name) const {
        if (isLocal(name))
            return VariableKind::Any;
        const auto found = scope_.find(name);
        return found != scope_.end() ? found->second.kind : VariableKind::Any;
    }

    VariableKind kindOf(const Expression *expression) const {
        if (expression->getType() == ExpressionType::VARIABLE)
            return kindOf(static_cast<const VariableReferenceExpression *>(expression)->getVariableName());
        return kindOfExpression(expression, scope_);
    }

    void refuseArgumentKind(const std::string &function, const Expression &argument) const {
        const VariableKind kind = kindOf(&argument);
        for (const ArgumentKindRule &rule : argumentKindRules())
            if (function == rule.function &&
                std::find(rule.refused.begin(), rule.refused.end(), kind) != rule.refused.end())
                throw std::runtime_error(function + "() cannot take `" + argument.toString() + "`, which is " +
                                         kindName(kind));
    }

    void refuseDeletedRead(const std::string &name) {
        if (isLocal(name))
            return;
        const auto found = scope_.find(name);
        if (found != scope_.end() && found->second.deleted)
            throw std::runtime_error("Variable `" + name + "` holds " + kindName(found->second.kind) +
                                     " that was deleted in this statement: its properties and labels cannot be read");
    }

    // The names of a pattern inside an expression that nothing outside binds:
    // the pattern binds them itself. The others are reads of the row.
    std::vector<std::string> patternLocals(const Expression &read, const ExpressionPattern &pattern) {
        std::vector<std::string> fresh;
        for (const std::string &name : pattern.variables()) {
            if (isLocal(name) || place_.anyName || scope_.count(name) != 0)
                requireGrouped(name, read);
            else
                fresh.push_back(name);
        }
        return fresh;
    }

    void walkMaps(const ExpressionPattern &pattern) {
        for (const Expression *map : pattern.propertyMaps())
            walk(map);
    }

    template <typename Body>
    void withLocals(std::vector<std::string> names, Body body) {
        const size_t depth = locals_.size();
        for (std::string &name : names)
            if (!name.empty())
                locals_.push_back(std::move(name));
        body();
        locals_.resize(depth);
    }

    const Scope &scope_;
    const ExpressionPlace &place_;
    std::vector<std::string> locals_;
    // How many patterns (exists(), pattern comprehensions) the walk is in.
    int patterns_ = 0;
    // The aggregate call whose arguments the walk is in; null outside.
    const FunctionCallExpression *aggregate_ = nullptr;
    // The outermost form the walk is inside that the aggregation cannot
    // reach into ("a list", "reduce()", ...); empty outside any.
    std::string enclosing_;
};

} // namespace

void checkExpressionScope(const Expression *expression, const Scope &scope, const ExpressionPlace &place) {
    ScopeWalk(scope, place).walk(expression);
}

void checkPredicateKind(const Expression *predicate, const Scope &scope, const char *place) {
    if (predicate != nullptr)
        refuseEntityAsBoolean(*predicate, kindOfExpression(predicate, scope), place);
}

VariableKind kindOfExpression(const Expression *expression, const Scope &scope) {
    if (expression == nullptr)
        return VariableKind::Any;
    switch (expression->getType()) {
    case ExpressionType::VARIABLE: {
        const auto found = scope.find(static_cast<const VariableReferenceExpression *>(expression)->getVariableName());
        return found != scope.end() ? found->second.kind : VariableKind::Any;
    }
    case ExpressionType::LITERAL:
        return static_cast<const LiteralExpression *>(expression)->isNull() ? VariableKind::Any : VariableKind::Value;
    case ExpressionType::LIST_LITERAL:
    case ExpressionType::PROPERTY_ACCESS:
    case ExpressionType::BINARY_OP:
    case ExpressionType::UNARY_OP:
    case ExpressionType::IS_NULL:
    case ExpressionType::IN:
    case ExpressionType::EXISTS:
    case ExpressionType::QUANTIFIER_FUNCTION:
    case ExpressionType::LIST_COMPREHENSION:
    case ExpressionType::PATTERN_COMPREHENSION:
        return VariableKind::Value;
    default:
        return VariableKind::Any;
    }
}

const char *kindName(VariableKind kind) {
    switch (kind) {
    case VariableKind::Node:
        return "a node";
    case VariableKind::Relationship:
        return "a relationship";
    case VariableKind::Path:
        return "a path";
    case VariableKind::Value:
        return "a value";
    case VariableKind::Any:
        break;
    }
    return "any value";
}

bool isInternalName(const std::string &name) { return name.empty() || name.rfind("__", 0) == 0; }

} // namespace graph::query::semantic
