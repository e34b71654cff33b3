#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

namespace graph::query::expressions {
class Expression;
}
namespace graph::query::logical {
class LogicalOperator;
enum class TransactionCommand : int32_t;
} // namespace graph::query::logical
namespace graph::query::ir {
struct MatchClause;
struct UnwindClause;
struct CallClause;
struct ReturnClause;
struct WithClause;
struct CreateClause;
struct MergeClause;
struct SetItemAST;
struct RemoveItemAST;
struct DeleteClause;
struct LoadCsvClause;
struct PatternPartAST;
struct CreateIndexClause;
struct CreateVectorIndexClause;
struct CreateConstraintClause;
struct DropIndexClause;
struct DropConstraintClause;
} // namespace graph::query::ir

namespace graph::query::planner {

class ProcedureRegistry;

// Turns the clause records of one statement, in written order, into a logical
// plan: each operation takes the plan built so far (empty before the first
// clause and at the start of each UNION branch) and returns the extended
// plan. The builder decides the binding rules of the statement: a pattern
// node an earlier clause or part bound is continued from (or reached with an
// expand-into), its labels and properties become filters, and one MATCH never
// binds the same edge twice. isWrite and isSchema only ever turn true.
// One builder serves one statement on one thread; the registry is read only.
class LogicalPlanBuilder {
public:
    using Plan = std::unique_ptr<logical::LogicalOperator>;
    using ExpressionPtr = std::shared_ptr<expressions::Expression>;

    // registry may be null: CALL then sets no flag.
    explicit LogicalPlanBuilder(const ProcedureRegistry *registry);
    ~LogicalPlanBuilder();

    // plan when there is one; else mode 0 gives a single empty row and mode 1
    // fails with "<clause> clause must follow a MATCH or CREATE clause.".
    Plan requireInput(Plan plan, const std::string &clauseName, int mode);

    Plan planMatch(const ir::MatchClause &clause, Plan plan);
    Plan planUnwind(const ir::UnwindClause &clause, Plan plan);
    Plan planCall(const ir::CallClause &clause, Plan plan);
    // The record has been through analyzeProjectionItems.
    Plan planReturn(const ir::ReturnClause &body, Plan plan);
    Plan planWith(const ir::WithClause &clause, Plan plan);

    Plan planCreate(const ir::CreateClause &clause, Plan plan);
    Plan planMerge(const ir::MergeClause &clause, Plan plan);
    Plan planSet(const std::vector<ir::SetItemAST> &items, Plan plan);
    Plan planRemove(const std::vector<ir::RemoveItemAST> &items, Plan plan);
    Plan planDelete(const ir::DeleteClause &clause, Plan plan);

    Plan planCreateIndex(const ir::CreateIndexClause &clause);
    Plan planCreateVectorIndex(const ir::CreateVectorIndexClause &clause);
    Plan planCreateConstraint(const ir::CreateConstraintClause &clause);
    Plan planDropIndex(const ir::DropIndexClause &clause);
    Plan planDropConstraint(const ir::DropConstraintClause &clause);

    // The statements and clauses the front end assembles from whole plans.
    Plan planUnion(Plan left, Plan right, bool all);
    // body is built over its own single row; it returns its output variables,
    // or nothing when it has no RETURN (a unit subquery, run for its writes).
    Plan planCallSubquery(Plan outer, Plan body, std::vector<std::string> importedVariables, bool inTransactions,
                          int64_t batchSize, bool returns = true);
    // body is built over its own single row. Counts as writing.
    Plan planForeach(Plan outer, const std::string &variable, ExpressionPtr list, Plan body);
    // Counts as writing.
    Plan planLoadCsv(const ir::LoadCsvClause &clause, Plan plan);
    Plan planExplain(Plan plan);
    // rows: whether the profiled statement answers rows of its own.
    Plan planProfile(Plan plan, bool rows = true);
    Plan planTransactionControl(logical::TransactionCommand command);
    Plan planShowIndexes();
    Plan planShowConstraints();

    bool isWrite = false;
    bool isSchema = false;

private:
    struct MatchScope;

    // "__anon_" + a number unique within the statement.
    std::string nextAnonymousName();
    Plan planPatternPart(const ir::PatternPartAST &part, Plan plan, MatchScope &scope);
    Plan planBody(const ir::ReturnClause &body, Plan plan);
    Plan planStar(const ir::ReturnClause &body, Plan plan);
    Plan planProjection(const ir::ReturnClause &body, Plan plan);
    Plan planAggregation(const ir::ReturnClause &body, Plan plan);

    // The names bound once the last MATCH was planned, with the plan it
    // returned: a MATCH that continues that very plan takes them over rather
    // than asking the plan, whose answer walks the whole chain (a statement of
    // thousands of clauses would pay that once per clause).
    struct BoundAfterMatch {
        const logical::LogicalOperator *top = nullptr;
        uint64_t serial = 0;
        std::unordered_set<std::string> names;
    };
    // The names bound on plan: the ones kept from the last MATCH when plan is
    // what it returned, else the plan's outputs.
    std::unordered_set<std::string> boundNamesOf(const Plan &plan);
    Plan rememberBound(Plan plan, MatchScope &scope);

    const ProcedureRegistry *registry_;
    uint64_t anonymousCount_ = 0;
    BoundAfterMatch boundAfterMatch_;
};

} // namespace graph::query::planner
