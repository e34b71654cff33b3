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

} // namespace graph::testing
