#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <unordered_map>
#include <string>
#include <vector>

#include "query/execution/PhysicalOperator.hpp"
#include "query/execution/operators/NodeScanOperator.hpp"
#include "query/logical/LogicalOperatorType.hpp"

namespace graph::storage {
class DataManager;
}
namespace graph::storage::constraints {
class ConstraintManager;
}
namespace graph::query::indexes {
class IndexManager;
}
namespace graph::query::algorithm {
class GraphProjectionManager;
}
namespace graph::query::execution::operators {
class FilterOperator;
class RecordInjectorOperator;
class StagedInputOperator;
}
namespace graph::query::logical {
class LogicalOperator;
class LogicalNodeScan;
class LogicalFilter;
class LogicalAggregate;
struct RangePredicate;
struct CompositeLookup;
} // namespace graph::query::logical

namespace graph::query {

// Turns a logical plan into the physical operators that run it, choosing
// each node scan's access path from the indexes in service now. One per
// execution, used by one thread; the logical plan is only read and shares its
// expressions with the result. Kinds without a physical operator yet are
// refused with "PhysicalPlanConverter: unsupported logical operator type: ".
class PhysicalPlanConverter {
public:
    PhysicalPlanConverter(std::shared_ptr<storage::DataManager> dataManager,
                          std::shared_ptr<indexes::IndexManager> indexManager,
                          std::shared_ptr<storage::constraints::ConstraintManager> constraintManager,
                          std::shared_ptr<algorithm::GraphProjectionManager> projectionManager, int64_t planCacheHits,
                          int64_t planCacheMisses);
    ~PhysicalPlanConverter();

    execution::PhysicalPlan convert(const logical::LogicalOperator *op);
    // Whether the tree converted last may serve further runs of its plan:
    // every operator in it is reusable, and nothing it resolved (label
    // tokens) may appear later. Its index choices stay right only while the
    // index manager's schema version and the stored generation stand.
    bool reusable(const execution::PhysicalOperator *root) const;

    // The kind number of an aggregate function name (count 0 ... percentilecont
    // 9), compared exactly; fails with "PhysicalPlanConverter: unknown
    // aggregate function: " + name.
    static int32_t aggregateFunctionFromName(const std::string &name);

    // CREATE, MERGE, SET, REMOVE and DELETE operators: each converts through
    // convertWrite, over its first input.
    static bool isGraphWrite(logical::LogicalOperatorType type);

private:
    execution::PhysicalPlan convertNodeScan(const logical::LogicalOperator *op);
    execution::PhysicalPlan convertTraversal(const logical::LogicalOperator *op);
    execution::PhysicalPlan convertVarLengthTraversal(const logical::LogicalOperator *op);
    // CREATE, MERGE, SET, REMOVE, DELETE (PhysicalPlanConverterWrites.cpp).
    execution::PhysicalPlan convertWrite(const logical::LogicalOperator *op);
    // Index and constraint statements and SHOW (PhysicalPlanConverterWrites.cpp).
    execution::PhysicalPlan convertSchema(const logical::LogicalOperator *op);
    execution::PhysicalPlan convertLoadCsv(const logical::LogicalOperator *op);
    execution::PhysicalPlan convertForeach(const logical::LogicalOperator *op);
    execution::PhysicalPlan convertCallSubquery(const logical::LogicalOperator *op);
    execution::PhysicalPlan convertExplain(const logical::LogicalOperator *op);
    execution::PhysicalPlan convertProfile(const logical::LogicalOperator *op);
    execution::PhysicalPlan convertTransactionControl(const logical::LogicalOperator *op);
    execution::PhysicalPlan convertCallProcedure(const logical::LogicalOperator *op);
    // An input that must be there: a missing one fails like a null operator.
    execution::PhysicalPlan convertInput(const logical::LogicalOperator *op);
    // Converts, from the bottom up, every kChainStride-th operator of a long
    // chain of inputs below op (one input each), each as its parent's
    // conversion would see it, into ready_; a later convert of one takes it
    // from there. So no convert call recurses more than kChainStride levels:
    // a statement of many clauses, hops or UNION parts is a plan as deep.
    // On the chain below the plan's root, which a run opens once, each of
    // them is also staged (StagedRunOperator.hpp), so running the plan does
    // not recurse down the whole chain either.
    void convertChainBelow(const logical::LogicalOperator *op);
    // The conversion of op alone, its inputs through convert.
    execution::PhysicalPlan convertOperator(const logical::LogicalOperator *op);
    // A nested plan that starts from an outer row: its first SingleRow leaf
    // becomes a record injector, returned in injector (null when the plan has
    // no such leaf). The injector stays owned by the plan.
    execution::PhysicalPlan convertWithInjector(const logical::LogicalOperator *op,
                                                execution::operators::RecordInjectorOperator *&injector);
    execution::PhysicalPlan convertAggregate(const logical::LogicalOperator *op);
    execution::PhysicalPlan convertSort(const logical::LogicalOperator *op);
    execution::PhysicalPlan convertJoin(const logical::LogicalOperator *op);
    execution::PhysicalPlan convertOptionalMatch(const logical::LogicalOperator *op);
    execution::PhysicalPlan convertUnion(const logical::LogicalOperator *op);
    // A filter over a product with a node scan whose equality on an indexed key
    // takes its value from the left rows, as an index lookup per left row; null
    // when the filter has no such shape (PhysicalPlanConverterSeek.cpp).
    execution::PhysicalPlan convertIndexSeekJoin(const logical::LogicalOperator *op);
    // Lets written (converted from filter, inputs included) skip the conjuncts
    // whose early copies it finds below, while they raise on no row of the
    // run. Only an input made of operators that hand up rows of their inputs
    // unchanged (filters, projections, hops, products, scans, lookups) is
    // searched: each of its rows then passed every copy in it
    // (PhysicalPlanConverterEarlyCopies.cpp).
    static void linkEarlyCopies(execution::operators::FilterOperator &written, const logical::LogicalFilter &filter);
    // The node scans of a plan that run as such lookups, each with the text
    // EXPLAIN gives its access path ("index id = toInteger(row.src) per row").
    std::map<const logical::LogicalOperator *, std::string> seekScans(const logical::LogicalOperator *root) const;

