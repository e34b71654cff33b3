#include "query/expressions/ListLookup.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <functional>
#include <string_view>

#include "query/QueryGuard.hpp"
#include "query/expressions/ValueComparison.hpp"

namespace graph::query::expressions {

namespace {

uint64_t hashMix(uint64_t z) {
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
}

uint64_t hashCombine(uint64_t seed, uint64_t value) {
    return hashMix(seed ^ (value + 0x9E3779B97F4A7C15ULL + (seed << 6)));
}

// Kinds are kept apart by a tag; integers and doubles share one.
enum HashTag : uint64_t {
    kHashNull = 1,
    kHashBool,
    kHashNumber,
    kHashText,
    kHashList,
    kHashMap,
    kHashNamed,
    kHashDate,
    kHashDateTime,
    kHashDuration
};

uint64_t integerHash(int64_t value) { return hashCombine(kHashNumber, static_cast<uint64_t>(value)); }

// A double equal to an integer hashes as that integer (valuesEqual compares
// them exactly); any other double by its bits. NaN equals nothing.
uint64_t doubleHash(double value) {
    if (std::isnan(value))
        return kHashNumber;
    if (value >= -9223372036854775808.0 && value < 9223372036854775808.0 && std::trunc(value) == value)
        return integerHash(static_cast<int64_t>(value));
    return hashCombine(kHashNumber + 1, std::bit_cast<uint64_t>(value));
}

constexpr std::size_t kMaxProbes = 256;

uint64_t textHash(std::string_view text) { return hashCombine(kHashText, std::hash<std::string_view>{}(text)); }

bool holdsNumber(const PropertyValue &value) {
    return value.getType() == PropertyType::INTEGER || value.getType() == PropertyType::DOUBLE;
}

} // namespace

std::optional<uint64_t> valueHash(const PropertyValue &value) {
    switch (value.getType()) {
    case PropertyType::NULL_TYPE:
        return kHashNull;
    case PropertyType::BOOLEAN:
        return hashCombine(kHashBool, value.asBool() ? 1 : 0);
    case PropertyType::INTEGER:
        return integerHash(value.asInteger());
    case PropertyType::DOUBLE:
        return doubleHash(value.asDouble());
    case PropertyType::STRING:
        return textHash(value.asString());
    case PropertyType::LIST: {
        uint64_t hash = hashCombine(kHashList, value.asList().size());
        for (const PropertyValue &element : value.asList()) {
            const std::optional<uint64_t> part = valueHash(element);
            if (!part)
                return std::nullopt;
            hash = hashCombine(hash, *part);
        }
        return hash;
    }
    case PropertyType::MAP: {
        const PropertyMap &map = value.asMap();
        // Maps alike in "_type" and "_id" (the host form of an entity) hash
        // by those two entries alone; equality decides between them, and a
        // list of many such maps falls back to the scan.
        const auto type = map.find("_type");
        const auto id = map.find("_id");
        if (type != map.end() && id != map.end() && type->second.getType() == PropertyType::STRING &&
            holdsNumber(id->second))
            return hashCombine(hashCombine(kHashNamed, textHash(type->second.asString())), *valueHash(id->second));
        // Entries in any order: a sum of their hashes.
        uint64_t sum = 0;
        for (const auto &[key, entry] : map) {
            const std::optional<uint64_t> part = valueHash(entry);
            if (!part)
                return std::nullopt;
            sum += hashCombine(textHash(key), *part);
        }
        return hashCombine(hashCombine(kHashMap, map.size()), sum);
    }
    case PropertyType::DATE:
        return hashCombine(kHashDate, static_cast<uint64_t>(value.asDate().days));
    case PropertyType::DATETIME:
        return hashCombine(kHashDateTime, static_cast<uint64_t>(value.asDateTime().millis));
    case PropertyType::DURATION: {
        const Duration &duration = value.asDuration();
        return hashCombine(hashCombine(hashCombine(kHashDuration, static_cast<uint64_t>(duration.months)),
                                       static_cast<uint64_t>(duration.days)),
                           static_cast<uint64_t>(duration.nanos));
    }
    default:
        return std::nullopt;
    }
}

bool listContains(const PropertyList &list, const PropertyValue &value, const PathElement &entity) {
    for (const PropertyValue &element : list) {
        if (entity) {
            if (const PathElement other = PathElement::of(element)) {
                if (other == entity)
                    return true;
                continue;
            }
        }
        if (valuesEqual(element, value))
            return true;
    }
    return false;
}

std::unique_ptr<const ListLookup> ListLookup::build(const PropertyList &list, QueryGuard *guard) {
    if (list.size() >= (std::size_t{1} << 30))
        return nullptr;
    const uint64_t capacity = std::bit_ceil(std::max<uint64_t>(16, list.size() * 2));
    if (guard != nullptr)
        guard->chargeBytes(capacity * (sizeof(uint64_t) + sizeof(uint32_t)));
    auto table = std::unique_ptr<ListLookup>(new ListLookup());
    table->hashes_.assign(capacity, 0);
    table->slots_.assign(capacity, 0);
    table->mask_ = capacity - 1;
    for (std::size_t at = 0; at < list.size(); ++at) {
        if (guard != nullptr)
            guard->tick();
        const PropertyValue &element = list[at];
        if (const PathElement named = PathElement::of(element))
            table->elements_.emplace_back(named.kind, named.id);
        const std::optional<uint64_t> hash = valueHash(element);
        if (!hash)
            return nullptr;
        if (!valuesEqual(element, element))
            continue;
        // Only an identical element (its entity mark included) is dropped:
        // valuesEqual is not transitive across elements of two entities and
        // their id, so an element it calls equal may answer another lookup
        // differently.
        uint64_t slot = *hash & table->mask_;
        bool seen = false;
        std::size_t probes = 0;
        for (; table->slots_[slot] != 0; slot = (slot + 1) & table->mask_) {
            const PropertyValue &kept = list[table->slots_[slot] - 1];
            if (table->hashes_[slot] == *hash && kept == element && kept.entityMark() == element.entityMark()) {
                seen = true;
                break;
            }
            // Many distinct elements of one hash (maps alike in "_type" and
            // "_id") would make every lookup long: scan instead.
            if (++probes > kMaxProbes)
                return nullptr;
        }
        if (seen)
            continue;
        table->hashes_[slot] = *hash;
        table->slots_[slot] = static_cast<uint32_t>(at + 1);
    }
    std::sort(table->elements_.begin(), table->elements_.end());
    return table;
}

bool ListLookup::containsValue(const PropertyList &list, const PropertyValue &value) const {
    const std::optional<uint64_t> hash = valueHash(value);
    if (!hash)
        return listContains(list, value, {});
    for (uint64_t slot = *hash & mask_; slots_[slot] != 0; slot = (slot + 1) & mask_)
        if (hashes_[slot] == *hash && valuesEqual(list[slots_[slot] - 1], value))
            return true;
    return false;
}

bool ListLookup::contains(const PropertyList &list, const PropertyValue &value, const PathElement &entity) const {
    if (!entity)
        return containsValue(list, value);
    // An entity matches an element naming it, or an element that is not a
    // path element and equals its id (an element never equals an integer).
    if (std::binary_search(elements_.begin(), elements_.end(), std::pair<int, int64_t>(entity.kind, entity.id)))
        return true;
    // An element naming another entity equals the same id as a value but
    // never matches an entity: where the list holds elements, the scan decides.
    if (!elements_.empty())
        return listContains(list, value, entity);
    return containsValue(list, value);
}

const ListLookup *ListLookupCache::rowList(const void *key, const PropertyValue &list, QueryGuard *guard) {
    const void *identity = list.sharedIdentity();
    if (identity == nullptr)
        return nullptr;
    thread_local struct {
        uint64_t serial = 0;
        const void *key = nullptr;
        const void *identity = nullptr;
        const RowListTable *table = nullptr;
    } last;
    if (last.serial == serial_ && last.key == key && last.identity == identity &&
        !last.table->retired.load(std::memory_order_acquire))
        return last.table->lookup.get();
    const std::lock_guard lock(mutex_);
    RowListSlot &slot = rowLists_[key];
    for (const RowListTable *table : slot.live)
        if (table->list.sharedIdentity() == identity) {
            last = {serial_, key, identity, table};
            return table->lookup.get();
        }
    if (slot.seen != identity) {
        slot.seen = identity;
        return nullptr;
    }
    // A list only its table holds is in no row: no thread reads that table,
    // and none can bring its identity again while the table keeps it.
    std::erase_if(slot.live, [](RowListTable *table) {
        if (table->list.sharesElements())
            return false;
        table->retired.store(true, std::memory_order_release);
        table->lookup.reset();
        table->list = PropertyValue();
        return true;
    });
    if (slot.live.size() >= kRowListTables)
        return nullptr;
    auto table = std::make_unique<RowListTable>();
    table->list = list;
    table->lookup = ListLookup::build(list.asList(), guard);
    last = {serial_, key, identity, table.get()};
    slot.live.push_back(table.get());
    rowTables_.push_back(std::move(table));
    return last.table->lookup.get();
}

} // namespace graph::query::expressions
