/*
 * Finds the places where a whole relationship pattern occurs for one input row, or creates the
 * pattern when it occurs nowhere. begin() resolves label and type names to token ids, which the
 * search later reads by pattern position, so it has to run before the first row arrives. consume()
 * passes rows one at a time to merge(), which evaluates the keys, hands them with the row's bound
 * nodes to a Search, and turns the resulting matches into output rows. Search walks the pattern
 * depth first and keeps its partial match in nodes_ and edges_; create() then relies on run()
 * having left the unbound slots empty.
 */
#include "query/execution/operators/MergePatternOperator.hpp"

#include "query/GraphReader.hpp"
#include "query/execution/EntityCreation.hpp"
#include "query/execution/operators/MergeSupport.hpp"
#include "query/execution/operators/OperatorSupport.hpp"
#include "query/execution/operators/WriteSupport.hpp"
#include "storage/data/DataManager.hpp"

#include <algorithm>
#include <optional>
#include <set>
#include <stdexcept>

namespace graph::query::execution::operators {

// One row's search for the whole pattern. Nodes are held per position, a
// repeated name only at its first position; the walk starts at one node and
// extends hop by hop to the right end, then to the left end.
class MergePatternOperator::Search {
public:
    // Both lists follow the pattern's written order. A repeated name has its node copied at each
    // of its positions, so nodes is one longer than edges.
    struct Match {
        std::vector<Node> nodes;
        std::vector<Edge> edges;
    };

    // Takes nodes filled at first positions only. edges_ gets its full size here because extend()
    // writes it by index. The operator is held by reference and has to outlive the search.
    Search(const MergePatternOperator &op, const ExecutionContext *context, std::vector<std::optional<Node>> nodes,
           std::vector<PropertyMap> nodeKeys, std::vector<PropertyMap> edgeKeys)
        : op_(op), context_(context), reader_(*op.dataManager_, op.indexManager_.get()), nodes_(std::move(nodes)),
          nodeKeys_(std::move(nodeKeys)), edgeKeys_(std::move(edgeKeys)), edges_(op.edges_.size()) {}

    // Runs once per Search: steps_ is appended to without being cleared, and matches_ is moved
    // out.
    std::vector<Match> run() {
        const size_t anchor = anchorPosition();
        // With four nodes, three relationships and anchor 2, the steps are {2,2,3}, {1,2,1},
        // {0,1,0}. The from node of a step is thus the anchor or the to node of an earlier step,
        // so it is known when the step starts.
        for (size_t e = anchor; e < op_.edges_.size(); ++e)
            steps_.push_back({e, e, e + 1});
        for (size_t e = anchor; e > 0; --e)
            steps_.push_back({e - 1, e, e - 1});
        // A node bound by the row is taken as it is; labels and keys are tested only on nodes the
        // search picks itself.
        if (node(anchor)) {
            extend(0);
            return std::move(matches_);
        }
        const size_t owner = op_.owner_[anchor];
        // The candidate list may be too wide, since an index covers one key or one label;
        // matchingNode() decides on each id.
        for (const int64_t id : mergeNodeCandidates(*op_.dataManager_, op_.indexManager_.get(),
                                                    op_.nodes_[anchor].labels, nodeKeys_[anchor])) {
            tick(context_);
            nodes_[owner] = matchingNode(reader_, id, op_.labelIds_[anchor], nodeKeys_[anchor]);
            if (nodes_[owner])
                extend(0);
        }
        // The last candidate may have matched while the rest of the pattern did not. Left in its
        // slot, it would be reused by create() instead of a new node being made.
        nodes_[owner].reset();
        return std::move(matches_);
    }

    // Creates what the row lacks: the unbound nodes, then every relationship.
    Match create() {
        // Call this only after run() came back empty. Storing the new node in its owner's slot
        // makes a later position of the same name reuse it: for names a, a the owners are 0, 0,
        // one node is created and the relationship becomes a self-loop.
        Match made;
        for (size_t p = 0; p < op_.nodes_.size(); ++p) {
            const size_t owner = op_.owner_[p];
            if (!nodes_[owner])
                nodes_[owner] = createNode(*op_.dataManager_, op_.labelIds_[p], nodeKeys_[p]);
            made.nodes.push_back(*nodes_[owner]);
        }
        for (size_t e = 0; e < op_.edges_.size(); ++e) {
            // Only "in" swaps the ends. With node ids 5 and 8 around an "in" relationship, the
            // source is 8 and the target 5; "out" and "both" give 5 to 8.
            const bool reversed = op_.edges_[e].direction == "in";
            const int64_t left = made.nodes[e].id;
            const int64_t right = made.nodes[e + 1].id;
            made.edges.push_back(createEdge(*op_.dataManager_, reversed ? right : left, reversed ? left : right,
                                            op_.typeIds_[e], edgeKeys_[e]));
        }
        return made;
    }

private:
    // One hop of the walk: edge is the pattern index of the relationship, from the position
    // already known, to the position reached, which may be known as well.
    struct Step {
        size_t edge;
        size_t from;
        size_t to;
    };

