#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "storage/data/TransactionContext.hpp"
#include "values/PropertyValue.hpp"

namespace graph::storage {
class DataManager;
}

namespace graph::query::execution {

// The nodes and edges one write statement has changed. A row holds copies of
// its entities taken when it matched them; once the statement writes an
// entity, another row's copy (or one taken before an earlier item) is stale,
// so reads of a noted entity go to the stored one instead. Entities the
// statement has not written are read from the row's copy, with no storage
// access. Installed for the statement's run on its thread, and by the pool
// helpers on the threads working for it; noted only on the statement's
// thread, while no pool thread reads.
class StatementWrites {
public:
    explicit StatementWrites(storage::DataManager &data);
    StatementWrites(const StatementWrites &) = delete;
    StatementWrites &operator=(const StatementWrites &) = delete;

    // The set installed on this thread, or null outside a write statement.
    static StatementWrites *current();

    // After a write to the entity's properties or labels; nothing when no set
    // is installed.
    static void noteNode(int64_t id);
    static void noteEdge(int64_t id);

    // After a deletion; a later write to the entity is refused by name.
    static void noteDeletedNode(int64_t id);
    static void noteDeletedEdge(int64_t id);
    static bool deletedNode(int64_t id);
    static bool deletedEdge(int64_t id);

    // A read of the properties or labels of a node (edge) the statement
    // deleted fails, naming the variable that holds it (empty for a path
    // element read without a name): planning refuses such reads through the
    // deleting name, this through any other.
    static void refuseDeletedNodeRead(int64_t id, const std::string &variable);
    static void refuseDeletedEdgeRead(int64_t id, const std::string &variable);

    // Whether the statement running on this thread has written any entity.
    static bool wroteAny();

    // The stored properties of a node (edge) the current statement wrote;
    // null when it wrote none of it (the row's copy is current) or the entity
    // is gone (deleted: the copy is all there is). Valid until the next call
    // of either on this thread or the next write.
    static const PropertyMap *nodeProperties(int64_t id);
    static const PropertyMap *edgeProperties(int64_t id);

    // Shows map as the properties of a node (edge) while a write item holds
    // its changes in memory before storing them: reads of the entity see map
    // rather than the stored one. Null shows the stored one again. map must
    // stay valid while shown. Nothing when no set is installed.
    static void showPending(bool edge, int64_t id, const PropertyMap *map);

    // A row copy made current: properties, and a node's labels.
    static void refresh(Node &node);
    static void refresh(Edge &edge);

    // Makes set (null: none) this thread's; for the pool helpers, which
    // restore the previous one themselves.
    static void install(StatementWrites *set);

    // Installs set on this thread for the scope (null: none); restores the
    // previous one.
    class Scope {
    public:
        explicit Scope(StatementWrites *set);
        ~Scope();
        Scope(const Scope &) = delete;
        Scope &operator=(const Scope &) = delete;

    private:
        StatementWrites *saved_;
    };

private:
    const PropertyMap *stored(bool edge, int64_t id);
    const PropertyMap *pending(bool edge, int64_t id) const;

    struct Pending {
        bool edge;
        int64_t id;
        const PropertyMap *map;
    };

    storage::DataManager *data_;
    storage::IdRunSet nodes_;
    storage::IdRunSet edges_;
    storage::IdRunSet deletedNodes_;
    storage::IdRunSet deletedEdges_;
    bool anyDeleted_ = false;
    bool anyNode_ = false;
    bool anyEdge_ = false;
    // Tells this thread's cached map apart from one of another statement or
    // taken before a later write.
    uint64_t serial_;
    uint64_t writes_ = 0;
    // Few: the entities of one row a SET or REMOVE is changing.
    std::vector<Pending> pending_;
};

} // namespace graph::query::execution
