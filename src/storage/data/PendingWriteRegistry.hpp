#pragma once

#include <memory>
#include <mutex>
#include <vector>

namespace graph::storage {

// A component that keeps entity changes in memory (decoded B+tree nodes) and
// writes them into the DataManager's pending changes only when asked.
class IPendingWriter {
public:
    virtual ~IPendingWriter() = default;
    // Cheap; may be called from any thread.
    virtual bool hasPendingWrites() const = 0;
    // Writes every held change through the DataManager. Called before a save
    // collects its snapshot (and before a commit builds one).
    virtual void writePending() = 0;
    // Forgets every held change (rollback discards all pending changes).
    virtual void discardPending() = 0;
};

// The DataManager's list of pending writers, held weakly: a writer that goes
// away simply drops out. Its mutex guards only the list; writers run without it.
class PendingWriteRegistry {
public:
    void add(std::weak_ptr<IPendingWriter> writer);
    bool hasPending();
    // Runs every writer's writePending with the automatic flush deferred on this
    // thread, so that a save in progress is not re-entered from inside it.
    void writeAll();
    void discardAll();

private:
    std::vector<std::shared_ptr<IPendingWriter>> live();

    std::mutex mutex_;
    std::vector<std::weak_ptr<IPendingWriter>> writers_;
};

} // namespace graph::storage
