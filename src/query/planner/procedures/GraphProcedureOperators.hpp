#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "query/algorithm/GraphAlgorithm.hpp"
#include "query/planner/procedures/ProcedureOperator.hpp"

namespace graph::storage {
class DataManager;
}
namespace graph::query::algorithm {
class GraphProjectionManager;
}

namespace graph::query::execution::operators {

using ProjectionManagerPtr = std::shared_ptr<algorithm::GraphProjectionManager>;
using DataManagerPtr = std::shared_ptr<storage::DataManager>;

// Builds a projection of the graph as this query's transaction sees it and
// stores it under name; one row: name, nodeCount, edgeCount. A taken name
// fails after the build and leaves the stored projection alone.
class GdsGraphProjectOperator : public ProcedureOperator {
public:
    GdsGraphProjectOperator(DataManagerPtr dataManager, ProjectionManagerPtr projectionManager, std::string name,
                            std::string nodeLabel, std::string edgeType, std::string weightProperty);
    std::vector<std::string> getOutputVariables() const override { return {"name", "nodeCount", "edgeCount"}; }
    std::string toString() const override { return "GdsGraphProject('" + name_ + "')"; }

protected:
    size_t run() override;
    Record row(size_t i) const override;

private:
    DataManagerPtr dataManager_;
    ProjectionManagerPtr projectionManager_;
    std::string name_;
    std::string nodeLabel_;
    std::string edgeType_;
    std::string weightProperty_;
    int64_t nodeCount_ = 0;
    int64_t edgeCount_ = 0;
};

// Drops the named projection; one row: name. A name not stored fails.
class GdsGraphDropOperator : public ProcedureOperator {
public:
    GdsGraphDropOperator(ProjectionManagerPtr projectionManager, std::string name);
    std::vector<std::string> getOutputVariables() const override { return {"name"}; }
    std::string toString() const override { return "GdsGraphDrop('" + name_ + "')"; }

protected:
    size_t run() override;
    Record row(size_t i) const override;

private:
    ProjectionManagerPtr projectionManager_;
    std::string name_;
};

// Base of the operators that run one algorithm over a stored projection,
// looked up by name when the run starts ("Graph projection '<name>' not
// found" otherwise) and held only for the run.
class ProjectionAlgorithmOperator : public ProcedureOperator {
protected:
    ProjectionAlgorithmOperator(DataManagerPtr dataManager, ProjectionManagerPtr projectionManager,
                                std::string graphName);
    std::shared_ptr<const algorithm::GraphProjection> lookUp() const;
    // An algorithm object ticking this run's guard.
    algorithm::GraphAlgorithm algorithm() const;

    DataManagerPtr dataManager_;
    ProjectionManagerPtr projectionManager_;
    std::string graphName_;
};

// Rows nodeId, score in score order.
class ScoreAlgorithmOperator : public ProjectionAlgorithmOperator {
protected:
    using ProjectionAlgorithmOperator::ProjectionAlgorithmOperator;
    Record row(size_t i) const override;
    void release() override { scores_ = {}; }

    std::vector<algorithm::NodeScore> scores_;
};

class GdsPageRankOperator : public ScoreAlgorithmOperator {
public:
    // The run stops once the summed change of one iteration is below this.
    static constexpr double kTolerance = 1e-6;

    GdsPageRankOperator(DataManagerPtr dataManager, ProjectionManagerPtr projectionManager, std::string graphName,
                        int32_t maxIterations, double dampingFactor);
    std::vector<std::string> getOutputVariables() const override { return {"nodeId", "score"}; }
    std::string toString() const override { return "GdsPageRank('" + graphName_ + "')"; }

protected:
    size_t run() override;

private:
    int32_t maxIterations_;
    double dampingFactor_;
};

class GdsBetweennessOperator : public ScoreAlgorithmOperator {
public:
    GdsBetweennessOperator(DataManagerPtr dataManager, ProjectionManagerPtr projectionManager, std::string graphName,
                           int32_t samplingSize);
    std::vector<std::string> getOutputVariables() const override { return {"nodeId", "score"}; }
    std::string toString() const override { return "GdsBetweenness('" + graphName_ + "')"; }

protected:
    size_t run() override;

private:
    int32_t samplingSize_;
};

class GdsClosenessOperator : public ScoreAlgorithmOperator {
public:
    GdsClosenessOperator(DataManagerPtr dataManager, ProjectionManagerPtr projectionManager, std::string graphName);
    std::vector<std::string> getOutputVariables() const override { return {"nodeId", "score"}; }
    std::string toString() const override { return "GdsCloseness('" + graphName_ + "')"; }

protected:
    size_t run() override;
};

// Rows nodeId, componentId ordered by component, then node.
class GdsWccOperator : public ProjectionAlgorithmOperator {
public:
    GdsWccOperator(DataManagerPtr dataManager, ProjectionManagerPtr projectionManager, std::string graphName);
    std::vector<std::string> getOutputVariables() const override { return {"nodeId", "componentId"}; }
    std::string toString() const override { return "GdsWCC('" + graphName_ + "')"; }

protected:
    size_t run() override;
    Record row(size_t i) const override;
    void release() override { components_ = {}; }

private:
    std::vector<algorithm::NodeComponent> components_;
};

// One row per path node, start first: nodeId, node, cost (the distance from
// the start to that node) and totalCost. No rows without a path.
class GdsDijkstraOperator : public ProjectionAlgorithmOperator {
public:
    GdsDijkstraOperator(DataManagerPtr dataManager, ProjectionManagerPtr projectionManager, std::string graphName,
                        int64_t startId, int64_t endId);
    std::vector<std::string> getOutputVariables() const override { return {"nodeId", "node", "cost", "totalCost"}; }
    std::string toString() const override {
        return "GdsDijkstra(" + std::to_string(startId_) + " -> " + std::to_string(endId_) + ")";
    }

protected:
    size_t run() override;
    Record row(size_t i) const override;
    void release() override { path_ = {}; }

private:
    int64_t startId_;
    int64_t endId_;
    algorithm::PathResult path_;
};

// The fewest-edges path over the stored graph, without a projection; one row
// per path node: step (from 0), node, path_length (the number of nodes).
class AlgoShortestPathOperator : public ProcedureOperator {
public:
    // defaultDepth: maxDepth was not given, so a search it cuts short is an
    // error instead of "no path".
    AlgoShortestPathOperator(DataManagerPtr dataManager, int64_t startId, int64_t endId, std::string direction,
                             int32_t maxDepth, bool defaultDepth = false);
    std::vector<std::string> getOutputVariables() const override { return {"step", "node", "path_length"}; }
    std::string toString() const override {
        return "AlgoShortestPath(" + std::to_string(startId_) + " -> " + std::to_string(endId_) + ")";
    }

protected:
    size_t run() override;
    Record row(size_t i) const override;
    void release() override { path_ = {}; }

private:
    DataManagerPtr dataManager_;
    int64_t startId_;
    int64_t endId_;
    std::string direction_;
    int32_t maxDepth_;
    bool defaultDepth_;
    std::vector<Node> path_;
};

} // namespace graph::query::execution::operators
