#pragma once

#include "storage/constraints/ConstraintInfo.hpp"
#include "storage/constraints/IConstraint.hpp"
#include "storage/constraints/IEntityValidator.hpp"
#include "storage/data/PassGate.hpp"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace graph::storage {
class DataManager;
class DerivedStateSync;
class FileStorage;
} // namespace graph::storage
namespace graph::query::indexes {
class IndexManager;
struct IndexMetadata;
} // namespace graph::query::indexes

namespace graph::storage::constraints {

class ConstraintLookup;

// The schema constraints of one database: created (with backing property
// indexes and a check of the entities already there), dropped, listed, kept in
// the system state "sys.constraints", and enforced as the DataManager's
// validator on every node and edge insert, property change, batch insert and
// label addition. Owned (shared) by the query engine; must be owned by a
// shared_ptr before initialize. A rollback discards the pending state, after
// which the tables are reloaded from system state at their next use.
//
// Locking: one recursive mutex over the tables, held by every command and
// validator operation for its whole run; taken after the data layer's gate
// (validators are called from inside it, and loads read through it) and before
// the index manager's locks and the storage's. The index drop guard reads
// system state without it.
class ConstraintManager final : public IEntityValidator, public std::enable_shared_from_this<ConstraintManager> {
public:
    ConstraintManager(std::shared_ptr<FileStorage> storage, std::shared_ptr<query::indexes::IndexManager> indexManager);
    ~ConstraintManager() override;

    ConstraintManager(const ConstraintManager &) = delete;
    ConstraintManager &operator=(const ConstraintManager &) = delete;

    // Loads "sys.constraints" (a description that cannot be turned into a
    // constraint is reported on standard error and skipped), follows rollbacks,
    // and refuses the drop of an index a uniqueness constraint uses.
    void initialize();

    // entity "node" or "edge"; type "unique", "not_null", "property_type" or
    // "node_key". Throws std::runtime_error on every refusal; backing indexes
    // made before a refusal stay.
    void createConstraint(const std::string &name, const std::string &entity, const std::string &type,
                          const std::string &label, const std::vector<std::string> &properties,
                          const std::string &propertyType);
    // False when no constraint has the name. Backing indexes stay.
    bool dropConstraint(const std::string &name);
    // One per constraint, in no defined order.
    std::vector<ConstraintInfo> listConstraints();

    void validateNodeInsert(const Node &node, const PropertyMap &properties) override;
    void validateNodeUpdate(const Node &oldNode, const PropertyMap &oldProperties,
                            const PropertyMap &newProperties) override;
    void validateNodeBatch(const std::vector<Node> &nodes) override;
    void validateEdgeInsert(const Edge &edge, const PropertyMap &properties) override;
    void validateEdgeUpdate(const Edge &oldEdge, const PropertyMap &oldProperties,
                            const PropertyMap &newProperties) override;
    void validateNodeLabels(const Node &oldNode, const Node &newNode) override;

    // Checks at statement end. From beginStatementChecks on, writes are not
    // checked one by one: the nodes and edges a statement adds or changes
    // under a constrained label or type are noted, and finishStatementChecks
    // judges each of them on the state the statement leaves, throwing the
    // first violation (the caller then undoes the statement). Only inside a
    // write transaction, which can undo it: elsewhere, without any constraint,
    // and when a statement's checks are already deferred, begin returns false
    // and defers nothing.
    // abandonStatementChecks ends a failed statement's deferral unchecked.
    bool beginStatementChecks();
    void finishStatementChecks();
    void abandonStatementChecks();

private:
    class AdditionObserver;
    // The data layer's gate, then mutex_, for one call.
    class Locked {
    public:
        explicit Locked(ConstraintManager &manager);

    private:
        std::optional<PassGate::Operation> passage_;
        std::lock_guard<std::recursive_mutex> lock_;
    };

    using ConstraintList = std::vector<std::unique_ptr<IConstraint>>;
    using Table = std::unordered_map<std::int64_t, ConstraintList>;

    std::shared_ptr<DataManager> data() const;
    std::unique_ptr<IConstraint> createConstraintObject(const std::string &entity, const std::string &type,
                                                        const std::string &name, const std::string &label,
                                                        const std::vector<std::string> &properties,
                                                        const std::string &propertyType) const;
    void createBackingIndexes(const std::string &name, const std::string &entity, const std::string &type,
                              const std::string &label, const std::vector<std::string> &properties) const;
    void validateExistingData(const std::string &entity, const std::string &label, IConstraint &constraint) const;
    void persistConstraints();
    void loadConstraints();
    // Reloads the tables when a rollback discarded the pending changes; mutex held.
    void followRollback();
    // Throws when a uniqueness constraint in system state needs the index.
    void refuseIndexDrop(const query::indexes::IndexMetadata &index) const;

    // Batch duplicates among nodes not yet written; mutex held.
    void checkBatchUnique(const std::vector<Node> &nodes, const IConstraint &constraint, std::int64_t token) const;

    // While checks are deferred: notes the entity when one of its labels (its
    // type) carries a constraint. Mutex held.
    void deferNode(const Node &node);
    void deferEdge(const Edge &edge);
    // Once, from initialize.
    void registerAdditionObserver();

    // All three weak: the DataManager's dispatcher owns this validator, and each
    // of them leads back to the DataManager; the query engine keeps them alive.
    std::weak_ptr<FileStorage> fileStorage_;
    std::weak_ptr<DataManager> dataManager_;
    std::weak_ptr<query::indexes::IndexManager> indexManager_;
    std::shared_ptr<ConstraintLookup> nodeLookup_;
    std::shared_ptr<ConstraintLookup> edgeLookup_;
    Table nodeConstraints_;
    Table edgeConstraints_;
    std::unordered_map<std::string, ConstraintInfo> constraintInfos_;
    std::shared_ptr<DerivedStateSync> rollbackSync_;
    std::shared_ptr<AdditionObserver> additionObserver_;
    // Set between begin and finish (or abandon) of a statement's checks; read
    // without the mutex by the addition observer to skip work.
    std::atomic<bool> deferring_{false};
    std::vector<std::int64_t> deferredNodes_; // guarded by mutex_
    std::vector<std::int64_t> deferredEdges_; // guarded by mutex_
    std::recursive_mutex mutex_;
};

} // namespace graph::storage::constraints
