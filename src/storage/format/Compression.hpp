#pragma once

#include <cstdint>
#include <string>

namespace graph {

// zlib stream (RFC 1950) of data at the default level. Throws
// std::runtime_error "Compression failed".
std::string compressData(const std::string &data);

// Inflates a zlib stream into at most expectedSize bytes and returns what was
// produced. Throws std::runtime_error "Decompression failed" for a damaged
// stream or one that inflates to more than expectedSize bytes.
std::string decompressData(const std::string &stream, std::uint32_t expectedSize);

} // namespace graph
