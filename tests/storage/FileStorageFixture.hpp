#pragma once

#include "storage/FileStorage.hpp"
#include "storage/data/DataManager.hpp"
#include "storage/format/FixedSizeSerializer.hpp"
#include "storage/segments/SegmentHeader.hpp"
#include "support/OpenStorage.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace graph::storage::testing {

using graph::testing::openStorage;

// Every segment reachable from the file header's chains has a data checksum equal
// to the CRC-32 of its data area on disk, and the header checksum covers them.
void expectChecksumsMatchDisk(const std::string &path);

// The six maximum identifiers stored at bytes 56..103 of the file header.
std::vector<std::uint64_t> storedMaxIds(const std::string &path);

// A deterministic workload over all six entity types that remembers what each
// identifier must read back as (nothing, for a deleted one). Records are compared
// by their slot images; Property records by fields and map, whose order the
// image does not fix.
class Workload {
public:
    // Adds nodes enough to span several segments, and every other type, with
    // property records holding every value type.
    void addAll(DataManager &data, int nodes = 1300);
    // Updates, deletes and adds across all six types.
    void mutate(DataManager &data);
    // Reads every remembered identifier back, and the active nodes by range.
    void expectReadBack(DataManager &data) const;

private:
    void refreshLinked(DataManager &data);

    template <typename T>
    struct Expected {
        std::map<std::int64_t, T> live;
        std::vector<std::int64_t> deleted;
    };

    Expected<Node> nodes_;
    Expected<Edge> edges_;
    Expected<Property> properties_;
    Expected<Blob> blobs_;
    Expected<Index> indexes_;
    Expected<State> states_;
    int round_ = 0;
};

} // namespace graph::storage::testing
