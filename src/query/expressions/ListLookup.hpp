#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "query/expressions/PathElement.hpp"
#include "values/PropertyValue.hpp"

namespace graph::query {
class QueryGuard;
}

namespace graph::query::expressions {

// The hash of a value that agrees with valuesEqual: values it calls equal
// hash alike (1 and 1.0, -0.0 and 0, lists element by element, maps by their
// entries, a path element as its id). Nullopt for a kind it does not
// know: such a value is only ever compared one by one.
std::optional<uint64_t> valueHash(const PropertyValue &value);

// What `x IN list` answers with the entity rule: an entity (entity set)
// matches path elements by kind and id and other elements by its id (value).
bool listContains(const PropertyList &list, const PropertyValue &value, const PathElement &entity);

// A hash table over the elements of one list, answering `x IN list` exactly
// as a scan with listContains would, in constant time per lookup. Holds
// positions, not values: the list is passed to every lookup and must be the
// one the table was built from. Immutable once built, so threads share it.
//
// Open addressing over a power-of-two table at most half full; a slot holds
// the element's hash and its position + 1 (0: empty). Identical elements are
// kept once; an element equal to nothing (NaN, or a list holding one) not at all.
class ListLookup {
public:
    // Null when some element has no hash (then only a scan is exact) or too
    // many distinct elements share one hash. With a
    // guard, the table's memory is charged and each element ticks it.
    static std::unique_ptr<const ListLookup> build(const PropertyList &list, QueryGuard *guard);

    bool contains(const PropertyList &list, const PropertyValue &value, const PathElement &entity) const;

    // Lists shorter than this are scanned: hashing costs more than the scan.
    static constexpr std::size_t kShortList = 16;

private:
    bool containsValue(const PropertyList &list, const PropertyValue &value) const;

    std::vector<uint64_t> hashes_;
    std::vector<uint32_t> slots_;
    uint64_t mask_ = 0;
    // The path elements of the list, sorted: what an entity matches.
    std::vector<std::pair<int, int64_t>> elements_;
};

// The tables of one run, over lists that stay the same for it: a parameter's
// list (keyed by the parameter value's address, fixed for the run), the
// value of a list expression that reads no row (keyed by the expression,
// evaluated once), and a list that rows share (a collected list bound by
// WITH and copied into every row after it; keyed by the IN expression and
// the shared elements). Owned by the run's guard and dropped with it.
// Thread-safe: the first thread to need a table builds it while the others
// wait.
class ListLookupCache {
public:
    struct Entry {
        // The list an expression gave; unset for a parameter.
        std::optional<PropertyValue> value;
        // Null: scan the list.
        std::unique_ptr<const ListLookup> lookup;
    };

    ListLookupCache() : serial_(nextSerial_.fetch_add(1, std::memory_order_relaxed) + 1) {}

    // The entry under key; make builds it on first use (it may throw, and
    // then nothing is kept). Entries are never removed while the run lasts.
    template <typename Make>
    const Entry &get(const void *key, Make &&make) {
        // Rows ask for the same table over and over: each thread remembers
        // the last one it was given, under the cache's serial, which no later
        // cache reuses even at the same address.
        thread_local struct {
            uint64_t serial = 0;
            const void *key = nullptr;
            const Entry *entry = nullptr;
        } last;
        if (last.serial == serial_ && last.key == key)
            return *last.entry;
        const std::lock_guard lock(mutex_);
        auto found = entries_.find(key);
        if (found == entries_.end())
            found = entries_.emplace(key, std::make_unique<Entry>(make())).first;
        last = {serial_, key, found->second.get()};
        return *found->second;
    }

    // The table for `x IN list` at the IN expression key over a list a row
    // holds, or null when the list is to be scanned. A table is built when
    // two rows in a row bring the same shared elements, so a list made anew
    // per row is scanned rather than hashed; the table keeps the elements
    // alive, so their identity names them while it lives. A table whose list
    // no row holds any more is dropped when the next one is built; at most
    // kRowListTables live per key, past which lists are scanned.
    const ListLookup *rowList(const void *key, const PropertyValue &list, QueryGuard *guard);

    static constexpr std::size_t kRowListTables = 4;

private:
    struct RowListTable {
        PropertyValue list;
        std::unique_ptr<const ListLookup> lookup;
        // Set, under the mutex, before list and lookup are dropped; the
        // object itself lives as long as the cache, so a thread's last
        // table stays readable.
        std::atomic<bool> retired{false};
    };
    struct RowListSlot {
        const void *seen = nullptr; // the identity the last row brought
        std::vector<RowListTable *> live;
    };

    static inline std::atomic<uint64_t> nextSerial_{0};
    const uint64_t serial_;
    std::recursive_mutex mutex_;
    std::unordered_map<const void *, std::unique_ptr<Entry>> entries_;
    std::unordered_map<const void *, RowListSlot> rowLists_;
    std::vector<std::unique_ptr<RowListTable>> rowTables_;
};

} // namespace graph::query::expressions
