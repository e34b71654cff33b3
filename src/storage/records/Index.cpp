/*
 * Converts one B+tree node to and from its fixed-size image, field by field in an order serialize
 * and deserialize must share. The payload passes through as plain bytes, since its encoding
 * belongs to the index layer.
 */
#include "storage/records/Index.hpp"
#include "storage/DamageError.hpp"

#include "storage/format/ByteOrder.hpp"

#include <istream>
#include <ostream>
#include <stdexcept>
#include <string>

namespace graph {

namespace bo = storage::byteorder;

// Every kind other than kLeaf starts at level 1; a node higher in the tree needs its level set
// afterwards.
Index::Index(std::int64_t id, std::uint8_t nodeKind, std::int32_t treeType)
    : id(id), treeType(treeType), level(nodeKind == kLeaf ? 0 : 1), nodeKind(nodeKind) {}

void Index::serialize(std::ostream &out) const {
    bo::write(out, id);
    bo::write(out, parentId);
    bo::write(out, nextLeafId);
    bo::write(out, prevLeafId);
    bo::write(out, treeType);
    bo::write(out, keyCount);
    bo::write(out, childCount);
    bo::write(out, dataLength);
    bo::write(out, level);
    bo::write(out, nodeKind);
    bo::write(out, active);
    // Written in full even when dataLength is smaller, so the image stays 51 + 205 = 256 bytes.
    out.write(reinterpret_cast<const char *>(payload.data()), PAYLOAD_SIZE);
}

Index Index::deserialize(std::istream &in) {
    Index index;
    index.id = bo::read<std::int64_t>(in);
    index.parentId = bo::read<std::int64_t>(in);
    index.nextLeafId = bo::read<std::int64_t>(in);
    index.prevLeafId = bo::read<std::int64_t>(in);
    index.treeType = bo::read<std::int32_t>(in);
    index.keyCount = bo::read<std::uint32_t>(in);
    index.childCount = bo::read<std::uint32_t>(in);
    index.dataLength = bo::read<std::uint32_t>(in);
    // 205 passes, 206 throws. Only this length is checked here: keyCount, childCount and nodeKind
    // are taken as read, so a reader of the payload can't rely on them fitting it.
    if (index.dataLength > PAYLOAD_SIZE)
        throw storage::DamageError("Deserialization error: dataLength " + std::to_string(index.dataLength) +
                                   " exceeds PAYLOAD_SIZE " + std::to_string(PAYLOAD_SIZE));
    index.level = bo::read<std::uint8_t>(in);
    index.nodeKind = bo::read<std::uint8_t>(in);
    index.active = bo::read<std::uint8_t>(in);
    bo::readExact(in, index.payload.data(), PAYLOAD_SIZE);
    return index;
}

} // namespace graph
