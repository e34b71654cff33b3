/*
 * Works out from a logical plan which property keys have to be loaded for each scan variable and
 * for each column bound by a YIELD. The walk over operators and their expressions fills one shared
 * Reads value: a property access adds a key, a bare variable marks its name as needed whole, and a
 * construct that cannot be followed sets a flag that empties the result. planPropertyReads first
 * marks the plan's output variables as whole, then runs the walk, and finally keeps the scanned
 * names and YIELD aliases that were not marked. A separate check tells whether the plan writes
 * nothing but edges.
 */
#include "query/execution/ScanPropertyReads.hpp"

#include "query/StackRoom.hpp"
#include "query/TreeWalk.hpp"
#include "query/expressions/FunctionCallExpression.hpp"
#include "query/expressions/FunctionRegistry.hpp"
#include "query/expressions/MapProjectionExpression.hpp"
#include "query/expressions/VariableReferenceExpression.hpp"
#include "query/logical/LogicalCreateMergeOperators.hpp"
#include "query/logical/LogicalJoinOperators.hpp"
#include "query/logical/LogicalNestedOperators.hpp"
#include "query/logical/LogicalProjectionOperators.hpp"
#include "query/logical/LogicalScanOperators.hpp"
#include "query/logical/LogicalSchemaOperators.hpp"
#include "query/logical/LogicalTraversalOperators.hpp"
#include "query/planner/ExpressionWalks.hpp"

#include <algorithm>
#include <cctype>
#include <set>

