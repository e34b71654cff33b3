// Records of the index and constraint statements.
#include <stdexcept>

#include "query/ir/AstBuilderInternals.hpp"

namespace graph::query::ir {

using P = CypherParser;
using detail::textOf;

namespace {

// Fills in the part of the clause that depends on the constraint's body, for nodes and edges
// alike. The caller sets name, entityType and label. The body's kind is found by trying each
// context class in turn, since a dynamic_cast to the wrong one gives null.
void applyConstraintBody(P::ConstraintBodyContext *body, CreateConstraintClause &clause) {
    if (auto *unique = dynamic_cast<P::UniqueConstraintBodyContext *>(body)) {
        clause.constraintType = "unique";
        clause.properties = {detail::lastPropertyKeyOf(unique->propertyExpression())};
    } else if (auto *notNull = dynamic_cast<P::NotNullConstraintBodyContext *>(body)) {
        clause.constraintType = "not_null";
        clause.properties = {detail::lastPropertyKeyOf(notNull->propertyExpression())};
    } else if (auto *typed = dynamic_cast<P::PropertyTypeConstraintBodyContext *>(body)) {
        clause.constraintType = "property_type";
        clause.properties = {detail::lastPropertyKeyOf(typed->propertyExpression())};
        clause.propertyType = textOf(typed->constraintTypeName());
    } else if (auto *key = dynamic_cast<P::NodeKeyConstraintBodyContext *>(body)) {
        clause.constraintType = "node_key";
        // A node key may span several properties, kept in written order: n.a, n.b gives a, b. They
        // are appended, so the clause must arrive with an empty list.
        for (auto *property : key->propertyExpression())
            clause.properties.push_back(detail::lastPropertyKeyOf(property));
    } else {
        // A null body ends here too, because every cast above then gives null.
        throw std::runtime_error("Unknown constraint body type");
    }
}

} // namespace

CreateIndexClause CypherASTBuilder::buildCreateIndexByLabel(void *context) {
    auto *ctx = static_cast<P::CreateIndexByLabelContext *>(context);
    // The braces fill the members in declaration order: name, label, then a list of one property.
    // Reordering CreateIndexClause would change what lands where.
    return CreateIndexClause{
        textOf(ctx->symbolicName()), textOf(ctx->nodeLabel()->labelName()), {textOf(ctx->propertyKeyName())}};
}

CreateIndexClause CypherASTBuilder::buildCreateIndexByPattern(void *context) {
    auto *ctx = static_cast<P::CreateIndexByPatternContext *>(context);
    CreateIndexClause clause;
    clause.name = textOf(ctx->symbolicName());
    auto labels = detail::labelNamesOf(ctx->nodePattern()->nodeLabels());
    // Must come before labels[0], which is undefined on an empty list.
    if (labels.empty())
        throw std::runtime_error("CREATE INDEX pattern must specify a Label (e.g. :User)");
    // One label is indexed: from (n:A:B) the clause takes A.
    clause.label = labels[0];
    for (auto *property : ctx->propertyExpression())
        clause.properties.push_back(detail::lastPropertyKeyOf(property));
    return clause;
}

namespace {

constexpr const char *kDimensionUsage = " (a positive whole number, e.g. OPTIONS {dimension: 128})";

// The dimension's text as a positive whole decimal number.
int readDimension(const std::string &text) {
    size_t used = 0;
    int value = 0;
    try {
        // stoi reports failure through its own exceptions; they are turned into messages that name
        // the option and show the text. Text that starts with no number is invalid, and one beyond
        // int is out of range.
        value = std::stoi(text, &used);
    } catch (const std::invalid_argument &) {
        throw std::runtime_error("Vector index option 'dimension' is not a whole number: " + text + kDimensionUsage);
    } catch (const std::out_of_range &) {
        throw std::runtime_error("Vector index option 'dimension' is too large: " + text + kDimensionUsage);
    }
    // stoi stops at the first character it cannot use and still succeeds. For 128.5 it returns 128
    // with used at 3 while the text has 5 characters, so the difference exposes the leftover.
    if (used != text.size())
        throw std::runtime_error("Vector index option 'dimension' is not a whole number: " + text + kDimensionUsage);
    // Refusing 0 here also lets buildCreateVectorIndex treat a dimension of 0 as not given.
    if (value <= 0)
        throw std::runtime_error("Vector index option 'dimension' must be positive: " + text + kDimensionUsage);
    return value;
}

} // namespace

CreateVectorIndexClause CypherASTBuilder::buildCreateVectorIndex(void *context) {
    auto *ctx = static_cast<P::CreateVectorIndexContext *>(context);
    CreateVectorIndexClause clause;
    clause.name = textOf(ctx->symbolicName());
    clause.label = textOf(ctx->nodeLabel()->labelName());
    clause.property = textOf(ctx->propertyKeyName());
    if (auto *options = ctx->mapLiteral()) {
        auto keys = options->propertyKeyName();
        auto values = options->expression();
        for (size_t i = 0; i < keys.size() && i < values.size(); ++i) {
            const std::string key = textOf(keys[i]);
            // Options are read as written text and are not evaluated: 64 * 2 is refused as a
            // dimension, because stoi stops after 64.
            const std::string value = textOf(values[i]);
            // Both names set the same field, so if both are written the later one wins. Keys are
            // compared exactly, case included. For metric, the first and last characters are cut
            // off as the quotes, so 'L2' gives L2.
            if (key == "dimension" || key == "dim")
                clause.dimension = readDimension(value);
            else if (key == "metric")
                clause.metric = value.size() >= 2 ? value.substr(1, value.size() - 2) : std::string();
        }
    }
    // The field starts at 0 and readDimension returns only positive numbers, so 0 here means that
    // neither name was given.
    if (clause.dimension == 0)
        throw std::runtime_error(std::string("Vector index needs the option 'dimension'") + kDimensionUsage);
    return clause;
}

CreateConstraintClause CypherASTBuilder::buildCreateNodeConstraint(void *context) {
    auto *ctx = static_cast<P::CreateNodeConstraintContext *>(context);
    CreateConstraintClause clause;
    clause.name = textOf(ctx->symbolicName());
    clause.entityType = "node";
    // The label comes from the node pattern, while the constrained properties come from the body.
    // The cast above trusts the caller to pass the matching context type.
    clause.label = textOf(ctx->constraintNodePattern()->labelName());
    applyConstraintBody(ctx->constraintBody(), clause);
    return clause;
}

CreateConstraintClause CypherASTBuilder::buildCreateEdgeConstraint(void *context) {
    auto *ctx = static_cast<P::CreateEdgeConstraintContext *>(context);
    CreateConstraintClause clause;
    clause.name = textOf(ctx->symbolicName());
    clause.entityType = "edge";
    // For an edge, the label field holds the relationship type.
    clause.label = textOf(ctx->constraintEdgePattern()->labelName());
    applyConstraintBody(ctx->constraintBody(), clause);
    return clause;
}

DropIndexClause CypherASTBuilder::buildDropIndexByName(void *context) {
    auto *ctx = static_cast<P::DropIndexByNameContext *>(context);
    // By name, label and property stay empty; buildDropIndexByLabel fills those two instead and
    // leaves the name empty. Whoever reads the clause can tell the two forms apart by that.
    return DropIndexClause{textOf(ctx->symbolicName()), {}, {}};
}

DropIndexClause CypherASTBuilder::buildDropIndexByLabel(void *context) {
    auto *ctx = static_cast<P::DropIndexByLabelContext *>(context);
    return DropIndexClause{{}, textOf(ctx->nodeLabel()->labelName()), textOf(ctx->propertyKeyName())};
}

} // namespace graph::query::ir
