// Composite definitions and the persisted state of a PropertyIndex.
#include "query/indexes/IndexWriteScope.hpp"
#include "query/indexes/PropertyIndex.hpp"

#include "core/Logger.hpp"
#include "storage/data/DataManager.hpp"
#include "storage/data/DerivedStateSync.hpp"
#include "storage/data/LiveReadScope.hpp"
#include "storage/state/SystemStateManager.hpp"

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <type_traits>

namespace graph::query::indexes {

namespace {

constexpr std::int32_t kCompositeIndexType = 7;

// The text of one value in a composite key. Stored trees hold keys whose
// doubles were written as printf's %g, so keys keep that text (the display
// text of a double changed since); everything else is the display text.
// -0.0 is keyed as 0, the number it equals; files written before that hold
// "-0", which signedZero reproduces for lookups and removals. A map's entries
// go in key order, so equal maps give one key however they were built (files
// written before that kept the hash order, and their trees are rebuilt when
// opened: see compositeIndexesToRebuild).
void appendKeyText(std::string &key, const PropertyValue &value, bool signedZero = false) {
    if (value.getType() == PropertyType::DOUBLE) {
        // Both zeros compare equal to 0.0, so 0.0 and -0.0 give "0" here. With signedZero set,
        // -0.0 falls through to printf, which writes "-0".
        if (value.asDouble() == 0.0 && !signedZero) {
            key += '0';
            return;
        }
        char buffer[64];
        // %g writes up to six significant digits, so 2.50 gives "2.5" and 1234567.0 gives
        // "1.23457e+06". Changing the format would make entries already in stored trees
        // unreachable. The longest such text is far shorter than the buffer.
        std::snprintf(buffer, sizeof buffer, "%g", value.asDouble());
        key += buffer;
    } else if (value.getType() == PropertyType::LIST) {
        key += '[';
        for (std::size_t i = 0; i < value.asList().size(); ++i) {
            if (i > 0)
                key += ", ";
            // The flag goes down with the recursion, so a -0.0 nested in a list or map gets the
            // same form as one at the top.
            appendKeyText(key, value.asList()[i], signedZero);
        }
        key += ']';
    } else if (value.getType() == PropertyType::MAP) {
        std::vector<const PropertyMap::value_type *> entries;
        entries.reserve(value.asMap().size());
        for (const auto &entry : value.asMap())
            entries.push_back(&entry);
        // Only pointers are sorted, so no entry is copied. Keys in a map are unique, so the order
        // is fully determined: {b: 2.5, a: 0.5} gives "{a: 0.5, b: 2.5}".
        std::sort(entries.begin(), entries.end(), [](const auto *a, const auto *b) { return a->first < b->first; });
        key += '{';
        for (std::size_t i = 0; i < entries.size(); ++i) {
            if (i > 0)
                key += ", ";
            key += entries[i]->first + ": ";
            appendKeyText(key, entries[i]->second, signedZero);
        }
        key += '}';
    } else {
        key += valueToString(value);
    }
}

// Bits of PropertyIndex::writtenEntries_.
constexpr unsigned kStringRootsBit = 1;
// Each flag is a separate power of two, so saveState can set or clear one map's bit without
// touching the rest: 1 | 16 = 17 means string roots and key types have stored entries. The mask
// itself is not saved; loadStateLocked works it out again.
constexpr unsigned kIntRootsBit = 2;
constexpr unsigned kDoubleRootsBit = 4;
constexpr unsigned kBoolRootsBit = 8;
constexpr unsigned kKeyTypesBit = 16;
constexpr unsigned kCompositeRootsBit = 32;
constexpr unsigned kCompositeDefsBit = 64;
constexpr unsigned kCompositeFormsBit = 128;
constexpr unsigned kContainerRootsBit = 256;
constexpr unsigned kDateRootsBit = 512;
constexpr unsigned kDateTimeRootsBit = 1024;
constexpr unsigned kDurationRootsBit = 2048;

// Set above the type tag in key_types for keys whose DOUBLE tree holds NaN
// entries. Older builds read the tag alone and keep NaN out; a key without
// the flag is built again (keysToRebuild).
constexpr std::int64_t kNanKeyedFlag = 0x100;

// The key form of composite trees this build writes: maps in key order.
// Trees without it were written in the maps' hash order.
constexpr std::int64_t kCompositeKeyForm = 1;

// Accepts the four scalar types a key can be bound to. loadStateLocked calls it on the low byte of
// a stored tag and handles 0, a key not yet typed, before asking.
bool isTreeTag(std::int64_t tag) {
    return tag == static_cast<std::int64_t>(PropertyType::BOOLEAN) ||
           tag == static_cast<std::int64_t>(PropertyType::INTEGER) ||
           tag == static_cast<std::int64_t>(PropertyType::DOUBLE) ||
           tag == static_cast<std::int64_t>(PropertyType::STRING);
}

// Reverses joinPropertyNames for names without commas: "a,b" gives a and b, and an empty text
// gives no names. The loop ends once start reaches the end, so a trailing comma adds no empty
// name.
std::vector<std::string> splitPropertyNames(const std::string &joined) {
    std::vector<std::string> names;
    std::string::size_type start = 0;
    while (start < joined.size()) {
        const auto comma = joined.find(',', start);
        if (comma == std::string::npos) {
            names.push_back(joined.substr(start));
            break;
        }
        names.push_back(joined.substr(start, comma - start));
        start = comma + 1;
    }
    return names;
}

// Matches the integer 0 and both double zeros, since -0.0 == 0.0. A zero inside a list or map does
// not count.
bool isZero(const PropertyValue &value) {
    return (value.getType() == PropertyType::INTEGER && value.asInteger() == 0) ||
           (value.getType() == PropertyType::DOUBLE && value.asDouble() == 0.0);
}

// Every key text a tree may hold for values: the current one, and those of
// files that keyed -0.0 as "-0". A zero looked up may meet a stored -0.0, so
// it tries both texts; 2^k keys for k zero values, k at most the key count.
std::vector<PropertyValue> compositeKeyForms(const std::vector<PropertyValue> &values, bool lookup) {
    // One empty prefix lets the first value extend it like any other, and makes an empty value
    // list give one empty key.
    std::vector<std::string> keys{std::string()};
    for (std::size_t i = 0; i < values.size(); ++i) {
        std::vector<std::string> texts(1);
        appendKeyText(texts[0], values[i]);
        std::string legacy;
        // This text differs from the current one only when the value is -0.0 or holds one
        // somewhere inside, so other values keep a single text.
        appendKeyText(legacy, values[i], true);
        if (legacy != texts[0])
            texts.push_back(std::move(legacy));
        // A looked-up 0 or 0.0 has just the text "0", so "-0" is added by hand. A removal passes
        // lookup as false and tries only the texts its own value can have been stored under.
        if (lookup && isZero(values[i]) && texts.size() == 1)
            texts.emplace_back("-0");
        // Crosses the keys so far with the texts of this value: two prefixes and two texts give
        // four keys. Looking up (0, 0.5) gives "0", NUL, "0.5" and "-0", NUL, "0.5". The current
        // text comes first, so the first key equals what makeCompositeKey builds.
        std::vector<std::string> extended;
        for (const std::string &prefix : keys)
            for (const std::string &text : texts)
                extended.push_back(i > 0 ? prefix + '\0' + text : prefix + text);
        keys = std::move(extended);
    }
    return std::vector<PropertyValue>(keys.begin(), keys.end());
}

} // namespace

// The joined text is the name under which definitions, roots and key forms are filed, in memory
// and in the saved state. Order counts: (a, b) is "a,b", a different index from "b,a".
std::string PropertyIndex::joinPropertyNames(const std::vector<std::string> &properties) {
    std::string joined;
    for (std::size_t i = 0; i < properties.size(); ++i) {
        if (i > 0)
            joined += ',';
        joined += properties[i];
    }
    return joined;
}

// The NUL between values keeps ("ab", "c") apart from ("a", "bc"). Layout and texts must stay
// equal to the first key of compositeKeyForms, or entries inserted here would not be found or
// removed.
PropertyValue PropertyIndex::makeCompositeKey(const std::vector<PropertyValue> &values) {
    std::string key;
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (i > 0)
            key += '\0';
        appendKeyText(key, values[i]);
    }
    return PropertyValue(std::move(key));
}

