#include "storage/format/Crc32.hpp"

#include <algorithm>
#include <zlib.h>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace graph::storage {

namespace {

// zlib's CRC-32 of a run of bytes, continuing from crc.
std::uint32_t zlibCrc(std::uint32_t crc, const std::uint8_t *p, std::uint64_t length) {
    // zlib takes 32-bit lengths.
    while (length > 0) {
        const auto chunk = static_cast<uInt>(std::min<std::uint64_t>(length, 1u << 30));
        crc = static_cast<std::uint32_t>(crc32(crc, p, chunk));
        p += chunk;
        length -= chunk;
    }
    return crc;
}

#if defined(__x86_64__)

// The same CRC by carry-less multiplication, folding 64 bytes a step: several
// times faster than zlib's tables, which matters where whole segments are
// checked as they are read. state is the inverted running CRC; length is at
// least 64 and a multiple of 16. Returns the inverted CRC after the bytes.
// The constants are powers of x modulo the CRC-32 polynomial (bit-reflected)
// for folding 512 and 128 bits, 64 to 32 bits, and the Barrett reduction.
__attribute__((target("pclmul,sse4.1"))) std::uint32_t foldedCrc(std::uint32_t state, const std::uint8_t *p,
                                                                 std::uint64_t length) {
    const __m128i k1k2 = _mm_set_epi64x(0x00000001c6e41596ll, 0x0000000154442bd4ll);
    const __m128i k3k4 = _mm_set_epi64x(0x00000000ccaa009ell, 0x00000001751997d0ll);
    const __m128i k5 = _mm_set_epi64x(0, 0x0000000163cd6124ll);
    const __m128i poly = _mm_set_epi64x(0x00000001f7011641ll, 0x00000001db710641ll);
    const __m128i low32 = _mm_set_epi32(0, 0, 0, -1);
    const auto load = [](const std::uint8_t *at) { return _mm_loadu_si128(reinterpret_cast<const __m128i *>(at)); };
#define QOB_FOLD(x, k, next)                                                                                         \
    _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x11), _mm_clmulepi64_si128(x, k, 0x00)), next)

    __m128i x1 = _mm_xor_si128(load(p), _mm_cvtsi32_si128(static_cast<int>(state)));
    __m128i x2 = load(p + 16), x3 = load(p + 32), x4 = load(p + 48);
    p += 64;
    length -= 64;
    for (; length >= 64; p += 64, length -= 64) {
        x1 = QOB_FOLD(x1, k1k2, load(p));
        x2 = QOB_FOLD(x2, k1k2, load(p + 16));
        x3 = QOB_FOLD(x3, k1k2, load(p + 32));
        x4 = QOB_FOLD(x4, k1k2, load(p + 48));
    }
    x1 = QOB_FOLD(x1, k3k4, x2);
    x1 = QOB_FOLD(x1, k3k4, x3);
    x1 = QOB_FOLD(x1, k3k4, x4);
    for (; length >= 16; p += 16, length -= 16)
        x1 = QOB_FOLD(x1, k3k4, load(p));
#undef QOB_FOLD
    // 128 bits to 64, 64 to 32, then the Barrett reduction to the remainder.
    x1 = _mm_xor_si128(_mm_srli_si128(x1, 8), _mm_clmulepi64_si128(x1, k3k4, 0x10));
    x1 = _mm_xor_si128(_mm_clmulepi64_si128(_mm_and_si128(x1, low32), k5, 0x00), _mm_srli_si128(x1, 4));
    __m128i t = _mm_clmulepi64_si128(_mm_and_si128(x1, low32), poly, 0x10);
    t = _mm_clmulepi64_si128(_mm_and_si128(t, low32), poly, 0x00);
    return static_cast<std::uint32_t>(_mm_extract_epi32(_mm_xor_si128(x1, t), 1));
}

bool canFold() {
    static const bool supported = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
    return supported;
}

#endif

} // namespace

std::uint32_t computeCRC32(const void *bytes, std::uint64_t length) {
    const auto *p = static_cast<const std::uint8_t *>(bytes);
    std::uint32_t crc = 0;
#if defined(__x86_64__)
    if (length >= 64 && canFold()) {
        const std::uint64_t body = length & ~std::uint64_t{15};
        crc = ~foldedCrc(~crc, p, body);
        p += body;
        length -= body;
    }
#endif
    return zlibCrc(crc, p, length);
}

} // namespace graph::storage
