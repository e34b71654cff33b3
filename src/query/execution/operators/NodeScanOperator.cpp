/*
 * Reads the nodes of one pattern variable and emits a row for each that passes the label and
 * property tests. open() evaluates the lookup values, settles on a road (an index lookup or all
 * nodes) and collects the candidate ids in nodeIds_. produce() then works through that list, in
 * batches or at once on the thread pool, and buildBatch() loads the nodes and tests them again.
 * The road affects only how many candidates are read, while the retest follows the kind in the
 * spec. nodeIds_, labelIds_ and road_ are not changed after open(), so pool threads can share
 * them.
 */
#include "query/execution/operators/NodeScanOperator.hpp"

#include "query/StackRoom.hpp"

#include "core/TimingStatistics.hpp"
#include "query/GraphReader.hpp"
#include "query/QueryExceptions.hpp"
#include "query/execution/operators/OperatorSupport.hpp"
#include "query/execution/operators/RowPredicates.hpp"
#include "query/expressions/ExpressionEvaluator.hpp"
#include "query/indexes/KeyComparator.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>

namespace graph::query::execution::operators {

namespace {

// Ids read per batch, both in one sequential produce() call and between two guard checks in
// buildRows().
constexpr uint64_t kBatchIds = 1000;
// Compared with the ids still to be read, not with the rows that will come out.
constexpr uint64_t kParallelIds = 4096;

std::string joined(const std::vector<std::string> &parts, const char *separator) {
    std::string text;
    for (size_t i = 0; i < parts.size(); ++i)
        text += (i == 0 ? "" : separator) + parts[i];
    return text;
}

void append(std::vector<int64_t> &to, const std::vector<int64_t> &from) {
    to.insert(to.end(), from.begin(), from.end());
}

uint64_t elapsedSince(std::chrono::steady_clock::time_point start) {
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start).count());
}

} // namespace

// Shows an expression in place of its value where there is one, since the value is computed only
// at open().
std::string describeAccessPath(const NodeScanSpec &spec) {
    switch (spec.kind) {
    case LabelScan:
        return "label index";
    case IndexScan:
        return "index " + spec.propertyKey + " = " +
               (spec.equalityExpression ? spec.equalityExpression->toString() : valueToString(spec.equalityValue));
    case RangeScan: {
        // No text means an open end. With key age, an inclusive lower bound 5 and no upper bound,
        // the result is "index range 5 <= age".
        const auto bound = [](const PropertyValue &value,
                              const std::shared_ptr<expressions::Expression> &expression) -> std::optional<std::string> {
            if (expression)
                return expression->toString();
            if (value.isNull())
                return std::nullopt;
            return valueToString(value);
        };
        const std::optional<std::string> lower = bound(spec.lowerBound, spec.lowerExpression);
        const std::optional<std::string> upper = bound(spec.upperBound, spec.upperExpression);
        std::string text = "index range ";
        if (lower)
            text += *lower + (spec.lowerInclusive ? " <= " : " < ");
        text += spec.propertyKey;
        if (upper)
            text += (spec.upperInclusive ? " <= " : " < ") + *upper;
        return text;
    }
    case CompositeScan: {
        std::vector<std::string> values;
        for (size_t i = 0; i < spec.compositeKeys.size(); ++i) {
            // The expression and value lists may be shorter than the key list, so each index is
            // checked before use.
            const bool computed = i < spec.compositeExpressions.size() && spec.compositeExpressions[i];
            values.push_back(computed                          ? spec.compositeExpressions[i]->toString()
                             : i < spec.compositeValues.size() ? valueToString(spec.compositeValues[i])
                                                               : std::string("?"));
        }
        return "composite index (" + joined(spec.compositeKeys, ", ") + ") = (" + joined(values, ", ") + ")";
    }
    case FullScan:
        break;
    }
    return "all nodes";
}

bool leadServes(NodeScanKind kind, const PropertyValue &value) {
    // Null counts as served because open() handles it without the index: as an empty result when
    // it was computed, or as an open end when a range has no such bound.
    if (kind == IndexScan)
        return value.isNull() || indexes::isIndexKeyed(value);
    return kind == RangeScan && (value.isNull() || indexes::isRangeKeyed(value));
}

// Reports a failed computation as false, so that the caller can take its fallback road instead of
// failing the query.
bool leadComputes(const std::function<void()> &compute) {
    try {
        compute();
        return true;
    } catch (const QueryLimitException &) {
        // A limit or nesting error has to end the query; turning it into a fallback would start an
        // even larger read.
        throw;
    } catch (const QueryNestingException &) {
        throw;
    } catch (const std::exception &) {
        return false;
    }
}

