// Clause records of reading, updating and projection clauses.
#include <stdexcept>

#include "query/ir/AstBuilderInternals.hpp"

namespace graph::query::ir {

using P = CypherParser;
using detail::hasToken;
using detail::textOf;

namespace {

// Turns the single-owner tree that the detail builders return into the pointer the clause records
// hold, so copying a record shares the tree instead of cloning it.
ExpressionPtr shared(detail::Tree tree) { return ExpressionPtr(std::move(tree)); }

// Reads a SKIP or LIMIT count from the expression's text alone; nothing is evaluated. A parameter
// or a sum is therefore refused with the caller's message.
int64_t readCount(P::ExpressionContext *ctx, const char *message) {
    const std::string text = textOf(ctx);
    // stoll stops quietly at the first character it cannot use and reports here how many it took:
    // for 10+5 that is 2 of 4 characters, which the length check below turns into an error.
    size_t used = 0;
    int64_t count = 0;
    try {
        // Text that does not start as a number and a value beyond 64 bits throw different
        // exceptions, but both derive from std::logic_error, so the one handler covers them.
        count = std::stoll(text, &used);
    } catch (const std::logic_error &) {
        throw std::runtime_error(message);
    }
    // 1.5 or 2e1 is not an integer, though it begins like one.
    if (used != text.size())
        throw std::runtime_error(message);
    return count;
}

// An unaliased column is named by its expression as written; a plain
// variable by its name, without back-quotes.
std::string columnNameOf(P::ExpressionContext *ctx) {
    if (auto *atom = detail::soleAtomOf(ctx); atom != nullptr && atom->variable() != nullptr)
        return textOf(atom->variable());
    // Spacing survives here: n.age + 1 names its column "n.age + 1", where textOf would give
    // "n.age+1".
    return detail::writtenTextOf(ctx);
}

// Shared by RETURN and WITH. The aggregate flags keep their defaults, since the projection
// analysis sets them later. skip and limit stay empty when not written, which keeps a missing
// LIMIT distinct from LIMIT 0.
ReturnClause buildProjectionBody(P::ProjectionBodyContext *ctx) {
    ReturnClause body;
    body.distinct = hasToken(ctx, P::K_DISTINCT);
    auto *items = ctx->projectionItems();
    // hasToken looks at direct children only, so the multiplication in RETURN a * b, which sits
    // deeper inside an item's expression, is not taken for the star.
    if (hasToken(items, P::MULTIPLY)) {
        body.star = true;
    } else {
        for (auto *item : items->projectionItem()) {
            ProjectionItemAST projection;
            projection.expression = shared(detail::buildExpression(item->expression()));
            projection.aliased = item->variable() != nullptr;
            // The alias is filled either way: n.age AS a gives "a", a bare n.age gives "n.age".
            // Only the aliased flag tells whether the name was written by the user.
            projection.alias = projection.aliased ? textOf(item->variable()) : columnNameOf(item->expression());
            body.items.push_back(std::move(projection));
        }
    }
    if (auto *order = ctx->orderStatement()) {
        for (auto *sort : order->sortItem()) {
            SortItemAST key;
            key.expression = shared(detail::buildExpression(sort->expression()));
            // Ascending is whatever is not marked otherwise, so ASC, ASCENDING and no keyword end
            // up the same.
            key.ascending = !hasToken(sort, P::K_DESC) && !hasToken(sort, P::K_DESCENDING);
            body.orderBy.push_back(std::move(key));
        }
    }
    if (ctx->skipStatement() != nullptr)
        body.skip = readCount(ctx->skipStatement()->expression(), "SKIP requires an integer literal.");
    if (ctx->limitStatement() != nullptr)
        body.limit = readCount(ctx->limitStatement()->expression(), "LIMIT requires an integer literal.");
    return body;
}

// With keepPathVariable the path name of each part is recorded, "" for a part without one because
// textOf accepts null; otherwise the field keeps its default.
std::vector<PatternPartAST> buildPattern(P::PatternContext *ctx, bool keepPathVariable) {
    std::vector<PatternPartAST> parts;
    for (auto *part : ctx->patternPart()) {
        PatternPartAST record;
        if (keepPathVariable)
            record.variable = textOf(part->variable());
        record.element = detail::buildPatternElement(part->patternElement());
        parts.push_back(std::move(record));
    }
    return parts;
}

CallClause buildInvocation(P::ExplicitProcedureInvocationContext *ctx) {
    CallClause call;
    call.procedure = textOf(ctx->procedureName());
    for (auto *argument : ctx->expression()) {
        // Each argument is pushed to both vectors in the same pass, so index i means the same
        // argument in both. Keep the two pushes paired.
        call.arguments.push_back(CypherASTBuilder::evaluateConstantExpression(argument));
        call.argumentExpressions.push_back(shared(detail::buildExpression(argument)));
    }
    return call;
}

// YIELD items in written order and their WHERE; nothing for YIELD * or none.
void readYieldItems(P::YieldItemsContext *ctx, CallClause &call) {
    // Callers pass the optional YIELD context unchecked, so null has to be accepted here.
    if (ctx == nullptr)
        return;
    for (auto *item : ctx->yieldItem()) {
        YieldItemAST yield;
        yield.alias = textOf(item->variable());
        // The alias is read first because it doubles as the field: YIELD name AS n gives field
        // "name" and alias "n", while YIELD name gives "name" for both.
        yield.field = item->procedureResultField() != nullptr ? textOf(item->procedureResultField()) : yield.alias;
        call.yields.push_back(std::move(yield));
    }
    if (ctx->where() != nullptr)
        call.yieldWhere = shared(detail::buildExpression(ctx->where()->expression()));
}

} // namespace

// The cast from void* is unchecked, here and in the builders below: the caller must pass exactly
// the kind of parse tree node that the method casts to.
std::string CypherASTBuilder::nameOf(void *parseTree) { return textOf(static_cast<antlr4::tree::ParseTree *>(parseTree)); }

CreateClause CypherASTBuilder::buildCreateClause(void *createStatement) {
    auto *ctx = static_cast<P::CreateStatementContext *>(createStatement);
    return CreateClause{buildPattern(ctx->pattern(), false)};
}

MatchClause CypherASTBuilder::buildMatchClause(void *matchStatement) {
    auto *ctx = static_cast<P::MatchStatementContext *>(matchStatement);
    MatchClause clause;
    clause.optional = hasToken(ctx, P::K_OPTIONAL);
    clause.patterns = buildPattern(ctx->pattern(), true);
    if (ctx->where() != nullptr)
        clause.where = shared(detail::buildExpression(ctx->where()->expression()));
    return clause;
}

// ON MATCH and ON CREATE differ only by the tokens before their SET, so the children are walked in
// written order and target follows the latest ON. In ON MATCH SET n.a = 1 ON CREATE SET n.b = 2,
// the first item goes to onMatch and the second to onCreate.
MergeClause CypherASTBuilder::buildMergeClause(void *mergeStatement) {
    auto *ctx = static_cast<P::MergeStatementContext *>(mergeStatement);
    MergeClause clause;
    clause.pattern.variable = textOf(ctx->patternPart()->variable());
    clause.pattern.element = detail::buildPatternElement(ctx->patternPart()->patternElement());
    std::vector<SetItemAST> *target = &clause.onCreate;
    // Set by ON and cleared by the keyword that follows it, so a MATCH or CREATE token switches
    // the target only directly after an ON.
    bool afterOn = false;
    for (auto *child : ctx->children) {
        if (auto *terminal = dynamic_cast<antlr4::tree::TerminalNode *>(child)) {
            const size_t type = terminal->getSymbol()->getType();
            if (type == P::K_ON)
                afterOn = true;
            else if (afterOn && type == P::K_MATCH)
                target = &clause.onMatch, afterOn = false;
            else if (afterOn && type == P::K_CREATE)
                target = &clause.onCreate, afterOn = false;
        } else if (auto *set = dynamic_cast<P::SetStatementContext *>(child)) {
            // Items are appended, so repeated ON MATCH SET or ON CREATE SET parts add up in
            // written order.
            for (auto &item : detail::extractSetItems(set))
                target->push_back(std::move(item));
        }
    }
    return clause;
}

DeleteClause CypherASTBuilder::buildDeleteClause(void *deleteStatement) {
    auto *ctx = static_cast<P::DeleteStatementContext *>(deleteStatement);
    DeleteClause clause;
    clause.detach = hasToken(ctx, P::K_DETACH);
    for (auto *expression : ctx->expression()) {
        // targets and expressions grow together: entry i of both describes the same deleted
        // expression.
        clause.targets.push_back(textOf(expression));
        clause.expressions.push_back(shared(detail::buildExpression(expression)));
    }
    return clause;
}

std::vector<SetItemAST> CypherASTBuilder::buildSetItems(void *setStatement) {
    return detail::extractSetItems(static_cast<P::SetStatementContext *>(setStatement));
}

std::vector<RemoveItemAST> CypherASTBuilder::buildRemoveItems(void *removeStatement) {
    auto *ctx = static_cast<P::RemoveStatementContext *>(removeStatement);
    std::vector<RemoveItemAST> items;
    for (auto *item : ctx->removeItem()) {
        RemoveItemAST remove;
        if (auto *property = item->propertyExpression()) {
            // The record holds one variable and one key. n.a.b has two key names and is refused,
            // as is a property of anything but a variable, such as a function's result.
            if (property->propertyKeyName().size() != 1 || property->atom()->variable() == nullptr)
                throw std::runtime_error("REMOVE supports one property step on a variable: " + textOf(property));
            remove.variable = textOf(property->atom());
            remove.name = textOf(property->propertyKeyName(0));
        } else {
            remove.kind = 1;
            remove.variable = textOf(item->variable());
            remove.labels = detail::labelNamesOf(item->nodeLabels());
            // front() needs at least one label, so this relies on labelNamesOf never returning an
            // empty list here. For n:A:B, labels is A, B and name is A.
            remove.name = remove.labels.front();
        }
        items.push_back(std::move(remove));
    }
    return items;
}

UnwindClause CypherASTBuilder::buildUnwindClause(void *unwindStatement) {
    auto *ctx = static_cast<P::UnwindStatementContext *>(unwindStatement);
    UnwindClause clause;
    clause.variable = textOf(ctx->variable());
    clause.literalValues = readLiteralList(ctx->expression());
    // An empty value list doubles as the sign that no literal was read, so UNWIND [] also goes on
    // as an expression. The record ends up with either values or an expression, not both.
    if (clause.literalValues.empty())
        clause.expression = shared(detail::buildExpression(ctx->expression()));
    return clause;
}

ReturnClause CypherASTBuilder::buildReturnClause(void *returnStatement) {
    return buildProjectionBody(static_cast<P::ReturnStatementContext *>(returnStatement)->projectionBody());
}

WithClause CypherASTBuilder::buildWithClause(void *withClause) {
    auto *ctx = static_cast<P::WithClauseContext *>(withClause);
    WithClause clause;
    // Assigns just the ReturnClause part of the record; where stays null unless the clause has a
    // WHERE.
    static_cast<ReturnClause &>(clause) = buildProjectionBody(ctx->projectionBody());
    if (ctx->where() != nullptr)
        clause.where = shared(detail::buildExpression(ctx->where()->expression()));
    return clause;
}

CallClause CypherASTBuilder::buildCallClause(void *inQueryCallStatement) {
    auto *ctx = static_cast<P::InQueryCallStatementContext *>(inQueryCallStatement);
    CallClause call = buildInvocation(ctx->explicitProcedureInvocation());
    readYieldItems(ctx->yieldItems(), call);
    return call;
}

CallClause CypherASTBuilder::buildStandaloneCallClause(void *standaloneCallStatement) {
    auto *ctx = static_cast<P::StandaloneCallStatementContext *>(standaloneCallStatement);
    CallClause call;
    // The explicit form carries an argument list; the implicit one gives just a procedure name, so
    // both argument vectors stay empty.
    if (ctx->explicitProcedureInvocation() != nullptr)
        call = buildInvocation(ctx->explicitProcedureInvocation());
    else
        call.procedure = textOf(ctx->implicitProcedureInvocation()->procedureName());
    // Must come after the branch above, because assigning the result of buildInvocation replaces
    // the whole record, this flag included.
    call.standalone = true;
    readYieldItems(ctx->yieldItems(), call);
    return call;
}

LoadCsvClause CypherASTBuilder::buildLoadCsvClause(void *loadCsvStatement) {
    auto *ctx = static_cast<P::LoadCsvStatementContext *>(loadCsvStatement);
    LoadCsvClause clause;
    clause.url = shared(detail::buildExpression(ctx->expression()));
    clause.variable = textOf(ctx->variable());
    clause.withHeaders = hasToken(ctx, P::K_HEADERS);
    // Looks at direct children only, so a string literal used as the URL, which lies inside the
    // expression, is not mistaken for the terminator. Without one, the record keeps its default
    // comma.
    if (auto *terminator = ctx->getToken(P::StringLiteral, 0)) {
        std::string text = terminator->getText();
        // The token text includes its quotes: ';' is three characters and becomes one. The size
        // test keeps size() - 2 from wrapping around on shorter text.
        if (text.size() > 1)
            text = text.substr(1, text.size() - 2);
        // A backslash followed by t, two characters in the query, becomes a single tab; other text
        // is used as written.
        clause.fieldTerminator = text == "\\t" ? std::string("\t") : text;
    }
    return clause;
}

} // namespace graph::query::ir
