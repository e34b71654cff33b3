#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace graph {

// zlib stream (RFC 1950) of data at the default level. Throws
// std::runtime_error "Compression failed". afterPiece, when given, is called
// with the size of each piece of input done (a MiB at most), and may throw to
// stop a long compression.
std::string compressData(const std::string &data, const std::function<void(std::size_t)> &afterPiece = {});

// Inflates a zlib stream into at most expectedSize bytes and returns what was
// produced. Throws std::runtime_error "Decompression failed" for a damaged
// stream or one that inflates to more than expectedSize bytes.
std::string decompressData(const std::string &stream, std::uint32_t expectedSize);

// Counts the length of the zlib stream of bytes that arrive in pieces (the
// length compressData gives for them all at once), keeping none of it, and
// stops once the count passes limit: a size check of a large payload costs no
// copy of it and ends early. Throws std::runtime_error "Compression failed" as
// compressData.
class CompressedLengthCounter {
public:
    explicit CompressedLengthCounter(std::size_t limit);
    ~CompressedLengthCounter();
    CompressedLengthCounter(const CompressedLengthCounter &) = delete;
    CompressedLengthCounter &operator=(const CompressedLengthCounter &) = delete;

    void add(const char *data, std::size_t size);
    // Ends the stream; the full length, or a length past the limit once exceeded.
    std::size_t finish();
    bool exceeded() const { return counted_ > limit_; }

private:
    void run(int flush);

    struct State;
    std::unique_ptr<State> state_;
    std::size_t limit_;
    std::size_t counted_ = 0;
};

} // namespace graph
