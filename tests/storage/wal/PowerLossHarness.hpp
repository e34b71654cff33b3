#pragma once

#include "PowerLossWorkload.hpp"

#include "query/indexes/IndexManager.hpp"
#include "storage/FileStorage.hpp"
#include "storage/TransactionManager.hpp"
#include "storage/wal/WALManager.hpp"
#include "support/PowerLoss.hpp"
#include "support/TestDatabase.hpp"

#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace graph::storage::testing {

// POWERLOSS_FORCE=1: also run the rows known to fail today.
bool powerLossForced();

// How the harness opens a database: as the engine does, with log recovery,
// the transaction manager and the index manager.
constexpr graph::testing::TestDatabase::Options kPowerLossDatabase{.pages = 1000, .log = true, .indexes = true};

// One recorded life of a database: what the platform layer saw, and where in
// that list each step of the life ended.
struct Recording {
    std::string dir; // where the database lived; its files are "pl.db" and "pl.db-wal"
    std::vector<graph::testing::FileOp> ops;
    std::size_t createdAt = 0; // the first open (create) returned
    std::size_t indexedAt = 0; // the index commands returned
    // Per acknowledged commit: operations issued before commit() was called,
    // and when it returned; and its changes.
    std::vector<std::size_t> startAt, ackAt;
    std::vector<std::vector<GraphOp>> commits;
};

// Records a database's life from before its file exists: create (with a node
// property index on "g" and an edge property index on "w"), then whatever the
// caller does through commit/rollback/save/reopen, then finish (clean close).
class PowerLossSession {
public:
    explicit PowerLossSession(const std::string &dir);
    ~PowerLossSession();

    // Chooses the next transaction against the model (not yet applied).
    std::vector<GraphOp> next(std::mt19937_64 &rng, std::int64_t tag);
    void commit(const std::vector<GraphOp> &ops);
    void rollback(const std::vector<GraphOp> &ops);
    void setCheckpointThreshold(std::uint64_t bytes) { db_.log->setCheckpointThreshold(bytes); }
    // Clean close and open again.
    void reopen();
    Recording finish();

    const KeyedGraph &model() const { return model_; }
    graph::testing::TestDatabase &db() { return db_; }

private:
    Recording recording_;
    graph::testing::TestDatabase db_;
    KeyedGraph model_;
    KeyIds ids_;
    std::int64_t nextKey_ = 0;
    bool finished_ = false;
};

// Builds the crash state at cut under fate in its own directory, opens it with
// recovery and checks it (adding gtest failures that name the state):
// - a state cut before the database was created may fail to open with an
//   error about the file (nothing was handed out yet); any other must open;
// - the graph equals the model after some commit c, where c is at least the
//   number acknowledged before the cut and at most the number started;
// - adjacency agrees at both ends, index lookups equal scans, and (once the
//   index commands returned) the indexes exist; segment chains are consistent;
// - one more transaction commits, the database closes cleanly, the file's
//   chains are consistent, and after reopening everything above still holds
//   with that transaction present.
// Returns false when the state failed.
bool verifyCrashState(const Recording &recording, std::size_t cut, const graph::testing::FateOf &fate,
                      const std::string &label);

} // namespace graph::storage::testing
