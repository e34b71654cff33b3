#include "storage/records/Edge.hpp"

#include "storage/format/ByteOrder.hpp"

#include <istream>
#include <ostream>

namespace graph {

namespace bo = storage::byteorder;

Edge::Edge(std::int64_t id, std::int64_t sourceNodeId, std::int64_t targetNodeId, std::int64_t typeTokenId)
    : id(id), sourceNodeId(sourceNodeId), targetNodeId(targetNodeId), typeTokenId(typeTokenId) {}

void Edge::setPropertyStorage(std::int64_t entityId, std::int32_t storageType) {
    propertyEntityId = entityId;
    propertyStorageType = storageType;
}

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
    image[76] = active;
}

void Edge::serialize(std::ostream &out) const {
    std::uint8_t image[kImageSize];
    encode(image);
    out.write(reinterpret_cast<const char *>(image), kImageSize);
}

Edge Edge::deserialize(std::istream &in) {
    Edge edge;
    edge.id = bo::read<std::int64_t>(in);
    edge.sourceNodeId = bo::read<std::int64_t>(in);
    edge.targetNodeId = bo::read<std::int64_t>(in);
    edge.nextOutEdgeId = bo::read<std::int64_t>(in);
    edge.prevOutEdgeId = bo::read<std::int64_t>(in);
    edge.nextInEdgeId = bo::read<std::int64_t>(in);
    edge.prevInEdgeId = bo::read<std::int64_t>(in);
    edge.propertyEntityId = bo::read<std::int64_t>(in);
    edge.typeTokenId = bo::read<std::int64_t>(in);
    edge.propertyStorageType = bo::read<std::int32_t>(in);
    edge.active = bo::read<std::uint8_t>(in);
    return edge;
}

} // namespace graph