    std::shared_ptr<storage::DataManager> dataManager_;
    std::shared_ptr<indexes::IndexManager> indexManager_;
    std::shared_ptr<storage::constraints::ConstraintManager> constraintManager_;
    std::shared_ptr<algorithm::GraphProjectionManager> projectionManager_;
    int64_t planCacheHits_;
    int64_t planCacheMisses_;
    // How many projections or aggregations, and named paths, sit above the
    // operator being converted: below a projection and no named path, an
    // unnamed pattern element is read by nothing but its own pattern filters.
    int projectionsAbove_ = 0;
    int namedPathsAbove_ = 0;
    // Set below an aggregation over a plain pattern: the variables it only
    // counts (count(x) needs the entity's identity, not its properties), and
    // those whose properties it or the pattern's filters read.
    struct PatternReads {
        std::set<std::string> countedOnly;
        std::set<std::string> read;
    };
    static std::optional<PatternReads> patternReadsOf(const logical::LogicalAggregate &aggregate);
    std::optional<PatternReads> patternReads_;
    // Nesting of convert calls; the outermost one works out, for the whole
    // plan, which node scans may load only some properties (scanKeys_), and
    // which procedure columns (yieldKeys_, by CALL).
    int convertDepth_ = 0;
    std::map<std::string, std::vector<std::string>> scanKeys_;
    std::map<const logical::LogicalOperator *, std::map<std::string, std::vector<std::string>>> yieldKeys_;
    // The names the plan's filters read (worked out with scanKeys_): a hop
    // loads the properties of such an element even when it is unnamed.
    std::set<std::string> filterReads_;
    // Whether the plan's only writes create edges (or it writes nothing):
    // then node lookups give the same answers before and after any write.
    bool writesOnlyEdges_ = false;
    // A label named by the plan had no token when its filter was made.
    bool tokensMissing_ = false;
    // Set while a nested plan is converted; its first SingleRow takes it.
    std::unique_ptr<execution::operators::RecordInjectorOperator> pendingInjector_;
    // Operators of a long chain converted ahead of their parents.
    std::unordered_map<const logical::LogicalOperator *, execution::PhysicalPlan> ready_;
    // The staged inputs of the root's chain, the lowest first.
    std::vector<execution::operators::StagedInputOperator *> stages_;
};

// The access path of a node pattern, preferring a composite index, then an
// index on the first inline property, then the first indexed range, then the
// label index, then all nodes. A null first value never drives an index
// lookup (it can match nothing). indexManager may be null: all nodes.
execution::operators::NodeScanSpec buildNodeScanSpec(const indexes::IndexManager *indexManager,
                                                     const std::string &variable,
                                                     const std::vector<std::string> &labels,
                                                     const std::string &firstKey, const PropertyValue &firstValue,
                                                     const std::vector<logical::RangePredicate> &ranges,
                                                     const std::optional<logical::CompositeLookup> &composite);

// The access path a logical scan runs with: buildNodeScanSpec over its filters,
// then an index on a parameter equality when no literal one is indexed.
execution::operators::NodeScanSpec nodeScanSpecOf(const indexes::IndexManager *indexManager,
                                                  const logical::LogicalNodeScan &scan);

} // namespace graph::query
