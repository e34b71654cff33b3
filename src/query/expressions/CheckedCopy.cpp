#include "query/expressions/CheckedCopy.hpp"

#include "query/QueryGuard.hpp"

namespace graph::query::expressions {

namespace {

// Counts the elements copied: a tick per element, passed to the guard in
// batches, and text charged by its length (a KiB of text is worth an element).
class CopyMeter {
public:
    explicit CopyMeter(QueryGuard &guard) : guard_(guard) {}
    // What is left is counted without a check: a destructor never throws.
    ~CopyMeter() { guard_.defer(pending_); }
    CopyMeter(const CopyMeter &) = delete;
    CopyMeter &operator=(const CopyMeter &) = delete;

    void count(const PropertyValue &element) {
        if (element.getType() == PropertyType::STRING && element.asString().size() >= 1024)
            guard_.chargeBytes(element.asString().size());
        if (++pending_ == kBatch) {
            guard_.tickMany(kBatch);
            pending_ = 0;
        }
    }

private:
    static constexpr uint32_t kBatch = 256;

    QueryGuard &guard_;
    uint32_t pending_ = 0;
};

} // namespace

PropertyList copyElements(const PropertyList &list, std::size_t from, std::size_t to, QueryGuard *guard) {
    if (guard == nullptr || to - from < 64)
        return PropertyList(list.begin() + static_cast<std::ptrdiff_t>(from),
                            list.begin() + static_cast<std::ptrdiff_t>(to));
    guard->chargeBytes((to - from) * sizeof(PropertyValue));
    PropertyList copy;
    copy.reserve(to - from);
    CopyMeter meter(*guard);
    for (std::size_t i = from; i < to; ++i) {
        meter.count(list[i]);
        copy.push_back(list[i]);
    }
    return copy;
}

PropertyMap copyEntries(const PropertyMap &map, QueryGuard *guard) {
    if (guard == nullptr || map.size() < 64)
        return map;
    // An entry costs its key and value and the table's node and bucket.
    guard->chargeBytes(map.size() * (sizeof(PropertyMap::value_type) + 2 * sizeof(void *)));
    PropertyMap copy;
    copy.reserve(map.size());
    CopyMeter meter(*guard);
    for (const auto &[key, entry] : map) {
        meter.count(entry);
        copy.emplace(key, entry);
    }
    return copy;
}

PropertyMap takeEntries(PropertyValue &value, QueryGuard *guard) {
    if (!value.sharesElements())
        return value.takeMap();
    PropertyMap copy = copyEntries(value.asMap(), guard);
    value = PropertyMap();
    return copy;
}

} // namespace graph::query::expressions
