/*
 * Turns a record into one slot image directly in the caller's memory. Node, Edge and Property
 * encode themselves into the slot, while Blob, Index and State serialize through a stream whose
 * buffer is pointed at the slot. Both routes end in finish, which rejects an oversized image and
 * zeroes the rest of the slot. The stream and its buffer are reused between records, so they must
 * be reset before each streamed write.
 */
#include "storage/segments/SlotWriter.hpp"

#include "storage/records/Blob.hpp"
#include "storage/records/Edge.hpp"
#include "storage/records/Index.hpp"
#include "storage/records/Node.hpp"
#include "storage/records/Property.hpp"
#include "storage/records/State.hpp"
#include "storage/segments/SegmentHeader.hpp"

#include <cstring>
#include <stdexcept>
#include <string>

namespace graph::storage {

void SlotWriter::SlotBuffer::reset(std::uint8_t *slot) {
    char *begin = reinterpret_cast<char *>(slot);
    setp(begin, begin + kSlotSize);
    spilled_ = 0;
}

// Includes the bytes that did not fit: 256 stored and 44 spilled give 300, the length named in the
// error.
std::size_t SlotWriter::SlotBuffer::written() const { return static_cast<std::size_t>(pptr() - pbase()) + spilled_; }

// Called once the slot is full. Returning anything but eof keeps the stream going, so the full
// length becomes known; the character itself is dropped.
SlotWriter::SlotBuffer::int_type SlotWriter::SlotBuffer::overflow(int_type c) {
    if (!traits_type::eq_int_type(c, traits_type::eof()))
        ++spilled_;
    return traits_type::not_eof(c);
}

// out_ keeps the address of buffer_, so a copied writer would write through the other's buffer.
// That is why copying is deleted.
SlotWriter::SlotWriter() : out_(&buffer_) {}

namespace {

void requireFits(std::size_t imageLength) {
    if (imageLength > kSlotSize)
        throw std::runtime_error("Object serialized size (" + std::to_string(imageLength) +
                                 ") exceeds allocated fixed size (" + std::to_string(kSlotSize) + ")");
}

} // namespace

void SlotWriter::finish(std::uint8_t *slot, std::size_t imageLength) {
    // Must come before the memset, whose size would wrap for an image longer than the slot.
    requireFits(imageLength);
    std::memset(slot + imageLength, 0, kSlotSize - imageLength);
}

template <typename T>
void SlotWriter::writeStreamed(const T &record, std::uint8_t *slot) {
    buffer_.reset(slot);
    // A failure left by an earlier record would otherwise make every later write on this stream
    // fail.
    out_.clear();
    record.serialize(out_);
    if (!out_)
        throw std::runtime_error("Object serialization failed");
    finish(slot, buffer_.written());
}

void SlotWriter::write(const Node &record, std::uint8_t *slot) {
    record.encode(slot);
    finish(slot, Node::kImageSize);
}

void SlotWriter::write(const Edge &record, std::uint8_t *slot) {
    record.encode(slot);
    finish(slot, Edge::kImageSize);
}

void SlotWriter::write(const Property &record, std::uint8_t *slot) {
    // Checked first: encode writes the whole image.
    const std::size_t length = record.imageSize();
    requireFits(length);
    record.encode(slot);
    finish(slot, length);
}

void SlotWriter::write(const Blob &record, std::uint8_t *slot) { writeStreamed(record, slot); }
void SlotWriter::write(const Index &record, std::uint8_t *slot) { writeStreamed(record, slot); }
void SlotWriter::write(const State &record, std::uint8_t *slot) { writeStreamed(record, slot); }

} // namespace graph::storage