NodeScanOperator::NodeScanOperator(std::shared_ptr<storage::DataManager> dataManager,
                                   std::shared_ptr<indexes::IndexManager> indexManager, NodeScanSpec spec)
    : dataManager_(std::move(dataManager)), indexManager_(std::move(indexManager)), spec_(std::move(spec)) {}

NodeScanOperator::~NodeScanOperator() = default;

// Can be called again after close(): position, ids and road are reset, and values with an
// expression are computed anew. The values must be settled before the switch, since they can
// change road_.
void NodeScanOperator::open() {
    requireStackRoom();
    position_ = 0;
    nodeIds_.clear();
    const GraphReader reader(*dataManager_, indexManager_.get());
    road_ = spec_.kind;
    // Evaluates against an empty record, so these expressions may use parameters but no variable
    // of a row.
    const auto valueAtOpen = [this](const expressions::Expression *expression) {
        return expressions::evaluateExpression(expression, Record(), dataManager_.get(), parametersOf(executionContext),
                                               guardOf(executionContext));
    };
    // A range compared with null keeps no row.
    bool rangeMatchesNothing = false;
    // With leadOnly the index merely narrows the candidates, and a filter above tests each row. A
    // value the index cannot serve therefore leads to the fallback road.
    if (spec_.leadOnly) {
        if (!evaluateLead(valueAtOpen))
            road_ = spec_.fallback;
        // A null bound means two things: with an expression it was computed as null and no row
        // qualifies, without one that end is open.
        rangeMatchesNothing = (spec_.lowerExpression && spec_.lowerBound.isNull()) ||
                              (spec_.upperExpression && spec_.upperBound.isNull());
    } else if (spec_.equalityExpression) {
        spec_.equalityValue = valueAtOpen(spec_.equalityExpression.get());
        // The index cannot answer for such a value, so all nodes are read and buildBatch() applies
        // the equality.
        if (!spec_.equalityValue.isNull() && !indexes::isIndexKeyed(spec_.equalityValue))
            road_ = FullScan;
    }
    // x = null holds for no node, so one null value leaves the lookup empty.
    bool compositeMatchesNothing = false;
    for (size_t i = 0; i < spec_.compositeExpressions.size() && i < spec_.compositeValues.size(); ++i) {
        // This key has a fixed value, which stays as the spec gave it.
        if (!spec_.compositeExpressions[i])
            continue;
        PropertyValue &value = spec_.compositeValues[i] = valueAtOpen(spec_.compositeExpressions[i].get());
        if (value.isNull())
            compositeMatchesNothing = true;
        else if (!indexes::isIndexKeyed(value))
            road_ = FullScan;
    }
    switch (road_) {
    case LabelScan:
        // Only the first label is looked up; buildBatch() checks the node against the full list.
        nodeIds_ = reader.nodeIdsByLabel(spec_.labels.empty() ? std::string() : spec_.labels.front());
        break;
    case IndexScan:
        // x = null holds for no node.
        if (spec_.equalityValue.isNull())
            break;
        // Equal numbers can be stored in different numeric forms, so each form gets its own
        // lookup.
        for (const PropertyValue &form : numericForms(spec_.equalityValue))
            append(nodeIds_, reader.nodeIdsByProperty(spec_.propertyKey, form));
        break;
    case RangeScan:
        if (rangeMatchesNothing)
            break;
        // The inclusive flags are not passed on, so nodes exactly on an excluded bound can appear
        // here and are dropped later.
        nodeIds_ = reader.nodeIdsByPropertyRange(spec_.propertyKey, spec_.lowerBound, spec_.upperBound);
        break;
    case CompositeScan: {
        if (compositeMatchesNothing)
            break;
        // Every combination of the values' numeric forms.
        std::vector<std::vector<PropertyValue>> combinations{{}};
        // Starts from one empty combination, without which nothing could be extended. Two values
        // with two forms each grow it to two and then four combinations, hence four lookups.
        for (const PropertyValue &value : spec_.compositeValues) {
            std::vector<std::vector<PropertyValue>> extended;
            for (const auto &prefix : combinations)
                for (const PropertyValue &form : numericForms(value)) {
                    extended.push_back(prefix);
                    extended.back().push_back(form);
                }
            combinations = std::move(extended);
        }
        for (const auto &values : combinations)
            append(nodeIds_, reader.nodeIdsByComposite(spec_.compositeKeys, values));
        break;
    }
    case FullScan:
        nodeIds_ = reader.nodeScanIds();
        break;
    }
    // Lookups for several forms can return the same id, which would give the node two rows. A full
    // scan is left out, as its ids already come in ascending order.
    if (road_ != FullScan && nodeIds_.size() > 1) {
        std::sort(nodeIds_.begin(), nodeIds_.end());
        nodeIds_.erase(std::unique(nodeIds_.begin(), nodeIds_.end()), nodeIds_.end());
    }
    labelIds_.clear();
    for (const std::string &label : spec_.labels)
        labelIds_.push_back(reader.tokenId(label));
}

