#include "storage/format/Compression.hpp"

#include <zlib.h>

#include <limits>
#include <stdexcept>

namespace graph {

std::string compressData(const std::string &data) {
    if (data.size() > std::numeric_limits<uLong>::max())
        throw std::runtime_error("Compression failed");
    uLongf length = compressBound(static_cast<uLong>(data.size()));
    std::string out(length, '\0');
    if (compress(reinterpret_cast<Bytef *>(out.data()), &length, reinterpret_cast<const Bytef *>(data.data()),
                 static_cast<uLong>(data.size())) != Z_OK)
        throw std::runtime_error("Compression failed");
    out.resize(length);
    return out;
}

std::string decompressData(const std::string &stream, std::uint32_t expectedSize) {
    std::string out(expectedSize, '\0');
    uLongf length = expectedSize;
    uLong consumed = static_cast<uLong>(stream.size());
    // uncompress2 reports how much input it used: bytes left after the end of
    // the zlib stream mean the stored payload is not what was written.
    const int rc = uncompress2(reinterpret_cast<Bytef *>(out.data()), &length,
                               reinterpret_cast<const Bytef *>(stream.data()), &consumed);
    if (rc != Z_OK || consumed != stream.size())
        throw std::runtime_error("Decompression failed");
    out.resize(length);
    return out;
}

} // namespace graph
