/*
 * Builds, prints and deep-copies the CASE node of an expression tree. Clauses are kept in the
 * order addWhenClause receives them, and toString and clone both follow that order. Nothing here
 * picks a branch: accept only hands the node to a visitor.
 */
#include "query/expressions/CaseExpression.hpp"

#include "query/expressions/ExpressionVisitor.hpp"
#include "query/expressions/LiteralExpression.hpp"

namespace graph::query::expressions {

// testExpression_ stays null in this form, and that null is what tells a searched CASE from a
// simple one in toString and clone.
CaseExpression::CaseExpression() : elseExpression_(std::make_unique<LiteralExpression>()) {}

CaseExpression::CaseExpression(std::unique_ptr<Expression> testExpression)
    : testExpression_(std::move(testExpression)), elseExpression_(std::make_unique<LiteralExpression>()) {}

void CaseExpression::accept(ExpressionVisitor &visitor) { visitor.visit(this); }
void CaseExpression::accept(ConstExpressionVisitor &visitor) const { visitor.visit(this); }

void CaseExpression::addWhenClause(std::unique_ptr<Expression> when, std::unique_ptr<Expression> then) {
    whenClauses_.emplace_back(std::move(when), std::move(then));
}

std::string CaseExpression::toString() const {
    // Appended piece by piece: g++ 12 takes a literal joined in front of a
    // temporary string for an overlapping copy (-Wrestrict).
    std::string text = "CASE";
    if (testExpression_) {
        text += ' ';
        text += testExpression_->toString();
    }
    for (const auto &[when, then] : whenClauses_) {
        text += " WHEN ";
        text += textOf(when);
        text += " THEN ";
        text += textOf(then);
    }
    if (elseExpression_) {
        text += " ELSE ";
        text += elseExpression_->toString();
    }
    return text + " END";
}

std::unique_ptr<Expression> CaseExpression::clone() const {
    // The constructor is chosen by the presence of a test, so the copy keeps the same form. Either
    // one installs a null-literal ELSE, which the call to setElseExpression below replaces with a
    // copy of this node's own.
    auto copy = testExpression_ ? std::make_unique<CaseExpression>(testExpression_->clone())
                                : std::make_unique<CaseExpression>();
    for (const auto &[when, then] : whenClauses_)
        copy->addWhenClause(cloneOrNull(when), cloneOrNull(then));
    if (elseExpression_)
        copy->setElseExpression(elseExpression_->clone());
    return copy;
}

} // namespace graph::query::expressions
