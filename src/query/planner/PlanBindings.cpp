/*
 * Tells whether a name in a plan's rows is bound to a node or relationship, walking from the top
 * operator towards the leaves until one settles the name. Operators that only pass rows on are
 * stepped over, projections can change the name being sought, and two-input operators are asked on
 * the right before the left. The plan is only read, and an operator the walk does not know counts
 * as not binding an entity.
 */
#include "query/planner/PlanBindings.hpp"

#include <algorithm>
#include <initializer_list>

#include "query/QueryGuard.hpp"
#include "query/StackRoom.hpp"
#include "query/expressions/VariableReferenceExpression.hpp"
#include "query/logical/LogicalJoinOperators.hpp"
#include "query/logical/LogicalNestedOperators.hpp"
#include "query/logical/LogicalProjectionOperators.hpp"
#include "query/logical/LogicalScanOperators.hpp"
#include "query/logical/LogicalTraversalOperators.hpp"

namespace graph::query::planner {

using namespace logical;

namespace {

// Unbound and Other both make holdsEntity false, but they differ at a join: Unbound on the right
// input sends the search to the left one, while Other ends it.
enum class Binding { Unbound, Entity, Other };

// The variable a column copies unchanged, or null for a computed column.
const std::string *copiedVariable(const expressions::Expression *e) {
    if (e == nullptr || e->getType() != expressions::ExpressionType::VARIABLE)
        return nullptr;
    // Points into the expression itself, so it is usable only while the plan lives; bindingOf
    // copies the string before it steps down.
    return &static_cast<const expressions::VariableReferenceExpression *>(e)->getVariableName();
}

// The name is taken by value because it is rewritten on the way down: it is the name as spelled in
// the rows of op. For b above MATCH (a) WITH a AS b, the projection turns b into a and the scan of
// a answers Entity.
Binding bindingOf(const LogicalOperator *op, std::string name) {
    // Captures name by reference, so it compares with the current spelling after a rename.
    const auto either = [&name](std::initializer_list<const std::string *> names) {
        return std::any_of(names.begin(), names.end(), [&name](const std::string *n) { return *n == name; });
    };
    while (op != nullptr) {
        QueryGuard::tickCurrent();
        switch (op->getType()) {
        case LogicalOperatorType::NodeScan:
            return static_cast<const LogicalNodeScan &>(*op).variable == name ? Binding::Entity : Binding::Unbound;
        // On the optional side of a match this leaf stands for the incoming row, so Unbound here
        // lets the search go on to the left input, where that row's names are bound.
        case LogicalOperatorType::SingleRow:
            return Binding::Unbound;
        // A hop drops the rows whose source or bound target is no node.
        case LogicalOperatorType::Traversal: {
            const auto &hop = static_cast<const LogicalTraversal &>(*op);
            // This settles the source too, even if an operator further down, such as an unwind,
            // would have answered Other for it.
            if (either({&hop.sourceVariable, &hop.edgeVariable, &hop.targetVariable}))
                return Binding::Entity;
            op = hop.child.get();
            break;
        }
        case LogicalOperatorType::VarLengthTraversal: {
            const auto &hop = static_cast<const LogicalVarLengthTraversal &>(*op);
            if (either({&hop.sourceVariable, &hop.targetVariable}))
                return Binding::Entity;
            // The list of the path's relationships.
            if (hop.edgeVariable == name)
                return Binding::Other;
            op = hop.child.get();
            break;
        }
        case LogicalOperatorType::NamedPath: {
            const auto &path = static_cast<const LogicalNamedPath &>(*op);
            if (path.pathVariable == name)
                return Binding::Other;
            op = path.child.get();
            break;
        }
        case LogicalOperatorType::Unwind: {
            const auto &unwind = static_cast<const LogicalUnwind &>(*op);
            // The list's elements are not examined, so the answer is Other even if they happen to
            // be nodes.
            if (unwind.variable == name)
                return Binding::Other;
            op = unwind.child.get();
            break;
        }
        case LogicalOperatorType::LoadCsv: {
            const auto &load = static_cast<const LogicalLoadCsv &>(*op);
            if (load.variable == name)
                return Binding::Other;
            op = load.input.get();
            break;
        }
        // Filter, Sort, Limit and Skip affect which rows pass or their order, not what a name is
        // bound to.
        case LogicalOperatorType::Filter:
            op = static_cast<const LogicalFilter &>(*op).child.get();
            break;
        case LogicalOperatorType::Sort:
            op = static_cast<const LogicalSort &>(*op).child.get();
            break;
        case LogicalOperatorType::Limit:
            op = static_cast<const LogicalLimit &>(*op).child.get();
            break;
        case LogicalOperatorType::Skip:
            op = static_cast<const LogicalSkip &>(*op).child.get();
            break;
        case LogicalOperatorType::Project: {
            const auto &project = static_cast<const LogicalProject &>(*op);
            const auto item = std::find_if(project.items.begin(), project.items.end(),
                                           [&name](const ProjectionItem &i) { return i.alias == name; });
            const std::string *copied = item == project.items.end() ? nullptr : copiedVariable(item->expression.get());
            // A projection hides its input's names: one that is no alias here is Unbound even if
            // the input binds it, and a computed column is Other.
            if (copied == nullptr)
                return item == project.items.end() ? Binding::Unbound : Binding::Other;
            name = *copied;
            op = project.child.get();
            break;
        }
        case LogicalOperatorType::Aggregate: {
            const auto &aggregate = static_cast<const LogicalAggregate &>(*op);
            const std::string *copied = nullptr;
            bool bound = false;
            // Keys and aliases are paired by position, up to the shorter list. After WITH a AS k,
            // count(*) AS c, the name k continues as a, c is Other and a is Unbound.
            for (size_t i = 0; i < aggregate.groupBy.size() && i < aggregate.groupByAliases.size(); ++i)
                if (aggregate.groupBy[i] && aggregate.groupByAliases[i] == name) {
                    bound = true;
                    copied = copiedVariable(aggregate.groupBy[i].get());
                    break;
                }
            for (const AggregateItem &item : aggregate.aggregates)
                bound = bound || item.alias == name;
            if (copied == nullptr)
                return bound ? Binding::Other : Binding::Unbound;
            name = *copied;
            op = aggregate.child.get();
            break;
        }
        // Where both inputs bind a name the right one's binding wins; an
        // optional side that matched nothing leaves its names null.
        case LogicalOperatorType::Join:
        case LogicalOperatorType::OptionalMatch: {
            const std::vector<LogicalOperator *> inputs = op->getChildren();
            // Only the right input recurses, so stack room is checked here; the left one continues
            // in the loop, and a long left-deep chain of joins uses no stack for its length.
            requireStackRoom();
            if (const Binding right = bindingOf(inputs[1], name); right != Binding::Unbound)
                return right;
            op = inputs[0];
            break;
        }
        default:
            // Other rather than Unbound: below a join, Unbound would let the left input answer
            // Entity for a name this operator may have bound to something else.
            return Binding::Other;
        }
    }
    // Reached when the chain runs out with no operator settling the name, and at once for a null
    // plan.
    return Binding::Unbound;
}

} // namespace

// False does not mean the name is missing: it may be bound to a plain value, a list or a path.
// True still allows null where an optional side matched nothing.
bool holdsEntity(const LogicalOperator *plan, const std::string &name) {
    return bindingOf(plan, name) == Binding::Entity;
}

} // namespace graph::query::planner
