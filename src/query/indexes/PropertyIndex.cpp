/*
 * Keeps, for each registered property key, one tree per kind of value it holds, and answers exact
 * and range lookups from them. indexableTag turns a value into a tag; the tag picks the tree
 * manager through treeFor and the key's root through rootMapFor, and treeKey gives the form the
 * tree stores. Insertions pass admitLocked, which turns away unregistered keys. Writes call
 * markChanged when a root, type or key changed, so that the state is saved later. Value lookups
 * enter the data gate first and then hold lock_ shared.
 */
#include "query/indexes/PropertyIndex.hpp"

#include "query/indexes/IndexWriteScope.hpp"
#include "storage/data/DataManager.hpp"
#include "storage/data/DerivedStateSync.hpp"
#include "storage/state/SystemStateManager.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <utility>

namespace graph::query::indexes {

namespace {

constexpr auto kBool = static_cast<std::uint8_t>(PropertyType::BOOLEAN);
constexpr auto kInt = static_cast<std::uint8_t>(PropertyType::INTEGER);
constexpr auto kDouble = static_cast<std::uint8_t>(PropertyType::DOUBLE);
constexpr auto kString = static_cast<std::uint8_t>(PropertyType::STRING);
// Lists and maps share one tree per key.
constexpr auto kContainer = static_cast<std::uint8_t>(PropertyType::LIST);
constexpr auto kDate = static_cast<std::uint8_t>(PropertyType::DATE);
constexpr auto kDateTime = static_cast<std::uint8_t>(PropertyType::DATETIME);
constexpr auto kDuration = static_cast<std::uint8_t>(PropertyType::DURATION);
// clearKey and dropKeyLocked walk this list to find a key's trees. A tag that has a root map but
// is left out here would keep its tree and root after the key is dropped.
constexpr std::uint8_t kEveryTag[] = {kString, kInt, kDouble, kBool, kContainer, kDate, kDateTime, kDuration};

// 2^63: the first double above every int64.
constexpr double kInt64Bound = 9223372036854775808.0;

// A bound brought to the key's tag; nullopt when the range is empty for sure.
std::optional<PropertyValue> convertBound(const PropertyValue &bound, std::uint8_t keyTag, bool isLow) {
    const auto tag = static_cast<std::uint8_t>(bound.getType());
    if (bound.getType() == PropertyType::NULL_TYPE)
        return bound; // open
    if (tag == keyTag) {
        if (tag == kDouble && std::isnan(bound.asDouble()))
            return std::nullopt;
        return bound;
    }
    if (keyTag == kDouble && tag == kInt)
        return PropertyValue(static_cast<double>(bound.asInteger()));
    if (keyTag == kInt && tag == kDouble) {
        const double v = bound.asDouble();
        if (std::isnan(v))
            return std::nullopt;
        // Rounded inward, so that no integer outside the range gets in: 2.5 becomes 3 as the low
        // bound and 2 as the high bound.
        const double r = isLow ? std::ceil(v) : std::floor(v);
        // Outside the int64 range a bound either excludes everything or nothing.
        if (r >= kInt64Bound)
            return isLow ? std::nullopt : std::optional<PropertyValue>(std::numeric_limits<std::int64_t>::max());
        // -2^63 is itself an int64, hence the strict comparison here against >= above. A low bound
        // of -1e19 becomes the smallest int64, while a high bound of -1e19 rules out every
        // integer.
        if (r < -kInt64Bound)
            return isLow ? std::optional<PropertyValue>(std::numeric_limits<std::int64_t>::min()) : std::nullopt;
        return PropertyValue(static_cast<std::int64_t>(r));
    }
    return std::nullopt;
}

bool isNumberTag(std::uint8_t tag) { return tag == kInt || tag == kDouble; }

// A double's key text as the integer it equals, so that 1 and 1.0 share one.
void appendNumberText(std::string &out, const PropertyValue &value) {
    if (value.getType() == PropertyType::DOUBLE) {
        const double number = value.asDouble();
        // Infinities equal their own trunc, so only the two limits keep them from the cast; NaN
        // already fails the equality. 2^63 is excluded because it is one past the largest int64.
        // 1.0 gives i1 and -0.0 gives i0.
        if (std::trunc(number) == number && number >= -kInt64Bound && number < kInt64Bound) {
            out += 'i';
            out += std::to_string(static_cast<std::int64_t>(number));
            return;
        }
        char buffer[40];
        // Seventeen significant digits tell any two distinct finite doubles apart: 2.5 gives d2.5
        // and 0.1 gives d0.10000000000000001.
        std::snprintf(buffer, sizeof buffer, "d%.17g", number);
        out += buffer;
        return;
    }
    out += 'i';
    out += std::to_string(value.asInteger());
}

// Builds the text by recursion, each value starting with a character for its kind. The map {b: 2,
// a: [1.0, "x"]} gives {1:a=[i1,s1:x,],1:b=i2,}. Stored trees are keyed by these texts, so a
// change to the format would make their entries unreachable for findExact and remove.
void appendContainerText(std::string &out, const PropertyValue &value) {
    switch (value.getType()) {
    case PropertyType::NULL_TYPE:
        out += 'n';
        break;
    case PropertyType::BOOLEAN:
        out += value.asBool() ? 't' : 'f';
        break;
    case PropertyType::INTEGER:
    case PropertyType::DOUBLE:
        appendNumberText(out, value);
        break;
    case PropertyType::STRING:
        // Length first: a text may hold any byte, the separators included.
        out += 's' + std::to_string(value.asString().size()) + ':' + value.asString();
        break;
    case PropertyType::LIST:
        out += '[';
        for (const PropertyValue &element : value.asList()) {
            appendContainerText(out, element);
            out += ',';
        }
        out += ']';
        break;
    case PropertyType::MAP: {
        std::vector<const PropertyMap::value_type *> entries;
        entries.reserve(value.asMap().size());
        for (const auto &entry : value.asMap())
            entries.push_back(&entry);
        // Sorted by key because equal maps may iterate in different orders and must still give one
        // text. Pointers are sorted, so no entry is copied.
        std::sort(entries.begin(), entries.end(), [](const auto *a, const auto *b) { return a->first < b->first; });
        out += '{';
        for (const auto *entry : entries) {
            out += std::to_string(entry->first.size()) + ':' + entry->first + '=';
            appendContainerText(out, entry->second);
            out += ',';
        }
        out += '}';
        break;
    }
    default:
        // Temporals: only the kind, the form stored trees hold; the caller's
        // check tells them apart.
        out += '?';
        out += std::to_string(static_cast<int>(value.getType()));
        break;
    }
}

} // namespace

std::string PropertyIndex::containerKeyText(const PropertyValue &value) {
    std::string text;
    appendContainerText(text, value);
    return text;
}

// Insertions, removals and lookups all take their key from here; otherwise a list would be filed
// under one key and sought under another. Scalars are their own key.
PropertyValue PropertyIndex::treeKey(const PropertyValue &value, std::uint8_t tag) {
    return tag == kContainer ? PropertyValue(containerKeyText(value)) : value;
}

PropertyIndex::PropertyIndex(const std::shared_ptr<storage::DataManager> &dataManager,
                             std::shared_ptr<storage::state::SystemStateManager> stateManager, std::int32_t indexType,
                             std::string prefix)
    : dataManager_(dataManager), stateManager_(std::move(stateManager)),
      stringTree_(std::make_shared<IndexTreeManager>(dataManager, indexType, PropertyType::STRING)),
      intTree_(std::make_shared<IndexTreeManager>(dataManager, indexType, PropertyType::INTEGER)),
      doubleTree_(std::make_shared<IndexTreeManager>(dataManager, indexType, PropertyType::DOUBLE)),
      boolTree_(std::make_shared<IndexTreeManager>(dataManager, indexType, PropertyType::BOOLEAN)),
      dateTree_(std::make_shared<IndexTreeManager>(dataManager, indexType, PropertyType::DATE)),
      dateTimeTree_(std::make_shared<IndexTreeManager>(dataManager, indexType, PropertyType::DATETIME)),
      durationTree_(std::make_shared<IndexTreeManager>(dataManager, indexType, PropertyType::DURATION)),
      prefix_(std::move(prefix)) {
    if (!stateManager_)
        throw std::invalid_argument("PropertyIndex needs a system state manager");
    // No other thread can reach this object yet: the load needs no lock.
    loadStateLocked();
    // Attached after the load, so the callback cannot save the still empty maps over the stored
    // ones.
    if (dataManager)
        sync_ = storage::DerivedStateSync::attach(*dataManager, [this] { saveState(); });
}

PropertyIndex::~PropertyIndex() {
    if (sync_)
        sync_->detach();
}

void PropertyIndex::refreshIfDiscarded() const {
    if (!sync_ || !sync_->isDiscarded())
        return;
    // The locks follow the fixed order gate, state mutex, lock_; another order could deadlock with
    // dropIndex. The discard is then taken under them, because a second thread may have come here
    // for the same rollback.
    const auto passage = enterDataGate(dataManager_.lock());
    std::lock_guard order(stateMutex_);
    std::unique_lock lock(lock_);
    // Restores what the file holds; not a change of this object's meaning.
    if (sync_->takeDiscarded())
        const_cast<PropertyIndex *>(this)->loadStateLocked();
}

void PropertyIndex::markChanged() {
    if (sync_)
        sync_->markChanged();
}

// Maps share the LIST tag, null gives 0, which callers treat as nothing to index, and UNKNOWN
// throws instead of being skipped. NaN gets the DOUBLE tag like any other double, so insert files
// it and findExact has to sort it out itself.
std::uint8_t PropertyIndex::indexableTag(const PropertyValue &value) {
    if (value.getType() == PropertyType::UNKNOWN)
        throw std::bad_variant_access();
    const auto tag = static_cast<std::uint8_t>(value.getType());
    switch (tag) {
    case kBool:
    case kInt:
    case kString:
    case kDate:
    case kDateTime:
    case kDuration:
        return tag;
    case kDouble:
        return tag;
    case static_cast<std::uint8_t>(PropertyType::LIST):
    case static_cast<std::uint8_t>(PropertyType::MAP):
        return kContainer;
    default:
        return 0;
    }
}

IndexTreeManager &PropertyIndex::treeFor(std::uint8_t tag) const {
    switch (tag) {
    case kBool:
        return *boolTree_;
    case kInt:
        return *intTree_;
    case kDouble:
        return *doubleTree_;
    case kString:
    // Lists and maps live in the STRING manager but under roots of their own in containerRoots_,
    // so the string "[i1,]" never meets the list [1], whose key text is the same.
    case kContainer:
        return *stringTree_;
    case kDate:
        return *dateTree_;
    case kDateTime:
        return *dateTimeTree_;
    case kDuration:
        return *durationTree_;
    default:
        throw std::invalid_argument("Invalid property type for root map");
    }
}

PropertyIndex::RootMap &PropertyIndex::rootMapFor(std::uint8_t tag) {
    return const_cast<RootMap &>(std::as_const(*this).rootMapFor(tag));
}

const PropertyIndex::RootMap &PropertyIndex::rootMapFor(std::uint8_t tag) const {
    switch (tag) {
    case kBool:
        return boolRoots_;
    case kInt:
        return intRoots_;
    case kDouble:
        return doubleRoots_;
    case kString:
        return stringRoots_;
    case kContainer:
        return containerRoots_;
    case kDate:
        return dateRoots_;
    case kDateTime:
        return dateTimeRoots_;
    case kDuration:
        return durationRoots_;
    default:
        throw std::invalid_argument("Invalid property type for root map");
    }
}

bool PropertyIndex::hasKey(const std::string &key) const {
    refreshIfDiscarded();
    std::shared_lock lock(lock_);
    return keyTypes_.count(key) != 0;
}

bool PropertyIndex::holdsUnindexedValues(const std::string &key) const {
    refreshIfDiscarded();
    std::shared_lock lock(lock_);
    return unindexedKeys_.count(key) != 0;
}

std::vector<std::string> PropertyIndex::keysToRebuild() const {
    refreshIfDiscarded();
    std::shared_lock lock(lock_);
    std::vector<std::string> keys;
    for (const auto &[key, flag] : unindexedKeys_)
        keys.push_back(key);
    std::sort(keys.begin(), keys.end());
    return keys;
}

bool PropertyIndex::isEmpty() const {
    refreshIfDiscarded();
    std::shared_lock lock(lock_);
    return keyTypes_.empty();
}

std::vector<std::string> PropertyIndex::getIndexedKeys() const {
    refreshIfDiscarded();
    std::shared_lock lock(lock_);
    return indexedKeys_;
}

void PropertyIndex::addKey(const std::string &key) {
    refreshIfDiscarded();
    IndexWriteScope scope(lock_, dataManager_.lock());
    // Type 0 means registered with no scalar type recorded yet. emplace does nothing for a known
    // key, which keeps indexedKeys_ free of duplicates and leaves the key's trees alone.
    if (keyTypes_.emplace(key, 0).second) {
        indexedKeys_.push_back(key);
        markChanged();
    }
}

void PropertyIndex::clearKey(const std::string &key) {
    refreshIfDiscarded();
    IndexWriteScope scope(lock_, dataManager_.lock());
    auto type = keyTypes_.find(key);
    if (type == keyTypes_.end())
        return;
    for (std::uint8_t tag : kEveryTag) {
        RootMap &roots = rootMapFor(tag);
        auto root = roots.find(key);
        if (root == roots.end())
            continue;
        treeFor(tag).dropTree(root->second);
        roots.erase(root);
    }
    // The key starts over: the next boolean, number or string picks its type again, and with the
    // trees gone the flag for values missing from them no longer applies.
    type->second = 0;
    unindexedKeys_.erase(key);
    markChanged();
}

// An unknown key changes nothing and marks nothing. A known one has to leave the root maps,
// keyTypes_, unindexedKeys_ and indexedKeys_ together, or hasKey and getIndexedKeys would
// disagree.
void PropertyIndex::dropKeyLocked(const std::string &key) {
    auto type = keyTypes_.find(key);
    if (type == keyTypes_.end())
        return;
    for (std::uint8_t tag : kEveryTag) {
        RootMap &roots = rootMapFor(tag);
        auto root = roots.find(key);
        if (root != roots.end()) {
            treeFor(tag).dropTree(root->second);
            roots.erase(root);
        }
    }
    keyTypes_.erase(type);
    unindexedKeys_.erase(key);
    markChanged();
    indexedKeys_.erase(std::remove(indexedKeys_.begin(), indexedKeys_.end(), key), indexedKeys_.end());
}

void PropertyIndex::dropKey(const std::string &key) {
    refreshIfDiscarded();
    IndexWriteScope scope(lock_, dataManager_.lock());
    dropKeyLocked(key);
}

void PropertyIndex::dropIndex(const std::string &key) {
    refreshIfDiscarded();
    IndexWriteScope scope(lock_, dataManager_.lock(), &stateMutex_);
    dropKeyLocked(key);
    const std::pair<std::uint8_t, const char *> suffixes[] = {
        {kString, ".string_roots"},       {kInt, ".int_roots"},
        {kDouble, ".double_roots"},       {kBool, ".bool_roots"},
        {kContainer, ".container_roots"}, {kDate, ".date_roots"},
        {kDateTime, ".datetime_roots"},   {kDuration, ".duration_roots"}};
    for (const auto &[tag, suffix] : suffixes) {
        // One entry holds the roots of all keys, so it can go only when no key is left in the map.
        // If age and size both have integer trees, dropping age leaves .int_roots in place; the
        // change marked by dropKeyLocked leaves the shorter map to the next save.
        if (rootMapFor(tag).empty())
            stateManager_->removeState(prefix_ + suffix);
    }
    if (keyTypes_.empty())
        stateManager_->removeState(prefix_ + ".key_types");
    if (unindexedKeys_.empty() && unindexedStateWritten_) {
        stateManager_->removeState(prefix_ + ".unindexed_keys");
        unindexedStateWritten_ = false;
    }
}

std::uint8_t PropertyIndex::admitLocked(const std::string &key, std::uint8_t tag) {
    auto type = keyTypes_.find(key);
    if (type == keyTypes_.end())
        return 0; // not registered: nothing to maintain
    // The recorded type names one of the scalar trees an older build knows.
    if ((tag == kBool || tag == kInt || tag == kDouble || tag == kString) && type->second == 0) {
        // Set once: after a date the type is still 0, a following 5 makes it INTEGER, and a later
        // text leaves it so. Each value still goes to the tree of its own kind.
        type->second = tag;
        markChanged();
    }
    return tag;
}

// The reference points into the root map, and callers assign the tree's new root through it. It
// survives a rehash, as unordered_map does not move its elements, but not an erase of the key, so
// it is used only under the exclusive lock.
std::int64_t &PropertyIndex::rootLocked(std::uint8_t tag, const std::string &key) {
    RootMap &roots = rootMapFor(tag);
    auto root = roots.find(key);
    if (root == roots.end()) {
        root = roots.emplace(key, treeFor(tag).createRootNode()).first;
        markChanged();
    }
    return root->second;
}

void PropertyIndex::insert(std::int64_t entityId, const std::string &key, const PropertyValue &value) {
    std::uint8_t tag = indexableTag(value);
    if (tag == 0)
        return;
    refreshIfDiscarded();
    IndexWriteScope scope(lock_, dataManager_.lock());
    tag = admitLocked(key, tag);
    if (tag == 0)
        return;
    std::int64_t &root = rootLocked(tag, key);
    const std::int64_t before = root;
    root = treeFor(tag).insert(root, treeKey(value, tag), entityId);
    if (root != before)
        markChanged();
}

void PropertyIndex::insertBatch(const std::vector<PropertyIndexEntry> &entries) {
    if (entries.empty())
        return;
    refreshIfDiscarded();
    IndexWriteScope scope(lock_, dataManager_.lock());
    // One group per tree, so each is filled by a single bulkInsert: age=1, age=2 and age="x" make
    // two groups. All entries are classified before the first tree is written, so an UNKNOWN value
    // in the batch throws with no id filed.
    std::map<std::pair<std::uint8_t, std::string>, IndexTreeManager::KeyIdPairs> groups;
    for (const PropertyIndexEntry &entry : entries) {
        const std::uint8_t tag = admitLocked(entry.key, indexableTag(entry.value));
        if (tag != 0)
            groups[{tag, entry.key}].emplace_back(treeKey(entry.value, tag), entry.entityId);
    }
    for (const auto &[group, pairs] : groups) {
        const auto &[tag, key] = group;
        std::int64_t &root = rootLocked(tag, key);
        const std::int64_t before = root;
        root = treeFor(tag).bulkInsert(root, pairs);
        if (root != before)
            markChanged();
    }
}

void PropertyIndex::remove(std::int64_t entityId, const std::string &key, const PropertyValue &value) {
    const std::uint8_t tag = indexableTag(value);
    if (tag == 0)
        return;
    refreshIfDiscarded();
    IndexWriteScope scope(lock_, dataManager_.lock());
    if (keyTypes_.count(key) == 0)
        return;
    // No root for this kind means the value is not filed. A removal creates no tree, and the key's
    // recorded type stays even when its last value goes.
    RootMap &roots = rootMapFor(tag);
    auto root = roots.find(key);
    if (root == roots.end())
        return;
    const std::int64_t before = root->second;
    treeFor(tag).remove(root->second, treeKey(value, tag), entityId);
    if (root->second != before)
        markChanged();
}

std::vector<std::int64_t> PropertyIndex::findExact(const std::string &key, const PropertyValue &value) const {
    // Only the tree of the value's own kind is searched: 1 does not find a stored 1.0, though the
    // list [1] finds [1.0], as their key texts agree.
    const std::uint8_t tag = indexableTag(value);
    // NaN is keyed, but equals nothing.
    if (tag == 0 || (tag == kDouble && std::isnan(value.asDouble())))
        return {};
    const auto passage = enterDataGate(dataManager_.lock());
    refreshIfDiscarded();
    std::shared_lock lock(lock_);
    if (keyTypes_.count(key) == 0)
        return {};
    const RootMap &roots = rootMapFor(tag);
    auto root = roots.find(key);
    if (root == roots.end())
        return {};
    return treeFor(tag).find(root->second, treeKey(value, tag));
}

std::vector<std::int64_t> PropertyIndex::findRange(const std::string &key, const PropertyValue &low,
                                                   const PropertyValue &high) const {
    const auto passage = enterDataGate(dataManager_.lock());
    refreshIfDiscarded();
    std::shared_lock lock(lock_);
    if (keyTypes_.count(key) == 0)
        return {};
    const auto lowTag = static_cast<std::uint8_t>(low.getType());
    const auto highTag = static_cast<std::uint8_t>(high.getType());
    const std::uint8_t boundTag = low.isNull() ? highTag : lowTag;
    // A range orders one kind: numbers (both trees), texts, dates or
    // date-times.
    if (!low.isNull() && !high.isNull() && isNumberTag(lowTag) != isNumberTag(highTag))
        return {};
    if (!low.isNull() && !high.isNull() && !isNumberTag(lowTag) && lowTag != highTag)
        return {};
    // Stays empty for a boolean, list, map or duration bound, so the loop below does not run and
    // the result is empty.
    std::vector<std::uint8_t> tags;
    if (low.isNull() && high.isNull())
        tags = {kInt, kDouble, kString};
    else if (isNumberTag(boundTag))
        tags = {kInt, kDouble};
    else if (boundTag == kString || boundTag == kDate || boundTag == kDateTime)
        tags = {boundTag};
    std::vector<std::int64_t> ids;
    for (const std::uint8_t tag : tags) {
        const RootMap &roots = rootMapFor(tag);
        auto root = roots.find(key);
        if (root == roots.end())
            continue;
        // Converted anew for each tree: 1.5 to 4 searches 2 to 4 among the integers and 1.5 to 4.0
        // among the doubles. A bound that rules out one tree skips only that tree; a low bound of
        // 1e19 still searches the doubles.
        const auto from = convertBound(low, tag, true);
        const auto to = convertBound(high, tag, false);
        if (!from || !to)
            continue;
        std::vector<std::int64_t> found = treeFor(tag).rangeSearch(root->second, *from, *to);
        ids.insert(ids.end(), found.begin(), found.end());
        // A NaN is at least and at most any number: its holders pass every
        // numeric range. They sit after +infinity, where an open upper side
        // has already reached them.
        if (tag == kDouble && !to->isNull()) {
            found = treeFor(tag).find(root->second, PropertyValue(std::numeric_limits<double>::quiet_NaN()));
            ids.insert(ids.end(), found.begin(), found.end());
        }
    }
    // Integer matches come first and doubles after them, so the list is not in overall value
    // order: the holder of 3 precedes the holder of 2.5.
    return ids;
}

} // namespace graph::query::indexes