    // Positions with the same name share one slot, so binding one of them binds the others.
    std::optional<Node> &node(size_t position) { return nodes_[op_.owner_[position]]; }

    // A bound node if any; else the first node with a key, else with labels.
    size_t anchorPosition() {
        for (size_t p = 0; p < op_.nodes_.size(); ++p)
            if (node(p))
                return p;
        // A key can be looked up in a property index, which mergeNodeCandidates() tries before the
        // label index.
        for (size_t p = 0; p < op_.nodes_.size(); ++p)
            if (!nodeKeys_[p].empty())
                return p;
        for (size_t p = 0; p < op_.nodes_.size(); ++p)
            if (!op_.labelIds_[p].empty())
                return p;
        return 0;
    }

    // Tries each relationship of the known node for this step and recurses for the next one, so
    // the depth is the number of steps. On return the slots are as the caller left them, which
    // lets the caller go on with its next relationship.
    void extend(size_t step) {
        if (step == steps_.size()) {
            Match match;
            for (size_t p = 0; p < op_.nodes_.size(); ++p)
                match.nodes.push_back(*node(p));
            match.edges = edges_;
            matches_.push_back(std::move(match));
            return;
        }
        const Step &at = steps_[step];
        const int64_t from = node(at.from)->id;
        const int64_t type = op_.typeIds_[at.edge];
        const std::string &direction = op_.edges_[at.edge].direction;
        // The pattern's arrow read in the walk's sense: out of the known node,
        // into it, or either.
        const bool walkingRight = at.to > at.from;
        // For an "out" arrow walked to the left, mustLeave is false and mustEnter true: the
        // relationship has to end at the known node. "both" sets neither.
        const bool mustLeave = direction == (walkingRight ? "out" : "in");
        const bool mustEnter = direction == (walkingRight ? "in" : "out");
        // Local to this call, because another branch of the walk may rightly meet the same
        // relationship again.
        std::set<int64_t> seen;
        for (Edge &edge : reader_.edgesOf(from, GraphReader::BOTH)) {
            tick(context_);
            // A self-loop is in both of the node's lists; it is one candidate.
            if (!seen.insert(edge.id).second || (type != 0 && edge.typeTokenId != type) || used(edge.id, step))
                continue;
            if ((mustLeave && edge.sourceNodeId != from) || (mustEnter && edge.targetNodeId != from))
                continue;
            const int64_t other = edge.sourceNodeId == from ? edge.targetNodeId : edge.sourceNodeId;
            PropertyMap properties = reader_.edgeProperties(edge.id);
            if (!keyMatches(properties, edgeKeys_[at.edge]))
                continue;
            // The match carries the loaded properties along, so the output row's relationship has
            // them.
            edge.setProperties(std::move(properties));
            std::optional<Node> &target = node(at.to);
            // Remembers whether this call fills the slot. In a pattern a, b, a the second hop
            // finds its target already known and has to arrive at that very node; clearing it
            // afterwards would break the caller's state.
            const bool known = target.has_value();
            if (known && target->id != other)
                continue;
            if (!known) {
                target = matchingNode(reader_, other, op_.labelIds_[at.to], nodeKeys_[at.to]);
                if (!target)
                    continue;
            }
            // Needs no undoing, since used() looks only at the steps before the current one.
            edges_[at.edge] = edge;
            extend(step + 1);
            if (!known)
                target.reset();
        }
    }

    // A relationship appears once in a match.
    bool used(int64_t edgeId, size_t step) const {
        // Later entries of edges_ may be left over from an abandoned branch, so the comparison
        // stops at the current step.
        for (size_t s = 0; s < step; ++s)
            if (edges_[steps_[s].edge].id == edgeId)
                return true;
        return false;
    }

