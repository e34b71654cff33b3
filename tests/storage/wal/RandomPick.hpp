#pragma once

#include "values/PropertyValue.hpp"

#include <cstddef>
#include <iterator>
#include <map>
#include <random>
#include <string>

namespace graph::storage::testing {

// Shared by the seeded crash workloads: a property map as the texts a model
// compares, and a uniformly drawn key of a non-empty map.
inline std::map<std::string, std::string> render(const PropertyMap &properties) {
    std::map<std::string, std::string> out;
    for (const auto &[key, value] : properties)
        out[key] = valueToString(value);
    return out;
}

template <typename Map>
const std::string &pick(const Map &map, std::mt19937_64 &rng) {
    auto it = map.begin();
    std::advance(it, static_cast<std::ptrdiff_t>(rng() % map.size()));
    return it->first;
}

} // namespace graph::storage::testing
