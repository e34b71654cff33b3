#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "query/ir/ClauseRecords.hpp"
#include "query/ir/SchemaRecords.hpp"
#include "values/PropertyValue.hpp"

namespace graph::query::expressions {
class Expression;
}

namespace graph::query::ir {

// Turns parse-tree contexts of the Cypher grammar into clause records and
// expression trees. Every context is passed untyped (void*) so that callers
// need not see the generated parser; each entry point names the context type
// it expects. Static functions without state: any thread may call them on a
// tree it owns. Failures are exceptions with the message the caller reports.
class CypherASTBuilder {
public:
    using ExpressionTree = std::unique_ptr<expressions::Expression>;

    // expression: an ExpressionContext. Null fails with "Invalid expression
    // tree: null context".
    static ExpressionTree buildExpression(void *expression);

    // The value of an ExpressionContext when it needs no row, parameter,
    // storage or clock/random source; nullopt otherwise. A literal null gives
    // a null value, never nullopt.
    static std::optional<PropertyValue> foldConstant(void *expression);
    // foldConstant, with null for "not a constant".
    static PropertyValue evaluateConstantExpression(void *expression);
    // Values of a list literal whose elements are all plain literals (a sign
    // allowed on numbers); empty otherwise, also for [].
    static std::vector<PropertyValue> readLiteralList(void *expression);
    // The value of a LiteralContext.
    static PropertyValue readLiteral(void *literal);

    // The text of any parse-tree node with each back-quoted name unquoted:
    // the name a variable or symbolic-name context spells.
    static std::string nameOf(void *parseTree);

    // PatternElementContext.
    static PatternElementAST buildPatternElement(void *patternElement);

    // Clause contexts, named after the record they give.
    static CreateClause buildCreateClause(void *createStatement);
    static MatchClause buildMatchClause(void *matchStatement);
    static MergeClause buildMergeClause(void *mergeStatement);
    static DeleteClause buildDeleteClause(void *deleteStatement);
    static std::vector<SetItemAST> buildSetItems(void *setStatement);
    static std::vector<RemoveItemAST> buildRemoveItems(void *removeStatement);
    static UnwindClause buildUnwindClause(void *unwindStatement);
    static ReturnClause buildReturnClause(void *returnStatement);
    static WithClause buildWithClause(void *withClause);
    static CallClause buildCallClause(void *inQueryCallStatement);
    static CallClause buildStandaloneCallClause(void *standaloneCallStatement);
    static LoadCsvClause buildLoadCsvClause(void *loadCsvStatement);

    // Schema statement contexts (the labelled alternatives).
    static CreateIndexClause buildCreateIndexByLabel(void *context);
    static CreateIndexClause buildCreateIndexByPattern(void *context);
    static CreateVectorIndexClause buildCreateVectorIndex(void *context);
    static CreateConstraintClause buildCreateNodeConstraint(void *context);
    static CreateConstraintClause buildCreateEdgeConstraint(void *context);
    static DropIndexClause buildDropIndexByName(void *context);
    static DropIndexClause buildDropIndexByLabel(void *context);
};

} // namespace graph::query::ir
