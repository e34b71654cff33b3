#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <unordered_set>
#include <vector>

#include "query/GraphReader.hpp"
#include "query/execution/Record.hpp"
#include "query/expressions/EvaluationContext.hpp"
#include "query/expressions/ExpressionPattern.hpp"

namespace graph::query::expressions {

// Finds the matches of a pattern written inside an expression, from one row,
// as MATCH finds them: a name the row (or a local variable) binds is that
// entity, null matches nothing and a plain value is an error; labels, types,
// direction, hop bounds and property maps filter; a relationship is used at
// most once per match. Property maps are evaluated with the whole match bound,
// so an entry may read any element of the pattern. One thread; lives for one
// evaluation.
class PatternMatcher {
public:
    // Gets the row with the pattern's new names bound; returns false to stop.
    using Visit = std::function<bool(const execution::Record &scope)>;

    PatternMatcher(EvaluationContext &context, const GraphReader &graph, const ExpressionPattern &pattern);

    void forEachMatch(const Visit &visit);

private:
    // What a name of the pattern holds before matching.
    struct Bound {
        bool free = true;
        bool nothing = false;
        int64_t id = 0;
    };

    Bound boundOf(const std::string &name, bool node) const;
    void matchNode(size_t step, int64_t nodeId);
    void expand(size_t step, int64_t from);
    void walkVariableLength(size_t step, int64_t at, int32_t depth);
    void complete();
    bool propertiesMatch(const Expression *map, const PropertyMap &properties,
                         const EvaluationContext &scopeContext) const;

    EvaluationContext &context_;
    const GraphReader &graph_;
    const ExpressionPattern &pattern_;
    // Elements in walk order: the written order, or reversed (with each
    // direction turned) when only the last node is bound.
    std::vector<size_t> nodeOrder_;
    std::vector<size_t> relationshipOrder_;
    bool reversed_ = false;
    std::vector<Bound> nodeBindings_;
    std::vector<Bound> relationshipBindings_;
    // Per node step, the earlier step naming the same new variable, or -1.
    std::vector<long> sameAs_;
    // The current partial match, in walk order.
    std::vector<int64_t> nodeIds_;
    std::vector<std::vector<Edge>> hops_;
    std::unordered_set<int64_t> usedEdges_;
    const Visit *visit_ = nullptr;
    bool stopped_ = false;
};

} // namespace graph::query::expressions
