#pragma once

#include "storage/data/PassGate.hpp"
#include "storage/records/Node.hpp"
#include "values/PropertyValue.hpp"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace graph::storage {
class DataManager;
class DerivedStateSync;
namespace state {
class SystemStateManager;
}
} // namespace graph::storage

namespace graph::concurrent {
class ThreadPool;
}

namespace graph::vector {
class DiskANNIndex;
}

namespace graph::query::indexes {

// Owns the vector indexes of a database (one DiskANNIndex per name, built on
// first use from its stored settings) and keeps them in step with node writes.
// Which label:property pairs carry an index is read from "sys.indexes"
// (entries of type "vector"). Owned by the index manager, which forwards node
// events here.
//
// A rollback discards what the indexes wrote; the index objects (which mirror
// their stored data) are then dropped and rebuilt at next use.
//
// Locking: one recursive mutex over every call but the index objects' own
// searches and training, which callers run on the object after getIndex. Each
// call enters the data layer's gate first: node events arrive from inside it,
// and loads read through it.
class VectorIndexManager {
public:
    using NodeEntries = std::vector<std::pair<Node, PropertyMap>>;

    VectorIndexManager(std::shared_ptr<storage::DataManager> dataManager,
                       std::shared_ptr<storage::state::SystemStateManager> stateManager);
    ~VectorIndexManager();

    // Hands the pool to every index, now and later. The caller replaces the
    // pool here before destroying the one it set before.
    void setThreadPool(concurrent::ThreadPool *pool);
    concurrent::ThreadPool *threadPool();

    // Stores the settings and builds an empty index, replacing one of that
    // name; the label:property map is reread at next use. Throws
    // std::runtime_error for a dimension below 1, a name too long for its
    // state keys and an unknown metric (names compare without letter case).
    void createIndex(const std::string &name, std::int32_t dimension, const std::string &metric);
    // Frees what the index of that name holds, its settings included; nothing
    // when there is none.
    void dropIndex(const std::string &name);
    // Null when no index has that name; looking writes nothing.
    std::shared_ptr<vector::DiskANNIndex> getIndex(const std::string &name);
    bool hasIndex(const std::string &name);

    // Every label the node has counts: it is in the index of each label:key
    // pair it holds a list under.
    //
    // Inserts the node's indexed vectors. A value that is not a list is logged
    // and skipped; a list the index cannot take (not numbers, wrong length)
    // throws, failing the write.
    void indexNodeVectors(const Node &node, const PropertyMap &properties);
    // Brings the indexes from the old node to the new: a vector that went away
    // (property removed, set to null or to a non-list, label removed) is
    // removed, a changed or newly covered one inserted, an unchanged one left
    // alone.
    void updateNodeVectors(const Node &oldNode, const Node &newNode);
    // As indexNodeVectors for many nodes, one batch per index; with onlyIndex,
    // into that index alone.
    void indexNodeVectorsBatch(const NodeEntries &nodes, const std::string &onlyIndex = {});
    void removeNodeVectors(const Node &node);
    // Old id -> new id of nodes compaction moved: every index follows in place.
    void renumberNodes(const std::unordered_map<std::int64_t, std::int64_t> &moves);

    // The index name mapped under label:property, "" when none.
    std::string indexFor(const std::string &label, const std::string &property);

    // Judging at statement end. From beginStatementChecks on, a vector an
    // index cannot take does not fail the write: the node is left out of that
    // index and noted, and finishStatementChecks judges each noted node still
    // there on what the statement leaves, putting it into the indexes it
    // belongs to or throwing the first refusal (the caller then undoes the
    // statement). So the order of a statement's writes never decides. Only
    // inside a write transaction, which can undo it: elsewhere, without vector
    // indexes, and when a statement's checks are already deferred, begin
    // returns false and defers nothing. abandonStatementChecks ends a failed
    // statement's deferral unjudged.
    bool beginStatementChecks();
    void finishStatementChecks();
    void abandonStatementChecks();

private:
    // The data layer's gate, then mutex_, for one call.
    class Locked {
    public:
        explicit Locked(VectorIndexManager &manager);

    private:
        storage::PassGate::Operation passage_;
        std::lock_guard<std::recursive_mutex> lock_;
    };

    // Require mutex_ held.
    void syncWithStorageLocked();
    void loadIndexMapLocked();
    std::shared_ptr<vector::DiskANNIndex> getIndexLocked(const std::string &name);
    // The names of the node's labels.
    std::vector<std::string> labelNamesLocked(const Node &node) const;
    // (index name, vector value) of each indexed list property under labels;
    // when warn, a mapped value that is neither a list nor null is logged.
    std::vector<std::pair<std::string, const PropertyValue *>>
    indexedValues(const std::vector<std::string> &labels, const PropertyMap &properties, bool warn) const;
    // The names of the indexes over any key of labels.
    std::vector<std::string> indexesOfLabelsLocked(const std::vector<std::string> &labels) const;
    // Puts the node's vector into the index. A vector the index refuses
    // throws, naming index and node, unless judging is deferred: the node then
    // leaves the index and is noted.
    void insertLocked(const std::string &name, vector::DiskANNIndex &index, std::int64_t nodeId,
                      const PropertyValue &value);

    std::shared_ptr<storage::DataManager> dataManager_;
    std::shared_ptr<storage::state::SystemStateManager> stateManager_;
    std::shared_ptr<storage::DerivedStateSync> rollbackSync_;
    std::recursive_mutex mutex_;
    concurrent::ThreadPool *threadPool_ = nullptr;
    bool indexMapLoaded_ = false;
    // "label:property" -> index name
    std::unordered_map<std::string, std::string> indexMap_;
    std::unordered_map<std::string, std::shared_ptr<vector::DiskANNIndex>> indexes_;
    // Set between begin and finish (or abandon) of a statement's checks.
    bool deferring_ = false;
    std::vector<std::int64_t> deferredNodes_;
};

} // namespace graph::query::indexes
