/*
 * Turns slot bytes into records. A page lookup finds the slot from the segment's startId and hands
 * it to decodeSlot, which uses a raw decoder for Node, Edge and Property and a stream over the
 * slot for the other types. Reading from a stream of padded images is separate: it calls the
 * record's own deserialize and then skips the padding.
 */
#include "storage/segments/EntityDecoding.hpp"

#include "storage/format/ByteOrder.hpp"
#include "storage/format/MemoryStreams.hpp"
#include "storage/records/Blob.hpp"
#include "storage/records/Edge.hpp"
#include "storage/records/Index.hpp"
#include "storage/records/Node.hpp"
#include "storage/records/Property.hpp"
#include "storage/records/State.hpp"
#include "storage/segments/SegmentHeader.hpp"

#include <istream>
#include <sstream>
#include <stdexcept>
#include <string>

namespace graph::storage {

namespace {

constexpr std::size_t kStartIdAt = 24;

} // namespace

void checkSlotId(std::int64_t found, std::int64_t expected, std::uint64_t slotOffset) {
    if (found != 0 && found != expected)
        throw std::runtime_error("Slot at offset " + std::to_string(slotOffset) + " holds entity ID " +
                                 std::to_string(found) + ", expected " + std::to_string(expected));
}

template <typename T>
T decodeSlot(const std::uint8_t *slot) {
    // Records without a raw decoder read from the slot in place; no copy of it.
    MemoryReader reader(slot, kSlotSize);
    std::istream in(&reader);
    return T::deserialize(in);
}

// The hot records decode straight from the bytes: a stream per read costs more
// than the decoding itself.
template <>
Node decodeSlot<Node>(const std::uint8_t *slot) {
    return Node::fromRawSlot(slot);
}
template <>
Edge decodeSlot<Edge>(const std::uint8_t *slot) {
    return Edge::fromRawSlot(slot);
}
template <>
Property decodeSlot<Property>(const std::uint8_t *slot) {
    return Property::deserializeFromBuffer(slot);
}

template <typename T>
T deserializeEntityFromPage(const std::vector<std::uint8_t> &page, std::int64_t id) {
    if (page.size() < kSegmentSize)
        return emptyEntity<T>();
    // The range test below subtracts as unsigned, so a damaged, far negative startId cannot
    // overflow a signed difference. With startId 1001, id 1512 gives 511 and passes, while 1513
    // gives 512 and is refused.
    const auto startId = byteorder::load<std::int64_t>(page.data() + kStartIdAt);
    // The page comes from the file: an id outside its slots reads as nothing.
    if (id < startId || static_cast<std::uint64_t>(id) - static_cast<std::uint64_t>(startId) >= kSlotsPerSegment)
        return emptyEntity<T>();
    // Id 1003 with startId 1001 is slot 2, which begins at byte 128 + 2 * 256 = 640.
    const auto slot = static_cast<std::uint32_t>(id - startId);
    return decodeSlot<T>(page.data() + kSegmentHeaderSize + std::uint64_t{slot} * kSlotSize);
}

template <typename T>
T deserializeFixedSize(std::istream &in, std::uint64_t fixedSize) {
    const auto start = in.tellg();
    T entity = T::deserialize(in);
    const auto end = in.tellg();
    // tellg returns -1 when the stream has failed or cannot report a position; the padding is then
    // left unread. Otherwise a State with 10 data bytes consumes 115 bytes, and a fixedSize of 256
    // skips 141 more.
    if (start != std::istream::pos_type(-1) && end != std::istream::pos_type(-1)) {
        const auto consumed = static_cast<std::uint64_t>(end - start);
        if (consumed < fixedSize)
            in.seekg(static_cast<std::streamoff>(fixedSize - consumed), std::ios::cur);
    }
    return entity;
}

#define QOB_ENTITY_DECODING(T)                                                                                         \
    template T decodeSlot<T>(const std::uint8_t *);                                                                    \
    template T deserializeEntityFromPage<T>(const std::vector<std::uint8_t> &, std::int64_t);                          \
    template T deserializeFixedSize<T>(std::istream &, std::uint64_t);

// The template bodies live in this source file, so other sources can link only against the types
// listed here; a new record type needs its own line. For Node, Edge and Property the decodeSlot
// specializations above stay in force.
QOB_ENTITY_DECODING(Node)
QOB_ENTITY_DECODING(Edge)
QOB_ENTITY_DECODING(Property)
QOB_ENTITY_DECODING(Blob)
QOB_ENTITY_DECODING(Index)
QOB_ENTITY_DECODING(State)

#undef QOB_ENTITY_DECODING

} // namespace graph::storage
