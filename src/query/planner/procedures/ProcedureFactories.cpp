/*
 * Turns a procedure's name and argument values into an operator ready to run.
 * installProcedureFactories walks a fixed table and gives each matching registry entry a checked
 * factory, built from that entry's own signature text. When called, the checked factory refuses
 * surplus and wrongly typed values, then hands the rest to a make function, which refuses missing
 * ones, applies defaults and ranges and constructs the operator. Make functions read arguments by
 * index, so their count check has to come before the first read. Argument failures from both
 * stages leave as std::runtime_error.
 */
#include "query/planner/ProcedureRegistry.hpp"

#include "query/execution/operators/IndexOperators.hpp"
#include "query/planner/procedures/ConfigProcedureOperators.hpp"
#include "query/planner/procedures/GraphProcedureOperators.hpp"
#include "query/planner/procedures/ProcedureArguments.hpp"
#include "query/planner/procedures/StatsProcedureOperators.hpp"
#include "query/planner/procedures/VectorProcedureOperators.hpp"

#include <cmath>
#include <limits>
#include <stdexcept>

namespace graph::query::planner {

namespace {

using namespace execution::operators;
using Arguments = std::vector<PropertyValue>;
using Operator = std::unique_ptr<execution::PhysicalOperator>;

// The optional argument at index, or fallback when fewer were given.
template <typename Convert, typename T>
T optionalArgument(const Arguments &arguments, size_t index, Convert convert, T fallback) {
    // convert runs only when the argument was given. T is deduced from fallback, so the fallback
    // must have the exact type wanted, and the result is returned by value, independent of
    // arguments.
    return index < arguments.size() ? convert(arguments[index]) : fallback;
}

// An integer argument the algorithms keep in 32 bits: refused past that range
// rather than cut to its low bits. 0 or less keeps its meaning (no iteration,
// no sampling).
int32_t countArgument(const PropertyValue &value, const char *name) {
    // Read at full width first so that the range can be tested: 2147483648 is refused here, where
    // a direct cast would have turned it into -2147483648.
    const int64_t count = integerArgument(value);
    if (count < std::numeric_limits<int32_t>::min() || count > std::numeric_limits<int32_t>::max())
        throw std::out_of_range(std::string(name) + " must be a 32-bit integer, got " + std::to_string(count));
    return static_cast<int32_t>(count);
}

// The label index of nodes, under the one name both procedures use.
constexpr const char *kLabelIndexName = "node_label_idx";

// The key must be a string, but the value is passed on unconverted; which types it may have is
// settled by the signature alone.
Operator makeSetConfig(const ProcedureContext &context, const Arguments &arguments) {
    requireExactly(arguments, 2, "dbms.setConfig expects (key, value)");
    return std::make_unique<SetConfigOperator>(context.dataManager, textArgument(arguments[0]), arguments[1]);
}

Operator makeListConfig(const ProcedureContext &context, const Arguments &) {
    return std::make_unique<ListConfigOperator>(context.dataManager, std::string());
}

// Builds the same operator as makeListConfig; only the string handed over differs. Its output
// columns are therefore the same in the table below.
Operator makeGetConfig(const ProcedureContext &context, const Arguments &arguments) {
    requireExactly(arguments, 1, "dbms.getConfig expects (key)");
    return std::make_unique<ListConfigOperator>(context.dataManager, textArgument(arguments[0]));
}

Operator makeCreateLabelIndex(const ProcedureContext &context, const Arguments &) {
    return std::make_unique<CreateIndexOperator>(context.indexManager, kLabelIndexName, "", "");
}

// Must use the same constant as makeCreateLabelIndex, or the drop would name another index than
// the one created.
Operator makeDropLabelIndex(const ProcedureContext &context, const Arguments &) {
    return std::make_unique<DropIndexOperator>(context.indexManager, kLabelIndexName);
}

Operator makeShortestPath(const ProcedureContext &context, const Arguments &arguments) {
    requireAtLeast(arguments, 2, "algo.shortestPath expects (startId, endId)");
    const int64_t startId = integerArgument(arguments[0]);
    const int64_t endId = integerArgument(arguments[1]);
    // Kept in 64 bits until the range check has passed, so the cast to 32 bits further down cannot
    // change the value.
    const int64_t maxDepth = arguments.size() > 2 ? integerArgument(arguments[2]) : 15;
    if (maxDepth < 1 || maxDepth > std::numeric_limits<int32_t>::max())
        throw std::out_of_range("maxDepth must be from 1 to " + std::to_string(std::numeric_limits<int32_t>::max()) +
                                ", got " + std::to_string(maxDepth));
    // The last argument tells the operator that the depth is the default and not the caller's. Two
    // arguments give depth 15 with true, while an explicit third argument of 15 gives the same
    // depth with false.
    return std::make_unique<AlgoShortestPathOperator>(context.dataManager, startId, endId, "both",
                                                      static_cast<int32_t>(maxDepth), arguments.size() <= 2);
}

// The plan cache counts are taken from the context as it stands now. The other counters are read
// later by the operator through the two managers, so the rows mix counts of different moments.
Operator makeShowStats(const ProcedureContext &context, const Arguments &) {
    return std::make_unique<ShowStatsOperator>(context.dataManager, context.indexManager, context.planCacheHits,
                                               context.planCacheMisses);
}

Operator makeResetStats(const ProcedureContext &context, const Arguments &) {
    return std::make_unique<ResetStatsOperator>(context.dataManager, context.indexManager);
}

Operator makeGraphProject(const ProcedureContext &context, const Arguments &arguments) {
    requireAtLeast(arguments, 3, "gds.graph.project expects (name, nodeLabel, edgeType[, weightProperty])");
    // The first three texts are required and only the fourth may be left out. Its fallback is
    // written as std::string() because a plain literal would make optionalArgument deduce a
    // pointer type, which the converted text does not fit.
    return std::make_unique<GdsGraphProjectOperator>(
        context.dataManager, context.projectionManager, textArgument(arguments[0]), textArgument(arguments[1]),
        textArgument(arguments[2]), optionalArgument(arguments, 3, textArgument, std::string()));
}

Operator makeGraphDrop(const ProcedureContext &context, const Arguments &arguments) {
    requireAtLeast(arguments, 1, "gds.graph.drop expects (name)");
    return std::make_unique<GdsGraphDropOperator>(context.projectionManager, textArgument(arguments[0]));
}

// Both node ids stay 64 bits wide, unlike the counts that go through countArgument.
Operator makeDijkstra(const ProcedureContext &context, const Arguments &arguments) {
    requireAtLeast(arguments, 3, "gds.shortestPath.dijkstra.stream expects (graphName, startId, endId)");
    return std::make_unique<GdsDijkstraOperator>(context.dataManager, context.projectionManager,
                                                 textArgument(arguments[0]), integerArgument(arguments[1]),
                                                 integerArgument(arguments[2]));
}

Operator makePageRank(const ProcedureContext &context, const Arguments &arguments) {
    requireAtLeast(arguments, 1, "gds.pageRank.stream expects (graphName[, maxIterations, dampingFactor])");
    // countArgument also needs the parameter's name for its error, so it can't be passed to
    // optionalArgument, which calls its converter with the value alone.
    const int32_t maxIterations = arguments.size() > 1 ? countArgument(arguments[1], "maxIterations") : 20;
    // An integer is accepted too, so 1 means 1.0. The test below is written as a negation so that
    // NaN, for which both comparisons are false, is refused as well. The default 0.85 passes it,
    // so the error path is reached only with a third argument present and may read arguments[2].
    const double dampingFactor = optionalArgument(arguments, 2, doubleArgument, 0.85);
    // Outside [0, 1] the scores diverge or turn negative.
    if (!(dampingFactor >= 0.0 && dampingFactor <= 1.0))
        throw std::out_of_range("dampingFactor must be from 0.0 to 1.0, got " + valueToString(arguments[2]));
    return std::make_unique<GdsPageRankOperator>(context.dataManager, context.projectionManager,
                                                 textArgument(arguments[0]), maxIterations, dampingFactor);
}

Operator makeWcc(const ProcedureContext &context, const Arguments &arguments) {
    requireAtLeast(arguments, 1, "gds.wcc.stream expects (graphName)");
    return std::make_unique<GdsWccOperator>(context.dataManager, context.projectionManager, textArgument(arguments[0]));
}

// Leaving out samplingSize is the same as passing 0, which turns sampling off.
Operator makeBetweenness(const ProcedureContext &context, const Arguments &arguments) {
    requireAtLeast(arguments, 1, "gds.betweenness.stream expects (graphName[, samplingSize])");
    return std::make_unique<GdsBetweennessOperator>(
        context.dataManager, context.projectionManager, textArgument(arguments[0]),
        arguments.size() > 1 ? countArgument(arguments[1], "samplingSize") : 0);
}

Operator makeCloseness(const ProcedureContext &context, const Arguments &arguments) {
    requireAtLeast(arguments, 1, "gds.closeness.stream expects (graphName)");
    return std::make_unique<GdsClosenessOperator>(context.dataManager, context.projectionManager,
                                                  textArgument(arguments[0]));
}

Operator makeVectorQueryNodes(const ProcedureContext &context, const Arguments &arguments) {
    requireExactly(arguments, 3, "db.index.vector.queryNodes expects (indexName, topK, queryVector)");
    std::string indexName = textArgument(arguments[0]);
    const int64_t topK = integerArgument(arguments[1]);
    std::vector<float> query;
    // asList is called without a type check of its own, so this relies on checkedFactory having
    // matched the argument against a list type in the signature. The items are still checked one
    // by one by doubleArgument.
    for (const PropertyValue &item : arguments[2].asList()) {
        // The index holds 32-bit floats; a value past their range would
        // match nothing rather than fail.
        const auto component = static_cast<float>(doubleArgument(item));
        // Tested after narrowing, because a finite double can overflow a float: 1e39 becomes
        // infinity and is refused, as is NaN. Mere loss of precision, as with 0.1, is accepted.
        if (!std::isfinite(component))
            throw std::out_of_range("queryVector holds " + valueToString(item) +
                                    ", which is not a finite 32-bit float");
        query.push_back(component);
    }
    // Stays without a value when the context has no entry for "node", the output column that holds
    // the found node. The operator can thus tell no entry from an entry with an empty list.
    std::optional<std::vector<std::string>> nodeKeys;
    if (const auto keys = context.nodeKeys.find("node"); keys != context.nodeKeys.end())
        nodeKeys = keys->second;
    return std::make_unique<VectorSearchOperator>(context.dataManager, context.indexManager, std::move(indexName), topK,
                                                  std::move(query), std::move(nodeKeys));
}

// Takes exactly one argument, so an extra one is refused even if the signature were to grow.
Operator makeVectorTrain(const ProcedureContext &context, const Arguments &arguments) {
    requireExactly(arguments, 1, "Usage: db.index.vector.train('index_name')");
    return std::make_unique<TrainVectorIndexOperator>(context.indexManager, textArgument(arguments[0]));
}

// The factory behind a check that no argument is given past the signature
// and that each is of its parameter's type, with conversion failures named
// by the signature they broke.
ProcedureFactory checkedFactory(const std::string &name, const std::string &signature,
                                ProcedureFactory::result_type (*make)(const ProcedureContext &, const Arguments &)) {
    // Parsed once, when the factory is installed, and not at each call. The lambda captures the
    // result and the usage text by value since it outlives this function.
    const std::vector<ProcedureParameter> parameters = parseSignature(signature);
    const std::string usage = name + "(" + signature + ")";
    return [make, parameters, usage](const ProcedureContext &context, const Arguments &arguments) -> Operator {
        // Has to come before the loop, which indexes parameters by argument position. Too few
        // arguments pass here, as some may be optional; the make function decides that.
        if (arguments.size() > parameters.size())
            throw std::runtime_error("Too many arguments (" + std::to_string(arguments.size()) + ") for " + usage);
        // Types are checked before make runs, so a wrong type is reported ahead of a missing
        // argument. For the usage text "f(n :: INTEGER)" and the argument '12', the caller reads
        // "f(n :: INTEGER): expected an integer, got '12'".
        try {
            for (size_t i = 0; i < arguments.size(); ++i)
                requireArgumentType(parameters[i], arguments[i]);
            // The count errors of requireExactly and requireAtLeast are std::runtime_error, which
            // neither handler below catches, so they go out with their own text and without the
            // usage prefix.
            return make(context, arguments);
        } catch (const std::invalid_argument &error) {
            throw std::runtime_error(usage + ": " + error.what());
        } catch (const std::out_of_range &error) {
            // Reached from the range checks in the make functions, whose messages name the
            // parameter but not the procedure.
            throw std::runtime_error(usage + ": " + error.what());
        }
    };
}

// Ties a registry name to its make function and output columns. The columns must be the names
// under which the operator fills its records: dbms.showStats lists category, metric and value,
// just as ShowStatsOperator does.
struct FactoryRow {
    const char *name;
    ProcedureFactory::result_type (*make)(const ProcedureContext &, const Arguments &);
    std::vector<std::string> columns;
};

} // namespace

// The registry entries must already exist with their signature texts, because this only completes
// them. An entry without a row in the table keeps the factory and columns it had.
void installProcedureFactories(ProcedureRegistry &registry) {
    const FactoryRow rows[] = {
        {"dbms.setConfig", makeSetConfig, {"key", "value", "status"}},
        {"dbms.listConfig", makeListConfig, {"key", "value"}},
        {"dbms.getConfig", makeGetConfig, {"key", "value"}},
        {"dbms.createLabelIndex", makeCreateLabelIndex, {"result"}},
        {"dbms.dropLabelIndex", makeDropLabelIndex, {"result"}},
        {"algo.shortestPath", makeShortestPath, {"step", "node", "path_length"}},
        {"dbms.showStats", makeShowStats, {"category", "metric", "value"}},
        {"dbms.resetStats", makeResetStats, {"result"}},
        {"gds.graph.project", makeGraphProject, {"name", "nodeCount", "edgeCount"}},
        {"gds.graph.drop", makeGraphDrop, {"name"}},
        {"gds.shortestPath.dijkstra.stream", makeDijkstra, {"nodeId", "node", "cost", "totalCost"}},
        {"gds.pageRank.stream", makePageRank, {"nodeId", "score"}},
        {"gds.wcc.stream", makeWcc, {"nodeId", "componentId"}},
        {"gds.betweenness.stream", makeBetweenness, {"nodeId", "score"}},
        {"gds.closeness.stream", makeCloseness, {"nodeId", "score"}},
        {"db.index.vector.queryNodes", makeVectorQueryNodes, {"node", "score"}},
        {"db.index.vector.train", makeVectorTrain, {"status"}},
    };
    for (const FactoryRow &row : rows) {
        // A lookup that does not insert: a row whose name is not registered is skipped silently,
        // so a misspelt name here shows up only as an entry left without its factory.
        const auto it = registry.procedures.find(row.name);
        if (it == registry.procedures.end())
            continue;
        // The signature comes from the registry entry and not from the table, so changing that
        // text also changes which types and how many arguments are accepted. Defaults written
        // there have no effect on the values used, which are set in the make functions.
        it->second.factory = checkedFactory(row.name, it->second.arguments, row.make);
        it->second.columns = row.columns;
    }
}

} // namespace graph::query::planner
