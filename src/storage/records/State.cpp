/*
 * Converts State records between memory and their byte image, and moves key and value text in and
 * out of the fixed arrays. serialize and deserialize go through the fields in the same order, so a
 * change to one needs the same change in the other. dataSize marks how much of data is meaningful;
 * bytes past it are neither written nor returned.
 */
#include "storage/records/State.hpp"
#include "storage/DamageError.hpp"

#include "storage/format/ByteOrder.hpp"

#include <algorithm>
#include <cstring>
#include <iostream>
#include <stdexcept>

namespace graph {

namespace bo = storage::byteorder;

State::State(std::int64_t id, const std::string &keyText, const std::string &bytes) : id(id) {
    if (keyText.size() >= KEY_SIZE) {
        std::cout << "new key: " << keyText << " length: " << keyText.size() << std::endl;
        throw std::runtime_error("State key exceeds maximum length of 63 characters");
    }
    // The array starts zeroed and at most 63 characters are copied, so a NUL is left for getKey to
    // stop at.
    std::copy(keyText.begin(), keyText.end(), key.begin());
    setData(bytes);
}

std::string State::getKey() const { return {key.data(), ::strnlen(key.data(), KEY_SIZE)}; }

std::string State::getData() const {
    // dataSize is a public field, so it is capped here to keep the read inside the array.
    return {reinterpret_cast<const char *>(data.data()), std::min<std::size_t>(dataSize, CHUNK_SIZE)};
}

void State::setData(const std::string &bytes) {
    // A 200-byte value keeps its first 151 bytes, with no error.
    dataSize = static_cast<std::uint32_t>(std::min(bytes.size(), CHUNK_SIZE));
    std::copy_n(bytes.begin(), dataSize, data.begin());
}

void State::serialize(std::ostream &out) const {
    // Checked before the first write, so a refused record puts nothing in the stream.
    if (dataSize > CHUNK_SIZE)
        throw std::runtime_error("Serialization error: dataSize " + std::to_string(dataSize) + " exceeds CHUNK_SIZE " +
                                 std::to_string(CHUNK_SIZE));
    bo::write(out, id);
    bo::write(out, nextChunkId);
    bo::write(out, prevChunkId);
    bo::write(out, blobHeadId);
    bo::write(out, dataSize);
    bo::write(out, chunkIndex);
    // Byte 63 is always the terminator, whatever the in-memory field holds.
    std::array<char, KEY_SIZE> terminated = key;
    terminated[KEY_SIZE - 1] = '\0';
    out.write(terminated.data(), KEY_SIZE);
    bo::write(out, active);
    out.write(reinterpret_cast<const char *>(data.data()), dataSize);
}

State State::deserialize(std::istream &in) {
    State state;
    state.id = bo::read<std::int64_t>(in);
    state.nextChunkId = bo::read<std::int64_t>(in);
    state.prevChunkId = bo::read<std::int64_t>(in);
    state.blobHeadId = bo::read<std::int64_t>(in);
    state.dataSize = bo::read<std::uint32_t>(in);
    state.chunkIndex = bo::read<std::uint32_t>(in);
    bo::readExact(in, state.key.data(), KEY_SIZE);
    state.key[KEY_SIZE - 1] = '\0';
    state.active = bo::read<std::uint8_t>(in);
    // Must come before the read below, which would otherwise run past the end of data.
    if (state.dataSize > CHUNK_SIZE)
        throw storage::DamageError("Deserialization error: dataSize " + std::to_string(state.dataSize) +
                                   " exceeds CHUNK_SIZE " + std::to_string(CHUNK_SIZE));
    bo::readExact(in, state.data.data(), state.dataSize);
    return state;
}

} // namespace graph
