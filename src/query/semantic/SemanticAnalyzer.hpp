#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

#include "query/ir/ClauseRecords.hpp"

namespace graph::query::semantic {

// What a named variable holds, as far as the clauses that bound it tell.
// Any is a computed value that may be an entity (head(collect(n)), a
// procedure's output, an UNWIND element).
enum class VariableKind { Node, Relationship, Path, Value, Any };

// A name in scope; deleted is set once a DELETE named it.
struct Binding {
    VariableKind kind = VariableKind::Any;
    bool deleted = false;
};

using Scope = std::map<std::string, Binding>;

// Checks one query's clause records before they are planned, clause by clause
// in written order, against the names the earlier clauses bound: undefined
// names, a name used as another kind than it holds, names bound twice,
// duplicate columns, aggregates where none can be, and relationship patterns
// CREATE and MERGE cannot make. Each check throws std::runtime_error naming
// the variable or column; a record that passes is left unchanged.
// Plain value: copies serve nested bodies (FOREACH, CALL subqueries).
// One analyzer serves one query part on one thread.
class SemanticAnalyzer {
public:
    void checkMatch(const ir::MatchClause &clause);
    void checkUnwind(const ir::UnwindClause &clause);
    void checkCall(const ir::CallClause &clause);
    void checkLoadCsv(const ir::LoadCsvClause &clause);
    void checkCreate(const ir::CreateClause &clause);
    void checkMerge(const ir::MergeClause &clause);
    void checkSet(const std::vector<ir::SetItemAST> &items);
    void checkRemove(const std::vector<ir::RemoveItemAST> &items);
    void checkDelete(const ir::DeleteClause &clause);
    // The record has been through analyzeProjectionItems. The scope becomes
    // the projected names.
    void checkWith(const ir::WithClause &clause);
    void checkReturn(const ir::ReturnClause &clause);
    // An expression evaluated in the current scope (FOREACH lists and the like).
    void checkExpression(const ir::ExpressionPtr &expression, const char *place);

    // A new name of an UNWIND or FOREACH: refused when it is bound already
    // (one name would stand for two things).
    void bindNew(const std::string &name);

    // Binds name without the checks of a clause (the columns a CALL subquery
    // returns).
    void bind(const std::string &name, VariableKind kind) { scope_[name] = Binding{kind, false}; }

    // Drops every name in scope but these and the engine's own (what a CALL
    // subquery body imports).
    void keepOnly(const std::set<std::string> &names);

    // The column names of the last RETURN, in written order (RETURN *: the
    // names in scope, sorted).
    const std::vector<std::string> &columns() const { return columns_; }
    const Scope &scope() const { return scope_; }

private:
    void checkPatternPart(const ir::PatternPartAST &part, const char *clause);
    void checkPatternExpressions(const ir::PatternPartAST &part);
    void declareNode(const ir::NodePatternAST &node, bool creating, bool endOfNewRelationship, const char *clause);
    void declareRelationship(const ir::RelationshipPatternAST &relationship, const char *clause);
    void checkProjection(const ir::ReturnClause &body, const char *clause, const ir::ExpressionPtr &where);
    void requireVariable(const std::string &name) const;
    // Refuses name when it is bound as another kind than kind; used names the
    // use in the error.
    // SET and REMOVE of properties write nodes and relationships only.
    void requireEntity(const std::string &name) const;
    void requireKind(const std::string &name, VariableKind kind, const char *used) const;

    Scope scope_;
    // Set after a CALL without YIELD of a procedure whose columns are not
    // known: names are not checked until a projection names them all.
    bool open_ = false;
    std::vector<std::string> columns_;
};

// The checks of the whole statement that join its parts: UNION and UNION ALL
// are not mixed, and every part returns the same columns in the same order.
void checkUnionParts(const std::vector<std::vector<std::string>> &columns, const std::vector<bool> &all);

} // namespace graph::query::semantic
