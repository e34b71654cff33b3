#include "storage/format/Crc32.hpp"

#include <algorithm>
#include <zlib.h>

namespace graph::storage {

std::uint32_t computeCRC32(const void *bytes, std::uint64_t length) {
    uLong crc = crc32(0L, Z_NULL, 0);
    const auto *p = static_cast<const Bytef *>(bytes);
    // zlib takes 32-bit lengths.
    while (length > 0) {
        const auto chunk = static_cast<uInt>(std::min<std::uint64_t>(length, 1u << 30));
        crc = crc32(crc, p, chunk);
        p += chunk;
        length -= chunk;
    }
    return static_cast<std::uint32_t>(crc);
}

} // namespace graph::storage
