/*
 * Builds one chunk of a blob chain from a byte string and converts it to and from its fixed-size
 * image. Both directions go through the stream field by field, so serialize and deserialize must
 * keep the same order and widths. Linking chunks and setting the chain fields is left to the
 * caller.
 */
#include "storage/records/Blob.hpp"
#include "storage/DamageError.hpp"

#include "storage/format/ByteOrder.hpp"

#include <algorithm>
#include <istream>
#include <ostream>
#include <stdexcept>

namespace graph {

namespace bo = storage::byteorder;

Blob::Blob(std::int64_t id, const std::string &bytes) : id(id) {
    // 300 bytes give a dataSize of 206 and drop the last 94; 10 bytes leave the other 196 zero.
    dataSize = static_cast<std::uint32_t>(std::min(bytes.size(), DATA_SIZE));
    std::copy_n(bytes.begin(), dataSize, data.begin());
}

void Blob::serialize(std::ostream &out) const {
    bo::write(out, id);
    bo::write(out, ownerEntityId);
    bo::write(out, nextChunkId);
    bo::write(out, prevChunkId);
    bo::write(out, dataSize);
    bo::write(out, ownerEntityType);
    bo::write(out, totalSize);
    bo::write(out, chunkIndex);
    bo::write(out, compressed);
    bo::write(out, active);
    // The whole array goes out whatever dataSize is, which keeps the image at 50 + 206 = 256
    // bytes.
    out.write(reinterpret_cast<const char *>(data.data()), DATA_SIZE);
}

Blob Blob::deserialize(std::istream &in) {
    Blob blob;
    blob.id = bo::read<std::int64_t>(in);
    blob.ownerEntityId = bo::read<std::int64_t>(in);
    blob.nextChunkId = bo::read<std::int64_t>(in);
    blob.prevChunkId = bo::read<std::int64_t>(in);
    blob.dataSize = bo::read<std::uint32_t>(in);
    // 206 passes, 207 throws, so code reading dataSize bytes of a decoded blob stays inside data.
    if (blob.dataSize > DATA_SIZE)
        throw storage::DamageError("Deserialization error: dataSize " + std::to_string(blob.dataSize) +
                                   " exceeds DATA_SIZE " + std::to_string(DATA_SIZE));
    blob.ownerEntityType = bo::read<std::int32_t>(in);
    blob.totalSize = bo::read<std::uint32_t>(in);
    blob.chunkIndex = bo::read<std::uint32_t>(in);
    blob.compressed = bo::read<std::uint8_t>(in);
    blob.active = bo::read<std::uint8_t>(in);
    bo::readExact(in, blob.data.data(), DATA_SIZE);
    return blob;
}

} // namespace graph
