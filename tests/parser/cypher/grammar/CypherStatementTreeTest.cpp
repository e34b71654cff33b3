/*
 * Parses short Cypher statements and checks which context class and which accessors the tree
 * offers for them. In each test CYPHER_PARSE builds a ParsedCypher and leaves the test on a syntax
 * error; then findFirst, findAll, singleQuery or a dynamic_cast picks out a node, and its
 * accessors are compared with the text. An optional part that was not written shows up as a null
 * pointer, a repeated one as an empty list. The nodes belong to the ParsedCypher variable, so
 * pointers taken from it hold until the test ends. An ASSERT ahead of a dereference makes an
 * unexpected tree end the test instead of crashing it.
 */
#include <gtest/gtest.h>

#include "parser/cypher/grammar/CypherTestSupport.hpp"

// How the front end tells statements, clauses and projections apart in the
// tree: the labelled contexts and the accessors of each clause.

namespace graph::testing {
namespace {

using P = CypherParser;

TEST(CypherStatementTreeTest, StatementKindsAreLabelledContexts) {
    CYPHER_PARSE(explain, "EXPLAIN MATCH (n) RETURN n");
    // statement() returns the common base class, so the cast is what tells which alternative
    // matched; it gives null for any other one.
    auto *e = dynamic_cast<P::ExplainStatementContext *>(explain.tree()->statement());
    ASSERT_NE(e, nullptr);
    EXPECT_NE(e->query(), nullptr);
    EXPECT_EQ(e->administrationStatement(), nullptr);
    // A label adds a context class but no rule: the index is still that of the statement rule.
    // Code that switches on getRuleIndex() cannot tell EXPLAIN from a regular statement.
    EXPECT_EQ(e->getRuleIndex(), P::RuleStatement);

    // The prefix also takes an administration statement, so a consumer has to test which of
    // query() and administrationStatement() is set.
    CYPHER_PARSE(profile, "PROFILE SHOW INDEXES");
    auto *p = dynamic_cast<P::ProfileStatementContext *>(profile.tree()->statement());
    ASSERT_NE(p, nullptr);
    ASSERT_NE(p->administrationStatement(), nullptr);
    EXPECT_NE(p->administrationStatement()->showIndexesStatement(), nullptr);

    CYPHER_PARSE(regular, "RETURN 1");
    EXPECT_NE(dynamic_cast<P::RegularStatementContext *>(regular.tree()->statement()), nullptr);
    // The optional semicolon is a child of the root, not of the statement, and is null when left
    // out.
    EXPECT_EQ(regular.tree()->SEMI(), nullptr);

    CYPHER_PARSE(admin, "SHOW CONSTRAINT;");
    EXPECT_NE(dynamic_cast<P::AdminStatementContext *>(admin.tree()->statement()), nullptr);
    EXPECT_NE(admin.tree()->SEMI(), nullptr);
}

TEST(CypherStatementTreeTest, TransactionStatements) {
    CYPHER_PARSE(begin, "BEGIN");
    // findFirst matches by dynamic_cast, so asking for the base context finds whichever labelled
    // alternative was parsed.
    auto *tx = findFirst<P::TransactionStatementContext>(begin.tree());
    auto *b = dynamic_cast<P::TxnBeginContext *>(tx);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->getRuleIndex(), 3u);
    EXPECT_EQ(b->K_TRANSACTION(), nullptr);
    // Pointer equality: the accessor path and the tree search must arrive at the same node, not at
    // two equal ones.
    EXPECT_EQ(findFirst<P::AdministrationStatementContext>(begin.tree())->transactionStatement(), tx);

    // Keywords match in lower case too, and the optional TRANSACTION word leaves a token that can
    // be asked for.
    CYPHER_PARSE(commit, "commit transaction");
    auto *c = findFirst<P::TxnCommitContext>(commit.tree());
    ASSERT_NE(c, nullptr);
    EXPECT_NE(c->K_TRANSACTION(), nullptr);

