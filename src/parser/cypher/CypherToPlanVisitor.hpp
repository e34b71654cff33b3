#pragma once

// Includes the generated visitor: only the front end's .cpp files include this.

#include <set>
#include <string>
#include <vector>

#include "parser/cypher/grammar/CypherParserBaseVisitor.h"
#include "query/PreparedPlan.hpp"
#include "query/planner/LogicalPlanBuilder.hpp"
#include "query/semantic/SemanticAnalyzer.hpp"

namespace graph::parser::cypher {

// Names each CALL subquery, FOREACH body and LOAD CSV introduced, innermost
// frame last. The root frame is never popped.
class ScopeStack {
public:
    struct Frame {
        std::set<std::string> variables;
        bool fromCallSubquery = false;
    };
    ScopeStack() : frames_(1) {}
    void pushFrame(bool fromCallSubquery) { frames_.push_back(Frame{{}, fromCallSubquery}); }
    // Throws std::logic_error when only the root frame is left.
    void popFrame();
    void declare(const std::string &name) { frames_.back().variables.insert(name); }
    size_t depth() const { return frames_.size(); }

private:
    std::vector<Frame> frames_;
};

// Walks one parse tree, clause by clause, into a logical plan: each clause
// becomes a record that the plan builder adds to the plan so far. One
// visitor serves one parse on one thread.
class CypherToPlanVisitor : public CypherParserBaseVisitor {
public:
    using Plan = query::logical::LogicalPlan;
    using Rewrite = Plan (*)(void *state, Plan plan);

    CypherToPlanVisitor();

    // The plan with its flags; cacheable plans go through rewrite when set.
    query::PreparedPlan takeResult(Rewrite rewrite, void *rewriteState);

    VisitResult visitExplainStatement(CypherParser::ExplainStatementContext *ctx) override;
    VisitResult visitProfileStatement(CypherParser::ProfileStatementContext *ctx) override;
    VisitResult visitTxnBegin(CypherParser::TxnBeginContext *ctx) override;
    VisitResult visitTxnCommit(CypherParser::TxnCommitContext *ctx) override;
    VisitResult visitTxnRollback(CypherParser::TxnRollbackContext *ctx) override;
    VisitResult visitShowIndexesStatement(CypherParser::ShowIndexesStatementContext *ctx) override;
    VisitResult visitShowConstraintsStatement(CypherParser::ShowConstraintsStatementContext *ctx) override;
    VisitResult visitDropIndexByName(CypherParser::DropIndexByNameContext *ctx) override;
    VisitResult visitDropIndexByLabel(CypherParser::DropIndexByLabelContext *ctx) override;
    VisitResult visitCreateIndexByPattern(CypherParser::CreateIndexByPatternContext *ctx) override;
    VisitResult visitCreateIndexByLabel(CypherParser::CreateIndexByLabelContext *ctx) override;
    VisitResult visitCreateVectorIndex(CypherParser::CreateVectorIndexContext *ctx) override;
    VisitResult visitCreateNodeConstraint(CypherParser::CreateNodeConstraintContext *ctx) override;
    VisitResult visitCreateEdgeConstraint(CypherParser::CreateEdgeConstraintContext *ctx) override;
    VisitResult visitDropConstraintByName(CypherParser::DropConstraintByNameContext *ctx) override;
    VisitResult visitDropConstraintIfExists(CypherParser::DropConstraintIfExistsContext *ctx) override;
    VisitResult visitRegularQuery(CypherParser::RegularQueryContext *ctx) override;
    VisitResult visitWithClause(CypherParser::WithClauseContext *ctx) override;
    VisitResult visitMatchStatement(CypherParser::MatchStatementContext *ctx) override;
    VisitResult visitUnwindStatement(CypherParser::UnwindStatementContext *ctx) override;
    VisitResult visitInQueryCallStatement(CypherParser::InQueryCallStatementContext *ctx) override;
    VisitResult visitCreateStatement(CypherParser::CreateStatementContext *ctx) override;
    VisitResult visitMergeStatement(CypherParser::MergeStatementContext *ctx) override;
    VisitResult visitSetStatement(CypherParser::SetStatementContext *ctx) override;
    VisitResult visitDeleteStatement(CypherParser::DeleteStatementContext *ctx) override;
    VisitResult visitRemoveStatement(CypherParser::RemoveStatementContext *ctx) override;
    VisitResult visitForeachStatement(CypherParser::ForeachStatementContext *ctx) override;
    VisitResult visitCallSubquery(CypherParser::CallSubqueryContext *ctx) override;
    VisitResult visitLoadCsvStatement(CypherParser::LoadCsvStatementContext *ctx) override;
    VisitResult visitReturnStatement(CypherParser::ReturnStatementContext *ctx) override;
    VisitResult visitStandaloneCallStatement(CypherParser::StandaloneCallStatementContext *ctx) override;

private:
    Plan plan_;
    ScopeStack scopes_;
    query::planner::LogicalPlanBuilder builder_;
    query::semantic::SemanticAnalyzer analyzer_;
    bool returnsRows_ = true;
};

} // namespace graph::parser::cypher
