/*
 * Turns short Cypher text into expression trees and pattern records by recursive descent. The
 * public readers share one cursor, pos_, that moves over text_, so a caller can read a clause
 * piece by piece from the same object and then ask atEnd() whether anything is left. The accept
 * methods move past a token only when it matches, which lets the grammar methods try alternatives
 * in turn. Operator precedence follows from call depth, from OR at the top down to atoms, and a
 * missing token or operand raises std::invalid_argument.
 */
#pragma once

#include <cctype>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "query/expressions/BinaryOpExpression.hpp"
#include "query/expressions/FunctionCallExpression.hpp"
#include "query/expressions/ListLiteralExpression.hpp"
#include "query/expressions/LiteralExpression.hpp"
#include "query/expressions/ParameterExpression.hpp"
#include "query/expressions/UnaryOpExpression.hpp"
#include "query/expressions/VariableReferenceExpression.hpp"
#include "query/ir/ClauseRecords.hpp"

namespace graph::query::testing {

// A small reader of the Cypher pieces the builder tests need, so a table row
// can write "(a:Person {id: $id})-[r:KNOWS*1..3]->(b)" instead of building the
// records by hand. It reads only what the tests use: no escapes, no maps.
class DslReader {
public:
    explicit DslReader(std::string text) : text_(std::move(text)) {}

    // Reading stops at the first text that cannot continue the expression, and that is not an
    // error: "n.x AS y" returns n.x and leaves the cursor at AS. A caller that expects nothing
    // more has to check atEnd().
    std::shared_ptr<expressions::Expression> expression() {
        auto result = orExpression();
        return result;
    }

    std::vector<ir::PatternPartAST> patternParts() {
        std::vector<ir::PatternPartAST> parts;
        do {
            ir::PatternPartAST part;
            // A leading name may be a path variable, as in "p = (a)-->(b)", but only the "=" after
            // it proves that. Without one the cursor goes back to the mark and the text is read as
            // a pattern.
            const size_t mark = pos_;
            std::string name = identifier();
            if (!name.empty() && accept("="))
                part.variable = name;
            else
                pos_ = mark;
            part.element = element();
            parts.push_back(std::move(part));
        } while (accept(","));
        return parts;
    }

    // "expr [AS alias]" items separated by commas; the alias defaults to the
    // expression's text without blanks, as the front end writes it.
    std::vector<std::pair<std::shared_ptr<expressions::Expression>, std::string>> aliasedItems() {
        std::vector<std::pair<std::shared_ptr<expressions::Expression>, std::string>> items;
        do {
            skipBlanks();
            // Blanks are skipped before the start is noted, and the end is wherever the cursor
            // stopped, possibly past trailing blanks. The loop below drops all blanks, so "count(
            // * )" gets the alias "count(*)".
            const size_t begin = pos_;
            auto value = expression();
            std::string written = text_.substr(begin, pos_ - begin);
            std::string alias;
            for (char c : written)
                if (!std::isspace(static_cast<unsigned char>(c)))
                    alias += c;
            // This test comes after the default alias is built, so an explicit name replaces it.
            if (acceptWord("AS"))
                alias = identifier();
            items.emplace_back(std::move(value), std::move(alias));
        } while (accept(","));
        return items;
    }

    // Matches a whole word in exactly the given letter case. The character after it must not
    // continue a name, so "OR" is not found at the start of "ORDER". On a mismatch only leading
    // blanks have been consumed.
    bool acceptWord(const std::string &word) {
        skipBlanks();
        if (text_.compare(pos_, word.size(), word) != 0)
            return false;
        const size_t end = pos_ + word.size();
        if (end < text_.size() && (std::isalnum(static_cast<unsigned char>(text_[end])) || text_[end] == '_'))
            return false;
        pos_ = end;
        return true;
    }

    // Matches a prefix without any boundary check, so where one token begins another, callers must
    // try the longer one first. At the end of the text nothing is left to compare and the result
    // is false.
    bool accept(const std::string &token) {
        skipBlanks();
        if (text_.compare(pos_, token.size(), token) != 0)
            return false;
        pos_ += token.size();
        return true;
    }

