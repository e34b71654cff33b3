/*
 * Converts an edge record to and from its packed image. encode and fromRawSlot hold the layout as
 * fixed offsets and must change together; the stream forms only move a whole image through a local
 * buffer and call them. The property map takes no part in it, so a decoded edge starts with an
 * empty one.
 */
#include "storage/records/Edge.hpp"

#include "storage/format/ByteOrder.hpp"

#include <istream>
#include <ostream>

namespace graph {

namespace bo = storage::byteorder;

Edge::Edge(std::int64_t id, std::int64_t sourceNodeId, std::int64_t targetNodeId, std::int64_t typeTokenId)
    : id(id), sourceNodeId(sourceNodeId), targetNodeId(targetNodeId), typeTokenId(typeTokenId) {}

// The two fields change together because storageType says what kind of record entityId names.
void Edge::setPropertyStorage(std::int64_t entityId, std::int32_t storageType) {
    propertyEntityId = entityId;
    propertyStorageType = storageType;
}

// The caller provides at least 77 writable bytes; no length is passed to check against.
void Edge::encode(std::uint8_t *image) const {
    bo::store(image + 0, id);
    bo::store(image + 8, sourceNodeId);
    bo::store(image + 16, targetNodeId);
    bo::store(image + 24, nextOutEdgeId);
    bo::store(image + 32, prevOutEdgeId);
    bo::store(image + 40, nextInEdgeId);
    bo::store(image + 48, prevInEdgeId);
    bo::store(image + 56, propertyEntityId);
    bo::store(image + 64, typeTokenId);
    bo::store(image + 72, propertyStorageType);
    // The int32 before it fills bytes 72 to 75, so this is the last byte. kLiveFlagAt holds the
    // same offset for edges.
    image[76] = active;
}

void Edge::serialize(std::ostream &out) const {
    std::uint8_t image[kImageSize];
    encode(image);
    out.write(reinterpret_cast<const char *>(image), kImageSize);
}

Edge Edge::deserialize(std::istream &in) {
    std::uint8_t image[kImageSize];
    bo::readExact(in, image, kImageSize);
    return fromRawSlot(image);
}

// Reads 77 bytes from image and validates no field value; the caller vouches for the length.
Edge Edge::fromRawSlot(const std::uint8_t *image) {
    Edge edge;
    edge.id = bo::load<std::int64_t>(image + 0);
    edge.sourceNodeId = bo::load<std::int64_t>(image + 8);
    edge.targetNodeId = bo::load<std::int64_t>(image + 16);
    edge.nextOutEdgeId = bo::load<std::int64_t>(image + 24);
    edge.prevOutEdgeId = bo::load<std::int64_t>(image + 32);
    edge.nextInEdgeId = bo::load<std::int64_t>(image + 40);
    edge.prevInEdgeId = bo::load<std::int64_t>(image + 48);
    edge.propertyEntityId = bo::load<std::int64_t>(image + 56);
    edge.typeTokenId = bo::load<std::int64_t>(image + 64);
    edge.propertyStorageType = bo::load<std::int32_t>(image + 72);
    edge.active = image[76];
    return edge;
}

} // namespace graph