// Takes no lock, so the caller must hold lock_. Returns 0 when there is no tree manager or no root
// under the name.
std::int64_t PropertyIndex::compositeRoot(const std::string &name) const {
    if (!compositeTree_)
        return 0;
    auto root = compositeRoots_.find(name);
    return root == compositeRoots_.end() ? 0 : root->second;
}

// Defines an empty index; filling it is left to insertComposite. The discarded-state refresh runs
// before lock_ is taken, as in the other methods here that do both.
void PropertyIndex::createCompositeIndex(const std::vector<std::string> &properties) {
    refreshIfDiscarded();
    IndexWriteScope scope(lock_, dataManager_.lock());
    const std::string name = joinPropertyNames(properties);
    // Creating an index a second time keeps the existing root, and with it the entries already in
    // its tree.
    if (compositeDefinitions_.count(name))
        return;
    if (!compositeTree_)
        compositeTree_ =
            std::make_shared<IndexTreeManager>(dataManager_.lock(), kCompositeIndexType, PropertyType::STRING);
    // The root is made before any map is touched, so if this throws, no definition is left without
    // a tree. One tree manager serves all composite indexes, each through its own root.
    const std::int64_t root = compositeTree_->createRootNode();
    compositeDefinitions_[name] = properties;
    compositeRoots_[name] = root;
    // A new tree starts out in the current form, so compositeIndexesToRebuild does not report it.
    compositeForms_[name] = kCompositeKeyForm;
    markChanged();
}

