/*
 * Reads and overwrites raw ranges of a file, and recomputes the two levels of CRC-32 that a
 * database file carries. restampChecksums is built on the other helpers: it reads each segment's
 * data area, writes its CRC into the segment header, and finally writes a CRC over all those CRCs
 * into the file header.
 */
#include "support/FileBytes.hpp"

#include <zlib.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace graph::testing {

std::vector<std::uint8_t> readBytes(const std::string &path, std::uint64_t offset, std::uint64_t size) {
    std::ifstream in(path, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(offset));
    std::vector<std::uint8_t> bytes(size);
    in.read(reinterpret_cast<char *>(bytes.data()), static_cast<std::streamsize>(size));
    // Keeps just the bytes read: asking for 20 bytes at offset 90 of a 100-byte file returns 10,
    // and a file that cannot be opened gives none.
    bytes.resize(static_cast<std::size_t>(in.gcount()));
    return bytes;
}

void writeBytes(const std::string &path, std::uint64_t offset, const std::vector<std::uint8_t> &bytes) {
    // Opening for both input and output keeps the existing content, where output alone would
    // truncate the file. It also fails if the file does not exist.
    std::fstream out(path, std::ios::in | std::ios::out | std::ios::binary);
    out.seekp(static_cast<std::streamoff>(offset));
    out.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out)
        throw std::runtime_error("test helper cannot write " + path);
}

namespace {

// The file's geometry: a 128-byte header, then segments of a 128-byte header
// and a 131,072-byte data area whose CRC-32 sits at 116 of the segment header;
// the file header keeps the CRC-32 of those CRCs, in file order, at 108.
constexpr std::uint64_t kHeaderSize = 128;
constexpr std::uint64_t kDataSize = 512 * 256;
constexpr std::uint64_t kDataCrcAt = 116;
constexpr std::uint64_t kFileChecksumAt = 108;

// Lowest byte first: 0x01020304 becomes 04 03 02 01.
std::vector<std::uint8_t> littleEndian(std::uint32_t value) {
    return {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
            static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)};
}

std::uint32_t crcOf(const std::vector<std::uint8_t> &bytes) {
    return static_cast<std::uint32_t>(crc32(crc32(0L, Z_NULL, 0), bytes.data(), static_cast<uInt>(bytes.size())));
}

} // namespace

void restampChecksums(const std::string &path) {
    const std::uint64_t size = std::filesystem::file_size(path);
    std::vector<std::uint8_t> crcs;
    // Segments start every 131,200 bytes from 128, so a file of 262,528 bytes has two, at 128 and
    // 131,328. A partial segment at the end is skipped.
    for (std::uint64_t at = kHeaderSize; at + kHeaderSize + kDataSize <= size; at += kHeaderSize + kDataSize) {
        const std::vector<std::uint8_t> crc = littleEndian(crcOf(readBytes(path, at + kHeaderSize, kDataSize)));
        writeBytes(path, at + kDataCrcAt, crc);
        // The outer checksum covers the CRCs as the same four bytes that were stored.
        crcs.insert(crcs.end(), crc.begin(), crc.end());
    }
    writeBytes(path, kFileChecksumAt, littleEndian(crcs.empty() ? 0 : crcOf(crcs)));
}

} // namespace graph::testing