bool NodeScanOperator::evaluateLead(const std::function<PropertyValue(const expressions::Expression *)> &valueAtOpen) {
    // spec_ survives from one open() to the next, so old bounds are cleared before a computation
    // that may fail halfway. A bound without an expression becomes an open end.
    spec_.lowerBound = spec_.upperBound = PropertyValue();
    // The value is tested only once it has been computed; after a failure it may still be the
    // previous one.
    if (spec_.kind == IndexScan && spec_.equalityExpression)
        return leadComputes([&] { spec_.equalityValue = valueAtOpen(spec_.equalityExpression.get()); }) &&
               leadServes(IndexScan, spec_.equalityValue);
    // Both bounds are computed in one attempt, so a failure in either gives up the range. Kinds
    // other than an equality with an expression or a range end in false.
    const bool computed = leadComputes([&] {
        if (spec_.lowerExpression)
            spec_.lowerBound = valueAtOpen(spec_.lowerExpression.get());
        if (spec_.upperExpression)
            spec_.upperBound = valueAtOpen(spec_.upperExpression.get());
    });
    return computed && spec_.kind == RangeScan && leadServes(RangeScan, spec_.lowerBound) &&
           leadServes(RangeScan, spec_.upperBound);
}

// A produce() after this finds an empty list and reports the end.
void NodeScanOperator::close() { nodeIds_.clear(); }

void NodeScanOperator::buildRows(uint64_t first, uint64_t last, RecordBatch &out) const {
    // A range on the pool may hold most of the graph: the limits are checked
    // every batch of ids within it, one tick per id.
    QueryGuard *guard = guardOf(executionContext);
    // Ids 0 to 2500 are handled as 0 to 1000, 1000 to 2000 and 2000 to 2500; last itself is
    // excluded.
    for (uint64_t from = first; from < last; from += kBatchIds) {
        const uint64_t to = std::min(last, from + kBatchIds);
        if (guard != nullptr)
            guard->tickMany(to - from);
        buildBatch(from, to, out);
    }
}

// Needs first < last, as the full scan reads nodeIds_[last - 1]. It changes no member and appends
// only to out, so several threads can run it with separate lists. Each call makes its own reader.
void NodeScanOperator::buildBatch(uint64_t first, uint64_t last, RecordBatch &out) const {
    const GraphReader reader(*dataManager_, indexManager_.get());
    std::vector<Node> nodes;
    if (road_ == FullScan) {
        // Ascending ids with no live node between them: one range read
        // instead of one read per id.
        nodes = reader.nodesInRange(nodeIds_[first], nodeIds_[last - 1], last - first);
        // Keeps rows in ascending id order, as on the index roads, whose ids were sorted in
        // open().
        std::sort(nodes.begin(), nodes.end(), [](const Node &a, const Node &b) { return a.id < b.id; });
    } else {
        nodes.reserve(last - first);
        for (uint64_t i = first; i < last; ++i)
            nodes.push_back(reader.node(nodeIds_[i]));
    }
    // Runs before the property load, so properties are fetched just for the nodes that remain.
    keepActiveWithLabels(nodes, labelIds_);
    // The tests below read these loaded properties. If propertyKeys is set, it has to contain the
    // keys tested here, or matching nodes would be dropped.
    reader.loadNodeProperties(nodes, spec_.propertyKeys ? &*spec_.propertyKeys : nullptr);
    for (Node &node : nodes) {
        // The index may answer loosely (bounds taken inclusive), and a value
        // it does not key sends open() to all nodes: whichever road was
        // taken, the row must agree with the same test written in WHERE.
        const PropertyMap &properties = node.getProperties();
        const auto has = [&properties](const std::string &key, const PropertyValue &value) {
            const auto it = properties.find(key);
            return it != properties.end() && propertyMatches(it->second, value);
        };
        if (spec_.leadOnly) {
            // The filter above decides.
        } else if (spec_.kind == IndexScan && !has(spec_.propertyKey, spec_.equalityValue)) {
            continue;
        } else if (spec_.kind == RangeScan) {
            const auto it = properties.find(spec_.propertyKey);
            if (it == properties.end() || !withinRange(it->second, spec_.lowerBound, spec_.upperBound,
                                                       spec_.lowerInclusive, spec_.upperInclusive))
                continue;
        }
        if (spec_.kind == CompositeScan) {
            bool all = true;
            // A key without a value at its index fails the node.
            for (size_t i = 0; all && i < spec_.compositeKeys.size(); ++i)
                all = i < spec_.compositeValues.size() && has(spec_.compositeKeys[i], spec_.compositeValues[i]);
            if (!all)
                continue;
        }
        Record row;
        // Moves the node out, so properties must not be used after this.
        row.setNode(spec_.variable, std::move(node));
        out.push_back(std::move(row));
    }
}