bool PropertyIndex::hasCompositeIndex(const std::vector<std::string> &properties) const {
    refreshIfDiscarded();
    std::shared_lock lock(lock_);
    return compositeDefinitions_.count(joinPropertyNames(properties)) != 0;
}

// Reports each definition whose key form is missing or is not the current one. A missing form
// means the tree was saved before forms were recorded.
std::vector<std::vector<std::string>> PropertyIndex::compositeIndexesToRebuild() const {
    refreshIfDiscarded();
    std::shared_lock lock(lock_);
    std::vector<std::vector<std::string>> stale;
    for (const auto &[name, properties] : compositeDefinitions_) {
        const auto form = compositeForms_.find(name);
        if (form == compositeForms_.end() || form->second != kCompositeKeyForm)
            stale.push_back(properties);
    }
    // Sorting makes the result independent of the order in which the map is walked.
    std::sort(stale.begin(), stale.end());
    return stale;
}

// Tests the roots as well, because the tree manager stays in place after the last composite index
// is dropped.
bool PropertyIndex::hasCompositeTrees() const {
    refreshIfDiscarded();
    std::shared_lock lock(lock_);
    return compositeTree_ && !compositeRoots_.empty();
}

void PropertyIndex::dropCompositeIndex(const std::vector<std::string> &properties) {
    refreshIfDiscarded();
    IndexWriteScope scope(lock_, dataManager_.lock());
    const std::string name = joinPropertyNames(properties);
    // An unknown index ends the call before anything is marked changed, so it causes no save.
    if (compositeDefinitions_.erase(name) == 0)
        return;
    compositeForms_.erase(name);
    // The tree is dropped while its root id is still at hand; once the map entry is gone, nothing
    // here would lead to it.
    if (auto root = compositeRoots_.find(name); root != compositeRoots_.end()) {
        if (compositeTree_)
            compositeTree_->dropTree(root->second);
        compositeRoots_.erase(root);
    }
    markChanged();
}

