#pragma once

#include <algorithm>
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace graph::query::execution {

// The bindings of one kind in a row: name to entity or value, in the order
// the names were first bound. A row binds a handful of names and millions of
// rows are made and dropped per query, so one array searched front to back
// beats a hash table: no allocation while empty, one while bound, and a copy
// is a single block. Offers the part of the map interface rows use (find,
// contains, iteration). A value type with no locking.
template <typename V>
class Bindings {
public:
    using value_type = std::pair<std::string, V>;
    using const_iterator = typename std::vector<value_type>::const_iterator;
    using iterator = typename std::vector<value_type>::iterator;

    Bindings() = default;
    // A copy of other with room for room more names, so binding them moves
    // nothing already bound.
    Bindings(const Bindings &other, std::size_t room) {
        entries_.reserve(other.entries_.size() + room);
        entries_.insert(entries_.end(), other.entries_.begin(), other.entries_.end());
    }

    const_iterator begin() const { return entries_.begin(); }
    const_iterator end() const { return entries_.end(); }
    std::size_t size() const { return entries_.size(); }
    bool empty() const { return entries_.empty(); }

    const_iterator find(const std::string &name) const {
        return std::find_if(entries_.begin(), entries_.end(), [&](const value_type &e) { return e.first == name; });
    }
    iterator find(const std::string &name) {
        return std::find_if(entries_.begin(), entries_.end(), [&](const value_type &e) { return e.first == name; });
    }
    bool contains(const std::string &name) const { return find(name) != end(); }
    std::size_t count(const std::string &name) const { return contains(name) ? 1 : 0; }
    const V &at(const std::string &name) const { return entries_.at(find(name) - begin()).second; }

    // Binds name to value, replacing an earlier binding of name in place.
    template <typename T>
    void insert_or_assign(const std::string &name, T &&value) {
        for (value_type &entry : entries_)
            if (entry.first == name) {
                entry.second = std::forward<T>(value);
                return;
            }
        entries_.emplace_back(name, std::forward<T>(value));
    }
    void clear() { entries_.clear(); }

private:
    std::vector<value_type> entries_;
};

} // namespace graph::query::execution
