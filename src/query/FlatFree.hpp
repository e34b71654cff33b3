#pragma once

#include <memory>
#include <type_traits>
#include <vector>

namespace graph::query {

// Frees an operator tree without one stack frame per level: a plan of many
// clauses or hops is a chain as long as the statement, and letting each
// operator's destructor free its input in turn overflows the stack. While a
// free is under way on this thread, inputs freed by a destructor are queued
// and the outermost call deletes them one after another.
template <typename Node>
void freeFlat(Node *node) noexcept {
    if (node == nullptr)
        return;
    // A plain pointer, not a thread_local vector: a thread's other
    // thread_local objects may free plans while the thread ends, after such
    // a vector would already be gone.
    thread_local std::vector<Node *> *queue = nullptr;
    if (queue != nullptr) {
        queue->push_back(node);
        return;
    }
    std::vector<Node *> queued{node};
    queue = &queued;
    while (!queued.empty()) {
        Node *next = queued.back();
        queued.pop_back();
        delete next;
    }
    queue = nullptr;
}

} // namespace graph::query

// The owning pointer of every operator tree frees through freeFlat; a
// derived pointer converts to it as with the standard deleter.
#define GRAPH_FREE_FLAT(NODE)                                                                                          \
    template <>                                                                                                        \
    struct std::default_delete<NODE> {                                                                                 \
        constexpr default_delete() noexcept = default;                                                                 \
        template <typename Derived, typename = std::enable_if_t<std::is_convertible_v<Derived *, NODE *>>>              \
        default_delete(const default_delete<Derived> &) noexcept {}                                                    \
        void operator()(NODE *node) const noexcept { graph::query::freeFlat(node); }                                   \
    };