// Does nothing when no such index exists, so callers need not check first. The number of values is
// not compared with the number of properties.
void PropertyIndex::insertComposite(std::int64_t entityId, const std::vector<std::string> &properties,
                                    const std::vector<PropertyValue> &values) {
    refreshIfDiscarded();
    IndexWriteScope scope(lock_, dataManager_.lock());
    const std::string name = joinPropertyNames(properties);
    auto root = compositeRoots_.find(name);
    if (!compositeTree_ || root == compositeRoots_.end())
        return;
    const std::int64_t before = root->second;
    // The insertion returns the root to use from now on. Only that id belongs to the state saved
    // here, so an insertion that leaves it alone does not mark the state changed.
    root->second = compositeTree_->insert(root->second, makeCompositeKey(values), entityId);
    if (root->second != before)
        markChanged();
}

void PropertyIndex::removeComposite(std::int64_t entityId, const std::vector<std::string> &properties,
                                    const std::vector<PropertyValue> &values) {
    refreshIfDiscarded();
    IndexWriteScope scope(lock_, dataManager_.lock());
    auto root = compositeRoots_.find(joinPropertyNames(properties));
    if (!compositeTree_ || root == compositeRoots_.end())
        return;
    const std::int64_t before = root->second;
    // Nothing records which text an entry was stored under, so each possible one is removed. For
    // -0.0 that is both "0" and "-0"; for most other values it is a single key.
    for (const PropertyValue &key : compositeKeyForms(values, false))
        compositeTree_->remove(root->second, key, entityId);
    if (root->second != before)
        markChanged();
}

std::vector<std::int64_t> PropertyIndex::findComposite(const std::vector<std::string> &properties,
                                                       const std::vector<PropertyValue> &values) const {
    // The data gate is entered before lock_, the order saveState also follows. Taking the two in
    // opposite orders on two threads could make each wait for the other.
    const auto passage = enterDataGate(dataManager_.lock());
    refreshIfDiscarded();
    std::shared_lock lock(lock_);
    const std::int64_t root = compositeRoot(joinPropertyNames(properties));
    // An index that does not exist gives the same empty result as one without a match;
    // hasCompositeIndex tells them apart.
    if (root == 0)
        return {};
    const std::vector<PropertyValue> keys = compositeKeyForms(values, true);
    // With a single key form the tree's result is returned as it is, with no merging or sorting.
    if (keys.size() == 1)
        return compositeTree_->find(root, keys.front());
    std::vector<std::int64_t> ids;
    for (const PropertyValue &key : keys) {
        const std::vector<std::int64_t> found = compositeTree_->find(root, key);
        ids.insert(ids.end(), found.begin(), found.end());
    }
    // The same entity can turn up under more than one form. Results 3, 7 and 5, 7 become 3, 5, 7.
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    return ids;
}