    CYPHER_PARSE(rollback, "ROLLBACK");
    EXPECT_NE(findFirst<P::TxnRollbackContext>(rollback.tree()), nullptr);
}

TEST(CypherStatementTreeTest, SchemaStatements) {
    CYPHER_PARSE(byPattern, "CREATE INDEX FOR (n:Person) ON (n.name, n.age)");
    auto *pattern = findFirst<P::CreateIndexByPatternContext>(byPattern.tree());
    ASSERT_NE(pattern, nullptr);
    // The index name is optional, and null here means unnamed. The count of 2 below comes from
    // n.name and n.age.
    EXPECT_EQ(pattern->symbolicName(), nullptr);
    EXPECT_EQ(pattern->propertyExpression().size(), 2u);

    // The second "index" is the name: a keyword is accepted where a symbolic name is expected and
    // keeps its spelling.
    CYPHER_PARSE(keywordName, "CREATE INDEX index FOR (n:L) ON (n.p)");
    EXPECT_EQ(text(findFirst<P::CreateIndexByPatternContext>(keywordName.tree())->symbolicName()), "index");

    CYPHER_PARSE(byLabel, "CREATE INDEX ON :Person(name)");
    auto *label = findFirst<P::CreateIndexByLabelContext>(byLabel.tree());
    ASSERT_NE(label, nullptr);
    // labelName() leaves out the colon of ":Person". This form lists a bare property key, where
    // the FOR form has property expressions on a variable.
    EXPECT_EQ(text(label->nodeLabel()->labelName()), "Person");
    EXPECT_EQ(text(label->propertyKeyName()), "name");

    CYPHER_PARSE(vector, "CREATE VECTOR INDEX v ON :Doc(embedding) OPTIONS {dimension: 3}");
    auto *v = findFirst<P::CreateVectorIndexContext>(vector.tree());
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(text(v->symbolicName()), "v");
    // getText() joins the token texts, and skipped blanks are not in the tree, so "{dimension: 3}"
    // reads back without its space.
    EXPECT_EQ(text(v->mapLiteral()), "{dimension:3}");

    CYPHER_PARSE(dropByLabel, "DROP INDEX ON :Person(name)");
    EXPECT_NE(findFirst<P::DropIndexByLabelContext>(dropByLabel.tree()), nullptr);
    CYPHER_PARSE(dropByName, "DROP INDEX idx");
    EXPECT_NE(findFirst<P::DropIndexByNameContext>(dropByName.tree()), nullptr);
    // IF EXISTS selects an alternative of its own rather than setting a flag on the by-name one,
    // so a visitor needs a method for both.
    CYPHER_PARSE(dropIfExists, "DROP CONSTRAINT c IF EXISTS");
    EXPECT_NE(findFirst<P::DropConstraintIfExistsContext>(dropIfExists.tree()), nullptr);
    CYPHER_PARSE(dropConstraint, "DROP CONSTRAINT c");
    EXPECT_NE(findFirst<P::DropConstraintByNameContext>(dropConstraint.tree()), nullptr);
}

// Two choices are labelled independently: the pattern after FOR decides between node and edge
// constraint, and the text after REQUIRE decides the class of the body.
TEST(CypherStatementTreeTest, ConstraintBodies) {
    CYPHER_PARSE(unique, "CREATE CONSTRAINT c FOR (n:Person) REQUIRE n.email IS UNIQUE");
    auto *node = findFirst<P::CreateNodeConstraintContext>(unique.tree());
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(text(node->constraintNodePattern()->variable()), "n");
    EXPECT_EQ(text(node->constraintNodePattern()->labelName()), "Person");
    EXPECT_NE(dynamic_cast<P::UniqueConstraintBodyContext *>(node->constraintBody()), nullptr);

    CYPHER_PARSE(notNull, "CREATE CONSTRAINT c FOR ()-[r:KNOWS]-() REQUIRE r.since IS NOT NULL");
    auto *edge = findFirst<P::CreateEdgeConstraintContext>(notNull.tree());
    ASSERT_NE(edge, nullptr);
    EXPECT_EQ(text(edge->constraintEdgePattern()->labelName()), "KNOWS");
    EXPECT_NE(dynamic_cast<P::NotNullConstraintBodyContext *>(edge->constraintBody()), nullptr);

    CYPHER_PARSE(typed, "CREATE CONSTRAINT c FOR (n:P) REQUIRE n.age IS :: INTEGER");
    // The search goes straight to the body, past the node constraint around it, and so works the
    // same for either kind of pattern.
    auto *type = findFirst<P::PropertyTypeConstraintBodyContext>(typed.tree());
    ASSERT_NE(type, nullptr);
    EXPECT_NE(type->constraintTypeName()->K_INTEGER(), nullptr);

    CYPHER_PARSE(key, "CREATE CONSTRAINT c FOR (n:P) REQUIRE (n.a, n.b) IS NODE KEY");
    auto *nodeKey = findFirst<P::NodeKeyConstraintBodyContext>(key.tree());
    ASSERT_NE(nodeKey, nullptr);
    EXPECT_EQ(nodeKey->propertyExpression().size(), 2u);
}

TEST(CypherStatementTreeTest, SingleQueryKeepsClausesPerKind) {
    CYPHER_PARSE(parsed, "MATCH (n) RETURN n");
    auto *query = parsed.singleQuery();
    ASSERT_NE(query, nullptr);
    EXPECT_EQ(query->readingClause().size(), 1u);
    EXPECT_TRUE(query->updatingClause().empty());
    EXPECT_NE(query->returnStatement(), nullptr);
    // An indexed accessor past the end returns null rather than failing: the list holds one
    // clause, so index 1 is already outside.
    EXPECT_EQ(query->readingClause(1), nullptr);

    CYPHER_PARSE(mixed, "OPTIONAL MATCH (a) UNWIND [1] AS x WITH a WITH a MATCH (b) CREATE (c) SET c.x = 1");
    auto *q = mixed.singleQuery();
    ASSERT_NE(q, nullptr);
    // The lists group clauses by kind across the WITHs: OPTIONAL MATCH, UNWIND and MATCH (b) make
    // 3, though two WITHs stand before the last. Order between different kinds can be read from
    // the children, not from these lists.
    EXPECT_EQ(q->readingClause().size(), 3u);
    EXPECT_EQ(q->withClause().size(), 2u);
    EXPECT_EQ(q->updatingClause().size(), 2u);
    // A query may end in an update, so returnStatement() has to be checked for null.
    EXPECT_EQ(q->returnStatement(), nullptr);
    EXPECT_NE(q->readingClause(0)->matchStatement()->K_OPTIONAL(), nullptr);
    EXPECT_NE(q->readingClause(1)->unwindStatement(), nullptr);
}

TEST(CypherStatementTreeTest, UnionAllBelongsToTheUnionBeforeIt) {
    CYPHER_PARSE(parsed, "RETURN 1 UNION ALL RETURN 2 UNION RETURN 3");
    auto *regular = findFirst<P::RegularQueryContext>(parsed.tree());
    ASSERT_NE(regular, nullptr);
    EXPECT_EQ(regular->singleQuery().size(), 3u);
    ASSERT_EQ(regular->K_UNION().size(), 2u);
    ASSERT_EQ(regular->K_ALL().size(), 1u);
    // Token indexes give the position in the token stream. Here RETURN 1 UNION ALL has indexes 0
    // to 3, so ALL at 3 directly follows the first UNION at 2. K_ALL(i) does not line up with
    // K_UNION(i) in general, because a plain UNION adds no entry to the ALL list.
    auto index = [](antlr4::tree::TerminalNode *node) { return node->getSymbol()->getTokenIndex(); };
    EXPECT_EQ(index(regular->K_ALL(0)), index(regular->K_UNION(0)) + 1);
}

TEST(CypherStatementTreeTest, CallForms) {
    CYPHER_PARSE(implicit, "CALL dbms.listConfig");
    auto *standalone = findFirst<P::StandaloneCallStatementContext>(implicit.tree());
    ASSERT_NE(standalone, nullptr);
    // Without parentheses the invocation is the implicit form; with them, even when empty, it is
    // the explicit one below.
    EXPECT_NE(standalone->implicitProcedureInvocation(), nullptr);

    CYPHER_PARSE(star, "CALL dbms.listConfig() YIELD *");
    auto *starCall = findFirst<P::StandaloneCallStatementContext>(star.tree());
    ASSERT_NE(starCall, nullptr);
    EXPECT_NE(starCall->explicitProcedureInvocation(), nullptr);
    // The star is the same token type as the multiplication sign, hence the accessor's name.
    EXPECT_NE(starCall->MULTIPLY(), nullptr);

    CYPHER_PARSE(inQuery, "CALL dbms.listConfig() YIELD x RETURN x");
    auto *query = inQuery.singleQuery();
    ASSERT_NE(query, nullptr);
    // The RETURN after it makes the call a reading clause of a query, not a standalone call, so
    // the two forms are found in different places.
    auto *call = query->readingClause(0)->inQueryCallStatement();
    ASSERT_NE(call, nullptr);
    EXPECT_EQ(text(call->yieldItems()->yieldItem(0)->variable()), "x");

    CYPHER_PARSE(subquery, "CALL { MATCH (n) RETURN n } IN TRANSACTIONS OF 100 ROWS RETURN 1");
    auto *sub = findFirst<P::CallSubqueryContext>(subquery.tree());
    ASSERT_NE(sub, nullptr);
    // The row count is an expression node, not a number token, so its value still has to be worked
    // out from it.
    EXPECT_EQ(text(sub->inTransactionsClause()->expression()), "100");
}

TEST(CypherStatementTreeTest, ProcedureNamesSplitIntoNamespaceAndName) {
    CYPHER_PARSE(parsed, "CALL db.index.vector.queryNodes('idx', 5, $v)");
    auto *name = findFirst<P::ProcedureNameContext>(parsed.tree());
    ASSERT_NE(name, nullptr);
    // The last part is the procedure's name and everything before it the namespace: db, index and
    // vector here, then queryNodes.
    auto parts = name->namespace_()->symbolicName();
    ASSERT_EQ(parts.size(), 3u);
    EXPECT_EQ(text(parts[0]), "db");
    // A keyword used as a part stays a keyword token inside its symbolic name.
    EXPECT_NE(parts[1]->K_INDEX(), nullptr);
    EXPECT_EQ(text(parts[2]), "vector");
    EXPECT_EQ(text(name->symbolicName()), "queryNodes");
}

TEST(CypherStatementTreeTest, MergeActionsAndSetItems) {
    CYPHER_PARSE(merge, "MERGE (n:L) ON MATCH SET n.a = 1 ON CREATE SET n.b = 2 ON MATCH SET n.c = 3");
    auto *m = findFirst<P::MergeStatementContext>(merge.tree());
    ASSERT_NE(m, nullptr);
    // The lists by keyword lose the pairing: the second MATCH belongs to the third SET, as the
    // CREATE action lies between them.
    EXPECT_EQ(m->K_ON().size(), 3u);
    EXPECT_EQ(m->K_MATCH().size(), 2u);
    EXPECT_EQ(m->K_CREATE().size(), 1u);
    ASSERT_EQ(m->setStatement().size(), 3u);
    // Child order pairs each keyword with its SET: MERGE part ON MATCH SET ON CREATE SET ...
    EXPECT_EQ(m->children[3], m->K_MATCH(0));
    // An action adds three children, ON, keyword and SET, so the keyword after index 3 is at 6.
    EXPECT_EQ(m->children[6], m->K_CREATE(0));

    CYPHER_PARSE(set, "MATCH (n) SET n += {a: 1}, n:A:B, n.p.q = 2, n = {}");
    // findAll keeps tree order, so the items stand as written.
    auto items = findAll<P::SetItemContext>(set.tree());
    ASSERT_EQ(items.size(), 4u);
    // The PLUS token separates merging with += from replacing with =, which is the last item's
    // case.
    EXPECT_NE(items[0]->PLUS(), nullptr);
    EXPECT_EQ(items[1]->nodeLabels()->nodeLabel().size(), 2u);
    ASSERT_NE(items[2]->propertyExpression(), nullptr);
    // The nested path n.p.q is one property expression with two keys, p and q.
    EXPECT_EQ(items[2]->propertyExpression()->propertyKeyName().size(), 2u);
    EXPECT_NE(items[3]->variable(), nullptr);
    EXPECT_EQ(items[3]->PLUS(), nullptr);
}

TEST(CypherStatementTreeTest, LoadCsvAndProjection) {
    CYPHER_PARSE(load, "LOAD CSV WITH HEADERS FROM $url AS row FIELDTERMINATOR ';' RETURN row");
    auto *csv = findFirst<P::LoadCsvStatementContext>(load.tree());
    ASSERT_NE(csv, nullptr);
    EXPECT_NE(csv->K_HEADERS(), nullptr);
    // The literal keeps its quotes, and a semicolon inside them does not end the statement.
    EXPECT_EQ(text(csv->StringLiteral()), "';'");

    CYPHER_PARSE(projection, "RETURN DISTINCT a AS b, c ORDER BY b DESC SKIP 1 LIMIT 2");
    auto *body = findFirst<P::ProjectionBodyContext>(projection.tree());
    ASSERT_NE(body, nullptr);
    EXPECT_NE(body->K_DISTINCT(), nullptr);
    EXPECT_EQ(text(body->projectionItems()->projectionItem(0)->variable()), "b");
    // variable() is the alias after AS. The item c has none, though c is itself a variable: that
    // one sits inside the item's expression.
    EXPECT_EQ(body->projectionItems()->projectionItem(1)->variable(), nullptr);
    EXPECT_NE(body->orderStatement()->sortItem(0)->K_DESC(), nullptr);
    EXPECT_EQ(text(body->limitStatement()->expression()), "2");
}

} // namespace
} // namespace graph::testing
