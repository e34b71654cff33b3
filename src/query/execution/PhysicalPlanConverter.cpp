/*
 * Turns a tree of logical operators into the tree of physical operators that runs it. convert is
 * the recursive centre: it records what the operators above imply in member counters and sets,
 * then convertOperator picks the branch, which converts its input and wraps it. A node scan first
 * settles on one access road in a NodeScanSpec, and predicates that road does not answer become
 * filters stacked on the scan. Hops use the gathered reads to leave out properties that nothing
 * needs. This state belongs to the plan being converted, so one converter handles one conversion
 * at a time.
 */
#include "query/execution/PhysicalPlanConverter.hpp"

#include "query/GraphReader.hpp"
#include "query/QueryExceptions.hpp"
#include "query/QueryGuard.hpp"
#include "query/TreeWalk.hpp"
#include "query/execution/ScanPropertyReads.hpp"
#include "query/execution/operators/FilterOperator.hpp"
#include "query/execution/operators/NamedPathOperator.hpp"
#include "query/execution/operators/ProjectOperator.hpp"
#include "query/execution/operators/RecordInjectorOperator.hpp"
#include "query/execution/operators/RowShapingOperators.hpp"
#include "query/execution/operators/StagedRunOperator.hpp"
#include "query/execution/operators/TraversalOperator.hpp"
#include "query/execution/operators/VarLengthTraversalOperator.hpp"
#include "query/expressions/BinaryOpExpression.hpp"
#include "query/expressions/ExpressionEvaluator.hpp"
#include "query/expressions/VariableReferenceExpression.hpp"
#include "query/indexes/IndexManager.hpp"
#include "query/logical/LogicalProjectionOperators.hpp"
#include "query/logical/LogicalTraversalOperators.hpp"
#include "query/planner/ExpressionWalks.hpp"

#include <algorithm>
#include <set>
#include <stdexcept>