// Copies the maps under lock_ and writes the copies after releasing it, so index writers wait for
// the copy but not for the state writes.
void PropertyIndex::saveState() const {
    refreshIfDiscarded();
    {
        // A flush started by these state writes would call back into saveState.
        storage::AutoFlushDeferral deferral;
        storage::LiveReadScope live;
        const auto passage = enterDataGate(dataManager_.lock());
        // Held across both copy and write, so a slower save cannot put an older copy over a newer
        // one. It also orders the updates of writtenEntries_ and unindexedStateWritten_ made here.
        std::lock_guard order(stateMutex_);
        RootMap strings, ints, doubles, bools, containers, dates, dateTimes, durations, types, composites, forms,
            unindexed;
        std::unordered_map<std::string, std::string> names;
        {
            std::shared_lock lock(lock_);
            strings = stringRoots_;
            ints = intRoots_;
            doubles = doubleRoots_;
            bools = boolRoots_;
            containers = containerRoots_;
            dates = dateRoots_;
            dateTimes = dateTimeRoots_;
            durations = durationRoots_;
            // Each key is written with the flag, even one still waiting to be built again. What
            // keeps such a key marked across a reopen is its entry in the unindexed map.
            for (const auto &[key, tag] : keyTypes_)
                types[key] = tag | kNanKeyedFlag;
            composites = compositeRoots_;
            forms = compositeForms_;
            // Name and value are the same joined text; loading splits the value to get the
            // property list back.
            for (const auto &[name, properties] : compositeDefinitions_)
                names[name] = name;
            unindexed = unindexedKeys_;
            // A change after the copy waits for this lock and marks the state
            // changed again, for the next save.
            if (sync_)
                sync_->markSaved();
        }
        try {
            // Written whole; a map that became empty removes its entry (replace
            // with an empty map), so no dropped root or key survives to the next
            // load.
            const auto write = [&](unsigned bit, const std::string &suffix, const auto &map) {
                // A map that is empty and has no stored entry is skipped. After the last root is
                // dropped, the bit is still set, so one empty write goes out; that clears the bit
                // and later saves skip the map.
                if (map.empty() && (writtenEntries_ & bit) == 0)
                    return;
                if constexpr (std::is_same_v<std::decay_t<decltype(map)>, RootMap>)
                    stateManager_->setIntMap(prefix_ + suffix, map, false, false);
                else
                    stateManager_->setStringMap(prefix_ + suffix, map, false, false);
                // Changed only once the state call has returned, so a failed write leaves the bit
                // as it was and the next save tries again.
                if (map.empty())
                    writtenEntries_ &= ~bit;
                else
                    writtenEntries_ |= bit;
            };
            write(kStringRootsBit, ".string_roots", strings);
            write(kIntRootsBit, ".int_roots", ints);
            write(kDoubleRootsBit, ".double_roots", doubles);
            write(kBoolRootsBit, ".bool_roots", bools);
            write(kContainerRootsBit, ".container_roots", containers);
            write(kDateRootsBit, ".date_roots", dates);
            write(kDateTimeRootsBit, ".datetime_roots", dateTimes);
            write(kDurationRootsBit, ".duration_roots", durations);
            write(kKeyTypesBit, ".key_types", types);
            write(kCompositeRootsBit, ".composite_roots", composites);
            write(kCompositeDefsBit, ".composite_defs", names);
            write(kCompositeFormsBit, ".composite_key_forms", forms);
            if (!unindexed.empty()) {
                stateManager_->setIntMap(prefix_ + ".unindexed_keys", unindexed, false, false);
                unindexedStateWritten_ = true;
            } else if (unindexedStateWritten_) {
                stateManager_->removeState(prefix_ + ".unindexed_keys");
                unindexedStateWritten_ = false;
            }
        } catch (...) {
            // The state was marked saved when the copy was taken. Without this a failed save would
            // leave it counted as saved, and the next one could pass it over.
            if (sync_)
                sync_->markChanged();
            throw;
        }
    }
    // Placed after the inner block, which has ended the deferral and released stateMutex_, so a
    // flush started here can call saveState again.
    if (auto data = dataManager_.lock())
        data->checkAutoFlush();
}