    const MergePatternOperator &op_;
    const ExecutionContext *context_;
    const GraphReader reader_;
    // An empty slot means the name is not bound yet.
    std::vector<std::optional<Node>> nodes_;
    std::vector<PropertyMap> nodeKeys_;
    std::vector<PropertyMap> edgeKeys_;
    std::vector<Edge> edges_;
    std::vector<Step> steps_;
    std::vector<Match> matches_;
};

MergePatternOperator::MergePatternOperator(std::shared_ptr<storage::DataManager> dataManager,
                                           std::shared_ptr<indexes::IndexManager> indexManager,
                                           std::vector<NodePart> nodes, std::vector<EdgePart> edges,
                                           std::vector<logical::SetItem> onCreate,
                                           std::vector<logical::SetItem> onMatch, std::vector<std::string> variables,
                                           std::string text)
    : dataManager_(std::move(dataManager)), indexManager_(std::move(indexManager)), nodes_(std::move(nodes)),
      edges_(std::move(edges)), onCreate_(std::move(onCreate)), onMatch_(std::move(onMatch)),
      variables_(std::move(variables)), text_(std::move(text)) {
    // The inner loop stops at p at the latest, where the name equals itself. Names a, b, a give
    // owners 0, 1, 0. Equal names mean one node, so distinct unnamed nodes need distinct names.
    for (size_t p = 0; p < nodes_.size(); ++p) {
        size_t first = 0;
        while (nodes_[first].variable != nodes_[p].variable)
            ++first;
        owner_.push_back(first);
    }
}

MergePatternOperator::~MergePatternOperator() = default;

std::vector<std::string> MergePatternOperator::getOutputVariables() const {
    std::vector<std::string> names = WriteOperator::getOutputVariables();
    for (const std::string &name : variables_)
        if (std::find(names.begin(), names.end(), name) == names.end())
            names.push_back(name);
    return names;
}

std::string MergePatternOperator::toString() const { return "MergePattern(" + text_ + ")"; }

void MergePatternOperator::begin() {
    // Cleared first so that a second run does not append; both lists must stay parallel to nodes_
    // and edges_.
    labelIds_.clear();
    typeIds_.clear();
    for (const NodePart &node : nodes_) {
        std::vector<int64_t> ids;
        for (const std::string &label : node.labels)
            ids.push_back(dataManager_->getOrCreateTokenId(label));
        labelIds_.push_back(std::move(ids));
    }
    for (const EdgePart &edge : edges_)
        typeIds_.push_back(dataManager_->getOrCreateTokenId(edge.edgeType));
}

void MergePatternOperator::consume(RecordBatch rows) {
    // One input row can yield several output rows, so the reserved size is a starting point only.
    RecordBatch out;
    out.reserve(rows.size());
    for (Record &row : rows)
        merge(std::move(row), out);
    emit(std::move(out));
}

void MergePatternOperator::merge(Record row, RecordBatch &out) {
    std::vector<std::optional<Node>> bound(nodes_.size());
    std::vector<PropertyMap> nodeKeys(nodes_.size());
    for (size_t p = 0; p < nodes_.size(); ++p) {
        const std::string &name = nodes_[p].variable;
        bound[p] = boundPatternNode(row, name, *dataManager_);
        // The name is present but holds a plain value, such as null. Creating a node here would
        // overwrite that binding, so the row fails before anything is written for it.
        if (!bound[p] && row.values().contains(name))
            throw std::runtime_error("MERGE requires node (" + name + ") to be resolved");
        if (bound[p] && !edges_.empty())
            requireLiveEnd(*bound[p], name, "MERGE");
        if (!bound[p]) {
            // Bound positions keep an empty key. Null values are refused before the search, since
            // they could not match and would lead to a creation.
            nodeKeys[p] = nodes_[p].key.evaluate(row, dataManager_.get(), executionContext, name);
            refuseNullKey(nodeKeys[p], "node");
        }
    }
    std::vector<PropertyMap> edgeKeys;
    for (const EdgePart &edge : edges_) {
        edgeKeys.push_back(edge.key.evaluate(row, dataManager_.get(), executionContext, edge.variable));
        refuseNullKey(edgeKeys.back(), "relationship");
    }
    // The row's bindings sit at each name's first position.
    std::vector<std::optional<Node>> nodes(nodes_.size());
    for (size_t p = 0; p < nodes_.size(); ++p)
        if (bound[p])
            nodes[owner_[p]] = bound[p];

    // bound is kept rather than moved, because the output loop below needs it to tell which nodes
    // are new to the row.
    Search search(*this, executionContext, std::move(nodes), std::move(nodeKeys), std::move(edgeKeys));
    std::vector<Search::Match> matches = search.run();
    const bool created = matches.empty();
    if (created)
        matches.push_back(search.create());
    // out already holds the results of earlier rows; SET items may touch only the rows added from
    // here on.
    const size_t before = out.size();
    const RowCopyCost cost = RowCopyCost::of(row);
    for (Search::Match &match : matches) {
        cost.charge(executionContext);
        Record result = row;
        for (size_t p = 0; p < nodes_.size(); ++p)
            if (!bound[p])
                result.setNode(nodes_[p].variable, std::move(match.nodes[p]));
        // An unnamed relationship is matched or created but gets no column.
        for (size_t e = 0; e < edges_.size(); ++e)
            if (!edges_[e].variable.empty())
                result.setEdge(edges_[e].variable, std::move(match.edges[e]));
        out.push_back(std::move(result));
    }
    // Items run once every match is known, so an ON MATCH change never makes
    // or breaks a later match.
    for (size_t i = before; i < out.size(); ++i)
        applySetItems(created ? onCreate_ : onMatch_, out[i], *dataManager_, executionContext);
}

} // namespace graph::query::execution::operators
