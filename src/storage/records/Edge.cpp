#include "storage/records/Edge.hpp"

#include "storage/ByteOrder.hpp"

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

void Edge::serialize(std::ostream &out) const {
    bo::write(out, id);
    bo::write(out, sourceNodeId);
    bo::write(out, targetNodeId);
    bo::write(out, nextOutEdgeId);
    bo::write(out, prevOutEdgeId);
    bo::write(out, nextInEdgeId);
    bo::write(out, prevInEdgeId);
    bo::write(out, propertyEntityId);
    bo::write(out, typeTokenId);
    bo::write(out, propertyStorageType);
    bo::write(out, active);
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
