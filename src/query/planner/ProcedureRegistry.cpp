#include "query/planner/ProcedureRegistry.hpp"

namespace graph::query::planner {

namespace {

struct ProcedureFlags {
    const char *name;
    bool isWrite;
    bool isSchema;
};

// Registration order of the procedure table. The factories are added where
// the procedure operators live (installProcedureFactories).
constexpr ProcedureFlags kProcedures[] = {
    {"dbms.setConfig", true, false},
    {"dbms.listConfig", false, false},
    {"dbms.getConfig", false, false},
    {"algo.shortestPath", false, false},
    {"dbms.createLabelIndex", false, true},
    {"dbms.dropLabelIndex", false, true},
    {"db.index.vector.queryNodes", false, false},
    {"db.index.vector.train", true, false},
    {"dbms.showStats", false, false},
    {"dbms.resetStats", true, false},
    {"gds.graph.project", false, false},
    {"gds.graph.drop", false, false},
    {"gds.shortestPath.dijkstra.stream", false, false},
    {"gds.pageRank.stream", false, false},
    {"gds.wcc.stream", false, false},
    {"gds.betweenness.stream", false, false},
    {"gds.closeness.stream", false, false},
};

} // namespace

ProcedureRegistry &ProcedureRegistry::instance() {
    static ProcedureRegistry registry;
    return registry;
}

ProcedureRegistry::ProcedureRegistry() {
    for (const ProcedureFlags &procedure : kProcedures)
        registerProcedure(procedure.name, nullptr, procedure.isWrite, procedure.isSchema);
    installProcedureFactories(*this);
}

void ProcedureRegistry::registerProcedure(const std::string &name, ProcedureFactory factory, bool isWrite,
                                          bool isSchema) {
    ProcedureEntry &entry = procedures[name];
    entry.factory = std::move(factory);
    entry.isWrite = isWrite;
    entry.isSchema = isSchema;
}

const ProcedureEntry *ProcedureRegistry::findProcedure(const std::string &name) const {
    const auto it = procedures.find(name);
    return it == procedures.end() ? nullptr : &it->second;
}

} // namespace graph::query::planner
