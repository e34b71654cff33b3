// ConstraintManager: construction, the create/drop/list commands, and the
// stored form in system state. Validation lives in ConstraintManagerValidation.cpp.
#include "storage/constraints/ConstraintManager.hpp"

#include "query/QueryExceptions.hpp"
#include "query/indexes/IndexManager.hpp"
#include "storage/FileStorage.hpp"
#include "storage/constraints/ConstraintLookup.hpp"
#include "storage/constraints/NodeKeyConstraint.hpp"
#include "storage/constraints/NotNullConstraint.hpp"
#include "storage/constraints/TypeConstraint.hpp"
#include "storage/constraints/UniqueConstraint.hpp"
#include "storage/data/DataManager.hpp"
#include "storage/data/DerivedStateSync.hpp"
#include "storage/data/LiveReadScope.hpp"

#include <algorithm>
#include <iostream>
#include <stdexcept>

namespace graph::storage::constraints {

namespace {

const std::string kConstraintsKey = "sys.constraints";

std::string joinNames(const std::vector<std::string> &names) {
    std::string joined;
    for (const std::string &name : names)
        joined += (joined.empty() ? "" : ",") + name;
    return joined;
}

// Empty pieces are skipped, so "" gives no names and "a,,b" gives a and b. For "a,b" the commas
// are found at 1 and, standing in for the end, at 3; start then becomes 4, past the size, and the
// loop ends.
std::vector<std::string> splitNames(const std::string &joined) {
    std::vector<std::string> names;
    std::string::size_type start = 0;
    while (start <= joined.size()) {
        auto comma = joined.find(',', start);
        if (comma == std::string::npos)
            comma = joined.size();
        if (comma > start)
            names.push_back(joined.substr(start, comma - start));
        start = comma + 1;
    }
    return names;
}

// Turns the stored type into the wording used in error messages; a type without a special wording,
// such as "unique", is returned as it is.
std::string kindName(const std::string &type) {
    if (type == "not_null")
        return "not-null";
    if (type == "property_type")
        return "property type";
    if (type == "node_key")
        return "node key";
    return type;
}

// Two constraints that require the same would be checked twice and dropped
// apart: as with indexes, a second name for one definition is refused, and
// so is a key named twice in one.
void refuseRepeats(const std::unordered_map<std::string, ConstraintInfo> &existing, const ConstraintInfo &wanted,
                   const std::vector<std::string> &properties) {
    // The sorted copy serves two checks: a repeated key ends up next to its twin, where
    // adjacent_find sees it, and key lists compare without regard to order, so (a, b) and (b, a)
    // count as the same definition.
    std::vector<std::string> keys = properties;
    std::sort(keys.begin(), keys.end());
    if (const auto repeated = std::adjacent_find(keys.begin(), keys.end()); repeated != keys.end())
        throw std::runtime_error("Cannot create constraint '" + wanted.name + "': it names the key " + *repeated +
                                 " twice");
    // Ordered by name, so the answer never depends on hashing.
    std::vector<const ConstraintInfo *> same;
    for (const auto &[name, info] : existing) {
        // The type is part of the definition, so a unique constraint and a node key may both cover
        // the same single property.
        if (info.entity != wanted.entity || info.type != wanted.type || info.label != wanted.label ||
            info.propertyType != wanted.propertyType)
            continue;
        std::vector<std::string> theirs = splitNames(info.properties);
        std::sort(theirs.begin(), theirs.end());
        if (theirs == keys)
            same.push_back(&info);
    }
    if (same.empty())
        return;
    // min_element returns an iterator to a pointer, hence the double dereference. The list is not
    // empty here, so the iterator is valid.
    const ConstraintInfo &first =
        **std::min_element(same.begin(), same.end(), [](const auto *a, const auto *b) { return a->name < b->name; });
    std::string keyList;
    // The message shows the keys in the order the existing constraint was given them, not in
    // sorted order.
    for (const std::string &key : splitNames(first.properties))
        keyList += (keyList.empty() ? "" : ", ") + key;
    throw std::runtime_error("Cannot create constraint '" + wanted.name + "': the " + kindName(first.type) +
                             " constraint '" + first.name + "' already requires the same of :" + first.label + "(" +
                             keyList + ")");
}

} // namespace

// Both lookups are built from dataManager_ and indexManager_, so those two members have to be
// declared before them in the class; otherwise the lookups would copy weak pointers that are not
// yet constructed.
ConstraintManager::ConstraintManager(std::shared_ptr<FileStorage> storage,
                                     std::shared_ptr<query::indexes::IndexManager> indexManager)
    : fileStorage_(storage), dataManager_(storage ? storage->getDataManager() : nullptr), indexManager_(indexManager),
      nodeLookup_(std::make_shared<ConstraintLookup>(ConstraintLookup::Kind::Node, dataManager_, indexManager_)),
      edgeLookup_(std::make_shared<ConstraintLookup>(ConstraintLookup::Kind::Edge, dataManager_, indexManager_)) {
    // A null storage and a storage without a data manager both leave the weak pointer expired, so
    // this one test covers the two cases.
    if (dataManager_.expired())
        throw std::invalid_argument("ConstraintManager needs an open storage");
}

ConstraintManager::~ConstraintManager() {
    // The sync is null when initialize never ran or failed before attaching it.
    if (rollbackSync_)
        rollbackSync_->detach();
}

std::shared_ptr<DataManager> ConstraintManager::data() const {
    auto data = dataManager_.lock();
    if (!data)
        throw std::runtime_error("Constraint manager needs an open database");
    return data;
}

namespace {

// Gives an empty optional when the data manager is gone, so that taking the lock does not itself
// fail; a command that then needs the data gets its error from data().
std::optional<PassGate::Operation> enterConstraintGate(const std::weak_ptr<DataManager> &data) {
    if (const auto manager = data.lock())
        return std::optional<PassGate::Operation>(std::in_place, manager->getPassGate());
    return std::nullopt;
}

} // namespace

// Holds the data manager's pass gate and the manager's mutex together for as long as the object
// lives. The commands create it before they touch the tables, and followRollback and
// loadConstraints rely on their caller holding it.
ConstraintManager::Locked::Locked(ConstraintManager &manager)
    : passage_(enterConstraintGate(manager.dataManager_)), lock_(manager.mutex_) {}

void ConstraintManager::initialize() {
    const Locked locked(*this);
    loadConstraints();
    // Nothing to write at a commit: every command writes "sys.constraints" at
    // once. The sync only tells us when a rollback discarded that state.
    rollbackSync_ = DerivedStateSync::attach(*data(), [] {});
    registerAdditionObserver();
    if (const auto indexes = indexManager_.lock()) {
        // weak_from_this needs a shared_ptr to own the manager already, which is why this cannot
        // move into the constructor: there the pointer would be empty and the guard would refuse
        // nothing. Being weak, it does not keep the manager alive, and the guard lets drops
        // through once the manager is gone.
        std::weak_ptr<ConstraintManager> self = weak_from_this();
        indexes->setDropGuard([self](const query::indexes::IndexMetadata &index) {
            if (const auto manager = self.lock())
                manager->refuseIndexDrop(index);
        });
    }
}

// Brings the tables back in line with system state after a rollback. The create, drop and list
// commands call it right after locking, before they read a table; without it they could act on a
// constraint whose creation was undone.
void ConstraintManager::followRollback() {
    if (!rollbackSync_ || !rollbackSync_->takeDiscarded())
        return;
    // The stored form, not a read-only transaction's snapshot of it.
    const LiveReadScope live;
    // All three are emptied first because loadConstraints appends to the lists; loading on top of
    // the old content would have the same constraint checked twice.
    nodeConstraints_.clear();
    edgeConstraints_.clear();
    constraintInfos_.clear();
    loadConstraints();
}

// Builds the checking object for both new and stored constraints and verifies the property count.
// An exception from here refuses a create, while loadConstraints catches it and skips that one
// constraint. The lookup goes to the unique and node key kinds, which compare an entity with
// others.
std::unique_ptr<IConstraint> ConstraintManager::createConstraintObject(const std::string &entity,
                                                                       const std::string &type, const std::string &name,
                                                                       const std::string &label,
                                                                       const std::vector<std::string> &properties,
                                                                       const std::string &propertyType) const {
    // Filed with the edges for any entity other than "node", and checked alike.
    const auto &lookup = entity == "node" ? nodeLookup_ : edgeLookup_;
    if (type == "unique") {
        if (properties.size() != 1)
            throw std::runtime_error("UNIQUE constraint requires exactly one property");
        return std::make_unique<UniqueConstraint>(name, label, properties[0], lookup);
    }
    if (type == "not_null") {
        if (properties.size() != 1)
            throw std::runtime_error("NOT NULL constraint requires exactly one property");
        return std::make_unique<NotNullConstraint>(name, label, properties[0]);
    }
    if (type == "property_type") {
        if (properties.size() != 1)
            throw std::runtime_error("Property type constraint requires exactly one property");
        return std::make_unique<TypeConstraint>(name, label, properties[0], parsePropertyType(propertyType));
    }
    if (type == "node_key") {
        if (properties.empty())
            throw std::runtime_error("NODE KEY constraint requires at least one property");
        return std::make_unique<NodeKeyConstraint>(name, label, properties, lookup);
    }
    throw std::runtime_error("Unknown constraint type: " + type);
}

void ConstraintManager::createBackingIndexes(const std::string &name, const std::string &entity,
                                             const std::string &type, const std::string &label,
                                             const std::vector<std::string> &properties) const {
    // Without an index manager the constraint still works, since its lookups fall back to
    // scanning.
    const auto indexes = indexManager_.lock();
    if (!indexes)
        return;
    // A property index serves every label of its kind, so an existing one on
    // the property is used whatever label it was created for.
    const auto create = [&](const std::string &indexName, const std::string &property) {
        if (indexes->hasPropertyIndex(entity, property))
            return;
        try {
            indexes->createIndex(indexName, entity, label, property);
        } catch (const query::QueryLimitException &) {
            // The statement's limits speak for themselves: a host tells them
            // apart by the start of the message.
            throw;
        } catch (const std::runtime_error &e) {
            // Its index's name taken by another index, or a failed build.
            throw std::runtime_error("Cannot create constraint '" + name + "': " + e.what());
        }
    };
    // A unique constraint "u" gets the index "u_idx"; a node key "k" over a and b gets "k_a_idx"
    // and "k_b_idx". The empty test is needed because the property count is checked later, in
    // createConstraintObject.
    if (type == "unique" && !properties.empty())
        create(name + "_idx", properties[0]);
    else if (type == "node_key")
        for (const std::string &property : properties)
            create(name + "_" + property + "_idx", property);
}

// The steps that can refuse the constraint, from the name check to the validation of existing
// data, run before the tables change, so a refusal leaves the tables as they were. Once the tables
// have changed, a failure to store them is undone by hand.
void ConstraintManager::createConstraint(const std::string &name, const std::string &entity, const std::string &type,
                                         const std::string &label, const std::vector<std::string> &properties,
                                         const std::string &propertyType) {
    const Locked locked(*this);
    followRollback();
    if (constraintInfos_.count(name) != 0)
        throw std::runtime_error("Constraint '" + name + "' already exists");
    // Either would list a constraint that no write is ever checked against.
    if (entity != "node" && entity != "edge")
        throw std::runtime_error("Unknown constraint entity: " + entity);
    if (label.empty())
        throw std::runtime_error("Constraint '" + name + "' needs a label or edge type");
    refuseRepeats(constraintInfos_, {name, entity, type, label, joinNames(properties), propertyType}, properties);
    // The indexes come before the validation, so that lookups made from then on can be answered
    // from them instead of by a scan.
    createBackingIndexes(name, entity, type, label, properties);
    std::unique_ptr<IConstraint> constraint =
        createConstraintObject(entity, type, name, label, properties, propertyType);
    validateExistingData(entity, label, *constraint);

    // The label may be new to the database, so a token is created if needed; the tables are keyed
    // by token and the constraint has to be in place before the first entity with that label.
    const std::int64_t token = data()->getOrCreateTokenId(label);
    Table &table = entity == "node" ? nodeConstraints_ : edgeConstraints_;
    ConstraintList &list = table[token];
    list.push_back(std::move(constraint));
    constraintInfos_[name] = ConstraintInfo{name, entity, type, label, joinNames(properties), propertyType};
    try {
        persistConstraints();
    } catch (...) {
        // Keep the tables equal to what is stored.
        list.pop_back();
        // The list may have come into being with the table access above, so an empty one is taken
        // out again.
        if (list.empty())
            table.erase(token);
        constraintInfos_.erase(name);
        throw;
    }
}

// Removes the constraint from the tables and from system state, and returns false for an unknown
// name. Its backing indexes stay, but refuseIndexDrop no longer protects them on its behalf.
bool ConstraintManager::dropConstraint(const std::string &name) {
    const Locked locked(*this);
    followRollback();
    const auto found = constraintInfos_.find(name);
    if (found == constraintInfos_.end())
        return false;
    // This is a copy because erasing the map entry destroys the original, and both the table
    // lookup and the restore after a failed write need it.
    const ConstraintInfo info = found->second;
    const std::int64_t token = data()->getOrCreateTokenId(info.label);
    Table &table = info.entity == "node" ? nodeConstraints_ : edgeConstraints_;
    const auto list = table.find(token);
    ConstraintList removed;
    if (list != table.end()) {
        auto &items = list->second;
        // The constraints that stay keep their order at the front and the dropped one goes to the
        // back, from where it is moved into removed rather than destroyed, so that a failed write
        // can put it back.
        const auto keep = std::stable_partition(items.begin(), items.end(),
                                                [&](const auto &item) { return item->getName() != name; });
        std::move(keep, items.end(), std::back_inserter(removed));
        items.erase(keep, items.end());
        if (items.empty())
            table.erase(list);
    }
    constraintInfos_.erase(found);
    try {
        persistConstraints();
    } catch (...) {
        // Indexing creates the list again if it was erased as empty. The restored constraint goes
        // to the end, so it may now be checked after ones it used to precede.
        ConstraintList &items = table[token];
        std::move(removed.begin(), removed.end(), std::back_inserter(items));
        constraintInfos_[name] = info;
        throw;
    }
    return true;
}

std::vector<ConstraintInfo> ConstraintManager::listConstraints() {
    const Locked locked(*this);
    followRollback();
    std::vector<ConstraintInfo> infos;
    infos.reserve(constraintInfos_.size());
    // The order is that of the hash map, so a caller that needs a stable listing has to sort it.
    for (const auto &[name, info] : constraintInfos_)
        infos.push_back(info);
    return infos;
}

// Rewrites the whole set from constraintInfos_, so that map must already show the change when this
// is called. An exception goes to the caller, and create and drop then undo their table changes.
void ConstraintManager::persistConstraints() {
    PropertyMap fields;
    for (const auto &[name, info] : constraintInfos_)
        fields.emplace(name, PropertyValue(serializeConstraintMetadata(info)));
    const auto data = this->data();
    data->removeState(kConstraintsKey);
    // With no constraints left nothing is written after the removal, so the state stays absent
    // rather than empty.
    if (!fields.empty())
        data->setStateProperties(kConstraintsKey, fields, false);
}

// Expects empty tables and adds to them. One constraint that cannot be rebuilt is reported and
// skipped while the others still load.
void ConstraintManager::loadConstraints() {
    const auto data = this->data();
    const PropertyMap fields = data->getStateProperties(kConstraintsKey);
    for (const auto &[name, value] : fields) {
        if (value.getType() != PropertyType::STRING)
            continue;
        const ConstraintInfo info = parseConstraintMetadata(name, value.asString());
        try {
            // The object is built before any table is touched, so a failure here leaves no
            // half-entered constraint. Corrupt text such as "a|b|c" arrives with the type
            // "unknown", which createConstraintObject rejects, and so ends in the catch below.
            std::unique_ptr<IConstraint> constraint = createConstraintObject(
                info.entity, info.type, name, info.label, splitNames(info.properties), info.propertyType);
            const std::int64_t token = data->getOrCreateTokenId(info.label);
            Table &table = info.entity == "node" ? nodeConstraints_ : edgeConstraints_;
            table[token].push_back(std::move(constraint));
            constraintInfos_[name] = info;
        } catch (const std::exception &e) {
            std::cerr << "[ConstraintManager] Failed to load constraint '" << name << "': " << e.what() << std::endl;
        }
    }
}

// Throws when a stored constraint relies on the index and returns quietly otherwise. It is called
// through the guard that initialize installs.
void ConstraintManager::refuseIndexDrop(const query::indexes::IndexMetadata &index) const {
    if (index.type != "property")
        return;
    // System state, not the tables: it is current after a rollback even before
    // the tables are reloaded, and reading it needs no lock of ours (the index
    // manager calls this with its own mutex held, which comes after ours).
    const PropertyMap fields = data()->getStateProperties(kConstraintsKey);
    for (const auto &[name, value] : fields) {
        if (value.getType() != PropertyType::STRING)
            continue;
        const ConstraintInfo info = parseConstraintMetadata(name, value.asString());
        // Only these two types get backing indexes; a not-null or property type constraint does
        // not stand in the way of a drop. The label is left out of the comparison because the
        // index serves all labels of its kind.
        if (info.entity != index.entity || (info.type != "unique" && info.type != "node_key"))
            continue;
        const std::vector<std::string> names = splitNames(info.properties);
        // The index's properties text is compared as one key, so a node key over a and b blocks
        // dropping the index on a and the one on b alike.
        if (std::find(names.begin(), names.end(), index.properties) != names.end())
            throw std::runtime_error("Cannot drop index '" + index.name + "': constraint '" + name + "' depends on it");
    }
}

} // namespace graph::storage::constraints
