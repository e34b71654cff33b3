#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace graph::testing {

// Raw bytes of a file, for making damage: at most size bytes from offset
// (fewer past the end).
std::vector<std::uint8_t> readBytes(const std::string &path, std::uint64_t offset, std::uint64_t size);
// Overwrites bytes in place; throws when the file cannot be written.
void writeBytes(const std::string &path, std::uint64_t offset, const std::vector<std::uint8_t> &bytes);
// Stamps every segment's data CRC and the file header checksum anew over the
// bytes the database file now holds, so that a change to its slots reads as
// one the store wrote itself. Counts every segment in the file: for files
// without freed segments.
void restampChecksums(const std::string &path);

} // namespace graph::testing