    // Returns an empty string when no name starts here, which callers use to detect an optional
    // name. Digits are allowed in first place, and the hop bounds in relationship() depend on
    // that.
    std::string identifier() {
        skipBlanks();
        const size_t begin = pos_;
        while (pos_ < text_.size() && (std::isalnum(static_cast<unsigned char>(text_[pos_])) || text_[pos_] == '_'))
            ++pos_;
        return text_.substr(begin, pos_ - begin);
    }

    bool atEnd() {
        skipBlanks();
        return pos_ >= text_.size();
    }

private:
    using Ptr = std::unique_ptr<expressions::Expression>;
    using Op = expressions::BinaryOperatorType;

    void skipBlanks() {
        while (pos_ < text_.size() && std::isspace(static_cast<unsigned char>(text_[pos_])))
            ++pos_;
    }

    // Used where the grammar leaves no alternative; the message gives the cursor position and the
    // whole text so that a bad table row can be found.
    void expect(const std::string &token) {
        if (!accept(token))
            throw std::invalid_argument("expected " + token + " at " + std::to_string(pos_) + " in " + text_);
    }

    static Ptr binary(Ptr left, Op op, Ptr right) {
        return std::make_unique<expressions::BinaryOpExpression>(std::move(left), op, std::move(right));
    }

    // Each further operand wraps the tree built so far, so "a OR b OR c" becomes ((a OR b) OR c).
    // Operands come from andExpression(), which makes AND bind tighter.
    Ptr orExpression() {
        Ptr left = andExpression();
        while (acceptWord("OR"))
            left = binary(std::move(left), Op::OR, andExpression());
        return left;
    }

    Ptr andExpression() {
        Ptr left = comparison();
        while (acceptWord("AND"))
            left = binary(std::move(left), Op::AND, comparison());
        return left;
    }

    // Takes at most one comparison, so in "a < b < c" the second "<" is left unread. "<>" has to
    // be tried before "<"; otherwise "a <> b" would match "<" and then fail on ">" as an operand.
    Ptr comparison() {
        Ptr left = additive();
        if (accept("<>"))
            return binary(std::move(left), Op::NOT_EQUAL, additive());
        if (accept("="))
            return binary(std::move(left), Op::EQUAL, additive());
        if (accept("<"))
            return binary(std::move(left), Op::LESS_THAN, additive());
        if (accept(">"))
            return binary(std::move(left), Op::GREATER_THAN, additive());
        if (acceptWord("IN"))
            return binary(std::move(left), Op::IN, additive());
        return left;
    }

    // Loops instead of recursing on the right, so "a - b - c" groups as ((a - b) - c).
    Ptr additive() {
        Ptr left = multiplicative();
        for (;;) {
            if (accept("+"))
                left = binary(std::move(left), Op::ADD, multiplicative());
            else if (peekMinus())
                left = binary(std::move(left), Op::SUBTRACT, multiplicative());
            else
                return left;
        }
    }

    // A minus that starts an arrow (-[ or -->) is not subtraction.
    bool peekMinus() {
        // Despite the name, a true result means the minus has been consumed, so the caller goes
        // straight on to the right operand. "a-b" and "a - -5" subtract, while the minus in "a-->"
        // stays in place for whoever reads the pattern.
        skipBlanks();
        if (pos_ >= text_.size() || text_[pos_] != '-')
            return false;
        if (pos_ + 1 < text_.size() && (text_[pos_ + 1] == '[' || text_[pos_ + 1] == '-' || text_[pos_ + 1] == '>'))
            return false;
        ++pos_;
        return true;
    }

    Ptr multiplicative() {
        Ptr left = unary();
        for (;;) {
            if (accept("*"))
                left = binary(std::move(left), Op::MULTIPLY, unary());
            else if (accept("/"))
                left = binary(std::move(left), Op::DIVIDE, unary());
            else if (accept("%"))
                left = binary(std::move(left), Op::MODULO, unary());
            else
                return left;
        }
    }

    // NOT calls back into this method, so "NOT NOT a" nests two operators.
    Ptr unary() {
        if (acceptWord("NOT"))
            return std::make_unique<expressions::UnaryOpExpression>(expressions::UnaryOperatorType::NOT, unary());
        return atom();
    }

