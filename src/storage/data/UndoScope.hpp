#pragma once

namespace graph::storage {

// While alive, a rollback tells the observers on the calling thread the
// inverse of logged changes. Whatever they write meanwhile is discarded right
// after with every pending change, and observers that rebuild from storage on
// that discard may skip the work of mirroring the undo.
class UndoScope {
public:
    UndoScope() { ++depth_; }
    ~UndoScope() { --depth_; }
    UndoScope(const UndoScope &) = delete;
    UndoScope &operator=(const UndoScope &) = delete;

    static bool active() { return depth_ > 0; }

private:
    static inline thread_local int depth_ = 0;
};

} // namespace graph::storage
