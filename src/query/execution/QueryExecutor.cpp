#include "query/execution/QueryExecutor.hpp"

#include "core/Logger.hpp"
#include "core/TimingStatistics.hpp"
#include "query/ExecutionContext.hpp"
#include "query/execution/StatementWrites.hpp"
#include "query/expressions/PathElement.hpp"

#include <algorithm>
#include <chrono>
#include <sstream>

namespace graph::query::execution {

namespace {

bool isGeneratedName(const std::string &name) { return name.compare(0, 7, "__anon_") == 0; }

// Reads the steady clock only when on; off, every span measures zero.
struct Stopwatch {
    using Clock = std::chrono::steady_clock;
    bool on;
    explicit Stopwatch(bool enabled) : on(enabled) {}
    Clock::time_point now() const { return on ? Clock::now() : Clock::time_point{}; }
    uint64_t nanosSince(Clock::time_point start) const { return on ? TimingStatistics::nanosSince(start) : 0; }
    void record(const char *name, Clock::time_point start) const {
        if (on)
            TimingStatistics::record(name, nanosSince(start));
    }
};

// An entity the statement wrote is handed out as stored, not as the row's
// copy; a path element becomes the map the host reads, made from the store.
ResultValue cellOf(const Record &row, const std::string &name, storage::DataManager *data) {
    if (std::optional<Node> node = row.getNode(name)) {
        StatementWrites::refresh(*node);
        return std::move(*node);
    }
    if (std::optional<PropertyValue> value = row.getValue(name)) {
        expressions::PathElement::toHostForm(*value, data);
        return std::move(*value);
    }
    if (std::optional<Edge> edge = row.getEdge(name)) {
        StatementWrites::refresh(*edge);
        return std::move(*edge);
    }
    return PropertyValue();
}

// The same for a row read once: its bindings move into the cell.
ResultValue takeCell(Record &row, const std::string &name, storage::DataManager *data) {
    if (std::optional<Node> node = row.takeNode(name)) {
        StatementWrites::refresh(*node);
        return std::move(*node);
    }
    if (std::optional<PropertyValue> value = row.takeValue(name)) {
        expressions::PathElement::toHostForm(*value, data);
        return std::move(*value);
    }
    if (std::optional<Edge> edge = row.takeEdge(name)) {
        StatementWrites::refresh(*edge);
        return std::move(*edge);
    }
    return PropertyValue();
}

bool allDifferent(std::vector<std::string> names) {
    std::sort(names.begin(), names.end());
    return std::adjacent_find(names.begin(), names.end()) == names.end();
}

} // namespace

QueryResult QueryExecutor::execute(PhysicalPlan root, bool keepRows) {
    if (!root)
        return {};
    return run(*root, keepRows);
}

QueryResult QueryExecutor::run(PhysicalOperator &tree, bool keepRows) {
    QueryResult result;
    PhysicalOperator *root = &tree;
    if (Logger::debugEnabled.load(std::memory_order_relaxed))
        Logger::debug("{}", formatExecutionPlan(root));

    // The clock is read only while timings are collected: a point lookup
    // would otherwise spend a few percent of its time reading it.
    const Stopwatch watch(TimingStatistics::isEnabled());
    auto start = watch.now();
    root->setRowsRead(keepRows);
    root->open();
    watch.record("executor.open", start);

    for (std::string &name : root->getOutputVariables())
        if (keepRows && !isGeneratedName(name))
            result.columns.push_back(std::move(name));
    ExecutionContext *context = root->executionContext;
    storage::DataManager *data = context != nullptr ? context->dataManager : nullptr;
    // A column named twice reads its binding twice, so it cannot move.
    const bool moveCells = allDifferent(result.columns);

    uint64_t pullNanos = 0;
    uint64_t materializeNanos = 0;
    start = watch.now();
    Batch batch = root->next();
    pullNanos += watch.nanosSince(start);
    while (batch) {
        if (context)
            context->checkLimits();
        start = watch.now();
        if (!result.columns.empty()) {
            // Grow geometrically: reserving exactly per batch would move every
            // row already held once per batch.
            const size_t needed = result.rows.size() + batch->size();
            if (needed > result.rows.capacity())
                result.rows.reserve(std::max(needed, result.rows.capacity() * 2));
            for (Record &row : *batch) {
                // Gathering rows is the run's work too: one batch may hold
                // millions of them.
                if (context)
                    context->checkLimits();
                ResultRow &cells = result.rows.emplace_back();
                cells.reserve(result.columns.size());
                for (const std::string &name : result.columns)
                    cells.push_back(moveCells ? takeCell(row, name, data) : cellOf(row, name, data));
            }
        }
        materializeNanos += watch.nanosSince(start);
        batch.reset();
        start = watch.now();
        batch = root->next();
        pullNanos += watch.nanosSince(start);
    }
    // The last rows gathered count too: a run past its limits does not end
    // with success.
    if (context != nullptr && context->guard != nullptr)
        context->guard->check();
    if (watch.on) {
        TimingStatistics::record("executor.pull", pullNanos);
        TimingStatistics::record("materialize", materializeNanos);
    }

    start = watch.now();
    root->close();
    watch.record("executor.close", start);
    return result;
}

} // namespace graph::query::execution

namespace graph::query {

std::string formatExecutionPlan(const execution::PhysicalOperator *root) {
    if (!root)
        return "Null Plan";
    std::ostringstream out;
    out << "\nExecution Plan:\n";
    printPlanTree(root, "", true, out);
    return out.str();
}

void printPlanTree(const execution::PhysicalOperator *op, const std::string &prefix, bool last, std::ostream &out) {
    // A loop: a plan is as deep as its statement is long.
    struct Line {
        const execution::PhysicalOperator *op;
        std::string prefix;
        bool last;
    };
    std::vector<Line> pending{{op, prefix, last}};
    while (!pending.empty()) {
        const Line line = std::move(pending.back());
        pending.pop_back();
        out << line.prefix << (line.last ? "└── " : "├── ") << line.op->toString() << "\n";
        const std::string childPrefix = line.prefix + (line.last ? "    " : "│   ");
        const std::vector<execution::PhysicalOperator *> children = line.op->getChildren();
        for (std::size_t i = children.size(); i-- > 0;)
            pending.push_back({children[i], childPrefix, i + 1 == children.size()});
    }
}

} // namespace graph::query