    Ptr atom() {
        skipBlanks();
        if (pos_ >= text_.size())
            throw std::invalid_argument("unexpected end of " + text_);
        const char c = text_[pos_];
        // A minus seen here is a sign, because additive() has already taken the ones that
        // subtract. "-5" becomes a single integer literal, and a dot in the number makes it a
        // double.
        if (std::isdigit(static_cast<unsigned char>(c)) || c == '-') {
            const size_t begin = pos_++;
            while (pos_ < text_.size() && (std::isdigit(static_cast<unsigned char>(text_[pos_])) || text_[pos_] == '.'))
                ++pos_;
            const std::string number = text_.substr(begin, pos_ - begin);
            if (number.find('.') != std::string::npos)
                return std::make_unique<expressions::LiteralExpression>(std::stod(number));
            return std::make_unique<expressions::LiteralExpression>(static_cast<int64_t>(std::stoll(number)));
        }
        if (c == '\'') {
            const size_t end = text_.find('\'', pos_ + 1);
            std::string value = text_.substr(pos_ + 1, end - pos_ - 1);
            pos_ = end + 1;
            return std::make_unique<expressions::LiteralExpression>(std::move(value));
        }
        // The token is the dollar sign alone; the name after it is stored without the sign.
        if (accept("$"))
            return std::make_unique<expressions::ParameterExpression>(identifier());
        if (accept("(")) {
            Ptr inner = orExpression();
            expect(")");
            return inner;
        }
        // List elements are read with atom() and cast to literals without a check, so a list may
        // hold only string and integer literals. The whole list becomes one constant value, and
        // "[]" gives an empty one.
        if (accept("[")) {
            PropertyList values;
            if (!accept("]")) {
                do {
                    Ptr element = atom();
                    const auto *literal = static_cast<const expressions::LiteralExpression *>(element.get());
                    values.push_back(literal->isString() ? PropertyValue(literal->getStringValue())
                                                         : PropertyValue(literal->getIntegerValue()));
                } while (accept(","));
                expect("]");
            }
            return std::make_unique<expressions::ListLiteralExpression>(PropertyValue(std::move(values)));
        }
        // These words are tried before names, or they would be read as variables. The
        // word-boundary check keeps a name such as "nullable" a variable.
        if (acceptWord("null"))
            return std::make_unique<expressions::LiteralExpression>();
        if (acceptWord("true"))
            return std::make_unique<expressions::LiteralExpression>(true);
        if (acceptWord("false"))
            return std::make_unique<expressions::LiteralExpression>(false);
        std::string name = identifier();
        if (name.empty())
            throw std::invalid_argument("unexpected '" + std::string(1, c) + "' in " + text_);
        if (accept("(")) {
            const bool distinct = acceptWord("DISTINCT");
            std::vector<Ptr> arguments;
            // "count(*)" and "f()" both end up as a call with no arguments. The direct look at
            // text_[pos_] works because accept() has already skipped blanks, and the closing
            // parenthesis is left for expect().
            if (accept("*") || text_[pos_] == ')') {
                expect(")");
                return std::make_unique<expressions::FunctionCallExpression>(name, std::move(arguments), distinct);
            }
            do
                arguments.push_back(orExpression());
            while (accept(","));
            expect(")");
            return std::make_unique<expressions::FunctionCallExpression>(name, std::move(arguments), distinct);
        }
        // One property level is read: "n.x" becomes a reference to n with property x, and a second
        // dot would stay unread.
        if (accept("."))
            return std::make_unique<expressions::VariableReferenceExpression>(name, identifier());
        return std::make_unique<expressions::VariableReferenceExpression>(name);
    }

    template <typename AddConstant, typename AddExpression>
    void propertyMap(AddConstant addConstant, AddExpression addExpression) {
        // The caller has already consumed the opening brace, so an immediate "}" means an empty
        // map.
        if (accept("}"))
            return;
        do {
            std::string key = identifier();
            expect(":");
            std::shared_ptr<expressions::Expression> value = orExpression();
            // Constants and computed values go to different callbacks, so a pattern can store them
            // apart: {id: 7} reaches addConstant with an integer, {id: $id} reaches addExpression.
            // The test looks at the finished tree, so "1 + 2" counts as an expression even though
            // its parts are literals.
            if (value->getType() == expressions::ExpressionType::LITERAL) {
                const auto &literal = static_cast<const expressions::LiteralExpression &>(*value);
                if (literal.isInteger())
                    addConstant(key, PropertyValue(literal.getIntegerValue()));
                else if (literal.isString())
                    addConstant(key, PropertyValue(literal.getStringValue()));
                else if (literal.isBoolean())
                    addConstant(key, PropertyValue(literal.getBooleanValue()));
                else
                    addConstant(key, PropertyValue());
            } else {
                addExpression(key, std::move(value));
            }
        } while (accept(","));
        expect("}");
    }

