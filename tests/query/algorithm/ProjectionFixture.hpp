#pragma once

#include "execution/OperatorFixture.hpp"

#include "query/algorithm/GraphAlgorithm.hpp"
#include "query/algorithm/GraphProjection.hpp"

#include <set>

namespace graph::query::testing {

// Small graphs of named nodes projected for the algorithms, with the names
// of the nodes an algorithm hands back.
class ProjectionFixture : public OperatorFixture {
protected:
    algorithm::GraphProjection project(const std::string &label = "", const std::string &type = "",
                                       const std::string &weight = "") {
        return algorithm::GraphProjection::build(*data(), label, type, weight);
    }

    algorithm::GraphAlgorithm algorithms(QueryGuard *guard = nullptr) {
        return algorithm::GraphAlgorithm(data(), guard);
    }

    // Nodes a, b, c, ... in that order, with the label when one is given.
    std::vector<int64_t> nodes(size_t count, const std::string &label = "") {
        std::vector<int64_t> ids;
        for (size_t i = 0; i < count; ++i)
            ids.push_back(node(std::string(1, static_cast<char>('a' + i)),
                               label.empty() ? std::vector<std::string>{} : std::vector<std::string>{label}));
        return ids;
    }

    std::set<std::string> nameSet(const std::vector<int64_t> &ids) {
        std::set<std::string> out;
        for (const int64_t id : ids)
            out.insert(names_[id]);
        return out;
    }

    std::vector<std::string> pathNames(const std::vector<Node> &path) {
        std::vector<std::string> out;
        for (const Node &n : path)
            out.push_back(n.id == 0 ? "-" : names_[n.id]);
        return out;
    }

    // name:score for every result, in result order.
    std::map<std::string, double> scoreMap(const std::vector<algorithm::NodeScore> &scores) {
        std::map<std::string, double> out;
        for (const auto &score : scores)
            out[names_[score.nodeId]] = score.score;
        return out;
    }
};

} // namespace graph::query::testing
