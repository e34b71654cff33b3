#include "support/FileBytes.hpp"

#include <fstream>
#include <stdexcept>

namespace graph::testing {

std::vector<std::uint8_t> readBytes(const std::string &path, std::uint64_t offset, std::uint64_t size) {
    std::ifstream in(path, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(offset));
    std::vector<std::uint8_t> bytes(size);
    in.read(reinterpret_cast<char *>(bytes.data()), static_cast<std::streamsize>(size));
    bytes.resize(static_cast<std::size_t>(in.gcount()));
    return bytes;
}

void writeBytes(const std::string &path, std::uint64_t offset, const std::vector<std::uint8_t> &bytes) {
    std::fstream out(path, std::ios::in | std::ios::out | std::ios::binary);
    out.seekp(static_cast<std::streamoff>(offset));
    out.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out)
        throw std::runtime_error("test helper cannot write " + path);
}

} // namespace graph::testing
