#pragma once

#include "storage/records/HeldProperties.hpp"
#include "values/PropertyValue.hpp"

#include <array>
#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

namespace graph {

// A node record. Image, 86 bytes, little-endian:
//
//   offset  width      field
//        0  int64      id
//        8  int64      firstOutEdgeId      head of the outgoing edge list, 0 = none
//       16  int64      firstInEdgeId       head of the incoming edge list, 0 = none
//       24  int64      propertyEntityId    see propertyStorageType
//       32  6 x int64  labelIds            first labelCount meaningful, rest 0
//       80  uint8      labelCount          0-6
//       81  int32      propertyStorageType 0 none, 1 Property record, 2 Blob chain
//       85  uint8      active              1 live, 0 deleted
//
// The property map lives in memory only; properties are persisted separately.
class Node : public PropertyCarrier {
public:
    static constexpr std::size_t kImageSize = 86;
    static constexpr std::size_t MAX_LABELS = 6;

    std::int64_t id = 0;
    std::int64_t firstOutEdgeId = 0;
    std::int64_t firstInEdgeId = 0;
    std::int64_t propertyEntityId = 0;
    std::array<std::int64_t, MAX_LABELS> labelIds{};
    std::uint8_t labelCount = 0;
    std::int32_t propertyStorageType = 0;
    std::uint8_t active = 1;

    Node() = default;
    // A label token of 0 means no label.
    Node(std::int64_t id, std::int64_t labelTokenId);

    std::vector<std::int64_t> getLabels() const;
    bool hasLabel(std::int64_t labelId) const;
    // False for 0 or when six labels are held; true (unchanged) when present.
    bool addLabel(std::int64_t labelId);
    // Shifts later labels down; false when absent.
    bool removeLabel(std::int64_t labelId);

    void setPropertyStorage(std::int64_t entityId, std::int32_t storageType);

    // Writes the kImageSize-byte image to image (the fast form of serialize).
    void encode(std::uint8_t *image) const;
    void serialize(std::ostream &out) const;
    // Throws for a truncated image or a labelCount above MAX_LABELS.
    static Node deserialize(std::istream &in);
    // Decodes the packed image where it lies (bulk scans over segment buffers).
    static Node fromRawSlot(const std::uint8_t *image);

private:
    std::size_t heldLabels() const { return labelCount < MAX_LABELS ? labelCount : MAX_LABELS; }
};

} // namespace graph
