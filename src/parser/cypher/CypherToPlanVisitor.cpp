/*
 * Builds a logical plan by threading one partial plan, plan_, through the visit methods. A query
 * clause is turned into a record, checked by analyzer_ and then planned by builder_, which takes
 * plan_ by move and hands back the extended plan. Schema and transaction commands set plan_
 * outright instead. UNION branches, FOREACH bodies and CALL subqueries need their own starting
 * point, so the plan so far is set aside while they are visited and joined with theirs afterwards.
 * takeResult comes last and moves the finished plan out together with its flags.
 */
#include "parser/cypher/CypherToPlanVisitor.hpp"

#include <stdexcept>
#include <unordered_set>
#include <utility>

#include "query/ir/CypherASTBuilder.hpp"
#include "query/logical/LogicalScanOperators.hpp"
#include "query/logical/LogicalSchemaOperators.hpp"
#include "query/planner/ProcedureRegistry.hpp"
#include "query/planner/ProjectionAnalysis.hpp"

namespace graph::parser::cypher {

using query::ir::CypherASTBuilder;
using query::logical::LogicalOperatorType;
using query::logical::TransactionCommand;

// declare() writes to frames_.back() without a check, so the vector must never become empty.
// visitForeachStatement and visitCallSubquery each pop the one frame they pushed, which leaves the
// root in place.
void ScopeStack::popFrame() {
    if (frames_.size() <= 1)
        throw std::logic_error("ScopeStack::popFrame: cannot pop the root frame");
    frames_.pop_back();
}

CypherToPlanVisitor::CypherToPlanVisitor() : builder_(&query::planner::ProcedureRegistry::instance()) {}

// The type of the root operator alone decides whether the plan is rewritten and which flags are
// cleared. The plan is moved out, so a second call would return a null root. With a null plan_ the
// switch is skipped, and cacheable and optimized keep their defaults.
query::PreparedPlan CypherToPlanVisitor::takeResult(Rewrite rewrite, void *rewriteState) {
    query::PreparedPlan result;
    if (plan_ != nullptr) {
        switch (plan_->getType()) {
        case LogicalOperatorType::CreateIndex:
        case LogicalOperatorType::DropIndex:
        case LogicalOperatorType::ShowIndexes:
        case LogicalOperatorType::CreateVectorIndex:
        case LogicalOperatorType::CreateConstraint:
        case LogicalOperatorType::DropConstraint:
        case LogicalOperatorType::ShowConstraints:
        case LogicalOperatorType::TransactionControl:
            // Schema and transaction commands are handed over as built: rewrite is not called for
            // them.
            result.cacheable = false;
            result.optimized = false;
            break;
        case LogicalOperatorType::Explain:
        case LogicalOperatorType::Profile:
            // The hook optimizes the statement below, so they show and run
            // the plan a plain run of it would.
            result.cacheable = false;
            result.optimized = false;
            if (rewrite != nullptr)
                plan_ = rewrite(rewriteState, std::move(plan_));
            break;
        case LogicalOperatorType::CallProcedure:
            // Only a root that is itself a procedure call lands here; it is not rewritten, and
            // cacheable keeps its default. A call lower in the plan is handled by whatever case
            // its root selects.
            result.optimized = false;
            break;
        default:
            if (rewrite != nullptr)
                plan_ = rewrite(rewriteState, std::move(plan_));
            break;
        }
    }
    result.root = std::move(plan_);
    result.returnsRows = returnsRows_;
    // Both flags are read from the builder rather than from the root operator, so they do not
    // depend on which case was taken above.
    result.hasWrites = builder_.isWrite;
    result.hasSchemaChanges = builder_.isSchema;
    return result;
}

// The children come first because they leave the explained statement in plan_, which is then
// wrapped. returnsRows_ must be set after them, since visitRegularQuery overwrites it: an
// explained statement ending in SET would otherwise report no rows.
VisitResult CypherToPlanVisitor::visitExplainStatement(CypherParser::ExplainStatementContext *ctx) {
    visitChildren(ctx);
    returnsRows_ = true;
    plan_ = builder_.planExplain(std::move(plan_));
    return {};
}

// Like EXPLAIN, this wraps the plan its children left behind. The exchange has to follow
// visitChildren, because visitRegularQuery sets returnsRows_ there. For MATCH ... SET it yields
// false for planProfile, while the statement as a whole then reports true.
VisitResult CypherToPlanVisitor::visitProfileStatement(CypherParser::ProfileStatementContext *ctx) {
    visitChildren(ctx);
    // The statement's own rows (none for one ending in an update), then the
    // timing rows: the profile always answers.
    const bool statementRows = std::exchange(returnsRows_, true);
    plan_ = builder_.planProfile(std::move(plan_), statementRows);
    return {};
}

// Transaction and schema commands replace plan_ instead of extending it and do not consult the
// analyzer, as they bind no variables.
VisitResult CypherToPlanVisitor::visitTxnBegin(CypherParser::TxnBeginContext *) {
    plan_ = builder_.planTransactionControl(TransactionCommand::BEGIN);
    return {};
}

VisitResult CypherToPlanVisitor::visitTxnCommit(CypherParser::TxnCommitContext *) {
    plan_ = builder_.planTransactionControl(TransactionCommand::COMMIT);
    return {};
}

VisitResult CypherToPlanVisitor::visitTxnRollback(CypherParser::TxnRollbackContext *) {
    plan_ = builder_.planTransactionControl(TransactionCommand::ROLLBACK);
    return {};
}

VisitResult CypherToPlanVisitor::visitShowIndexesStatement(CypherParser::ShowIndexesStatementContext *) {
    plan_ = builder_.planShowIndexes();
    return {};
}

VisitResult CypherToPlanVisitor::visitShowConstraintsStatement(CypherParser::ShowConstraintsStatementContext *) {
    plan_ = builder_.planShowConstraints();
    return {};
}

// Both forms of DROP INDEX end in the same planDropIndex call; only the record built from the
// parse tree differs. CREATE INDEX by pattern and by label, and the node and edge constraints, are
// paired in the same way.
VisitResult CypherToPlanVisitor::visitDropIndexByName(CypherParser::DropIndexByNameContext *ctx) {
    plan_ = builder_.planDropIndex(CypherASTBuilder::buildDropIndexByName(ctx));
    return {};
}

VisitResult CypherToPlanVisitor::visitDropIndexByLabel(CypherParser::DropIndexByLabelContext *ctx) {
    plan_ = builder_.planDropIndex(CypherASTBuilder::buildDropIndexByLabel(ctx));
    return {};
}

VisitResult CypherToPlanVisitor::visitCreateIndexByPattern(CypherParser::CreateIndexByPatternContext *ctx) {
    plan_ = builder_.planCreateIndex(CypherASTBuilder::buildCreateIndexByPattern(ctx));
    return {};
}

VisitResult CypherToPlanVisitor::visitCreateIndexByLabel(CypherParser::CreateIndexByLabelContext *ctx) {
    plan_ = builder_.planCreateIndex(CypherASTBuilder::buildCreateIndexByLabel(ctx));
    return {};
}

VisitResult CypherToPlanVisitor::visitCreateVectorIndex(CypherParser::CreateVectorIndexContext *ctx) {
    plan_ = builder_.planCreateVectorIndex(CypherASTBuilder::buildCreateVectorIndex(ctx));
    return {};
}

VisitResult CypherToPlanVisitor::visitCreateNodeConstraint(CypherParser::CreateNodeConstraintContext *ctx) {
    plan_ = builder_.planCreateConstraint(CypherASTBuilder::buildCreateNodeConstraint(ctx));
    return {};
}

VisitResult CypherToPlanVisitor::visitCreateEdgeConstraint(CypherParser::CreateEdgeConstraintContext *ctx) {
    plan_ = builder_.planCreateConstraint(CypherASTBuilder::buildCreateEdgeConstraint(ctx));
    return {};
}

VisitResult CypherToPlanVisitor::visitDropConstraintByName(CypherParser::DropConstraintByNameContext *ctx) {
    // The flag is the only difference from visitDropConstraintIfExists, which passes true.
    plan_ = builder_.planDropConstraint(query::ir::DropConstraintClause{CypherASTBuilder::nameOf(ctx->symbolicName()), false});
    return {};
}

VisitResult CypherToPlanVisitor::visitDropConstraintIfExists(CypherParser::DropConstraintIfExistsContext *ctx) {
    plan_ = builder_.planDropConstraint(query::ir::DropConstraintClause{CypherASTBuilder::nameOf(ctx->symbolicName()), true});
    return {};
}

// ((q0 UNION q1) UNION ALL q2): left-deep, each branch from an empty plan.
VisitResult CypherToPlanVisitor::visitRegularQuery(CypherParser::RegularQueryContext *ctx) {
    // One entry per UNION keyword, true when ALL is the very next child. For q0 UNION q1 UNION ALL
    // q2 this gives {false, true}, so entry i - 1 belongs to the keyword in front of query i.
    std::vector<bool> all;
    for (size_t i = 0; i < ctx->children.size(); ++i) {
        auto *terminal = dynamic_cast<antlr4::tree::TerminalNode *>(ctx->children[i]);
        if (terminal == nullptr || terminal->getSymbol()->getType() != CypherParser::K_UNION)
            continue;
        auto *next =
            i + 1 < ctx->children.size() ? dynamic_cast<antlr4::tree::TerminalNode *>(ctx->children[i + 1]) : nullptr;
        all.push_back(next != nullptr && next->getSymbol()->getType() == CypherParser::K_ALL);
    }
    auto queries = ctx->singleQuery();
    std::vector<std::vector<std::string>> columns;
    visit(queries[0]);
    // The columns are copied out after each branch because the analyzer is replaced before the
    // next one.
    columns.push_back(analyzer_.columns());
    // Moving plan_ out leaves it null, which is what lets the next branch start from an empty
    // plan.
    Plan left = std::move(plan_);
    for (size_t i = 1; i < queries.size(); ++i) {
        // A fresh analyzer keeps names bound in one branch from being visible in the next.
        analyzer_ = query::semantic::SemanticAnalyzer();
        visit(queries[i]);
        columns.push_back(analyzer_.columns());
        Plan right = std::move(plan_);
        left = builder_.planUnion(std::move(left), std::move(right), all[i - 1]);
    }
    // The parts can be compared only once every branch has been visited, as the check takes all
    // column lists together with the ALL flags.
    query::semantic::checkUnionParts(columns, all);
    plan_ = std::move(left);
    // A statement that ends in an updating clause answers no rows and no
    // columns, whatever rows its last clause passed on.
    returnsRows_ = queries.size() > 1 || queries[0]->returnStatement() != nullptr;
    return {};
}

// The projection analysis runs first, on the same clause object that the check and the planner
// then take.
VisitResult CypherToPlanVisitor::visitWithClause(CypherParser::WithClauseContext *ctx) {
    query::ir::WithClause clause = CypherASTBuilder::buildWithClause(ctx);
    query::planner::analyzeProjectionItems(clause);
    analyzer_.checkWith(clause);
    plan_ = builder_.planWith(clause, std::move(plan_));
    return {};
}

// The clause visits share this order: build the record, check it, then plan it. A failed check
// therefore throws before plan_ is given away. Clauses must be visited as written, since analyzer_
// carries the names bound so far from one to the next.
VisitResult CypherToPlanVisitor::visitMatchStatement(CypherParser::MatchStatementContext *ctx) {
    query::ir::MatchClause clause = CypherASTBuilder::buildMatchClause(ctx);
    analyzer_.checkMatch(clause);
    plan_ = builder_.planMatch(clause, std::move(plan_));
    return {};
}

VisitResult CypherToPlanVisitor::visitUnwindStatement(CypherParser::UnwindStatementContext *ctx) {
    query::ir::UnwindClause clause = CypherASTBuilder::buildUnwindClause(ctx);
    analyzer_.checkUnwind(clause);
    plan_ = builder_.planUnwind(clause, std::move(plan_));
    return {};
}

VisitResult CypherToPlanVisitor::visitInQueryCallStatement(CypherParser::InQueryCallStatementContext *ctx) {
    query::ir::CallClause clause = CypherASTBuilder::buildCallClause(ctx);
    analyzer_.checkCall(clause);
    plan_ = builder_.planCall(clause, std::move(plan_));
    return {};
}

VisitResult CypherToPlanVisitor::visitCreateStatement(CypherParser::CreateStatementContext *ctx) {
    query::ir::CreateClause clause = CypherASTBuilder::buildCreateClause(ctx);
    analyzer_.checkCreate(clause);
    plan_ = builder_.planCreate(clause, std::move(plan_));
    return {};
}

VisitResult CypherToPlanVisitor::visitMergeStatement(CypherParser::MergeStatementContext *ctx) {
    query::ir::MergeClause clause = CypherASTBuilder::buildMergeClause(ctx);
    analyzer_.checkMerge(clause);
    plan_ = builder_.planMerge(clause, std::move(plan_));
    return {};
}

VisitResult CypherToPlanVisitor::visitSetStatement(CypherParser::SetStatementContext *ctx) {
    std::vector<query::ir::SetItemAST> items = CypherASTBuilder::buildSetItems(ctx);
    analyzer_.checkSet(items);
    plan_ = builder_.planSet(items, std::move(plan_));
    return {};
}

VisitResult CypherToPlanVisitor::visitDeleteStatement(CypherParser::DeleteStatementContext *ctx) {
    query::ir::DeleteClause clause = CypherASTBuilder::buildDeleteClause(ctx);
    analyzer_.checkDelete(clause);
    plan_ = builder_.planDelete(clause, std::move(plan_));
    return {};
}

VisitResult CypherToPlanVisitor::visitRemoveStatement(CypherParser::RemoveStatementContext *ctx) {
    std::vector<query::ir::RemoveItemAST> items = CypherASTBuilder::buildRemoveItems(ctx);
    analyzer_.checkRemove(items);
    plan_ = builder_.planRemove(items, std::move(plan_));
    return {};
}

// Plans the body apart from the rows that drive it, then joins the two in planForeach. The loop
// variable and any name the body binds end with the body.
VisitResult CypherToPlanVisitor::visitForeachStatement(CypherParser::ForeachStatementContext *ctx) {
    // A FOREACH body, like a CALL body, is visited by recursion.
    query::requireStackRoom();
    const std::string variable = CypherASTBuilder::nameOf(ctx->variable());
    std::shared_ptr<query::expressions::Expression> list(CypherASTBuilder::buildExpression(ctx->expression()));
    // The list is checked before the variable is bound, so in FOREACH (x IN x | ...) the second x
    // must come from an earlier clause.
    analyzer_.checkExpression(list, "FOREACH");
    // This is a full copy, put back after the body, so the analyzer forgets the loop variable and
    // the names bound inside.
    const query::semantic::SemanticAnalyzer outerAnalyzer = analyzer_;
    analyzer_.bindNew(variable);
    Plan outer = std::move(plan_);
    scopes_.pushFrame(false);
    scopes_.declare(variable);
    // The body starts from a single row rather than from the outer plan, which was moved aside
    // above. Each updating clause then extends plan_ just as it would at the top level.
    plan_ = std::make_unique<query::logical::LogicalSingleRow>();
    for (auto *clause : ctx->updatingClause())
        visit(clause);
    Plan body = std::move(plan_);
    scopes_.popFrame();
    analyzer_ = outerAnalyzer;
    plan_ = builder_.planForeach(std::move(outer), variable, std::move(list), std::move(body));
    return {};
}

// Plans the body on its own, with only the imported names visible, and joins it to the outer plan
// at the end. The plan, the scope frame and the analyzer state are each set aside before the body
// and restored or merged after it.
VisitResult CypherToPlanVisitor::visitCallSubquery(CypherParser::CallSubqueryContext *ctx) {
    query::requireStackRoom();
    Plan outer = std::move(plan_);
    std::unordered_set<std::string> outerNames;
    // The outer plan is null when nothing precedes the CALL; there is then no name to import.
    if (outer != nullptr)
        for (auto &name : outer->getOutputVariables())
            outerNames.insert(name);
    std::vector<std::string> imported;
    // All WITH clauses directly in the body are read. With outer names a and b, WITH a imports a,
    // while a name the outer plan does not supply is passed over.
    for (auto *with : ctx->singleQuery()->withClause()) {
        auto *items = with->projectionBody()->projectionItems();
        if (items->getToken(CypherParser::MULTIPLY, 0) != nullptr) {
            // A star takes every outer name and replaces what was collected so far, so the search
            // can stop. The names come from an unordered set, so their order is unspecified.
            imported.assign(outerNames.begin(), outerNames.end());
            break;
        }
        for (auto *item : items->projectionItem()) {
            const std::string name = CypherASTBuilder::nameOf(item->expression());
            if (outerNames.count(name) != 0)
                imported.push_back(name);
        }
    }
    scopes_.pushFrame(true);
    // The body sees only the outer names it imports with WITH (the rest never
    // reach its rows, so reading one would be null); afterwards only the
    // columns it returns are added.
    const query::semantic::SemanticAnalyzer outerAnalyzer = analyzer_;
    analyzer_.keepOnly(std::set<std::string>(imported.begin(), imported.end()));
    plan_ = std::make_unique<query::logical::LogicalSingleRow>();
    visit(ctx->singleQuery());
    Plan inner = std::move(plan_);
    scopes_.popFrame();
    const bool returns = ctx->singleQuery()->returnStatement() != nullptr;
    // The returned columns must be read before the next line puts the outer analyzer back, because
    // they belong to the body's analysis.
    const std::vector<std::string> returned = analyzer_.columns();
    analyzer_ = outerAnalyzer;
    // A body without RETURN adds no names to the outer query. The kind of a returned column is not
    // carried over, so each is bound as Any.
    if (returns)
        for (const std::string &name : returned)
            analyzer_.bind(name, query::semantic::VariableKind::Any);
    // The body's frame is already popped, so these names are declared in the enclosing frame,
    // where later clauses belong.
    if (inner != nullptr && returns)
        for (auto &name : inner->getOutputVariables())
            scopes_.declare(name);
    bool inTransactions = false;
    // Stays 0 unless a batch size is written that folds to an integer constant; a written size of
    // 500 gives 500.
    int64_t batchSize = 0;
    if (auto *transactions = ctx->inTransactionsClause()) {
        inTransactions = true;
        if (transactions->expression() != nullptr) {
            auto value = CypherASTBuilder::foldConstant(transactions->expression());
            if (value && value->getType() == PropertyType::INTEGER)
                batchSize = value->asInteger();
        }
    }
    plan_ = builder_.planCallSubquery(std::move(outer), std::move(inner), std::move(imported), inTransactions,
                                      batchSize, returns);
    return {};
}

VisitResult CypherToPlanVisitor::visitLoadCsvStatement(CypherParser::LoadCsvStatementContext *ctx) {
    query::ir::LoadCsvClause clause = CypherASTBuilder::buildLoadCsvClause(ctx);
    analyzer_.checkLoadCsv(clause);
    // The row variable goes into the current frame, so inside a CALL subquery it disappears when
    // that frame is popped.
    scopes_.declare(clause.variable);
    plan_ = builder_.planLoadCsv(clause, std::move(plan_));
    return {};
}

// The RETURN of a CALL subquery passes through here too, acting on the body's plan. Whether the
// whole statement answers rows is decided in visitRegularQuery, not here.
VisitResult CypherToPlanVisitor::visitReturnStatement(CypherParser::ReturnStatementContext *ctx) {
    query::ir::ReturnClause clause = CypherASTBuilder::buildReturnClause(ctx);
    query::planner::analyzeProjectionItems(clause);
    analyzer_.checkReturn(clause);
    plan_ = builder_.planReturn(clause, std::move(plan_));
    return {};
}

// Differs from visitInQueryCallStatement only in how the record is built; the check and the
// planning are shared.
VisitResult CypherToPlanVisitor::visitStandaloneCallStatement(CypherParser::StandaloneCallStatementContext *ctx) {
    query::ir::CallClause clause = CypherASTBuilder::buildStandaloneCallClause(ctx);
    analyzer_.checkCall(clause);
    plan_ = builder_.planCall(clause, std::move(plan_));
    return {};
}

} // namespace graph::parser::cypher
