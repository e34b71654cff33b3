#pragma once

#include "storage/records/HeldProperties.hpp"
#include "values/PropertyValue.hpp"

#include <cstdint>
#include <iosfwd>
#include <string>

namespace graph {

// An edge record. Image, 77 bytes, little-endian:
//
//   offset  width  field
//        0  int64  id
//        8  int64  sourceNodeId
//       16  int64  targetNodeId
//       24  int64  nextOutEdgeId        next edge in the source's outgoing list
//       32  int64  prevOutEdgeId
//       40  int64  nextInEdgeId         next edge in the target's incoming list
//       48  int64  prevInEdgeId
//       56  int64  propertyEntityId     see propertyStorageType
//       64  int64  typeTokenId          edge type token, 0 = none
//       72  int32  propertyStorageType  0 none, 1 Property record, 2 Blob chain
//       76  uint8  active               1 live, 0 deleted
//
// The property map lives in memory only; properties are persisted separately.
class Edge : public PropertyCarrier {
public:
    static constexpr std::size_t kImageSize = 77;

    std::int64_t id = 0;
    std::int64_t sourceNodeId = 0;
    std::int64_t targetNodeId = 0;
    std::int64_t nextOutEdgeId = 0;
    std::int64_t prevOutEdgeId = 0;
    std::int64_t nextInEdgeId = 0;
    std::int64_t prevInEdgeId = 0;
    std::int64_t propertyEntityId = 0;
    std::int64_t typeTokenId = 0;
    std::int32_t propertyStorageType = 0;
    std::uint8_t active = 1;

    Edge() = default;
    Edge(std::int64_t id, std::int64_t sourceNodeId, std::int64_t targetNodeId, std::int64_t typeTokenId);

    void setPropertyStorage(std::int64_t entityId, std::int32_t storageType);

    // Writes the kImageSize-byte image to image (the fast form of serialize).
    void encode(std::uint8_t *image) const;
    void serialize(std::ostream &out) const;
    // Throws for a truncated image.
    static Edge deserialize(std::istream &in);
    // Decodes the packed image where it lies, without a stream.
    static Edge fromRawSlot(const std::uint8_t *image);
};

} // namespace graph
