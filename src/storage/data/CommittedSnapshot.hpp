#pragma once

#include "storage/data/EntityChangeMaps.hpp"

#include <atomic>
#include <cstdint>
#include <memory>
#include <unordered_map>

namespace graph::storage {

// Every pending change as of one read-write commit, one map per entity type.
// Read-only transactions read through it instead of the live pending changes.
// Immutable once published; shared by the transactions that read it.
struct CommittedSnapshot : EntityChangeMaps {
    std::uint64_t version = 0;
};

// The calling thread's read-only transaction: its flag and the snapshot its reads
// see. Set by the transaction's begin on this thread; read them through
// inReadOnlyTransaction() and currentReadSnapshot().
extern thread_local bool tlsReadOnlyTransaction;
extern thread_local std::shared_ptr<const CommittedSnapshot> tlsReadSnapshot;

// Shared by a read-only transaction and the thread that began it. A transaction
// ended on another thread cannot touch this thread's variables, so it marks the
// ticket instead, and this thread drops them at its next check.
struct ReadOnlyTicket {
    std::atomic<bool> ended{false};
};
extern thread_local std::shared_ptr<ReadOnlyTicket> tlsReadOnlyTicket;

// The calling thread's live read-only transaction: its snapshot (null outside
// one) and its flag. Both first clear the thread's variables when the
// transaction was ended elsewhere.
const std::shared_ptr<const CommittedSnapshot> &currentReadSnapshot();
bool inReadOnlyTransaction();

} // namespace graph::storage
