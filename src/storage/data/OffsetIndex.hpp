#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace graph::storage {

// Map from a file offset to a small value, open-addressed with linear probing.
// A lookup is one multiply and, at the table's load of at most one half,
// mostly one probe; std::unordered_map would divide and chase a bucket and a
// node. Erasing shifts the following run back, so no tombstones build up.
//
// No lock: its owner serializes changes and lets lookups share.
template <typename V>
class OffsetIndex {
public:
    // The value of offset, or null.
    const V *find(std::uint64_t offset) const {
        const std::size_t at = slotOf(offset);
        return at == kNone ? nullptr : &slots_[at].value;
    }
    V *find(std::uint64_t offset) {
        const std::size_t at = slotOf(offset);
        return at == kNone ? nullptr : &slots_[at].value;
    }
    std::size_t size() const { return used_; }

    // Sets offset's value, adding the offset when it is new.
    void assign(std::uint64_t offset, V value) {
        if (V *held = find(offset)) {
            *held = std::move(value);
            return;
        }
        if ((used_ + 1) * 2 > slots_.size())
            grow();
        place(offset, std::move(value));
        ++used_;
    }

    void erase(std::uint64_t offset) {
        std::size_t hole = slotOf(offset);
        if (hole == kNone)
            return;
        const std::size_t mask = slots_.size() - 1;
        // Pull back each later entry of the run whose home does not lie
        // cyclically within (hole, j]: it was pushed past the hole.
        for (std::size_t j = (hole + 1) & mask; slots_[j].used; j = (j + 1) & mask) {
            const std::size_t home = homeOf(slots_[j].offset);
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
        std::uint64_t offset = 0;
        V value{};
        bool used = false;
    };
    static constexpr std::size_t kNone = ~std::size_t{0};

    // Fibonacci hashing: the top bits of the product spread segment offsets,
    // which share their low bits, over the whole table.
    std::size_t homeOf(std::uint64_t offset) const {
        return static_cast<std::size_t>((offset * 0x9E3779B97F4A7C15ull) >> shift_);
    }

    std::size_t slotOf(std::uint64_t offset) const {
        if (slots_.empty())
            return kNone;
        const std::size_t mask = slots_.size() - 1;
        for (std::size_t at = homeOf(offset);; at = (at + 1) & mask) {
            if (!slots_[at].used)
                return kNone;
            if (slots_[at].offset == offset)
                return at;
        }
    }

    void place(std::uint64_t offset, V value) {
        const std::size_t mask = slots_.size() - 1;
        std::size_t at = homeOf(offset);
        while (slots_[at].used)
            at = (at + 1) & mask;
        slots_[at] = Slot{offset, std::move(value), true};
    }

    void grow() {
        std::vector<Slot> old = std::move(slots_);
        const std::size_t size = old.empty() ? 16 : old.size() * 2;
        slots_.assign(size, Slot{});
        shift_ = 64 - static_cast<unsigned>(std::countr_zero(size));
        for (Slot &slot : old)
            if (slot.used)
                place(slot.offset, std::move(slot.value));
    }

    std::vector<Slot> slots_; // a power of two in size, or empty
    unsigned shift_ = 64;     // 64 - log2(slots_.size())
    std::size_t used_ = 0;
};

} // namespace graph::storage
