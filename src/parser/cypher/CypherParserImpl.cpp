#include "parser/cypher/CypherParserImpl.hpp"

#include <stdexcept>

#include "parser/cypher/CypherToPlanVisitor.hpp"
#include "parser/cypher/SyntaxErrors.hpp"
#include "parser/cypher/grammar/CypherLexer.h"
#include "parser/cypher/grammar/CypherParser.h"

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

namespace graph::parser::cypher {

struct CypherParserImpl::Recognizers {
    antlr4::ANTLRInputStream input{std::string()};
    CypherLexer lexer{&input};
    antlr4::CommonTokenStream tokens{&lexer};
    CypherParser parser{&tokens};
    ThrowingErrorListener listener;
    std::shared_ptr<antlr4::BailErrorStrategy> bail = std::make_shared<antlr4::BailErrorStrategy>();
    std::shared_ptr<antlr4::DefaultErrorStrategy> recovering = std::make_shared<antlr4::DefaultErrorStrategy>();

    Recognizers() {
        lexer.removeErrorListeners();
        parser.removeErrorListeners();
        lexer.addErrorListener(&listener);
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
    std::lock_guard<std::mutex> lock(mutex_);
    Recognizers &r = *recognizers_;
    r.rewind(query);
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

    CypherToPlanVisitor visitor;
    try {
        tree->accept(&visitor);
    } catch (const std::exception &e) {
        throw std::runtime_error(std::string("Plan generation failed: ") + e.what());
    }
    return visitor.takeResult(rewrite_, rewriteState_);
}

} // namespace graph::parser::cypher
