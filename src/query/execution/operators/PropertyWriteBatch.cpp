/*
 * Collects property changes per entity and writes each entity's whole map once. setProperty,
 * merge, replace and remove find or create an Entry through entryFor, change its map in memory,
 * and leave storage alone. entryFor also publishes the map to StatementWrites, so reads in the
 * same statement can see it. flush and flushAll take entries out of the batch and pass them to
 * store, which withdraws the published map, writes it if something changed, and rebinds the names
 * in the row.
 */
#include "query/execution/operators/PropertyWriteBatch.hpp"

#include "query/QueryGuard.hpp"
#include "query/execution/StatementWrites.hpp"
#include "storage/data/DataManager.hpp"
#include "storage/data/PropertyManager.hpp"

#include <utility>

namespace graph::query::execution::operators {

PropertyWriteBatch::PropertyWriteBatch(storage::DataManager &data, QueryGuard *guard, Record *elements)
    : data_(data), guard_(guard), elements_(elements) {}

PropertyWriteBatch::~PropertyWriteBatch() {
    // StatementWrites was given pointers into these entries, so they are withdrawn before the maps
    // are freed.
    for (const auto &entry : entries_)
        StatementWrites::showPending(entry->edge, entry->id, nullptr);
}

bool PropertyWriteBatch::readsSeeHeldChanges() { return StatementWrites::current() != nullptr; }

PropertyWriteBatch::Entry *PropertyWriteBatch::entryFor(const Record &row, const std::string &variable,
                                                        bool replacing) {
    bool edge = false;
    int64_t id = 0;
    if (const auto node = row.nodes().find(variable); node != row.nodes().end()) {
        id = node->second.id;
    } else if (const auto found = row.edges().find(variable); found != row.edges().end()) {
        edge = true;
        id = found->second.id;
    } else {
        return nullptr;
    }
    // An entity keeps one entry even when bound under several names, so changes made through
    // different names add up in one map. Kind is compared too, as a node and an edge may share an
    // id.
    for (const auto &entry : entries_)
        if (entry->edge == edge && entry->id == id)
            return entry.get();
    auto entry = std::make_unique<Entry>();
    entry->edge = edge;
    entry->id = id;
    if (edge) {
        const Edge stored = data_.getEdge(id);
        // A deleted or missing entity still gets an entry, with an empty map; store decides what
        // becomes of it.
        entry->live = stored.id != 0 && stored.active;
        if (!replacing && entry->live)
            entry->map = data_.getEdgeProperties(id);
    } else {
        // The stored map is not loaded when replace is about to overwrite it.
        const Node stored = data_.getNode(id);
        entry->live = stored.id != 0 && stored.active;
        if (!replacing && entry->live)
            entry->map = data_.getNodeProperties(id);
    }
    if (guard_ != nullptr)
        guard_->tickMany(entry->map.size());
    entries_.push_back(std::move(entry));
    Entry *made = entries_.back().get();
    // Passes the address of the map inside the heap-held Entry, which stays put when entries_
    // grows. Later changes to the map need no new call.
    StatementWrites::showPending(edge, id, &made->map);
    return made;
}

void PropertyWriteBatch::setProperty(const Record &row, const std::string &variable, const std::string &key,
                                     PropertyValue value) {
    Entry *entry = entryFor(row, variable, false);
    if (entry == nullptr)
        return;
    if (value.isNull()) {
        // Removing a key that is not there leaves changed as it was, so an entry with no real
        // change costs no write.
        entry->changed |= entry->map.erase(key) != 0;
        return;
    }
    entry->map.insert_or_assign(key, std::move(value));
    entry->changed = true;
}

void PropertyWriteBatch::merge(const Record &row, const std::string &variable, PropertyMap map) {
    // Far past what a store takes: refused before it is merged entry by entry.
    storage::PropertyManager::refuseOversizedMap(map);
    Entry *entry = entryFor(row, variable, false);
    if (entry == nullptr)
        return;
    entry->changed = true;
    // Nulls mean removal, and with nothing held there is nothing to remove, so they are just
    // dropped.
    if (entry->map.empty()) {
        // A map of millions of entries is taken over, not copied.
        std::erase_if(map, [](const auto &item) { return item.second.isNull(); });
        entry->map = std::move(map);
        return;
    }
    for (auto &[key, value] : map) {
        if (guard_ != nullptr)
            guard_->tick();
        // Held {a: 1, b: 2} merged with {b: null, c: 3} becomes {a: 1, c: 3}.
        if (value.isNull())
            entry->map.erase(key);
        else
            entry->map.insert_or_assign(key, std::move(value));
    }
}

void PropertyWriteBatch::replace(const Record &row, const std::string &variable, PropertyMap map) {
    storage::PropertyManager::refuseOversizedMap(map);
    // If earlier items already made an entry for this entity, that entry is reused and its held
    // map is overwritten below.
    Entry *entry = entryFor(row, variable, true);
    if (entry == nullptr)
        return;
    std::erase_if(map, [](const auto &item) { return item.second.isNull(); });
    entry->map = std::move(map);
    entry->changed = true;
}

void PropertyWriteBatch::remove(const Record &row, const std::string &variable, const std::string &key) {
    if (Entry *entry = entryFor(row, variable, false))
        entry->changed |= entry->map.erase(key) != 0;
}

void PropertyWriteBatch::store(Entry &entry, Record &row) {
    // Withdrawn first, even when nothing changed: the callers free the entry once this returns,
    // and reads must not reach its map after that.
    StatementWrites::showPending(entry.edge, entry.id, nullptr);
    if (!entry.changed)
        return;
    if (guard_ != nullptr)
        guard_->tickMany(entry.map.size());
    // A deleted entity keeps failing a write that would give it properties,
    // as a single write would; removals from it change nothing.
    if (!entry.live && entry.map.empty())
        return;
    // The whole map is written, not a difference, so entry.map must hold the unchanged properties
    // too. The id is then noted with the statement.
    if (entry.edge) {
        data_.replaceEdgeProperties(entry.id, entry.map);
        StatementWrites::noteEdge(entry.id);
    } else {
        data_.replaceNodeProperties(entry.id, entry.map);
        StatementWrites::noteNode(entry.id);
    }
    rebind(entry, row);
    // The target row may be elements_ itself, which the line above has already rebound.
    if (elements_ != nullptr && elements_ != &row)
        rebind(entry, *elements_);
}

// Every name bound to the entity in record now holds what is stored.
void PropertyWriteBatch::rebind(const Entry &entry, Record &record) {
    // Names are gathered before any rebinding, since setEdge and setNode alter the very maps being
    // walked.
    std::vector<std::string> names;
    if (entry.edge) {
        for (const auto &[name, bound] : record.edges())
            if (bound.id == entry.id)
                names.push_back(name);
    } else {
        for (const auto &[name, bound] : record.nodes())
            if (bound.id == entry.id)
                names.push_back(name);
    }
    for (const std::string &name : names) {
        if (entry.edge) {
            Edge bound = *record.getEdge(name);
            bound.setProperties(entry.map);
            record.setEdge(name, std::move(bound));
        } else {
            Node bound = *record.getNode(name);
            bound.setProperties(entry.map);
            record.setNode(name, std::move(bound));
        }
    }
}

void PropertyWriteBatch::flush(Record &row, const std::string &variable) {
    for (auto entry = entries_.begin(); entry != entries_.end(); ++entry) {
        const bool edge = (*entry)->edge;
        const auto node = row.nodes().find(variable);
        // A node binding wins over an edge of the same name, as in entryFor, so both pick the same
        // entity.
        const bool matches = node != row.nodes().end()
                                 ? !edge && node->second.id == (*entry)->id
                                 : edge && row.edges().contains(variable) && row.edges().at(variable).id == (*entry)->id;
        if (!matches)
            continue;
        std::unique_ptr<Entry> held = std::move(*entry);
        // erase invalidates the iterator, so the loop must return after this. The entry was moved
        // to held first and outlives the erase, and one entity has at most one entry.
        entries_.erase(entry);
        store(*held, row);
        return;
    }
}

void PropertyWriteBatch::flushAll(Record &row) {
    // Stored in the order first changed; each leaves the batch before its
    // write, so a failed write is not repeated by the destructor.
    while (!entries_.empty()) {
        std::unique_ptr<Entry> held = std::move(entries_.front());
        entries_.erase(entries_.begin());
        store(*held, row);
    }
}

} // namespace graph::query::execution::operators
