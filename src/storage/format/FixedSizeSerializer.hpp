#pragma once

#include <cstdint>
#include <ostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace graph::storage {

// Writes a record's image followed by zero bytes, exactly fixedSize bytes in all:
// the form of a segment slot and of the write-ahead log's entity images. An image
// longer than fixedSize throws and nothing is padded.
template <typename T>
void serializeFixedSize(std::ostream &out, const T &record, std::uint64_t fixedSize) {
    const auto start = out.tellp();
    record.serialize(out);
    const auto end = out.tellp();
    if (start == std::ostream::pos_type(-1) || end == std::ostream::pos_type(-1))
        throw std::runtime_error("Object serialization failed: stream position unavailable");
    const auto written = static_cast<std::uint64_t>(end - start);
    if (written > fixedSize)
        throw std::runtime_error("Object serialized size (" + std::to_string(written) +
                                 ") exceeds allocated fixed size (" + std::to_string(fixedSize) + ")");
    const std::string padding(fixedSize - written, '\0');
    out.write(padding.data(), static_cast<std::streamsize>(padding.size()));
}

// The fixedSize-byte image of a record.
template <typename T>
std::vector<std::uint8_t> serializeEntity(const T &record, std::uint64_t fixedSize) {
    std::ostringstream out;
    serializeFixedSize(out, record, fixedSize);
    const std::string bytes = std::move(out).str();
    return {bytes.begin(), bytes.end()};
}

} // namespace graph::storage
