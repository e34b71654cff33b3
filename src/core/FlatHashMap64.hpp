#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace graph {

// Map from a 64-bit number (a file offset, a record id) to a small value,
// open-addressed with linear probing. A lookup is one multiply and, at the
// table's load of at most one half, mostly one probe; std::unordered_map would
// divide and chase a bucket and a node. Erasing shifts the following run back,
// so no tombstones build up.
//
// No lock: its owner serializes changes and lets lookups share.
template <typename V>
class FlatHashMap64 {
public:
    // The value of key, or null.
    const V *find(std::uint64_t key) const {
        const std::size_t at = slotOf(key);
        return at == kNone ? nullptr : &slots_[at].value;
    }
    V *find(std::uint64_t key) {
        const std::size_t at = slotOf(key);
        return at == kNone ? nullptr : &slots_[at].value;
    }
    std::size_t size() const { return used_; }

    // Sets key's value, adding the key when it is new; returns the held value.
    V &assign(std::uint64_t key, V value) {
        if (V *held = find(key)) {
            *held = std::move(value);
            return *held;
        }
        if ((used_ + 1) * 2 > slots_.size())
            grow();
        ++used_;
        return place(key, std::move(value));
    }

    void erase(std::uint64_t key) {
        std::size_t hole = slotOf(key);
        if (hole == kNone)
            return;
        const std::size_t mask = slots_.size() - 1;
        // Pull back each later entry of the run whose home does not lie
        // cyclically within (hole, j]: it was pushed past the hole.
        for (std::size_t j = (hole + 1) & mask; slots_[j].used; j = (j + 1) & mask) {
            const std::size_t home = homeOf(slots_[j].key);
            const bool homeBetween = hole <= j ? (home > hole && home <= j) : (home > hole || home <= j);
            if (!homeBetween) {
                slots_[hole] = std::move(slots_[j]);
                hole = j;
            }
        }
        slots_[hole] = Slot{};
        --used_;
    }

    void clear() {
        slots_.clear();
        shift_ = 64;
        used_ = 0;
    }

private:
    struct Slot {
        std::uint64_t key = 0;
        V value{};
        bool used = false;
    };
    static constexpr std::size_t kNone = ~std::size_t{0};

    // Fibonacci hashing: the top bits of the product spread keys that share
    // their low bits (segment offsets) over the whole table.
    std::size_t homeOf(std::uint64_t key) const {
        return static_cast<std::size_t>((key * 0x9E3779B97F4A7C15ull) >> shift_);
    }

    std::size_t slotOf(std::uint64_t key) const {
        if (slots_.empty())
            return kNone;
        const std::size_t mask = slots_.size() - 1;
        for (std::size_t at = homeOf(key);; at = (at + 1) & mask) {
            if (!slots_[at].used)
                return kNone;
            if (slots_[at].key == key)
                return at;
        }
    }

    V &place(std::uint64_t key, V value) {
        const std::size_t mask = slots_.size() - 1;
        std::size_t at = homeOf(key);
        while (slots_[at].used)
            at = (at + 1) & mask;
        slots_[at] = Slot{key, std::move(value), true};
        return slots_[at].value;
    }

    void grow() {
        std::vector<Slot> old = std::move(slots_);
        const std::size_t size = old.empty() ? 16 : old.size() * 2;
        slots_.assign(size, Slot{});
        shift_ = 64 - static_cast<unsigned>(std::countr_zero(size));
        for (Slot &slot : old)
            if (slot.used)
                place(slot.key, std::move(slot.value));
    }

    std::vector<Slot> slots_; // a power of two in size, or empty
    unsigned shift_ = 64;     // 64 - log2(slots_.size())
    std::size_t used_ = 0;
};

} // namespace graph