namespace graph::query::execution {

namespace {

using expressions::Expression;
using expressions::ExpressionType;
using logical::LogicalOperatorType;

// What the walk has seen so far. Over-counting is safe (a name bound inside a
// list comprehension adds keys to, or needs whole, a scan variable of the same
// name): only a read the walk misses could drop a property a row needs.
struct Reads {
    // A procedure column renamed by YIELD: the call, its field, the name bound.
    struct Yield {
        // The address of the operator inside the plan, later the key of the yields result, so it
        // means something only while that plan is alive.
        const logical::LogicalOperator *call;
        std::string field;
        // Reads are recorded under the alias, the name used by the operators above, but reported
        // under the field. With YIELD node AS n, a read of n.x ends up as key x of column node.
        std::string alias;
    };
    // A name scanned in two branches has one entry here and gets the union of the keys read in
    // both.
    std::set<std::string> scanned;
    std::vector<Yield> yields;
    // Filled for any variable, scanned or not, because reads higher in the plan are met before the
    // scan that binds the name. Names that no scan or YIELD binds are dropped at the end.
    std::map<std::string, std::set<std::string>> keys;
    // A name in this set outweighs its keys: if both v.age and v are read, v is left out of the
    // result.
    std::set<std::string> whole;
    bool opaque = false;
};

// id(v), labels(v) and the bound-entity checks read the record, not its
// properties.
bool readsIdentityOnly(const expressions::FunctionCallExpression &call) {
    std::string name = call.getFunctionName();
    // The unsigned char parameter matters: std::tolower is undefined for the negative values a
    // plain char can give.
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
    // The argument has to be a bare variable. For anything else, as in id(head(xs)), the call is
    // walked like an ordinary function so that the reads inside it are recorded.
    return (name == "id" || name == "labels" || name == expressions::kBoundNodeCheck ||
            name == expressions::kBoundRelationshipCheck) &&
           call.getArguments().size() == 1 && call.getArguments()[0]->getType() == ExpressionType::VARIABLE;
}

// Records the reads of an expression and, recursively, of its subexpressions. Null is accepted, so
// callers hand over optional expressions without testing them.
void readExpression(const Expression *expression, Reads &reads) {
    // The recursion goes as deep as the expression is nested, so the stack is checked on each
    // entry.
    requireStackRoom();
    if (expression == nullptr || reads.opaque)
        return;
    switch (expression->getType()) {
    case ExpressionType::PROPERTY_ACCESS: {
        // Property accesses and bare variables share this class; the expression type tells which
        // of the two it is.
        const auto &access = static_cast<const expressions::VariableReferenceExpression &>(*expression);
        reads.keys[access.getVariableName()].insert(access.getPropertyName());
        return;
    }
    case ExpressionType::VARIABLE:
        // The entity itself is handed on, and its receiver may look at any property, so a partial
        // set of keys would not do.
        reads.whole.insert(
            static_cast<const expressions::VariableReferenceExpression &>(*expression).getVariableName());
        return;
    case ExpressionType::MAP_PROJECTION:
        reads.whole.insert(static_cast<const expressions::MapProjectionExpression &>(*expression).getVariableName());
        // Unlike a bare variable this goes on to the subexpressions, since the projection's items
        // may read other variables.
        break;
    case ExpressionType::FUNCTION_CALL:
        // Returning here keeps v out of the whole set; walking into the argument would reach the
        // VARIABLE case.
        if (readsIdentityOnly(static_cast<const expressions::FunctionCallExpression &>(*expression)))
            return;
        break;
    // These match patterns of their own, whose reads the walk cannot see.
    case ExpressionType::EXISTS:
    case ExpressionType::PATTERN_COMPREHENSION:
    case ExpressionType::SHORTEST_PATH:
        reads.opaque = true;
        return;
    // The remaining kinds are taken to read nothing themselves; what they read is found among
    // their subexpressions below.
    default:
        break;
    }
    for (const Expression *child : planner::subExpressions(*expression))
        readExpression(child, reads);
}

// An unchecked downcast: the caller must have tested getType() first.
template <typename T>
const T &as(const logical::LogicalOperator &op) {
    return static_cast<const T &>(op);
}

// A scan's own filters need their keys loaded even if nothing above reads them. A scan of n
// filtered on age under RETURN n.name records both age and name.
void readScan(const logical::LogicalNodeScan &scan, Reads &reads) {
    const std::string &v = scan.variable;
    reads.scanned.insert(v);
    // Creates an empty entry when there is none. The reference survives the readExpression calls
    // below, which may add other names, because std::map does not move its elements.
    auto &keys = reads.keys[v];
    for (const auto &[key, value] : scan.propertyFilters)
        keys.insert(key);
    for (const logical::RangePredicate &range : scan.rangePredicates)
        keys.insert(range.key);
    for (const auto &[key, value] : scan.parameterFilters) {
        keys.insert(key);
        // The value compared with is an expression too, so whatever it reads is recorded as well.
        readExpression(value.get(), reads);
    }
    if (scan.compositeLookup) {
        keys.insert(scan.compositeLookup->keys.begin(), scan.compositeLookup->keys.end());
        for (const logical::ExpressionPtr &value : scan.compositeLookup->expressions)
            readExpression(value.get(), reads);
    }
    // A map known only when the query runs may name any key.
    if (scan.propertyMapExpression) {
        reads.whole.insert(v);
        readExpression(scan.propertyMapExpression.get(), reads);
    }
}

// A node pattern of CREATE whose name the rows already bind: each row passes
// through unchanged.
bool createsNothing(const logical::LogicalCreateNode &create) {
    // With no input there are no rows that could bind the name already, so the node is really
    // created.
    if (!create.input)
        return false;
    const std::vector<std::string> bound = create.input->getOutputVariables();
    return std::find(bound.begin(), bound.end(), create.variable) != bound.end();
}

void readAggregate(const logical::LogicalAggregate &aggregate, Reads &reads) {
    for (const logical::ExpressionPtr &key : aggregate.groupBy)
        readExpression(key.get(), reads);
    for (const logical::AggregateItem &item : aggregate.aggregates) {
        // count(v) needs v's identity only.
        const bool countsVariable = item.functionName == "count" && item.argument &&
                                    item.argument->getType() == ExpressionType::VARIABLE && !item.secondArgument;
        // collect(v) does reach the VARIABLE case and marks v whole, while count(v.name) still
        // records the key name.
        if (!countsVariable)
            readExpression(item.argument.get(), reads);
        readExpression(item.secondArgument.get(), reads);
    }
}

// Declared ahead because the calls form a circle: readOperator, readOne, readYields, and back to
// readOperator for the CALL.
void readOperator(const logical::LogicalOperator *op, Reads &reads);

// YIELD's projection right above a CALL: each item binds a procedure column
// under its alias, which then counts like a scan variable. False for any
// other projection.
bool readYields(const logical::LogicalProject &project, Reads &reads) {
    const logical::LogicalOperator *call = project.child.get();
    // A distinct projection is left to the general case, where its bare variables count as needed
    // whole.
    if (call == nullptr || call->getType() != LogicalOperatorType::CallProcedure || project.distinct)
        return false;
    // All items are tested before the first is recorded, so a refusal leaves no half of a YIELD
    // behind in reads.
    for (const logical::ProjectionItem &item : project.items)
        if (!item.expression || item.expression->getType() != ExpressionType::VARIABLE)
            return false;
    for (const logical::ProjectionItem &item : project.items)
        reads.yields.push_back(
            {call,
             static_cast<const expressions::VariableReferenceExpression &>(*item.expression).getVariableName(),
             item.alias});
    // After a true result readOne does not descend any further, so the call's arguments have to be
    // walked from here.
    readOperator(call, reads);
    return true;
}

// Reads what op itself reads; false when what lies below it adds nothing.
bool readOne(const logical::LogicalOperator *op, Reads &reads) {
    // Lists the operators whose reads are known. A kind missing from the list falls to the default
    // and makes the plan opaque, which gives up the saving instead of risking a missing property.
    switch (op->getType()) {
    case LogicalOperatorType::NodeScan:
        readScan(as<logical::LogicalNodeScan>(*op), reads);
        break;
    case LogicalOperatorType::Filter:
        readExpression(as<logical::LogicalFilter>(*op).predicate.get(), reads);
        break;
    case LogicalOperatorType::Project:
        if (readYields(as<logical::LogicalProject>(*op), reads))
            return false;
        // Renames need no tracking: WITH v AS w marks v whole right here, so later reads through w
        // never have to be traced back to v.
        for (const logical::ProjectionItem &item : as<logical::LogicalProject>(*op).items)
            readExpression(item.expression.get(), reads);
        break;
    case LogicalOperatorType::CallProcedure:
        // Arguments are constants or parameters; the columns are read above.
        for (const logical::ExpressionPtr &argument : as<logical::LogicalCallProcedure>(*op).argumentExpressions)
            readExpression(argument.get(), reads);
        break;
    case LogicalOperatorType::Aggregate:
        readAggregate(as<logical::LogicalAggregate>(*op), reads);
        break;
    case LogicalOperatorType::Sort:
        for (const logical::SortItem &item : as<logical::LogicalSort>(*op).sortItems)
            readExpression(item.expression.get(), reads);
        break;
    case LogicalOperatorType::Unwind:
        readExpression(as<logical::LogicalUnwind>(*op).listExpression.get(), reads);
        break;
    case LogicalOperatorType::Traversal: {
        // The source, and a target bound earlier, are matched by identity.
        const auto &hop = as<logical::LogicalTraversal>(*op);
        // These filters test the hop's target, so if a scan binds that same name it has to load
        // their keys too.
        for (const auto &[key, value] : hop.targetPropertyFilters)
            reads.keys[hop.targetVariable].insert(key);
        if (hop.targetPropertyMapExpression) {
            reads.whole.insert(hop.targetVariable);
            readExpression(hop.targetPropertyMapExpression.get(), reads);
        }
        readExpression(hop.edgePropertyMapExpression.get(), reads);
        break;
    }
    case LogicalOperatorType::LoadCsv:
        readExpression(as<logical::LogicalLoadCsv>(*op).urlExpression.get(), reads);
        break;
    case LogicalOperatorType::CreateNode:
        // CREATE (a)-[:K]->(b) names its bound ends again; those create nothing.
        if (!createsNothing(as<logical::LogicalCreateNode>(*op))) {
            reads.opaque = true;
            return false;
        }
        break;
    case LogicalOperatorType::CreateEdge: {
        // The ends are linked by identity; only the edge's own values are read.
        const auto &create = as<logical::LogicalCreateEdge>(*op);
        for (const auto &[key, value] : create.propertyExpressions)
            readExpression(value.get(), reads);
        readExpression(create.propertyMapExpression.get(), reads);
        break;
    }
    case LogicalOperatorType::Limit:
    case LogicalOperatorType::Skip:
    case LogicalOperatorType::Join:
    // These are taken to read no property; the walk simply goes on to their inputs.
    case LogicalOperatorType::SingleRow:
        break;
    default:
        reads.opaque = true;
        return false;
    }
    return true;
}

void readOperator(const logical::LogicalOperator *op, Reads &reads) {
    // The flag is tested before each operator, so nothing more is read once some part of the plan
    // has proved opaque.
    visitTree(op, [&reads](const logical::LogicalOperator &one) { return !reads.opaque && readOne(&one, reads); });
}

// Judges one operator without its inputs. The list is not the one in readOne: a CALL can be
// followed for its reads, yet it is refused here.
bool onlyEdgeWritesItself(const logical::LogicalOperator *op) {
    switch (op->getType()) {
    case LogicalOperatorType::NodeScan:
    case LogicalOperatorType::Filter:
    case LogicalOperatorType::Project:
    case LogicalOperatorType::Aggregate:
    case LogicalOperatorType::Sort:
    case LogicalOperatorType::Limit:
    case LogicalOperatorType::Skip:
    case LogicalOperatorType::Join:
    case LogicalOperatorType::SingleRow:
    case LogicalOperatorType::Unwind:
    case LogicalOperatorType::LoadCsv:
    case LogicalOperatorType::Traversal:
    case LogicalOperatorType::CreateEdge:
        break;
    case LogicalOperatorType::CreateNode:
        if (!createsNothing(as<logical::LogicalCreateNode>(*op)))
            return false;
        break;
    default:
        return false;
    }
    return true;
}

bool onlyEdgeWrites(const logical::LogicalOperator *root) {
    bool only = true;
    // A refused operator ends the descent below it, and the short circuit keeps the answer false
    // for operators visited afterwards in other branches.
    visitTree(root, [&only](const logical::LogicalOperator &op) {
        only = only && onlyEdgeWritesItself(&op);
        return only;
    });
    return only;
}

} // namespace

PlanPropertyReads planPropertyReads(const logical::LogicalOperator *root) {
    Reads reads;
    // Whatever leaves the plan goes to the caller as it is bound.
    if (root != nullptr)
        for (const std::string &name : root->getOutputVariables())
            reads.whole.insert(name);
    readOperator(root, reads);
    PlanPropertyReads result;
    // Names absent from the result load everything, so an empty result is the cautious answer.
    if (reads.opaque)
        return result;
    const auto keysOf = [&](const std::string &name) {
        // A name without recorded reads gets an empty list here. That means no property is needed,
        // the opposite of being absent from the result. The std::set supplies the sorted order.
        const auto &keys = reads.keys[name];
        return std::vector<std::string>(keys.begin(), keys.end());
    };
    for (const std::string &name : reads.scanned)
        if (!reads.whole.contains(name))
            result.scans.emplace(name, keysOf(name));
    for (const Reads::Yield &yield : reads.yields)
        if (!reads.whole.contains(yield.alias))
            result.yields[yield.call].emplace(yield.field, keysOf(yield.alias));
    return result;
}

std::map<std::string, std::vector<std::string>> scanPropertyKeys(const logical::LogicalOperator *root) {
    return planPropertyReads(root).scans;
}

bool writesOnlyEdges(const logical::LogicalOperator *root) { return onlyEdgeWrites(root); }

} // namespace graph::query::execution
