#include "parser/cypher/CypherParserImpl.hpp"

#include <stdexcept>

#include "parser/cypher/CypherToPlanVisitor.hpp"
#include "parser/cypher/NestingCheck.hpp"
#include "parser/cypher/SettingsCall.hpp"
#include "parser/cypher/SyntaxErrors.hpp"
#include "parser/cypher/WrittenNamesCheck.hpp"
#include "parser/cypher/grammar/CypherLexer.h"
#include "parser/cypher/grammar/CypherParser.h"
#include "query/QueryExceptions.hpp"
#include "query/QueryGuard.hpp"
#include "query/QueryLimits.hpp"
#include "query/StackRoom.hpp"

// The one error listener of the lexer and of the second-stage parser: the
// first report ends the parse with the message users see.
class ThrowingErrorListener : public antlr4::BaseErrorListener {
public:
    void syntaxError(antlr4::Recognizer *, antlr4::Token *, size_t line, size_t charPositionInLine,
                     const std::string &msg, std::exception_ptr) override {
        throw std::runtime_error("Syntax Error at line " + std::to_string(line) + ":" +
                                 std::to_string(charPositionInLine) + " - " +
                                 graph::parser::cypher::rewriteSyntaxErrorMessage(msg));
    }
};

// Ticks the run's guard once per rule the parser enters, so a slow parse
// meets the time-out like any other work of the statement; the parser
// recurses once per rule, so each entry also checks the stack left.
class GuardTicker : public antlr4::tree::ParseTreeListener {
public:
    graph::query::QueryGuard *guard = nullptr;

    void enterEveryRule(antlr4::ParserRuleContext *) override {
        graph::query::requireStackRoom();
        if (guard != nullptr)
            guard->tick();
    }
    void visitTerminal(antlr4::tree::TerminalNode *) override {}
    void visitErrorNode(antlr4::tree::ErrorNode *) override {}
    void exitEveryRule(antlr4::ParserRuleContext *) override {}
};

namespace graph::parser::cypher {

struct CypherParserImpl::Recognizers {
    antlr4::ANTLRInputStream input{std::string()};
    CypherLexer lexer{&input};
    antlr4::CommonTokenStream tokens{&lexer};
    CypherParser parser{&tokens};
    ThrowingErrorListener listener;
    GuardTicker ticker;
    std::shared_ptr<antlr4::BailErrorStrategy> bail = std::make_shared<antlr4::BailErrorStrategy>();
    std::shared_ptr<antlr4::DefaultErrorStrategy> recovering = std::make_shared<antlr4::DefaultErrorStrategy>();

    Recognizers() {
        lexer.removeErrorListeners();
        parser.removeErrorListeners();
        lexer.addErrorListener(&listener);
        parser.addParseListener(&ticker);
    }

    void rewind(const std::string &text) {
        loadUtf8(input, text);
        lexer.setInputStream(&input);
        tokens.setTokenSource(&lexer);
        parser.setTokenStream(&tokens);
        parser.reset();
    }
};

CypherParserImpl::CypherParserImpl() : recognizers_(std::make_unique<Recognizers>()) {}

CypherParserImpl::~CypherParserImpl() = default;

void CypherParserImpl::setRewrite(Rewrite rewrite, void *state) {
    std::lock_guard<std::mutex> lock(mutex_);
    rewrite_ = rewrite;
    rewriteState_ = state;
}

uint64_t CypherParserImpl::fullContextParses() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return fullContextParses_;
}

query::PreparedPlan CypherParserImpl::parseToLogicalPlan(const std::string &query) {
    return parseToLogicalPlan(query, nullptr);
}

query::PreparedPlan CypherParserImpl::parseToLogicalPlan(const std::string &query, query::QueryGuard *guard) {
    if (query.size() > query::kMaxQueryTextBytes)
        throw std::runtime_error("Query is too long: its text has " + std::to_string(query.size()) +
                                 " bytes (limit: " + std::to_string(query::kMaxQueryTextBytes) + " bytes)");
    std::lock_guard<std::mutex> lock(mutex_);
    const query::QueryGuard::ThreadScope planning(guard);
    Recognizers &r = *recognizers_;
    r.ticker.guard = guard;
    r.rewind(query);
    // The parser and every later walk recurse over the nesting, so it is
    // measured on the flat token list first. When the lexer fails, the
    // tokens before the failure are measured, and the parse then reports
    // whichever error it meets first, as it would without this check.
    bool lexed = true;
    try {
        r.tokens.fill();
    } catch (const std::runtime_error &) {
        lexed = false;
    }
    checkNesting(r.tokens.getTokens(), query::kMaxNestingDepth);
    // A call that only changes settings is parsed, and may later run,
    // outside the limits it may be about to lift.
    const SettingsCall settings = lexed ? readSettingsCall(r.tokens.getTokens()) : SettingsCall{};
    const query::QueryGuard::ThreadScope unguarded(settings.parsedOutsideLimits() ? nullptr : guard);
    if (settings.parsedOutsideLimits())
        guard = nullptr;
    r.ticker.guard = guard;
    if (!lexed)
        r.rewind(query);
    if (guard != nullptr)
        guard->check();
    auto *simulator = r.parser.getInterpreter<antlr4::atn::ParserATNSimulator>();

    // SLL prediction is much cheaper and almost always enough; it gives the
    // same tree when it succeeds. Only its failure costs a second, full-LL
    // parse, which also produces the error message.
    CypherParser::CypherContext *tree = nullptr;
    simulator->setPredictionMode(antlr4::atn::PredictionMode::SLL);
    r.parser.setErrorHandler(r.bail);
    r.parser.removeErrorListeners();
    try {
        tree = r.parser.cypher();
    } catch (const antlr4::ParseCancellationException &) {
        tree = nullptr;
    }
    if (tree == nullptr) {
        ++fullContextParses_;
        r.rewind(query);
        simulator->setPredictionMode(antlr4::atn::PredictionMode::LL);
        r.parser.setErrorHandler(r.recovering);
        r.parser.addErrorListener(&r.listener);
        tree = r.parser.cypher();
    }

    if (guard != nullptr)
        guard->check();
    CypherToPlanVisitor visitor;
    try {
        checkWrittenNames(tree);
        tree->accept(&visitor);
    } catch (const query::QueryNestingException &) {
        throw;
    } catch (const query::QueryLimitException &) {
        throw;
    } catch (const std::bad_alloc &) {
        throw;
    } catch (const std::exception &e) {
        throw std::runtime_error(std::string("Plan generation failed: ") + e.what());
    }
    if (guard != nullptr)
        guard->check();
    query::PreparedPlan plan = visitor.takeResult(rewrite_, rewriteState_);
    plan.settingsOnly = settings.knownKey;
    plan.settingsKeyParameter = settings.keyParameter;
    if (!plan.root || plan.root->getType() != query::logical::LogicalOperatorType::Explain)
        plan.parameters = writtenParameterNames(tree);
    return plan;
}

} // namespace graph::parser::cypher
