#pragma once

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <streambuf>

namespace graph {
class Node;
class Edge;
class Property;
class Blob;
class Index;
class State;
} // namespace graph

namespace graph::storage {

// Encodes records into 256-byte slot images where the caller wants them: the
// record's image, then zero bytes to the end of the slot (the form of a segment
// slot and of a log image). One writer serves any number of records, so a bulk
// write costs no stream or buffer per record. Owned by one thread at a time.
class SlotWriter {
public:
    SlotWriter();
    SlotWriter(const SlotWriter &) = delete;
    SlotWriter &operator=(const SlotWriter &) = delete;

    // Each writes exactly one slot at slot. An image longer than a slot throws
    // "Object serialized size (n) exceeds allocated fixed size (256)".
    void write(const Node &record, std::uint8_t *slot);
    void write(const Edge &record, std::uint8_t *slot);
    void write(const Property &record, std::uint8_t *slot);
    void write(const Blob &record, std::uint8_t *slot);
    void write(const Index &record, std::uint8_t *slot);
    void write(const State &record, std::uint8_t *slot);

private:
    // Puts into the slot; bytes past it are only counted, for the error.
    class SlotBuffer : public std::streambuf {
    public:
        void reset(std::uint8_t *slot);
        std::size_t written() const;

    protected:
        int_type overflow(int_type c) override;

    private:
        std::size_t spilled_ = 0;
    };

    template <typename T>
    void writeStreamed(const T &record, std::uint8_t *slot);
    void finish(std::uint8_t *slot, std::size_t imageLength);

    SlotBuffer buffer_;
    std::ostream out_;
};

} // namespace graph::storage