// Replaces the in-memory maps with the stored ones. It takes no lock itself; the caller must hold
// lock_ for writing.
void PropertyIndex::loadStateLocked() {
    storage::LiveReadScope live;
    stringRoots_ = stateManager_->getIntMap(prefix_ + ".string_roots");
    intRoots_ = stateManager_->getIntMap(prefix_ + ".int_roots");
    doubleRoots_ = stateManager_->getIntMap(prefix_ + ".double_roots");
    boolRoots_ = stateManager_->getIntMap(prefix_ + ".bool_roots");
    containerRoots_ = stateManager_->getIntMap(prefix_ + ".container_roots");
    dateRoots_ = stateManager_->getIntMap(prefix_ + ".date_roots");
    dateTimeRoots_ = stateManager_->getIntMap(prefix_ + ".datetime_roots");
    durationRoots_ = stateManager_->getIntMap(prefix_ + ".duration_roots");

    keyTypes_.clear();
    unindexedKeys_.clear();
    for (const auto &[key, stored] : stateManager_->getIntMap(prefix_ + ".key_types")) {
        // A stored 0x103 has the flag and the tag 3. A stored 0x003 has the same tag but no flag,
        // so the key is marked to be built again.
        if ((stored & kNanKeyedFlag) == 0)
            unindexedKeys_[key] = 1;
        // Keeps the low byte, which strips the flag and makes the narrowing cast below lossless.
        const std::int64_t tag = stored & 0xFF;
        // A tag no tree serves cannot come from this index; treat the key as
        // not yet typed instead of failing every later write of it.
        if (tag != 0 && !isTreeTag(tag)) {
            Logger::warn("Property index {}: key '{}' has invalid type tag {}; reset", prefix_, key, tag);
            keyTypes_[key] = 0;
            continue;
        }
        keyTypes_[key] = static_cast<std::uint8_t>(tag);
    }

    compositeRoots_ = stateManager_->getIntMap(prefix_ + ".composite_roots");
    compositeDefinitions_.clear();
    for (const auto &[name, joined] : stateManager_->getStringMap(prefix_ + ".composite_defs"))
        compositeDefinitions_[name] = splitPropertyNames(joined);
    compositeForms_ = stateManager_->getIntMap(prefix_ + ".composite_key_forms");
    // Needed only when there are roots to serve; otherwise createCompositeIndex makes the manager
    // with the first index. One that already exists is kept.
    if (!compositeRoots_.empty() && !compositeTree_)
        compositeTree_ =
            std::make_shared<IndexTreeManager>(dataManager_.lock(), kCompositeIndexType, PropertyType::STRING);

    const RootMap unindexed = stateManager_->getIntMap(prefix_ + ".unindexed_keys");
    for (const auto &[key, flag] : unindexed) {
        // Adds to the marks set from the flags above and ignores keys without a type entry, so
        // keyTypes_ has to be filled first.
        if (keyTypes_.count(key))
            unindexedKeys_[key] = flag;
    }
    // Looks at the stored map, not the filtered one. If all its keys were ignored, the next save
    // still knows there is an entry to remove.
    unindexedStateWritten_ = !unindexed.empty();
    unsigned written = 0;
    const std::pair<unsigned, bool> present[] = {{kStringRootsBit, !stringRoots_.empty()},
                                                 {kIntRootsBit, !intRoots_.empty()},
                                                 {kDoubleRootsBit, !doubleRoots_.empty()},
                                                 {kBoolRootsBit, !boolRoots_.empty()},
                                                 {kContainerRootsBit, !containerRoots_.empty()},
                                                 {kDateRootsBit, !dateRoots_.empty()},
                                                 {kDateTimeRootsBit, !dateTimeRoots_.empty()},
                                                 {kDurationRootsBit, !durationRoots_.empty()},
                                                 {kKeyTypesBit, !keyTypes_.empty()},
                                                 {kCompositeRootsBit, !compositeRoots_.empty()},
                                                 {kCompositeDefsBit, !compositeDefinitions_.empty()},
                                                 {kCompositeFormsBit, !compositeForms_.empty()}};
    // A non-empty map must have come from a stored entry, so its bit is set. Without it, a map
    // emptied later would be skipped by saveState and its old roots would return at the next load.
    for (const auto &[bit, stored] : present)
        if (stored)
            written |= bit;
    writtenEntries_ = written;

    // Rebuilt from keyTypes_, so keys whose tag was reset to 0 stay listed.
    indexedKeys_.clear();
    for (const auto &[key, tag] : keyTypes_)
        indexedKeys_.push_back(key);
}

} // namespace graph::query::indexes