namespace graph::query {

using namespace execution;
using namespace execution::operators;
using logical::LogicalOperatorType;

namespace {

template <typename T>
const T &as(const logical::LogicalOperator *op) {
    return static_cast<const T &>(*op);
}

// Follows the first input only, so a walk built on it sees one branch of an operator with several
// inputs. A leaf answers null, which ends such walks and which convert refuses.
const logical::LogicalOperator *inputOf(const logical::LogicalOperator *op) {
    const auto children = op->getChildren();
    return children.empty() ? nullptr : children.front();
}

// Bounds both the walk in hopsBelow and the work in convertTraversal: a hop with 32 or more hops
// beneath it gets no unreadProperties list, so on a chain of 40 hops the lowest 32 can get one and
// the upper 8 do not.
constexpr std::size_t kMaxHopsDroppingProperties = 32;

// The hops right below op, counted up to kMaxHopsDroppingProperties.
std::size_t hopsBelow(const logical::LogicalOperator *op) {
    std::size_t hops = 0;
    for (const logical::LogicalOperator *below = inputOf(op);
         below != nullptr && below->getType() == LogicalOperatorType::Traversal && hops < kMaxHopsDroppingProperties;
         below = inputOf(below))
        ++hops;
    return hops;
}

PhysicalPlan filtered(PhysicalPlan top, RowPredicate predicate, std::string description) {
    return std::make_unique<FilterOperator>(std::move(top), std::move(predicate), std::move(description));
}

// The tokens of labels as they are now; missing is set when one has none yet
// (a later write may create it, so the filter must not outlive this run).
std::vector<int64_t> labelTokens(const GraphReader &reader, const std::vector<std::string> &labels, bool &missing) {
    std::vector<int64_t> ids;
    ids.reserve(labels.size());
    for (const std::string &label : labels) {
        // A label without a token still adds its 0, so ids keeps one entry per label instead of
        // losing a condition. missing is raised here but not lowered, which lets one flag gather
        // the answer over several calls.
        ids.push_back(reader.tokenId(label));
        missing = missing || ids.back() == 0;
    }
    return ids;
}

// Filters for the target node's labels and written properties, shared by
// both traversal kinds; they also check a target bound earlier.
PhysicalPlan addTargetFilters(PhysicalPlan top, const GraphReader &reader, storage::DataManager *data,
                              const std::string &target, const std::vector<std::string> &labels,
                              const logical::PropertyFilters &properties, const logical::ExpressionPtr &map,
                              bool &tokensMissing) {
    // Labels are tested first, then literal properties, then the map expression, so a row refused
    // by its labels does not reach the later tests. With none of the three, top comes back as it
    // was.
    if (!labels.empty())
        top = filtered(std::move(top), labelPredicate(target, labelTokens(reader, labels, tokensMissing)),
                       "TargetLabel(" + target + ")");
    if (!properties.empty())
        top = filtered(std::move(top), nodePropertiesPredicate(target, properties), "TargetProps(" + target + ")");
    if (map)
        top = filtered(std::move(top), propertyMapPredicate(target, false, map, data), "TargetProps(" + target + ")");
    return top;
}

TraversalStep stepOf(const std::string &source, const std::string &edge, const std::string &target,
                     const std::string &edgeType, const std::vector<std::string> &edgeTypes,
                     const std::string &direction, bool targetBound, const std::vector<std::string> &distinct) {
    TraversalStep step;
    step.sourceVariable = source;
    step.edgeVariable = edge;
    step.targetVariable = target;
    step.edgeTypes = edgeTypes;
    // edgeType counts only when edgeTypes is empty: {A, B} with A stays {A, B}, an empty list with
    // A becomes {A}, and both empty leave a list with no type in it.
    if (step.edgeTypes.empty() && !edgeType.empty())
        step.edgeTypes.push_back(edgeType);
    step.direction = direction;
    step.targetBound = targetBound;
    step.distinctFromEdges = distinct;
    return step;
}

// Counts an enclosing operator while its inputs are converted.
class ScopedCount {
public:
    // A null count_ marks the uncounted case, so the destructor undoes exactly what the
    // constructor did, also when converting an input throws.
    ScopedCount(int &count, bool counted) : count_(counted ? &count : nullptr) {
        if (count_)
            ++*count_;
    }
    ~ScopedCount() {
        if (count_)
            --*count_;
    }
    ScopedCount(const ScopedCount &) = delete;
    ScopedCount &operator=(const ScopedCount &) = delete;

private:
    int *count_;
};

bool unnamed(const std::string &variable) { return variable.empty() || variable.starts_with("__anon_"); }

// Every name a filter of the plan reads: an unnamed pattern element with a
// property map still gets a generated name, and the filter built from that
// map reads its properties.
void collectFilterReads(const logical::LogicalOperator *root, std::set<std::string> &names) {
    visitTree(root, [&names](const logical::LogicalOperator &op) {
        if (op.getType() == LogicalOperatorType::Filter)
            planner::collectReferencedVariables(as<logical::LogicalFilter>(&op).predicate.get(), names);
        return true;
    });
}

} // namespace

// What an aggregation over a plain pattern (node scans and single hops only)
// reads of the rows below it; absent for any other input.
std::optional<PhysicalPlanConverter::PatternReads>
PhysicalPlanConverter::patternReadsOf(const logical::LogicalAggregate &aggregate) {
    // Walks from the aggregation's input down to the leaf and gathers two sets: names whose
    // content something reads, and names handed whole to count. For MATCH (a)-[]->(b) RETURN
    // a.name, count(b) the first holds a, the second b, and b ends up in countedOnly.
    PatternReads reads;
    std::set<std::string> counted;
    for (const logical::LogicalOperator *op = aggregate.getChildren().empty() ? nullptr : aggregate.getChildren()[0];
         op != nullptr; op = inputOf(op)) {
        // A pattern's own filters may read other elements' properties.
        if (op->getType() == LogicalOperatorType::NodeScan) {
            const auto &scan = as<logical::LogicalNodeScan>(op);
            for (const auto &[key, value] : scan.parameterFilters)
                planner::collectReferencedVariables(value.get(), reads.read);
            planner::collectReferencedVariables(scan.propertyMapExpression.get(), reads.read);
            if (scan.compositeLookup)
                for (const logical::ExpressionPtr &value : scan.compositeLookup->expressions)
                    planner::collectReferencedVariables(value.get(), reads.read);
        } else if (op->getType() == LogicalOperatorType::Traversal) {
            const auto &hop = as<logical::LogicalTraversal>(op);
            planner::collectReferencedVariables(hop.targetPropertyMapExpression.get(), reads.read);
            planner::collectReferencedVariables(hop.edgePropertyMapExpression.get(), reads.read);
        } else {
            // One operator of another kind makes the whole answer absent, since its own reads are
            // not collected here and a property it needs could be dropped.
            return std::nullopt;
        }
    }
    for (const logical::ExpressionPtr &key : aggregate.groupBy)
        planner::collectReferencedVariables(key.get(), reads.read);
    for (const logical::AggregateItem &item : aggregate.aggregates) {
        const auto *argument = dynamic_cast<const expressions::VariableReferenceExpression *>(item.argument.get());
        // count over a bare variable needs to know only whether the entity is there, so it is not
        // taken as a read; count(b.age), sum(b.age) or a second argument is.
        if (item.functionName == "count" && argument != nullptr && !argument->hasProperty() && !item.secondArgument)
            counted.insert(argument->getVariableName());
        else {
            planner::collectReferencedVariables(item.argument.get(), reads.read);
            planner::collectReferencedVariables(item.secondArgument.get(), reads.read);
        }
    }
    // Waits until both sets are full: with count(b) and sum(b.age) in one aggregation b is also in
    // read, so its properties must be loaded and it stays out of countedOnly.
    for (const std::string &name : counted)
        if (!reads.read.contains(name))
            reads.countedOnly.insert(name);
    return reads;
}

namespace {

// With no equality index on a literal, an index on the first parameter
// equality (v.p = $x) whose key is indexed; the scan resolves the value when
// it opens.
void useParameterIndex(const indexes::IndexManager *indexManager, const logical::ExpressionFilters &filters,
                       NodeScanSpec &spec) {
    // A composite or literal equality lookup stands, but a literal range gives way: with n.age >
    // 30 and n.id = $x both indexed, a RangeScan on age becomes an IndexScan on id with its bounds
    // emptied, and convertNodeScan then tests the age range as a residual filter.
    if (indexManager == nullptr || spec.kind == CompositeScan || spec.kind == IndexScan)
        return;
    for (const auto &[key, value] : filters) {
        if (!indexManager->hasPropertyIndex("node", key))
            continue;
        spec.kind = IndexScan;
        spec.propertyKey = key;
        spec.equalityExpression = value;
        spec.lowerBound = PropertyValue();
        spec.upperBound = PropertyValue();
        spec.lowerInclusive = spec.upperInclusive = true;
        return;
    }
}

bool readsParameter(const expressions::Expression *expression) {
    // Uses its own stack instead of recursion, so a deep expression costs heap and not call stack.
    // Null entries are skipped, so a null expression reads no parameter.
    std::vector<const expressions::Expression *> pending{expression};
    while (!pending.empty()) {
        const expressions::Expression *next = pending.back();
        pending.pop_back();
        if (next == nullptr)
            continue;
        if (next->getType() == expressions::ExpressionType::PARAMETER)
            return true;
        for (const expressions::Expression *child : planner::subExpressions(*next))
            pending.push_back(child);
    }
    return false;
}

// Whether a lead's lookup of that kind may serve value. One that reads no
// parameter is the same on every run, so it is computed now: where no lookup
// would serve it at open, the plan, and so EXPLAIN, keeps the road that runs.
bool mayServe(NodeScanKind kind, const expressions::Expression *value) {
    if (readsParameter(value))
        return true;
    PropertyValue computed;
    return leadComputes(
               [&] { computed = expressions::evaluateExpressionWithoutParameters(value, Record(), nullptr); }) &&
           leadServes(kind, computed);
}

// With no lookup by a literal equality, a parameter or a composite index, an
// index on a key that a filter above compares with a value the same for
// every row: an equality first, else the bounds on one key (the first of
// each side; the filter tests the others). Only a lead: the filter decides
// each row, and the scan reads the label when the value fails or no lookup
// serves it.
void useConstantIndex(const indexes::IndexManager *indexManager, const std::vector<logical::ConstantKeyBound> &bounds,
                      NodeScanSpec &spec) {
    if (indexManager == nullptr || spec.kind == CompositeScan || spec.kind == IndexScan)
        return;
    const auto indexed = [indexManager](const logical::ConstantKeyBound &bound) {
        return indexManager->hasPropertyIndex("node", bound.key);
    };
    // The label fallback needs both a non-empty first label and a label index; lacking one of
    // them, a lead falls back to a full scan.
    const bool label = !spec.labels.empty() && !spec.labels.front().empty() && indexManager->hasLabelIndex("node");
    const auto lead = [label](NodeScanSpec &target, NodeScanKind kind, const std::string &key) {
        target.kind = kind;
        target.propertyKey = key;
        target.lowerBound = target.upperBound = PropertyValue();
        target.lowerInclusive = target.upperInclusive = true;
        target.leadOnly = true;
        target.fallback = label ? LabelScan : FullScan;
    };
    // Equalities are tried before the RangeScan test below, so a constant equality replaces even a
    // literal range already chosen. One that mayServe rejects is passed over and the next is
    // tried.
    for (const logical::ConstantKeyBound &bound : bounds)
        if (bound.kind == logical::ConstantKeyBound::Equal && indexed(bound) &&
            mayServe(IndexScan, bound.value.get())) {
            lead(spec, IndexScan, bound.key);
            spec.equalityExpression = bound.value;
            return;
        }
    // A literal range reads its index already.
    if (spec.kind == RangeScan)
        return;
    // Indexed keys are tried in the order of their bounds. With a > 1, a < 10 and a > 5 on one
    // indexed key, the range takes 1 as its lower and 10 as its upper side, and a > 5 is left to
    // the filter.
    for (const logical::ConstantKeyBound &first : bounds) {
        if (first.kind == logical::ConstantKeyBound::Equal || !indexed(first))
            continue;
        // Builds on a copy, so a candidate turned down at the end leaves spec as it was for the
        // next one.
        NodeScanSpec range = spec;
        lead(range, RangeScan, first.key);
        for (const logical::ConstantKeyBound &bound : bounds) {
            if (bound.key != first.key || bound.kind == logical::ConstantKeyBound::Equal)
                continue;
            const bool lower = bound.kind == logical::ConstantKeyBound::Greater ||
                               bound.kind == logical::ConstantKeyBound::GreaterEqual;
            std::shared_ptr<expressions::Expression> &side = lower ? range.lowerExpression : range.upperExpression;
            if (side)
                continue;
            side = bound.value;
            // Only what EXPLAIN shows: the trees are read with both bounds taken
            // inclusive, and the filter drops what a strict one leaves out.
            (lower ? range.lowerInclusive : range.upperInclusive) =
                bound.kind == logical::ConstantKeyBound::GreaterEqual ||
                bound.kind == logical::ConstantKeyBound::LessEqual;
        }
        // An open side passes, but a side that is present must be servable: one bound the lookup
        // cannot use rejects the whole candidate.
        if ((!range.lowerExpression || mayServe(RangeScan, range.lowerExpression.get())) &&
            (!range.upperExpression || mayServe(RangeScan, range.upperExpression.get()))) {
            spec = std::move(range);
            return;
        }
    }
}

} // namespace

PhysicalPlanConverter::PhysicalPlanConverter(std::shared_ptr<storage::DataManager> dataManager,
                                             std::shared_ptr<indexes::IndexManager> indexManager,
                                             std::shared_ptr<storage::constraints::ConstraintManager> constraintManager,
                                             std::shared_ptr<algorithm::GraphProjectionManager> projectionManager,
                                             int64_t planCacheHits, int64_t planCacheMisses)
    : dataManager_(std::move(dataManager)), indexManager_(std::move(indexManager)),
      constraintManager_(std::move(constraintManager)), projectionManager_(std::move(projectionManager)),
      planCacheHits_(planCacheHits), planCacheMisses_(planCacheMisses) {}

PhysicalPlanConverter::~PhysicalPlanConverter() = default;

// An operator without an input hands convert a null, which throws; a branch whose input may be
// missing has to test inputOf first, as NamedPath does.
PhysicalPlan PhysicalPlanConverter::convertInput(const logical::LogicalOperator *op) { return convert(inputOf(op)); }

bool PhysicalPlanConverter::reusable(const execution::PhysicalOperator *root) const {
    // A missing token is baked into a label filter as 0 and would stay so after the label is
    // created, so such a plan is refused whatever its operators say. Otherwise one operator that
    // is not reusable decides for the whole tree.
    if (tokensMissing_ || root == nullptr)
        return false;
    // Iterative: a statement of many clauses is a tree as deep.
    std::vector<const execution::PhysicalOperator *> pending{root};
    while (!pending.empty()) {
        const execution::PhysicalOperator *op = pending.back();
        pending.pop_back();
        if (!op->reusable())
            return false;
        for (const execution::PhysicalOperator *child : op->getChildren())
            pending.push_back(child);
    }
    return true;
}

PhysicalPlan PhysicalPlanConverter::convert(const logical::LogicalOperator *op) {
    if (op == nullptr)
        throw std::invalid_argument("PhysicalPlanConverter::convert: null logical operator");
    // A plan waiting in ready_ is handed out once: it is moved out and its entry erased before any
    // counter changes. A second convert of the same op would build it anew.
    if (const auto ready = ready_.find(op); ready != ready_.end()) {
        PhysicalPlan plan = std::move(ready->second);
        ready_.erase(ready);
        return plan;
    }
    requireStackRoom();
    QueryGuard::tickCurrent();
    const LogicalOperatorType type = op->getType();
    const bool projects = type == LogicalOperatorType::Project || type == LogicalOperatorType::Aggregate;
    // The counters stay raised while the inputs below are converted and fall on return, so a hop
    // can tell whether a projection, an aggregation or a named path stands above it.
    const ScopedCount projection(projectionsAbove_, projects);
    const ScopedCount path(namedPathsAbove_, type == LogicalOperatorType::NamedPath);
    const ScopedCount depth(convertDepth_, true);
    // convertDepth_ is 1 only in the outermost call, so the reads of the whole tree are gathered
    // once, before a scan or hop consults them. Clearing filterReads_ keeps the names of an
    // earlier plan out.
    if (convertDepth_ == 1) {
        execution::PlanPropertyReads propertyReads = execution::planPropertyReads(op);
        scanKeys_ = std::move(propertyReads.scans);
        yieldKeys_ = std::move(propertyReads.yields);
        writesOnlyEdges_ = writesOnlyEdges(op);
        filterReads_.clear();
        collectFilterReads(op, filterReads_);
    }
    // Any operator but a hop or scan ends what the nearest aggregation knows.
    std::optional<PatternReads> reads =
        type == LogicalOperatorType::Aggregate ? patternReadsOf(as<logical::LogicalAggregate>(op))
        : type == LogicalOperatorType::Traversal || type == LogicalOperatorType::NodeScan ? patternReads_
                                                                                          : std::nullopt;
    // After the swap the member holds what applies below op, and reads holds the caller's value;
    // Restore swaps them back on every way out, a throw included. An aggregation starts a fresh
    // set, a hop or scan passes on a copy, and other operators hide it from their inputs.
    std::swap(reads, patternReads_);
    struct Restore {
        std::optional<PatternReads> &slot, &saved;
        ~Restore() { std::swap(slot, saved); }
    } restore{patternReads_, reads};
    convertChainBelow(op);
    PhysicalPlan plan = convertOperator(op);
    // Only the outermost plan is wrapped, once the whole tree is built; the exchange also empties
    // stages_, so the next conversion starts without them.
    if (convertDepth_ == 1 && !stages_.empty())
        plan = std::make_unique<StagedRunOperator>(std::move(plan), std::exchange(stages_, {}));
    return plan;
}

PhysicalPlan PhysicalPlanConverter::convertOperator(const logical::LogicalOperator *op) {
    if (isGraphWrite(op->getType()))
        return convertWrite(op);
    switch (op->getType()) {
    case LogicalOperatorType::NodeScan:
        return convertNodeScan(op);
    case LogicalOperatorType::Filter: {
        // A null answer means no seek was made, and the ordinary filter is built over its input
        // instead. The attempt comes first because the fallback converts the input itself.
        if (PhysicalPlan seek = convertIndexSeekJoin(op))
            return seek;
        const auto &filter = as<logical::LogicalFilter>(op);
        auto converted = std::make_unique<FilterOperator>(convertInput(op), filter.predicate, dataManager_.get(),
                                                          filter.toString(), filter.keepsFailing);
        converted->setCopyTag(filter.copyTag);
        linkEarlyCopies(*converted, filter);
        return converted;
    }
    case LogicalOperatorType::Project: {
        const auto &project = as<logical::LogicalProject>(op);
        std::vector<ProjectItem> items;
        items.reserve(project.items.size());
        for (const logical::ProjectionItem &item : project.items)
            items.push_back(ProjectItem{item.expression, item.alias});
        return std::make_unique<ProjectOperator>(convertInput(op), std::move(items), project.distinct,
                                                 dataManager_.get());
    }
    case LogicalOperatorType::Limit:
        return std::make_unique<LimitOperator>(convertInput(op), as<logical::LogicalLimit>(op).count);
    case LogicalOperatorType::Skip:
        return std::make_unique<SkipOperator>(convertInput(op), as<logical::LogicalSkip>(op).count);
    case LogicalOperatorType::Traversal:
        return convertTraversal(op);
    case LogicalOperatorType::VarLengthTraversal:
        return convertVarLengthTraversal(op);
    case LogicalOperatorType::Unwind: {
        const auto &unwind = as<logical::LogicalUnwind>(op);
        if (unwind.listExpression)
            return std::make_unique<UnwindOperator>(convertInput(op), unwind.variable, unwind.listExpression,
                                                    dataManager_.get());
        return std::make_unique<UnwindOperator>(convertInput(op), unwind.variable, unwind.literalList);
    }
    case LogicalOperatorType::SingleRow:
        // Moving the injector out empties pendingInjector_, so the first SingleRow reached takes
        // it and later ones get a plain SingleRowOperator.
        if (pendingInjector_)
            return std::move(pendingInjector_);
        return std::make_unique<SingleRowOperator>();
    case LogicalOperatorType::Aggregate:
        return convertAggregate(op);
    case LogicalOperatorType::Sort:
        return convertSort(op);
    case LogicalOperatorType::Join:
        return convertJoin(op);
    case LogicalOperatorType::OptionalMatch:
        return convertOptionalMatch(op);
    case LogicalOperatorType::Union:
        return convertUnion(op);
    case LogicalOperatorType::NamedPath: {
        const auto &path = as<logical::LogicalNamedPath>(op);
        PhysicalPlan input = inputOf(op) != nullptr ? convertInput(op) : nullptr;
        return std::make_unique<NamedPathOperator>(std::move(input), dataManager_, path.pathVariable,
                                                   path.nodeVariables, path.edgeVariables);
    }
    case LogicalOperatorType::CreateIndex:
    case LogicalOperatorType::DropIndex:
    case LogicalOperatorType::ShowIndexes:
    case LogicalOperatorType::CreateVectorIndex:
    case LogicalOperatorType::CreateConstraint:
    case LogicalOperatorType::DropConstraint:
    case LogicalOperatorType::ShowConstraints:
        return convertSchema(op);
    case LogicalOperatorType::LoadCsv:
        return convertLoadCsv(op);
    case LogicalOperatorType::Foreach:
        return convertForeach(op);
    case LogicalOperatorType::CallSubquery:
        return convertCallSubquery(op);
    case LogicalOperatorType::Explain:
        return convertExplain(op);
    case LogicalOperatorType::Profile:
        return convertProfile(op);
    case LogicalOperatorType::TransactionControl:
        return convertTransactionControl(op);
    case LogicalOperatorType::CallProcedure:
        return convertCallProcedure(op);
    default:
        throw std::runtime_error("PhysicalPlanConverter: unsupported logical operator type: " +
                                 logical::operatorTypeName(op->getType()));
    }
}

NodeScanSpec buildNodeScanSpec(const indexes::IndexManager *indexManager, const std::string &variable,
                               const std::vector<std::string> &labels, const std::string &firstKey,
                               const PropertyValue &firstValue, const std::vector<logical::RangePredicate> &ranges,
                               const std::optional<logical::CompositeLookup> &composite) {
    // Picks the first road that applies: a composite index, the index of the first literal
    // equality, the first range whose key is indexed, the label index, else the kind a new spec
    // starts with. Each choice fills only its own fields, so the caller must filter by whatever
    // the chosen road leaves out.
    NodeScanSpec spec;
    spec.variable = variable;
    spec.labels = labels;
    if (indexManager == nullptr)
        return spec;
    const bool equality = !firstKey.empty() && !firstValue.isNull() && indexManager->hasPropertyIndex("node", firstKey);
    const bool label = !labels.empty() && !labels.front().empty() && indexManager->hasLabelIndex("node");
    // Every key needs a value: a literal, or an expression evaluated at open.
    const auto valued = [&composite](size_t i) {
        // i must lie within values, which holds because the sizes are compared before the loop
        // runs; expressions may be shorter and is checked here. Values {1, null} with expressions
        // {null, $x} pass, while {1, null} with no expressions fail.
        return !composite->values[i].isNull() ||
               (i < composite->expressions.size() && composite->expressions[i] != nullptr);
    };
    bool compositeIndexed = composite && composite->keys.size() >= 2 &&
                            composite->values.size() == composite->keys.size() &&
                            indexManager->hasCompositeIndex("node", composite->keys);
    // A single key without a value drops the composite road, since the loop's condition rereads
    // compositeIndexed. It is also false from the start when composite is absent, which keeps
    // valued from touching it.
    for (size_t i = 0; compositeIndexed && i < composite->keys.size(); ++i)
        compositeIndexed = valued(i);
    if (compositeIndexed) {
        spec.kind = CompositeScan;
        spec.compositeKeys = composite->keys;
        spec.compositeValues = composite->values;
        spec.compositeExpressions = composite->expressions;
        return spec;
    }
    if (equality) {
        spec.kind = IndexScan;
        spec.propertyKey = firstKey;
        spec.equalityValue = firstValue;
        return spec;
    }
    for (const logical::RangePredicate &range : ranges) {
        if (indexManager->hasPropertyIndex("node", range.key)) {
            spec.kind = RangeScan;
            spec.propertyKey = range.key;
            spec.lowerBound = range.lowerBound;
            spec.upperBound = range.upperBound;
            spec.lowerInclusive = range.lowerInclusive;
            spec.upperInclusive = range.upperInclusive;
            return spec;
        }
    }
    if (label)
        spec.kind = LabelScan;
    return spec;
}

NodeScanSpec nodeScanSpecOf(const indexes::IndexManager *indexManager, const logical::LogicalNodeScan &scan) {
    // An empty key and a null value stand for having no literal filter, and buildNodeScanSpec
    // takes them as no equality. Only the first literal filter is offered for a single-key lookup.
    const bool hasFirst = !scan.propertyFilters.empty();
    NodeScanSpec spec = buildNodeScanSpec(
        indexManager, scan.variable, scan.labels, hasFirst ? scan.propertyFilters.front().first : std::string(),
        hasFirst ? scan.propertyFilters.front().second : PropertyValue(), scan.rangePredicates, scan.compositeLookup);
    // The order of the steps sets the precedence: composite, literal equality, parameter equality,
    // constant equality, literal range, constant range, label. Both calls return early on an
    // IndexScan, so swapping them would let a constant equality keep out a parameter lookup.
    useParameterIndex(indexManager, scan.parameterFilters, spec);
    useConstantIndex(indexManager, scan.constantBounds, spec);
    return spec;
}

PhysicalPlan PhysicalPlanConverter::convertNodeScan(const logical::LogicalOperator *op) {
    const auto &scan = as<logical::LogicalNodeScan>(op);
    NodeScanSpec spec = nodeScanSpecOf(indexManager_.get(), scan);
    // An entry names the property keys the plan reads of this variable; without one, propertyKeys
    // stays as the spec had it. With name read and an index on age, the list becomes name and age.
    if (const auto keys = scanKeys_.find(scan.variable); keys != scanKeys_.end()) {
        spec.propertyKeys = keys->second;
        // The scan itself checks the keys its index answered.
        std::vector<std::string> checked = spec.compositeKeys;
        if (!spec.propertyKey.empty())
            checked.push_back(spec.propertyKey);
        for (const std::string &key : checked)
            if (std::find(spec.propertyKeys->begin(), spec.propertyKeys->end(), key) == spec.propertyKeys->end())
                spec.propertyKeys->push_back(key);
    }
    const NodeScanKind kind = spec.kind;
    // The index answers the first literal filter only when it was looked up
    // by that literal, not by a parameter on another key.
    const bool literalLookup = kind == IndexScan && !spec.equalityExpression;
    // Copied out because spec is moved into the scan operator next, while the filters below still
    // ask which keys it answered.
    const std::vector<std::string> compositeKeys = spec.compositeKeys;
    const std::string scanKey = spec.propertyKey;
    PhysicalPlan top = std::make_unique<NodeScanOperator>(dataManager_, indexManager_, std::move(spec));
    const std::string &v = scan.variable;
    // A single label gets no filter here and is left to the scan; from two on, one filter tests
    // the whole list.
    if (scan.labels.size() >= 2)
        top = filtered(std::move(top),
                       labelPredicate(v, labelTokens(GraphReader(*dataManager_), scan.labels, tokensMissing_)),
                       "MultiLabel(" + v + ")");
    // The residual equalities are one filter: a pattern may hold thousands,
    // and a filter each would nest the plan as deep.
    std::vector<std::pair<std::string, PropertyValue>> residual;
    std::string residualText;
    for (size_t i = 0; i < scan.propertyFilters.size(); ++i) {
        const auto &[key, value] = scan.propertyFilters[i];
        if (i == 0 && literalLookup)
            continue;
        if (kind == CompositeScan && std::find(compositeKeys.begin(), compositeKeys.end(), key) != compositeKeys.end())
            continue;
        residualText += (residual.empty() ? "" : " AND ") + v + "." + key + " == " + valueToString(value);
        residual.emplace_back(key, value);
    }
    if (!residual.empty())
        top = filtered(std::move(top), nodePropertiesPredicate(v, std::move(residual)), residualText + " (Residual)");
    std::vector<RowPredicate> ranges;
    std::string rangeText;
    for (const logical::RangePredicate &range : scan.rangePredicates) {
        if (kind == RangeScan && range.key == scanKey)
            continue;
        rangeText += (ranges.empty() ? "" : " AND ") + v + "." + range.key + " range";
        ranges.push_back(rangePredicate(v, range.key, range.lowerBound, range.upperBound, range.lowerInclusive,
                                        range.upperInclusive));
    }
    // A lone range is its own predicate; several are moved into one lambda, which owns them for
    // the life of the filter and stops at the first that fails.
    if (ranges.size() == 1)
        top = filtered(std::move(top), std::move(ranges.front()), rangeText + " (Residual)");
    else if (!ranges.empty())
        top = filtered(
            std::move(top),
            [ranges = std::move(ranges)](const Record &row, const ExecutionContext *context) {
                return std::all_of(ranges.begin(), ranges.end(),
                                   [&](const RowPredicate &range) { return range(row, context); });
            },
            rangeText + " (Residual)");
    // Kept even for the key the index answered: the written comparison
    // decides, whatever the value's kind turns out to be.
    // One filter for all of them, as for the literal equalities.
    std::vector<std::unique_ptr<expressions::Expression>> parameterChecks;
    // Each check must own its operands, hence the clone: the original value stays with the logical
    // plan and may also be the scan's equalityExpression.
    for (const auto &[key, value] : scan.parameterFilters)
        parameterChecks.push_back(std::make_unique<expressions::BinaryOpExpression>(
            std::make_unique<expressions::VariableReferenceExpression>(v, key), expressions::BinaryOperatorType::EQUAL,
            value->clone()));
    if (!parameterChecks.empty()) {
        std::shared_ptr<expressions::Expression> predicate =
            expressions::BinaryOpExpression::balancedChain(std::move(parameterChecks), expressions::BinaryOperatorType::AND);
        const std::string text = predicate->toString();
        top = std::make_unique<FilterOperator>(std::move(top), std::move(predicate), dataManager_.get(),
                                               text + " (Residual)");
    }
    if (scan.propertyMapExpression)
        top = filtered(std::move(top), propertyMapPredicate(v, false, scan.propertyMapExpression, dataManager_.get()),
                       "Props(" + v + ")");
    return top;
}

PhysicalPlan PhysicalPlanConverter::convertTraversal(const logical::LogicalOperator *op) {
    const auto &hop = as<logical::LogicalTraversal>(op);
    PhysicalPlan input = convertInput(op);
    // An edge checked by a filter must be bound for it, even when unnamed.
    std::string edge = hop.edgeVariable;
    const bool edgeChecked = !hop.edgePropertyFilters.empty() || hop.edgePropertyMapExpression;
    // The pattern (a)-[{since: 2020}]->(b) gets the edge name __anon_edge_a_b, which the step
    // binds and the edge filters below look up.
    if (edge.empty() && edgeChecked)
        edge = "__anon_edge_" + hop.sourceVariable + "_" + hop.targetVariable;
    TraversalStep step = stepOf(hop.sourceVariable, edge, hop.targetVariable, hop.edgeType, hop.edgeTypes,
                                hop.direction, hop.targetBound, hop.distinctFromEdges);
    // A projection or aggregation above decides which names go on, and no named path collects the
    // elements, so an unnamed one is out of reach except for filters. With no projection above,
    // being unnamed is not reason enough to skip loading.
    const bool onlyPatternReads = projectionsAbove_ > 0 && namedPathsAbove_ == 0;
    const auto unread = [this](const std::string &name) { return unnamed(name) && !filterReads_.contains(name); };
    // edgeChecked has to count on its own: a checked edge with a generated name looks unread, yet
    // its filter needs the properties.
    step.loadEdgeProperties = !(onlyPatternReads && unread(edge) && !edgeChecked);
    const bool targetUnread = (onlyPatternReads && unread(hop.targetVariable)) ||
                              (patternReads_ && patternReads_->countedOnly.contains(hop.targetVariable));
    step.loadTargetProperties =
        !(targetUnread && hop.targetPropertyFilters.empty() && !hop.targetPropertyMapExpression);
    // Labels need the node even when its properties can go: under RETURN a.name, count(b) a target
    // (b:Person) is loaded without properties, and a plain (b) is not loaded at all.
    step.loadTarget = step.loadTargetProperties || !hop.targetLabels.empty();
    // The filters of the elements bound before this hop sit below it, so the
    // properties the aggregation does not read can go before rows are copied.
    // Past a few dozen hops the lists (one per hop, each as long as the
    // pattern so far) would cost more than the properties they drop.
    if (patternReads_ && hopsBelow(op) < kMaxHopsDroppingProperties)
        for (const std::string &name : input->getOutputVariables())
            if (name != hop.targetVariable && !patternReads_->read.contains(name))
                step.unreadProperties.push_back(name);
    PhysicalPlan top = std::make_unique<TraversalOperator>(dataManager_, std::move(input), std::move(step));
    const GraphReader reader(*dataManager_);
    top = addTargetFilters(std::move(top), reader, dataManager_.get(), hop.targetVariable, hop.targetLabels,
                           hop.targetPropertyFilters, hop.targetPropertyMapExpression, tokensMissing_);
    if (!hop.edgePropertyFilters.empty())
        top =
            filtered(std::move(top),
                     edgePropertiesPredicate(edge, std::vector<std::pair<std::string, PropertyValue>>(
                                                       hop.edgePropertyFilters.begin(), hop.edgePropertyFilters.end())),
                     "EdgeProps(" + edge + ")");
    if (hop.edgePropertyMapExpression)
        top = filtered(std::move(top),
                       propertyMapPredicate(edge, true, hop.edgePropertyMapExpression, dataManager_.get()),
                       "EdgeProps(" + edge + ")");
    return top;
}

PhysicalPlan PhysicalPlanConverter::convertVarLengthTraversal(const logical::LogicalOperator *op) {
    const auto &hop = as<logical::LogicalVarLengthTraversal>(op);
    PhysicalPlan input = convertInput(op);
    // Edge property filters are handed to the operator instead of becoming a filter above it, as
    // in convertTraversal, since one row can stand for several edges. No load flag is set, so the
    // step keeps its defaults whatever is read above.
    PhysicalPlan top = std::make_unique<VarLengthTraversalOperator>(
        dataManager_, std::move(input),
        stepOf(hop.sourceVariable, hop.edgeVariable, hop.targetVariable, hop.edgeType, hop.edgeTypes, hop.direction,
               hop.targetBound, hop.distinctFromEdges),
        hop.minHops, hop.maxHops,
        std::vector<std::pair<std::string, PropertyValue>>(hop.edgePropertyFilters.begin(),
                                                           hop.edgePropertyFilters.end()),
        hop.reversed);
    // These filters sit above the traversal, so they judge the end node alone and not the nodes
    // passed on the way.
    return addTargetFilters(std::move(top), GraphReader(*dataManager_), dataManager_.get(), hop.targetVariable,
                            hop.targetLabels, hop.targetPropertyFilters, hop.targetPropertyMapExpression,
                            tokensMissing_);
}

} // namespace graph::query
