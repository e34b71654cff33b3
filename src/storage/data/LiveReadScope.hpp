#pragma once

#include "storage/data/CommittedSnapshot.hpp"

#include <memory>

namespace graph::storage {

// While alive, the calling thread's reads see the live pending changes instead of
// its read-only transaction's snapshot. Writers of shared structures (B+trees,
// tokens, system state) use it: what they read they write back, and a write
// built on a snapshot's older image would undo newer changes.
class LiveReadScope {
public:
    LiveReadScope() : saved_(std::move(tlsReadSnapshot)) { tlsReadSnapshot.reset(); }
    ~LiveReadScope() { tlsReadSnapshot = std::move(saved_); }
    LiveReadScope(const LiveReadScope &) = delete;
    LiveReadScope &operator=(const LiveReadScope &) = delete;

private:
    std::shared_ptr<const CommittedSnapshot> saved_;
};

} // namespace graph::storage
