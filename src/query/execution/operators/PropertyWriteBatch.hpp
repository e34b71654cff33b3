#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "query/execution/Record.hpp"
#include "values/PropertyValue.hpp"

namespace graph::storage {
class DataManager;
}

namespace graph::query {
class QueryGuard;
}

namespace graph::query::execution::operators {

// The property changes that SET or REMOVE items make to the entities of one
// row, held in memory and stored with one write per entity: each write of an
// entity's properties rewrites its whole property storage, so a write per
// item costs the square of the items. While held, the changed maps are what
// the statement reads for those entities (through StatementWrites), so a
// later item sees an earlier one. Items may alternate between entities. A
// batch is for one row; what it still holds when destroyed is dropped, not
// stored (the statement failed).
class PropertyWriteBatch {
public:
    // elements, when given, binds the entities of path elements the items
    // write through (see writeTargetRow); its names are rebound on a store too.
    PropertyWriteBatch(storage::DataManager &data, QueryGuard *guard, Record *elements = nullptr);
    ~PropertyWriteBatch();
    PropertyWriteBatch(const PropertyWriteBatch &) = delete;
    PropertyWriteBatch &operator=(const PropertyWriteBatch &) = delete;

    // The changes of the entity bound under variable in row; each changes
    // nothing when the name is bound to no node or edge (a node before an
    // edge). A null value removes the key, as do a map's null entries; replace
    // keeps a map's non-null entries only.
    void setProperty(const Record &row, const std::string &variable, const std::string &key, PropertyValue value);
    void merge(const Record &row, const std::string &variable, PropertyMap map);
    void replace(const Record &row, const std::string &variable, PropertyMap map);
    void remove(const Record &row, const std::string &variable, const std::string &key);

    // Stores what is held for the entity under variable (for everything), and
    // rebinds every name of row bound to a stored entity with its new map.
    void flush(Record &row, const std::string &variable);
    void flushAll(Record &row);

    // Whether reads of the statement see held changes; without, a value that
    // reads an entity needs the changes stored first.
    static bool readsSeeHeldChanges();

private:
    struct Entry {
        bool edge = false;
        int64_t id = 0;
        bool live = false;
        bool changed = false;
        PropertyMap map; // the whole map with the changes applied
    };

    // The entry of the entity under variable, made (with its current map
    // unless it is about to be replaced) on first use; null when unbound.
    Entry *entryFor(const Record &row, const std::string &variable, bool replacing);
    void store(Entry &entry, Record &row);
    void rebind(const Entry &entry, Record &record);

    storage::DataManager &data_;
    QueryGuard *guard_;
    Record *elements_;
    // Held apart so the maps shown to reads stay where they are.
    std::vector<std::unique_ptr<Entry>> entries_;
};

} // namespace graph::query::execution::operators
