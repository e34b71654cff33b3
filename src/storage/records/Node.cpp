/*
 * Keeps a node's small label set and converts the record to and from its packed image. Labels fill
 * labelIds from the front and labelCount says how many count; adding and removing keep the set
 * free of duplicates and gaps. encode and fromRawSlot share one table of offsets and must change
 * together, while the stream forms wrap them with a local buffer.
 */
#include "storage/records/Node.hpp"
#include "storage/DamageError.hpp"

#include "storage/format/ByteOrder.hpp"

#include <algorithm>
#include <istream>
#include <ostream>
#include <stdexcept>

namespace graph {

namespace bo = storage::byteorder;

namespace {

// 6 passes, 7 throws.
void checkLabelCount(std::uint8_t count) {
    if (count > Node::MAX_LABELS)
        throw storage::DamageError("Deserialization error: labelCount " + std::to_string(count) +
                                   " exceeds MAX_LABELS " + std::to_string(Node::MAX_LABELS));
}

} // namespace

Node::Node(std::int64_t id, std::int64_t labelTokenId) : id(id) {
    if (labelTokenId != 0) {
        labelIds[0] = labelTokenId;
        labelCount = 1;
    }
}

std::vector<std::int64_t> Node::getLabels() const {
    return {labelIds.begin(), labelIds.begin() + static_cast<std::ptrdiff_t>(heldLabels())};
}

bool Node::hasLabel(std::int64_t labelId) const {
    // labelCount is a public field, so heldLabels caps it at 6 to keep the search inside the
    // array.
    auto end = labelIds.begin() + static_cast<std::ptrdiff_t>(heldLabels());
    return std::find(labelIds.begin(), end, labelId) != end;
}

bool Node::addLabel(std::int64_t labelId) {
    if (labelId == 0)
        return false;
    // Tested before the room check, so adding a label that a full node already holds still
    // succeeds.
    if (hasLabel(labelId))
        return true;
    if (labelCount >= MAX_LABELS)
        return false;
    labelIds[labelCount++] = labelId;
    return true;
}

bool Node::removeLabel(std::int64_t labelId) {
    std::size_t count = heldLabels();
    auto end = labelIds.begin() + static_cast<std::ptrdiff_t>(count);
    auto it = std::find(labelIds.begin(), end, labelId);
    if (it == end)
        return false;
    // Removing 7 from 5, 7, 9 moves 9 into slot 1, clears slot 2 and leaves a count of 2. The
    // order of the remaining labels is kept; for the last label nothing is copied.
    std::copy(it + 1, end, it);
    // Slots past the count must be 0, because encode writes all six.
    labelIds[count - 1] = 0;
    labelCount = static_cast<std::uint8_t>(count - 1);
    return true;
}

void Node::setPropertyStorage(std::int64_t entityId, std::int32_t storageType) {
    propertyEntityId = entityId;
    propertyStorageType = storageType;
}

void Node::encode(std::uint8_t *image) const {
    bo::store(image + 0, id);
    bo::store(image + 8, firstOutEdgeId);
    bo::store(image + 16, firstInEdgeId);
    bo::store(image + 24, propertyEntityId);
    for (std::size_t i = 0; i < MAX_LABELS; ++i)
        bo::store(image + 32 + 8 * i, labelIds[i]);
    image[80] = labelCount;
    // The fields are packed without padding: this int32 starts right after the one-byte count, at
    // an offset that is not a multiple of 4.
    bo::store(image + 81, propertyStorageType);
    image[85] = active;
}

void Node::serialize(std::ostream &out) const {
    std::uint8_t image[kImageSize];
    encode(image);
    out.write(reinterpret_cast<const char *>(image), kImageSize);
}

Node Node::deserialize(std::istream &in) {
    std::uint8_t image[kImageSize];
    bo::readExact(in, image, kImageSize);
    return fromRawSlot(image);
}

Node Node::fromRawSlot(const std::uint8_t *image) {
    Node node;
    node.id = bo::load<std::int64_t>(image + 0);
    node.firstOutEdgeId = bo::load<std::int64_t>(image + 8);
    node.firstInEdgeId = bo::load<std::int64_t>(image + 16);
    node.propertyEntityId = bo::load<std::int64_t>(image + 24);
    for (std::size_t i = 0; i < MAX_LABELS; ++i)
        node.labelIds[i] = bo::load<std::int64_t>(image + 32 + 8 * i);
    node.labelCount = image[80];
    // Both decoding paths end here, so a bulk scan over raw slots can throw as well as
    // deserialize.
    checkLabelCount(node.labelCount);
    node.propertyStorageType = bo::load<std::int32_t>(image + 81);
    node.active = image[85];
    return node;
}

} // namespace graph
