#pragma once

// Typed helpers shared by the sources of CypherASTBuilder. Includes the
// generated parser: only the front end's .cpp files may include this header.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "parser/cypher/grammar/CypherParser.h"
#include "query/expressions/Expression.hpp"
#include "query/ir/CypherASTBuilder.hpp"

namespace graph::query::ir::detail {

using Tree = std::unique_ptr<expressions::Expression>;

// Text of a node's tokens without whitespace, each back-quoted name without
// its back-quotes; "" for null. Names are read with it.
std::string textOf(antlr4::tree::ParseTree *node);
// The query text ctx spans, as written (whitespace and comments kept).
std::string writtenTextOf(antlr4::ParserRuleContext *ctx);
// Whether ctx has a direct terminal child of the given token type.
bool hasToken(antlr4::ParserRuleContext *ctx, size_t type);
// Index in the token stream of the first direct terminal of the given type, or -1.
long tokenIndex(antlr4::ParserRuleContext *ctx, size_t type);

// Expressions.
Tree buildExpression(CypherParser::ExpressionContext *ctx);
Tree buildAtomExpression(CypherParser::AtomContext *ctx);
// The atom of an expression that is exactly one unsigned atom without
// accessors; null otherwise.
CypherParser::AtomContext *soleAtomOf(CypherParser::ExpressionContext *ctx);
// The unary expression of an expression that is exactly one unary operand
// (it may carry a sign or accessors); null otherwise.
CypherParser::UnaryExpressionContext *soleUnaryOf(CypherParser::ExpressionContext *ctx);

// Special forms.
Tree buildCase(CypherParser::CaseExpressionContext *ctx);
Tree buildExists(CypherParser::ExistsExpressionContext *ctx);
Tree buildQuantifier(CypherParser::QuantifierExpressionContext *ctx);
Tree buildReduce(CypherParser::ReduceExpressionContext *ctx);
Tree buildListComprehension(CypherParser::ListComprehensionContext *ctx);
Tree buildPatternComprehension(CypherParser::PatternComprehensionContext *ctx);
Tree buildShortestPath(CypherParser::ShortestPathExpressionContext *ctx);
Tree buildMapProjection(CypherParser::MapProjectionContext *ctx);
Tree buildFunctionInvocation(CypherParser::FunctionInvocationContext *ctx);

// Literals and folding.
PropertyValue readLiteral(CypherParser::LiteralContext *ctx);
PropertyValue readNumber(const std::string &text);
// Whether a number literal's text (decimal, 0x hex or 0o octal) is 2^63, the
// magnitude of the smallest integer.
bool isSmallestIntegerMagnitude(const std::string &text);
std::string unescapeString(const std::string &tokenText);
// The value of tree when it needs nothing but constants; nullopt otherwise.
std::optional<PropertyValue> foldTree(const expressions::Expression *tree);
// A list or map literal: a constant when every element folds, else built per row.
Tree buildListLiteral(CypherParser::ListLiteralContext *ctx);
Tree buildMapLiteral(CypherParser::MapLiteralContext *ctx);
// The value of a plain literal element ([1, -2, 'a']); nullopt for any other form.
std::optional<PropertyValue> plainLiteralValue(CypherParser::ExpressionContext *ctx);

// Patterns.
NodePatternAST buildNodePattern(CypherParser::NodePatternContext *ctx);
RelationshipPatternAST buildRelationshipPattern(CypherParser::RelationshipPatternContext *ctx);
PatternElementAST buildPatternElement(CypherParser::PatternElementContext *ctx);
// Direction code of expression classes: 0 out, 1 in, 2 either.
int32_t directionCode(CypherParser::RelationshipPatternContext *ctx);
// Applies a range literal to (minHops, maxHops); 1 and 15 when unbounded.
void readRange(CypherParser::RangeLiteralContext *ctx, int32_t &minHops, int32_t &maxHops);
std::vector<std::string> labelNamesOf(CypherParser::NodeLabelsContext *ctx);
std::vector<std::string> relTypeNamesOf(CypherParser::RelationshipTypesContext *ctx);
std::string lastPropertyKeyOf(CypherParser::PropertyExpressionContext *ctx);
std::vector<SetItemAST> extractSetItems(CypherParser::SetStatementContext *ctx);

} // namespace graph::query::ir::detail
