#pragma once

#include <cstdint>

namespace graph::storage {

// zlib's CRC-32 with initial value 0: the checksum of write-ahead-log payloads.
std::uint32_t computeCRC32(const void *bytes, std::uint64_t length);

} // namespace graph::storage
