/*
 * Runs the graph procedures: storing and dropping named projections, algorithms over a stored
 * projection, and a shortest path straight over the stored graph. In each operator run() does the
 * whole work and returns the number of rows, and row(i) then builds one record from the members,
 * so run() must come first and i must stay below its result. The projection manager is the state
 * the operators share: one operator stores a projection under a name, and the algorithm operators
 * look it up by that name in their own run.
 */
#include "query/planner/procedures/GraphProcedureOperators.hpp"

#include "query/algorithm/GraphProjectionManager.hpp"
#include "query/algorithm/WorkTicker.hpp"
#include "query/execution/operators/OperatorSupport.hpp"

#include <initializer_list>
#include <stdexcept>
#include <string>

namespace graph::query::execution::operators {

GdsGraphProjectOperator::GdsGraphProjectOperator(DataManagerPtr dataManager, ProjectionManagerPtr projectionManager,
                                                 std::string name, std::string nodeLabel, std::string edgeType,
                                                 std::string weightProperty)
    : dataManager_(std::move(dataManager)), projectionManager_(std::move(projectionManager)), name_(std::move(name)),
      nodeLabel_(std::move(nodeLabel)), edgeType_(std::move(edgeType)), weightProperty_(std::move(weightProperty)) {}

size_t GdsGraphProjectOperator::run() {
    // The build calls back into this ticker, which counts each call as one unit of work against
    // the run's guard. The callback holds a reference, so the ticker has to outlive the build.
    algorithm::WorkTicker ticker(guardOf(executionContext));
    auto projection = std::make_shared<const algorithm::GraphProjection>(algorithm::GraphProjection::build(
        *dataManager_, nodeLabel_, edgeType_, weightProperty_, [&ticker] { ticker.add(1); }));
    // Both counts are read before the store call, which moves the pointer away and leaves
    // projection empty.
    nodeCount_ = projection->nodeCount();
    edgeCount_ = projection->edgeCount();
    projectionManager_->storeProjection(name_, std::move(projection));
    return 1;
}

Record GdsGraphProjectOperator::row(size_t) const {
    Record record;
    record.setValue("name", PropertyValue(name_));
    record.setValue("nodeCount", PropertyValue(nodeCount_));
    record.setValue("edgeCount", PropertyValue(edgeCount_));
    return record;
}

GdsGraphDropOperator::GdsGraphDropOperator(ProjectionManagerPtr projectionManager, std::string name)
    : projectionManager_(std::move(projectionManager)), name_(std::move(name)) {}

size_t GdsGraphDropOperator::run() {
    // An unknown name becomes an error here, so a row is only produced for a projection that was
    // really dropped.
    if (!projectionManager_->dropProjection(name_))
        throw std::runtime_error("Graph projection '" + name_ + "' not found");
    return 1;
}

Record GdsGraphDropOperator::row(size_t) const {
    Record record;
    record.setValue("name", PropertyValue(name_));
    return record;
}

ProjectionAlgorithmOperator::ProjectionAlgorithmOperator(DataManagerPtr dataManager,
                                                         ProjectionManagerPtr projectionManager, std::string graphName)
    : dataManager_(std::move(dataManager)), projectionManager_(std::move(projectionManager)),
      graphName_(std::move(graphName)) {}

// The caller shares ownership of the projection. In the run() methods the returned pointer is a
// temporary that lives until the end of the full expression, so the projection stays alive through
// the whole algorithm call.
std::shared_ptr<const algorithm::GraphProjection> ProjectionAlgorithmOperator::lookUp() const {
    return projectionManager_->getProjection(graphName_);
}

// Made anew for each call, because the guard comes from the execution context of the current run
// and is not fixed at construction.
algorithm::GraphAlgorithm ProjectionAlgorithmOperator::algorithm() const {
    return algorithm::GraphAlgorithm(dataManager_, guardOf(executionContext));
}

namespace {

const std::string kNodeId = "nodeId";
const std::string kScore = "score";
const std::string kComponentId = "componentId";

// A row binding each name to null, in order: rows of many copy it and set
// their values in place, one allocation a row instead of one per binding.
Record namedRow(std::initializer_list<const std::string *> names) {
    Record record;
    for (const std::string *name : names)
        record.setValue(*name, PropertyValue());
    return record;
}

} // namespace

// Serves every score algorithm, whose run() only has to fill scores_. The prototype is built once,
// on the first call, and each row changes its own copy. The index is not checked.
Record ScoreAlgorithmOperator::row(size_t i) const {
    static const Record prototype = namedRow({&kNodeId, &kScore});
    Record record = prototype;
    record.setValue(kNodeId, PropertyValue(scores_[i].nodeId));
    record.setValue(kScore, PropertyValue(scores_[i].score));
    return record;
}

GdsPageRankOperator::GdsPageRankOperator(DataManagerPtr dataManager, ProjectionManagerPtr projectionManager,
                                         std::string graphName, int32_t maxIterations, double dampingFactor)
    : ScoreAlgorithmOperator(std::move(dataManager), std::move(projectionManager), std::move(graphName)),
      maxIterations_(maxIterations), dampingFactor_(dampingFactor) {}

// The iteration limit and damping factor go through as given; the tolerance is fixed by the class
// and cannot be set by the caller.
size_t GdsPageRankOperator::run() {
    scores_ = algorithm().pageRank(*lookUp(), maxIterations_, dampingFactor_, kTolerance);
    return scores_.size();
}

GdsBetweennessOperator::GdsBetweennessOperator(DataManagerPtr dataManager, ProjectionManagerPtr projectionManager,
                                               std::string graphName, int32_t samplingSize)
    : ScoreAlgorithmOperator(std::move(dataManager), std::move(projectionManager), std::move(graphName)),
      samplingSize_(samplingSize) {}

// Returns one row per score the algorithm gives back, so the row count follows the result and not
// the sampling size.
size_t GdsBetweennessOperator::run() {
    scores_ = algorithm().betweennessCentrality(*lookUp(), samplingSize_);
    return scores_.size();
}

GdsClosenessOperator::GdsClosenessOperator(DataManagerPtr dataManager, ProjectionManagerPtr projectionManager,
                                           std::string graphName)
    : ScoreAlgorithmOperator(std::move(dataManager), std::move(projectionManager), std::move(graphName)) {}

size_t GdsClosenessOperator::run() {
    scores_ = algorithm().closenessCentrality(*lookUp());
    return scores_.size();
}

GdsWccOperator::GdsWccOperator(DataManagerPtr dataManager, ProjectionManagerPtr projectionManager,
                               std::string graphName)
    : ProjectionAlgorithmOperator(std::move(dataManager), std::move(projectionManager), std::move(graphName)) {}

size_t GdsWccOperator::run() {
    components_ = algorithm().connectedComponents(*lookUp());
    return components_.size();
}

// Works like the score rows but with its own prototype, since the second column has another name.
Record GdsWccOperator::row(size_t i) const {
    static const Record prototype = namedRow({&kNodeId, &kComponentId});
    Record record = prototype;
    record.setValue(kNodeId, PropertyValue(components_[i].nodeId));
    record.setValue(kComponentId, PropertyValue(components_[i].componentId));
    return record;
}

GdsDijkstraOperator::GdsDijkstraOperator(DataManagerPtr dataManager, ProjectionManagerPtr projectionManager,
                                         std::string graphName, int64_t startId, int64_t endId)
    : ProjectionAlgorithmOperator(std::move(dataManager), std::move(projectionManager), std::move(graphName)),
      startId_(startId), endId_(endId) {}

// The row count is the number of path nodes, so an empty path gives zero rows and row() is not
// needed.
size_t GdsDijkstraOperator::run() {
    path_ = algorithm().dijkstra(*lookUp(), startId_, endId_);
    return path_.nodes.size();
}

// Reads nodes and costs at the same index, so the two lists must run in parallel. The total cost
// is repeated on every row.
Record GdsDijkstraOperator::row(size_t i) const {
    Record record;
    record.setValue("nodeId", PropertyValue(path_.nodes[i].id));
    record.setNode("node", path_.nodes[i]);
    record.setValue("cost", PropertyValue(path_.costs[i]));
    record.setValue("totalCost", PropertyValue(path_.totalCost));
    return record;
}

AlgoShortestPathOperator::AlgoShortestPathOperator(DataManagerPtr dataManager, int64_t startId, int64_t endId,
                                                   std::string direction, int32_t maxDepth, bool defaultDepth)
    : dataManager_(std::move(dataManager)), startId_(startId), endId_(endId), direction_(std::move(direction)),
      maxDepth_(maxDepth), defaultDepth_(defaultDepth) {}

size_t AlgoShortestPathOperator::run() {
    // Set by the search through the pointer when the depth limit stopped it with nodes left to
    // visit.
    bool cutShort = false;
    path_ = algorithm::GraphAlgorithm(dataManager_, guardOf(executionContext))
                .shortestPath(startId_, endId_, direction_, maxDepth_, &cutShort);
    // Only a search cut short by the default depth fails. If the caller chose maxDepth, the result
    // stands as it is, and an empty path simply gives no rows.
    if (cutShort && defaultDepth_)
        throw std::runtime_error("algo.shortestPath reached its default maxDepth (" + std::to_string(maxDepth_) +
                                 ") with nodes left to visit; pass a larger maxDepth as the third argument");
    return path_.size();
}

// The length counts nodes, not edges: a path of three nodes gives steps 0, 1 and 2, each with
// path_length 3, although it has two edges.
Record AlgoShortestPathOperator::row(size_t i) const {
    Record record;
    record.setNode("node", path_[i]);
    record.setValue("step", PropertyValue(static_cast<int64_t>(i)));
    record.setValue("path_length", PropertyValue(static_cast<int64_t>(path_.size())));
    return record;
}

} // namespace graph::query::execution::operators
