/*
 * Checks a query's clause records against a map from variable names to the kind each holds, and
 * throws std::runtime_error at the first broken rule. The clause checks must be called in written
 * order, since each reads the names earlier ones bound and may add its own. Pattern clauses bind
 * their names first and check property maps afterwards. Projections build a second scope beside
 * the current one, and WITH then puts it in place. While open_ is set, requireVariable lets
 * unknown names through, until a WITH without * clears it.
 */
#include "query/semantic/SemanticAnalyzer.hpp"

#include <algorithm>
#include <set>
#include <stdexcept>

#include "query/expressions/Expression.hpp"
#include "query/expressions/VariableReferenceExpression.hpp"
#include "query/planner/ExpressionWalks.hpp"
#include "query/planner/ProcedureRegistry.hpp"
#include "query/semantic/ExpressionScopeCheck.hpp"

namespace graph::query::semantic {

namespace {

// `used` ends the sentence, so callers pass it with its article, as in "a node".
[[noreturn]] void refuseKind(const std::string &name, VariableKind bound, const char *used) {
    throw std::runtime_error("Variable `" + name + "` is bound as " + kindName(bound) + " and cannot be used as " +
                             used);
}

[[noreturn]] void refuseRebinding(const std::string &name) {
    throw std::runtime_error("Variable `" + name + "` is already bound and cannot be bound again");
}

// Compares the text, not the pointers. Whatever is not exactly "MATCH" counts as creating, so
// CREATE and MERGE share the stricter rules.
bool isCreating(const char *clause) { return std::string(clause) != "MATCH"; }

// The variable a DELETE target is, however written (n, `n`, (n)); null for
// any other expression.
const std::string *deletedVariable(const expressions::Expression *target) {
    // The type test must come before the cast below, which does no check of its own.
    if (target == nullptr || target->getType() != expressions::ExpressionType::VARIABLE)
        return nullptr;
    return &static_cast<const expressions::VariableReferenceExpression *>(target)->getVariableName();
}

// Any one of the four forms is enough. declareNode uses this to refuse properties on a node that
// is already bound.
bool hasProperties(const ir::NodePatternAST &node) {
    return node.hasPropertyMap || !node.properties.empty() || !node.propertyExpressions.empty() ||
           node.propertiesParameter != nullptr;
}

// Calls visit(element) for the part's start node and each relationship and
// node after it, in written order.
template <typename Visit>
void forEachElement(const ir::PatternPartAST &part, Visit visit) {
    // For (a)-[r]->(b) the visitor sees a, r, b. Nodes and relationships have different types, so
    // it has to be a generic callable.
    visit(part.element.node);
    for (const ir::PatternSegmentAST &segment : part.element.chain) {
        visit(segment.relationship);
        visit(segment.node);
    }
}

// Whether the part's path name is also the name of one of its elements or is
// read by one of its property maps.
bool pathNameUsedInside(const ir::PatternPartAST &part) {
    bool used = false;
    forEachElement(part, [&](const auto &element) {
        std::set<std::string> read;
        for (const auto &[key, value] : element.propertyExpressions)
            planner::collectReferencedVariables(value.get(), read);
        planner::collectReferencedVariables(element.propertiesParameter.get(), read);
        // The path name must not be empty here: an unnamed element would compare equal to it.
        // checkPatternPart tests that first.
        used = used || element.variable == part.variable || read.count(part.variable) != 0;
    });
    return used;
}

// False for an item without an expression, so a true result also allows variableNameOf to
// dereference it.
bool isPlainVariable(const ir::ProjectionItemAST &item) {
    return item.expression && item.expression->getType() == expressions::ExpressionType::VARIABLE;
}

// The name a plain variable item reads.
const std::string &variableNameOf(const ir::ProjectionItemAST &item) {
    // Call only after the item is known to be a plain variable; neither the pointer nor the type
    // is tested here.
    return static_cast<const expressions::VariableReferenceExpression &>(*item.expression).getVariableName();
}

} // namespace

void SemanticAnalyzer::checkExpression(const ir::ExpressionPtr &expression, const char *place) {
    checkExpressionScope(expression.get(), scope_, ExpressionPlace{place, false, open_});
}

// Works in passes over all the patterns: refusals that need no scope, then binding, then property
// maps, then WHERE. In MATCH (a {x: b.x}), (b) the map of a is therefore checked when b is already
// bound.
void SemanticAnalyzer::checkMatch(const ir::MatchClause &clause) {
    // A relationship is walked at most once per match, so a name repeated in
    // one pattern could never match.
    std::set<std::string> relationships;
    for (const ir::PatternPartAST &part : clause.patterns) {
        forEachElement(part, [&](const auto &element) {
            if (element.propertiesParameter != nullptr) {
                // If the parameter prints as $p, the message suggests {key: $p.key}.
                const std::string map = element.propertiesParameter->toString();
                throw std::runtime_error("MATCH cannot take a parameter map as properties (" + map +
                                         "): write its keys, as in {key: " + map + ".key}");
            }
        });
        for (const ir::PatternSegmentAST &segment : part.element.chain) {
            const std::string &name = segment.relationship.variable;
            // The set spans all patterns of the clause, so (a)-[r]->(b), (b)-[r]->(c) is refused
            // at the second r. An r bound by an earlier clause is not in the set and is left to
            // declareRelationship. Unnamed relationships are skipped, or two of them would clash.
            if (!name.empty() && !relationships.insert(name).second)
                throw std::runtime_error("Relationship variable `" + name + "` is used twice in one pattern");
        }
    }
    for (const ir::PatternPartAST &part : clause.patterns)
        checkPatternPart(part, "MATCH");
    for (const ir::PatternPartAST &part : clause.patterns)
        checkPatternExpressions(part);
    checkExpression(clause.where, "WHERE");
    checkPredicateKind(clause.where.get(), scope_, "WHERE");
}

void SemanticAnalyzer::checkUnwind(const ir::UnwindClause &clause) {
    // The list is checked before the new name is bound, so UNWIND x AS x cannot count x as its own
    // source.
    checkExpression(clause.expression, "UNWIND");
    bindNew(clause.variable);
}

void SemanticAnalyzer::bindNew(const std::string &name) {
    // bind overwrites, so without this test an existing binding would lose its kind and its
    // deleted flag.
    if (scope_.count(name) != 0)
        refuseRebinding(name);
    // The kind of an element is not known here; Any passes both requireKind and requireEntity.
    bind(name, VariableKind::Any);
}

void SemanticAnalyzer::keepOnly(const std::set<std::string> &names) {
    // Only removes: a name listed in names but absent from the scope is not added, and the
    // bindings that stay keep their kind and deleted flag.
    std::erase_if(scope_,
                  [&](const auto &entry) { return !isInternalName(entry.first) && names.count(entry.first) == 0; });
}

void SemanticAnalyzer::checkCall(const ir::CallClause &clause) {
    const planner::ProcedureEntry *entry = planner::ProcedureRegistry::instance().findProcedure(clause.procedure);
    // A registered entry with an empty factory is reported as unknown too.
    if (entry == nullptr || !entry->factory)
        throw std::runtime_error("Unknown procedure: " + clause.procedure);
    for (const ir::ExpressionPtr &argument : clause.argumentExpressions) {
        checkExpression(argument, "CALL arguments");
        // One call serves every incoming row, so nothing may come from a row.
        std::set<std::string> read;
        planner::collectReferencedVariables(argument.get(), read);
        // Internal names are not counted as reads of a row, so an argument that reads nothing else
        // passes.
        std::erase_if(read, isInternalName);
        if (!read.empty())
            throw std::runtime_error("CALL " + clause.procedure +
                                     ": procedure arguments must be constants or parameters, not `" +
                                     argument->toString() + "`");
    }
    // Aliases are bound only after this loop, so scope_ alone would miss a repeat within the list:
    // in YIELD a AS x, b AS x the second insert fails.
    std::set<std::string> yielded;
    for (const ir::YieldItemAST &item : clause.yields) {
        if (scope_.count(item.alias) != 0 || !yielded.insert(item.alias).second)
            refuseRebinding(item.alias);
        // An empty column list means the columns are not known, and then any field name is
        // accepted.
        if (!entry->columns.empty() &&
            std::find(entry->columns.begin(), entry->columns.end(), item.field) == entry->columns.end()) {
            std::string columns;
            for (const std::string &column : entry->columns)
                columns += (columns.empty() ? "" : ", ") + column;
            throw std::runtime_error("Procedure " + clause.procedure + " has no column `" + item.field +
                                     "`; its columns are " + columns);
        }
    }
    // With YIELD the new names are the aliases, even for a procedure of unknown columns, so this
    // branch returns before open_ could be set. The aliases are bound before WHERE is checked,
    // because WHERE may read them.
    if (!clause.yields.empty()) {
        for (const ir::YieldItemAST &item : clause.yields)
            bind(item.alias, VariableKind::Any);
        checkExpression(clause.yieldWhere, "WHERE");
        checkPredicateKind(clause.yieldWhere.get(), scope_, "WHERE");
        return;
    }
    // Without YIELD every column of the procedure comes into scope; a
    // procedure whose columns are not known leaves names unchecked.
    if (entry->columns.empty()) {
        // From here requireVariable accepts any name. Only a WITH without * ends this.
        open_ = true;
        return;
    }
    for (const std::string &column : entry->columns)
        bind(column, VariableKind::Any);
}

void SemanticAnalyzer::checkLoadCsv(const ir::LoadCsvClause &clause) {
    checkExpression(clause.url, "LOAD CSV");
    // Tested after the URL, which therefore cannot read the row variable this clause introduces.
    if (scope_.count(clause.variable) != 0)
        refuseRebinding(clause.variable);
    // Bound as Value, not Any, so a later use of the name as a node, or as a target of SET, is
    // refused.
    bind(clause.variable, VariableKind::Value);
}

void SemanticAnalyzer::checkCreate(const ir::CreateClause &clause) {
    // Parts are declared in order, so a later part can use a node of an earlier one: CREATE (a),
    // (a)-[:T]->(b) passes. CREATE (a), (a) does not, since the second a is already bound and ends
    // no relationship.
    for (const ir::PatternPartAST &part : clause.patterns)
        checkPatternPart(part, "CREATE");
    for (const ir::PatternPartAST &part : clause.patterns)
        checkPatternExpressions(part);
}

void SemanticAnalyzer::checkMerge(const ir::MergeClause &clause) {
    // The pattern goes first because ON CREATE and ON MATCH may set properties of the variables it
    // binds.
    checkPatternPart(clause.pattern, "MERGE");
    checkPatternExpressions(clause.pattern);
    checkSet(clause.onCreate);
    checkSet(clause.onMatch);
}

void SemanticAnalyzer::checkSet(const std::vector<ir::SetItemAST> &items) {
    for (const ir::SetItemAST &item : items) {
        // Needed before the kind tests below, which let an unbound name pass without an error.
        requireVariable(item.variable);
        // Kind 1 demands a node; the other kinds take a relationship as well.
        if (item.kind == 1)
            requireKind(item.variable, VariableKind::Node, "a node");
        else
            requireEntity(item.variable);
        checkExpression(item.value, "SET");
    }
}

void SemanticAnalyzer::checkRemove(const std::vector<ir::RemoveItemAST> &items) {
    for (const ir::RemoveItemAST &item : items) {
        // The same order as in checkSet: first that the name exists, then what it holds.
        requireVariable(item.variable);
        if (item.kind == 1)
            requireKind(item.variable, VariableKind::Node, "a node");
        else
            requireEntity(item.variable);
    }
}

void SemanticAnalyzer::checkDelete(const ir::DeleteClause &clause) {
    for (size_t i = 0; i < clause.targets.size(); ++i) {
        const std::string &target = clause.targets[i];
        // Targets and expressions are matched by index. A target beyond the end of the expressions
        // gets null, which deletedVariable also reports as not being a variable.
        const expressions::Expression *expression =
            i < clause.expressions.size() ? clause.expressions[i].get() : nullptr;
        const std::string *variable = deletedVariable(expression);
        // A plain variable only has to be in scope; any other expression goes through the scope
        // check.
        if (variable == nullptr)
            checkExpressionScope(expression, scope_, ExpressionPlace{"DELETE", false, open_});
        else
            requireVariable(*variable);
        // Only Value is refused. Any passes, because a computed value may turn out to be an
        // entity.
        if (kindOfExpression(expression, scope_) == VariableKind::Value)
            throw std::runtime_error("Cannot DELETE `" + target +
                                     "`: it is a value, not a node, a relationship or a path");
        const auto found = variable != nullptr ? scope_.find(*variable) : scope_.end();
        // The name stays in scope with its flag set, so DELETE n, n passes here. A variable can be
        // missing from the scope even now, when open_ is set or the name is internal.
        if (found != scope_.end())
            found->second.deleted = true;
    }
}

void SemanticAnalyzer::checkWith(const ir::WithClause &clause) {
    // Later clauses read WITH's columns by name only.
    for (const ir::ProjectionItemAST &item : clause.items)
        if (!item.aliased && !isPlainVariable(item))
            throw std::runtime_error("Expression in WITH must be aliased (use AS): " + item.alias);
    checkProjection(clause, "WITH", clause.where);
}

// The null stands for WHERE, which checkProjection reads only for WITH.
void SemanticAnalyzer::checkReturn(const ir::ReturnClause &clause) { checkProjection(clause, "RETURN", nullptr); }

void SemanticAnalyzer::requireVariable(const std::string &name) const {
    if (open_ || isInternalName(name) || scope_.count(name) != 0)
        return;
    throw std::runtime_error("Undefined variable: " + name);
}

void SemanticAnalyzer::requireKind(const std::string &name, VariableKind kind, const char *used) const {
    const auto found = scope_.find(name);
    // An unbound name is not an error here; reporting it is the task of requireVariable.
    if (found == scope_.end())
        return;
    const VariableKind bound = found->second.kind;
    if (bound != kind && bound != VariableKind::Any)
        refuseKind(name, bound, used);
}

void SemanticAnalyzer::requireEntity(const std::string &name) const {
    const auto found = scope_.find(name);
    if (found == scope_.end())
        return;
    const VariableKind bound = found->second.kind;
    // Node and Relationship pass, and so does Any, which may hold either.
    if (bound == VariableKind::Path || bound == VariableKind::Value)
        refuseKind(name, bound, "a node or a relationship");
}

void SemanticAnalyzer::checkPatternPart(const ir::PatternPartAST &part, const char *clause) {
    // Unlike a node name, a path name must be new in every clause, MATCH included.
    if (!part.variable.empty() && scope_.count(part.variable) != 0)
        refuseRebinding(part.variable);
    if (!part.variable.empty() && pathNameUsedInside(part))
        throw std::runtime_error("Variable `" + part.variable + "` names the path and cannot be used inside its own pattern");
    const bool creating = isCreating(clause);
    // The start node ends a relationship only if a chain follows: false for (a), true for
    // (a)-[:T]->(b). A node inside the chain always closes a segment, hence the plain true below.
    declareNode(part.element.node, creating, !part.element.chain.empty(), clause);
    for (const ir::PatternSegmentAST &segment : part.element.chain) {
        declareRelationship(segment.relationship, clause);
        declareNode(segment.node, creating, true, clause);
    }
    // The path name is bound last, so while the elements are declared it is not yet in scope.
    if (!part.variable.empty())
        bind(part.variable, VariableKind::Path);
}

void SemanticAnalyzer::declareNode(const ir::NodePatternAST &node, bool creating, bool endOfNewRelationship,
                                   const char *clause) {
    if (node.variable.empty())
        return;
    // The first mention binds the name, whatever the clause, and may carry labels and properties.
    if (scope_.count(node.variable) == 0) {
        bind(node.variable, VariableKind::Node);
        return;
    }
    requireKind(node.variable, VariableKind::Node, "a node");
    // MATCH may repeat a bound node freely, with labels and properties too; the rules below are
    // for CREATE and MERGE.
    if (!creating)
        return;
    if (!endOfNewRelationship)
        throw std::runtime_error("Variable `" + node.variable + "` is already bound: " + clause +
                                 " can use it only as the end of a new relationship");
    // The earlier binding may come from the same pattern: in CREATE (a)-[:T]->(a:L) the first a
    // binds the name and the second is refused for its label.
    if (!node.labels.empty() || hasProperties(node))
        throw std::runtime_error("Variable `" + node.variable + "` is already bound: " + clause +
                                 " cannot give it labels or properties");
}

void SemanticAnalyzer::declareRelationship(const ir::RelationshipPatternAST &relationship, const char *clause) {
    const std::string &name = relationship.variable;
    // These rules hold for unnamed relationships too, so they come before the return on an empty
    // name.
    if (isCreating(clause)) {
        // The list takes precedence, and the single type counts only when the list is empty. Two
        // listed types give 2 and no type at all gives 0; both are refused.
        const size_t types = !relationship.types.empty() ? relationship.types.size() : relationship.type.empty() ? 0 : 1;
        const std::string what = name.empty() ? std::string("A relationship") : "Relationship `" + name + "`";
        if (types != 1)
            throw std::runtime_error(what + " in " + clause + " needs exactly one type");
        if (relationship.isVariableLength)
            throw std::runtime_error(what + " in " + clause + " cannot have a length range");
        // Only CREATE insists on a direction; MERGE accepts "both".
        if (std::string(clause) == "CREATE" && relationship.direction == "both")
            throw std::runtime_error(what + " in CREATE needs a direction");
        // A created relationship must have a new name, whereas a node can be reused as an end.
        if (!name.empty() && scope_.count(name) != 0)
            refuseRebinding(name);
    }
    if (name.empty())
        return;
    // A variable-length relationship binds the list of relationships walked.
    const VariableKind kind = relationship.isVariableLength ? VariableKind::Value : VariableKind::Relationship;
    if (scope_.count(name) == 0) {
        bind(name, kind);
        return;
    }
    // Reached only in MATCH, for a name bound before. Its kind must agree: an r bound as one
    // relationship cannot come back with a length range, which needs Value.
    requireKind(name, kind, relationship.isVariableLength ? "a list of relationships" : "a relationship");
}

void SemanticAnalyzer::checkPatternExpressions(const ir::PatternPartAST &part) {
    // Callers bind the pattern's names first, so a map can read the other elements of its pattern.
    const ExpressionPlace place{"a pattern property map", false, open_};
    forEachElement(part, [&](const auto &pattern) {
        for (const auto &[key, value] : pattern.propertyExpressions)
            checkExpressionScope(value.get(), scope_, place);
        checkExpressionScope(pattern.propertiesParameter.get(), scope_, place);
    });
}

// The new scope grows in `projected` while scope_ stays as it was, so each item is checked against
// the incoming names and never against the alias of another item. columns_ is refilled on each
// call, for WITH as well as RETURN.
void SemanticAnalyzer::checkProjection(const ir::ReturnClause &body, const char *clause,
                                       const ir::ExpressionPtr &where) {
    const bool isWith = std::string(clause) == "WITH";
    Scope projected;
    columns_.clear();
    if (body.star) {
        // The map iterates in name order, which is why the columns of * come out sorted. Kinds and
        // deleted flags are copied along.
        for (const auto &[name, binding] : scope_)
            if (!isInternalName(name)) {
                projected.emplace(name, binding);
                columns_.push_back(name);
            }
        // With open_ set there may be names the scope does not know, so an empty list is no error
        // then.
        if (columns_.empty() && !open_)
            throw std::runtime_error(std::string(clause) + " * needs at least one named variable in scope");
    }
    // An item holding an aggregate reads, outside its aggregate calls, only
    // what the other items group by: their variables and property reads. A
    // larger grouping expression repeated there would be ambiguous (is
    // `a + b + count(*)` the key plus a count, or `a` plus something?).
    Grouping keys;
    // The keys are gathered in a loop of their own because an aggregate item may stand before its
    // key, as in RETURN a.x + count(*), a.x. The expression pointers are borrowed from body and
    // must not outlive this call.
    for (const ir::ProjectionItemAST &item : body.items)
        if (!item.containsAggregate && item.expression) {
            if (item.expression->getType() == expressions::ExpressionType::PROPERTY_ACCESS)
                keys.expressions.push_back(item.expression.get());
            // For `a AS b`, names receives a and columns receives b.
            if (isPlainVariable(item))
                keys.names.insert(variableNameOf(item));
            keys.columns.insert(item.alias);
        }
    for (const ir::ProjectionItemAST &item : body.items) {
        // The texts are set anew for each item so that an error names the right column. In RETURN
        // a.x, a.y + count(*) the only key is a.x, so a.y is what gets reported. Items without an
        // aggregate are checked without keys.
        keys.prefix = "Column `" + item.alias + "` mixes an aggregate with `";
        keys.suffix = "`, which is not a grouping key";
        checkExpressionScope(item.expression.get(), scope_,
                             ExpressionPlace{clause, true, open_, item.containsAggregate ? &keys : nullptr});
        // `projected` already holds the names of *, so RETURN *, a is a duplicate when a is in
        // scope.
        if (projected.count(item.alias) != 0)
            throw std::runtime_error("Duplicate column name: " + item.alias);
        Binding binding{kindOfExpression(item.expression.get(), scope_), false};
        // Renaming does not hide a deletion: after DELETE n, WITH n AS m gives m the deleted flag.
        // Any other expression starts with it unset.
        if (item.expression && item.expression->getType() == expressions::ExpressionType::VARIABLE) {
            const auto found = scope_.find(variableNameOf(item));
            if (found != scope_.end())
                binding.deleted = found->second.deleted;
        }
        projected.emplace(item.alias, binding);
        columns_.push_back(item.alias);
    }

    // Without aggregation or DISTINCT the incoming rows are still there to be
    // read: ORDER BY and WITH ... WHERE see the incoming names as well, and an
    // alias shadows the incoming name it repeats.
    const bool keepsRows = !body.hasAggregates && !body.distinct;
    Scope widened = scope_;
    // Assignment replaces where emplace would keep the old entry, and that is what makes the alias
    // win.
    for (const auto &[name, binding] : projected)
        widened[name] = binding;
    // Kept in a named string because the places below hold its c_str().
    const std::string orderPlace =
        body.hasAggregates ? "ORDER BY" : "ORDER BY of a projection without aggregates";
    // After DISTINCT or aggregation the sort sees the projected rows only.
    Grouping kept;
    kept.prefix = std::string("ORDER BY after ") + (body.hasAggregates ? "aggregation" : "DISTINCT") +
                  " can read only the projected columns, not `";
    kept.suffix = "`";
    kept.aggregates = false;
    // Both the alias and the source name are entered, so RETURN DISTINCT a AS b can be sorted by a
    // or by b.
    for (const ir::ProjectionItemAST &item : body.items) {
        kept.names.insert(item.alias);
        kept.columns.insert(item.alias);
        if (!item.expression)
            continue;
        kept.expressions.push_back(item.expression.get());
        if (isPlainVariable(item))
            kept.names.insert(variableNameOf(item));
    }
    // `kept` lists the written items only, so with * it would refuse the columns that * itself
    // brought in.
    const Grouping *sortGrouping = keepsRows || body.star ? nullptr : &kept;
    // A sort key holding an aggregate call is one more aggregating column:
    // outside its aggregate calls it reads only grouping keys and columns, so
    // that `a + b + count(*)` means here what it would mean in the projection.
    Grouping sortKeys = keys;
    sortKeys.names.insert(columns_.begin(), columns_.end());
    sortKeys.columns.insert(columns_.begin(), columns_.end());
    sortKeys.prefix = "ORDER BY mixes an aggregate with `";
    for (const ir::SortItemAST &key : body.orderBy) {
        checkExpressionScope(key.expression.get(), widened,
                             ExpressionPlace{orderPlace.c_str(), body.hasAggregates, open_, sortGrouping});
        // Each key gets the check above; only a key with an aggregate, in an aggregating
        // projection, gets the second one against the grouping keys.
        if (!body.hasAggregates || !planner::containsAggregate(key.expression.get()))
            continue;
        checkExpressionScope(key.expression.get(), widened,
                             ExpressionPlace{orderPlace.c_str(), true, open_, &sortKeys});
    }
    if (isWith) {
        // Must run before the move below, which leaves `projected` unusable. RETURN skips this
        // block and leaves scope_ unchanged.
        checkExpressionScope(where.get(), keepsRows ? widened : projected, ExpressionPlace{"WHERE", false, open_});
        checkPredicateKind(where.get(), keepsRows ? widened : projected, "WHERE");
        scope_ = std::move(projected);
        // A WITH that lists its columns makes all later names known. WITH * also passes on the
        // names that could not be checked, so open_ stays.
        if (!body.star)
            open_ = false;
    }
}

void checkUnionParts(const std::vector<std::vector<std::string>> &columns, const std::vector<bool> &all) {
    // Starting at 1 also covers an empty list, for which all[0] is never read. Comparing with the
    // first flag is enough to prove them all equal.
    for (size_t i = 1; i < all.size(); ++i)
        if (all[i] != all[0])
            throw std::runtime_error("UNION and UNION ALL cannot be mixed in one query");
    // Rows of the parts are joined column by column, so the order counts too.
    for (size_t i = 1; i < columns.size(); ++i) {
        // The vectors are compared position by position: a, b against b, a is refused although the
        // names are the same.
        if (columns[i] != columns[0]) {
            auto list = [](const std::vector<std::string> &names) {
                std::string text;
                for (const std::string &name : names)
                    text += (text.empty() ? "" : ", ") + name;
                return text;
            };
            throw std::runtime_error("All parts of a UNION must return the same columns in the same order: " + list(columns[0]) +
                                     " differs from " + list(columns[i]));
        }
    }
}

} // namespace graph::query::semantic
