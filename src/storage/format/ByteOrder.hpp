#pragma once

#include <cstdint>
#include <cstring>
#include <istream>
#include <ostream>
#include <stdexcept>
#include <type_traits>

// Little-endian encoding of integers, the byte order of every on-disk structure
// (file header, segment headers, entity records). Buffer forms work on raw bytes,
// stream forms on the byte streams that records are serialized through.
namespace graph::storage::byteorder {

template <typename T>
inline void store(std::uint8_t *out, T value) {
    static_assert(std::is_integral_v<T>);
    using U = std::make_unsigned_t<T>;
    U bits = static_cast<U>(value);
    for (std::size_t i = 0; i < sizeof(T); ++i)
        out[i] = static_cast<std::uint8_t>(bits >> (8 * i));
}

template <typename T>
inline T load(const std::uint8_t *in) {
    static_assert(std::is_integral_v<T>);
    using U = std::make_unsigned_t<T>;
    U bits = 0;
    for (std::size_t i = 0; i < sizeof(T); ++i)
        bits |= static_cast<U>(static_cast<U>(in[i]) << (8 * i));
    return static_cast<T>(bits);
}

template <typename T>
inline void write(std::ostream &out, T value) {
    std::uint8_t bytes[sizeof(T)];
    store(bytes, value);
    out.write(reinterpret_cast<const char *>(bytes), sizeof(T));
}

// Reads exactly size bytes or throws: a record image that ends early is damaged.
inline void readExact(std::istream &in, void *dst, std::size_t size) {
    in.read(static_cast<char *>(dst), static_cast<std::streamsize>(size));
    if (static_cast<std::size_t>(in.gcount()) != size)
        throw std::runtime_error("Deserialization error: unexpected end of record image");
}

template <typename T>
inline T read(std::istream &in) {
    std::uint8_t bytes[sizeof(T)];
    readExact(in, bytes, sizeof(T));
    return load<T>(bytes);
}

} // namespace graph::storage::byteorder
