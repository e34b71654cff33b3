#pragma once

#include <vector>

#include "query/QueryGuard.hpp"

namespace graph::query {

// Calls visit(op) for root and every operator below it (parents before their
// inputs, inputs in order); visit returns false to skip what lies below op.
// A loop, not recursion: a plan is as deep as its statement is long. Works
// on any tree whose nodes list their inputs through getChildren(). Ticks
// the planning guard per operator.
template <typename Node, typename Visit>
void visitTree(Node *root, Visit &&visit) {
    std::vector<Node *> pending;
    if (root != nullptr)
        pending.push_back(root);
    while (!pending.empty()) {
        Node *node = pending.back();
        pending.pop_back();
        // Walks over plans as long as their statements are work of the statement.
        QueryGuard::tickCurrent();
        if (!visit(*node))
            continue;
        const auto children = node->getChildren();
        for (auto it = children.rbegin(); it != children.rend(); ++it)
            if (*it != nullptr)
                pending.push_back(*it);
    }
}

} // namespace graph::query