// Returns rows for up to 1000 ids, or for all remaining ids when goParallel() agrees. No value
// means the end of the scan.
Batch NodeScanOperator::produce() {
    requireStackRoom();
    const bool timed = TimingStatistics::isEnabled();
    const auto start = timed ? std::chrono::steady_clock::now() : std::chrono::steady_clock::time_point{};
    const uint64_t size = nodeIds_.size();
    if (position_ >= size)
        return std::nullopt;
    if (goParallel(threadPool, size - position_, kParallelIds)) {
        const uint64_t first = position_;
        // The parallel load covers the rest of the list, so the next call must find nothing left.
        position_ = size;
        Batch batch = parallelLoadBatch(first, size);
        if (timed)
            TimingStatistics::record("scan.parallel", elapsedSince(start));
        return batch;
    }
    const uint64_t stop = std::min(size, position_ + kBatchIds);
    RecordBatch rows;
    rows.reserve(stop - position_);
    buildRows(position_, stop, rows);
    position_ = stop;
    // An empty batch before the end is still returned. With 1500 ids and no match among the first
    // 1000, the caller gets an empty batch and has to ask again for the other 500.
    if (rows.empty() && stop >= size)
        return std::nullopt;
    if (timed)
        TimingStatistics::record("scan.sequential", elapsedSince(start));
    return rows;
}

Batch NodeScanOperator::parallelLoadBatch(uint64_t first, uint64_t last) {
    // More chunks than threads, so uneven chunks (deleted runs, sparse labels)
    // still keep every thread busy; each chunk fills only its own list.
    const uint64_t chunks = std::min<uint64_t>(threadPool->getThreadCount() * 4, (last - first + 999) / 1000);
    // Rounded up so that the chunks cover the range. For 10500 ids on 4 threads, chunks is min(16,
    // 11) = 11 and span is 955; the last chunk runs from 9550 to 10500.
    const uint64_t span = (last - first + chunks - 1) / chunks;
    std::vector<RecordBatch> parts(chunks);
    // Taken on the calling thread and installed in each chunk, so that pool threads read under the
    // same view as the caller.
    const GraphReader::ThreadView view = GraphReader::currentView();
    threadPool->parallelFor(0, chunks, [&](uint64_t c) {
        const GraphReader::ViewScope scope(view);
        const uint64_t from = first + c * span;
        const uint64_t to = std::min(last, from + span);
        if (from < to)
            buildRows(from, to, parts[c]);
    });
    uint64_t total = 0;
    for (const RecordBatch &part : parts)
        total += part.size();
    if (total == 0)
        return std::nullopt;
    RecordBatch rows;
    rows.reserve(total);
    // Joined in chunk order, so rows stay in id order whichever thread finished first.
    for (RecordBatch &part : parts)
        for (Record &row : part)
            rows.push_back(std::move(row));
    return rows;
}

std::string NodeScanOperator::toString() const {
    const std::string labels = joined(spec_.labels, ":");
    // Uses the planned kind and not road_, so the text stays the same when open() falls back to
    // another road.
    switch (spec_.kind) {
    case LabelScan:
        return "LabelScan(" + labels + ")";
    case IndexScan:
        return "IndexScan(" + labels + ", " + spec_.propertyKey + "=" +
               (spec_.equalityExpression ? spec_.equalityExpression->toString() : valueToString(spec_.equalityValue)) +
               ")";
    case RangeScan:
        return "RangeScan(" + labels + ", " + spec_.propertyKey + " range)";
    case CompositeScan:
        return "CompositeScan(" + labels + ", [" + joined(spec_.compositeKeys, ",") + "])";
    case FullScan:
        break;
    }
    return "FullScan";
}

} // namespace graph::query::execution::operators