    ir::NodePatternAST node() {
        ir::NodePatternAST node;
        expect("(");
        node.variable = identifier();
        // Each part of a node is optional but the order is fixed: variable, labels, then either a
        // property map or one parameter for all properties. "()" therefore gives a node with
        // everything empty, and ":A:B" collects two labels.
        while (accept(":"))
            node.labels.push_back(identifier());
        if (accept("{"))
            propertyMap([&](const std::string &key, PropertyValue value) { node.properties.emplace_back(key, value); },
                        [&](const std::string &key, auto value) { node.propertyExpressions[key] = value; });
        else if (accept("$"))
            node.propertiesParameter = std::make_shared<expressions::ParameterExpression>(identifier());
        expect(")");
        return node;
    }

    ir::RelationshipPatternAST relationship() {
        ir::RelationshipPatternAST relationship;
        // The left arrowhead is only remembered here, since the direction depends on both ends.
        const bool left = accept("<");
        expect("-");
        if (accept("[")) {
            relationship.variable = identifier();
            if (accept(":")) {
                do
                    relationship.types.push_back(identifier());
                while (accept("|"));
                // type holds the first name in either case, while types is filled only for
                // alternatives: ":A" gives type A and an empty list, ":A|B" gives type A and the
                // list A, B.
                relationship.type = relationship.types.front();
                if (relationship.types.size() == 1)
                    relationship.types.clear();
            }
            // The bounds start at 1 to 15 and are narrowed by what follows: "*" keeps 1 to 15,
            // "*2" gives 2 to 2, "*2.." gives 2 to 15, "*..3" gives 1 to 3 and "*1..3" gives 1 to
            // 3.
            if (accept("*")) {
                relationship.isVariableLength = true;
                relationship.minHops = 1;
                relationship.maxHops = 15;
                const std::string low = identifier();
                if (!low.empty())
                    relationship.minHops = relationship.maxHops = std::stoi(low);
                if (accept("..")) {
                    // A single number has just set both bounds, so the upper one must be opened
                    // again before an optional high value is read; without this "*2.." would stay
                    // at 2 to 2.
                    relationship.maxHops = 15;
                    const std::string high = identifier();
                    if (!high.empty())
                        relationship.maxHops = std::stoi(high);
                }
            }
            if (accept("{"))
                propertyMap([&](const std::string &key, PropertyValue value) { relationship.properties[key] = value; },
                            [&](const std::string &key, auto value) { relationship.propertyExpressions[key] = value; });
            else if (accept("$"))
                relationship.propertiesParameter = std::make_shared<expressions::ParameterExpression>(identifier());
            expect("]");
        }
        // The brackets are optional, so "-->" is two minus signs in a row with an arrowhead after
        // them.
        expect("-");
        const bool right = accept(">");
        // One arrowhead decides the direction, "->" for out and "<-" for in; none or both, as in
        // "--" and "<-->", give "both".
        relationship.direction = right && !left ? "out" : left && !right ? "in" : "both";
        return relationship;
    }

    ir::PatternElementAST element() {
        ir::PatternElementAST element;
        element.node = node();
        // A pattern goes on only while a minus or "<" follows a node, so a comma, a keyword or the
        // end of the text closes it. Each segment pairs a relationship with the node it leads to:
        // "(a)-->(b)-->(c)" has a as the first node and two segments, for b and c.
        for (;;) {
            skipBlanks();
            if (pos_ >= text_.size() || (text_[pos_] != '-' && text_[pos_] != '<'))
                return element;
            ir::PatternSegmentAST segment;
            segment.relationship = relationship();
            segment.node = node();
            element.chain.push_back(std::move(segment));
        }
    }

    std::string text_;
    // Index of the next unread character. It moves forward except in patternParts(), which steps
    // back when a leading name turns out not to be a path variable.
    size_t pos_ = 0;
};

} // namespace graph::query::testing
