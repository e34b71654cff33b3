#pragma once

#include <cstdint>
#include <map>
#include <optional>

namespace graph::storage {

// An ordered set of disjoint closed identifier intervals. Inserting merges with
// every interval it overlaps or adjoins, so a run of consecutive identifiers is
// one entry. Not thread-safe; the owning allocator locks.
class IdIntervalSet {
public:
    void insert(std::uint64_t id) { insert(id, id); }
    // Inserts [first, last]; first must not exceed last.
    void insert(std::uint64_t first, std::uint64_t last);
    // Removes and returns the smallest identifier, if any.
    std::optional<std::uint64_t> takeSmallest();

    std::size_t intervalCount() const { return intervals_.size(); }
    bool empty() const { return intervals_.empty(); }
    void clear() { intervals_.clear(); }

private:
    std::map<std::uint64_t, std::uint64_t> intervals_; // first -> last
};

} // namespace graph::storage
