/*
 * Fills the table behind CALL lookups in two steps. The constructor first enters every name of a
 * fixed list with its flags, signature and an empty factory, then hands the half-built table over
 * to receive factories and columns. Lookups afterwards return pointers into that same map.
 */
#include "query/planner/ProcedureRegistry.hpp"

namespace graph::query::planner {

namespace {

// The two flags are independent: dbms.createLabelIndex sets only isSchema and dbms.setConfig only
// isWrite, so neither implies the other.
struct ProcedureFlags {
    const char *name;
    bool isWrite;
    bool isSchema;
    const char *arguments;
};

// Registration order of the procedure table. The factories are added where
// the procedure operators live (installProcedureFactories).
constexpr ProcedureFlags kProcedures[] = {
    {"dbms.setConfig", true, false, "key :: STRING, value :: BOOLEAN | INTEGER | FLOAT | STRING"},
    {"dbms.listConfig", false, false, ""},
    {"dbms.getConfig", false, false, "key :: STRING"},
    {"algo.shortestPath", false, false, "startId :: INTEGER, endId :: INTEGER, maxDepth = 15 :: INTEGER"},
    {"dbms.createLabelIndex", false, true, ""},
    {"dbms.dropLabelIndex", false, true, ""},
    {"db.index.vector.queryNodes", false, false, "indexName :: STRING, topK :: INTEGER, queryVector :: LIST<FLOAT>"},
    {"db.index.vector.train", true, false, "indexName :: STRING"},
    {"dbms.showStats", false, false, ""},
    {"dbms.resetStats", true, false, ""},
    {"gds.graph.project", false, false,
     "name :: STRING, nodeLabel :: STRING, edgeType :: STRING, weightProperty = '' :: STRING"},
    {"gds.graph.drop", false, false, "name :: STRING"},
    {"gds.shortestPath.dijkstra.stream", false, false, "graphName :: STRING, startId :: INTEGER, endId :: INTEGER"},
    {"gds.pageRank.stream", false, false,
     "graphName :: STRING, maxIterations = 20 :: INTEGER, dampingFactor = 0.85 :: FLOAT"},
    {"gds.wcc.stream", false, false, "graphName :: STRING"},
    {"gds.betweenness.stream", false, false, "graphName :: STRING, samplingSize = 0 :: INTEGER"},
    {"gds.closeness.stream", false, false, "graphName :: STRING"},
};

} // namespace

ProcedureRegistry &ProcedureRegistry::instance() {
    static ProcedureRegistry registry;
    return registry;
}

ProcedureRegistry::ProcedureRegistry() {
    for (const ProcedureFlags &procedure : kProcedures) {
        registerProcedure(procedure.name, nullptr, procedure.isWrite, procedure.isSchema);
        // The entry exists by now, because registerProcedure has just created it; that call takes
        // no signature, so the text is stored separately.
        procedures[procedure.name].arguments = procedure.arguments;
    }
    // Passes *this because instance() may still be initialising its static here, and entering it
    // again from the same thread would be undefined.
    installProcedureFactories(*this);
}

// Columns and arguments of an existing entry stay as they were, while a null factory overwrites
// one set earlier.
void ProcedureRegistry::registerProcedure(const std::string &name, ProcedureFactory factory, bool isWrite,
                                          bool isSchema) {
    ProcedureEntry &entry = procedures[name];
    entry.factory = std::move(factory);
    entry.isWrite = isWrite;
    entry.isSchema = isSchema;
}

// The pointer stays valid as other names are added, since map nodes do not move.
const ProcedureEntry *ProcedureRegistry::findProcedure(const std::string &name) const {
    const auto it = procedures.find(name);
    return it == procedures.end() ? nullptr : &it->second;
}

} // namespace graph::query::planner
