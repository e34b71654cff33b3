/*
 * Pins down how visit results travel through a parse tree. accept() calls the visit method for the
 * node's own context class; where that is not overridden, visitChildren goes through the children
 * and passes on the last one's result. The small visitors here override one or a few methods and
 * return different kinds of value, to show which results arrive and which are lost on the way.
 */
#include <gtest/gtest.h>

#include <memory>

#include "parser/cypher/grammar/CypherParserBaseVisitor.h"
#include "parser/cypher/grammar/CypherTestSupport.hpp"

namespace graph::testing {
namespace {

using parser::cypher::VisitResult;

TEST(CypherVisitorTest, BaseVisitorReturnsTheLastChildsResult) {
    CYPHER_PARSE(parsed, "MATCH (n) RETURN n");
    CypherParserBaseVisitor visitor;
    // The root's last child is the end-of-file terminal, whose result is empty.
    EXPECT_TRUE(parsed.tree()->accept(&visitor).isNull());
}

class VariableVisits : public CypherParserBaseVisitor {
public:
    // The context pointer converts to a VisitResult holding exactly that type, and it copies
    // without throwing, so it survives the way up.
    VisitResult visitVariable(CypherParser::VariableContext *context) override { return context; }
};

TEST(CypherVisitorTest, OverrideIsReachedThroughIntermediateContexts) {
    CYPHER_PARSE(parsed, "UNWIND [1, 2] AS item RETURN item");
    VariableVisits visitor;
    auto *unwind = findFirst<CypherParser::UnwindStatementContext>(parsed.tree());
    // The clause's result is its last child's, the variable's.
    VisitResult result = unwind->accept(&visitor);
    // The stored type must match exactly, so it is checked before as() reads it.
    ASSERT_TRUE(result.is<CypherParser::VariableContext *>());
    EXPECT_EQ(result.as<CypherParser::VariableContext *>(), unwind->variable());
}

// The 4.9 runtime's VisitResult drops, on copy, any value whose copy
// constructor may throw; visitChildren copies. Visitors must return such
// values behind a pointer (shared_ptr copies without throwing).
class TextVisits : public CypherParserBaseVisitor {
public:
    VisitResult visitVariable(CypherParser::VariableContext *context) override {
        if (shared)
            return std::make_shared<const std::string>(context->getText());
        return context->getText();
    }
    // Switches between the two return forms, so one visitor can show both outcomes on the same
    // tree.
    bool shared = false;
};

TEST(CypherVisitorTest, ResultsSurviveVisitChildrenOnlyWhenNothrowCopyable) {
    CYPHER_PARSE(parsed, "UNWIND [1] AS item RETURN item");
    auto *unwind = findFirst<CypherParser::UnwindStatementContext>(parsed.tree());
    TextVisits visitor;
    // The string was returned by visitVariable but dropped when visitChildren copied it, so the
    // clause reports an empty result and no error.
    EXPECT_TRUE(unwind->accept(&visitor).isNull());
    visitor.shared = true;
    VisitResult result = unwind->accept(&visitor);
    ASSERT_TRUE(result.is<std::shared_ptr<const std::string>>());
    EXPECT_EQ(*result.as<std::shared_ptr<const std::string>>(), "item");
}

// A visitor of no grammar: accept() falls back to visiting the children.
class TerminalCounter : public antlr4::tree::AbstractParseTreeVisitor {
public:
    // Overriding the terminal visit counts leaves whatever rule they belong to; the empty result
    // is of no interest to the caller.
    VisitResult visitTerminal(antlr4::tree::TerminalNode *) override {
        ++terminals;
        return VisitResult();
    }
    int terminals = 0;
};

TEST(CypherVisitorTest, ForeignVisitorVisitsChildren) {
    CYPHER_PARSE(parsed, "RETURN a, b");
    TerminalCounter visitor;
    parsed.tree()->accept(&visitor);
    EXPECT_EQ(visitor.terminals, 5); // RETURN a , b <EOF>
}

class TransactionVisits : public CypherParserBaseVisitor {
public:
    // The literals are stored as const char *, not std::string, so readers must ask for that type.
    // A plain pointer also copies without throwing.
    VisitResult visitTxnBegin(CypherParser::TxnBeginContext *) override { return "begin"; }
    VisitResult visitTxnCommit(CypherParser::TxnCommitContext *) override { return "commit"; }
    VisitResult visitTxnRollback(CypherParser::TxnRollbackContext *) override { return "rollback"; }
};

TEST(CypherVisitorTest, LabelledAlternativesHaveTheirOwnVisits) {
    const std::pair<const char *, const char *> cases[] = {
        {"BEGIN", "begin"}, {"COMMIT TRANSACTION", "commit"}, {"rollback", "rollback"}};
    for (const auto &[statement, expected] : cases) {
        // Built directly rather than with CYPHER_PARSE, so that a failure names the statement of
        // the current row.
        ParsedCypher parsed(statement);
        ASSERT_TRUE(parsed.ok()) << statement;
        TransactionVisits visitor;
        auto *tx = findFirst<CypherParser::TransactionStatementContext>(parsed.tree());
        // tx has the base type, but accept() is virtual: for "BEGIN" the node is a TxnBeginContext
        // and visitTxnBegin answers.
        VisitResult result = tx->accept(&visitor);
        ASSERT_TRUE(result.is<const char *>()) << statement;
        EXPECT_STREQ(result.as<const char *>(), expected);
    }
}

} // namespace
} // namespace graph::testing
