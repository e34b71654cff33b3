/*
 * Compresses and inflates zlib streams in memory, and measures how long a compressed stream would
 * be without storing it. Compression feeds deflate piece by piece into one buffer sized for the
 * worst case. The counter runs deflate at the same level into a small scratch buffer that is
 * overwritten on each pass, and adds up the bytes. Its input goes through add(), and finish() has
 * to come last because deflate holds output back until it is told to end.
 */
#include "storage/format/Compression.hpp"

#include <zlib.h>

#include <algorithm>
#include <limits>
#include <stdexcept>

namespace graph {

std::string compressData(const std::string &data, const std::function<void(std::size_t)> &afterPiece) {
    // The stream is the one compress() writes: deflate's output does not
    // depend on how its input is handed over.
    constexpr std::size_t kPiece = std::size_t{1} << 20;
    if (data.size() > std::numeric_limits<uLong>::max())
        throw std::runtime_error("Compression failed");
    const uLong bound = compressBound(static_cast<uLong>(data.size()));
    // avail_out is a 32-bit field, so the whole bound has to fit in it. With that much room
    // deflate cannot run out of output, and one call per piece takes all of its input.
    if (bound > std::numeric_limits<uInt>::max())
        throw std::runtime_error("Compression failed");
    std::string out(bound, '\0');
    z_stream stream{};
    if (deflateInit(&stream, Z_DEFAULT_COMPRESSION) != Z_OK)
        throw std::runtime_error("Compression failed");
    // Owns no memory: the deleter runs deflateEnd on the local stream on every way out, including
    // a throw from afterPiece.
    const std::unique_ptr<z_stream, int (*)(z_stream *)> end(&stream, deflateEnd);
    stream.next_out = reinterpret_cast<Bytef *>(out.data());
    stream.avail_out = static_cast<uInt>(bound);
    std::size_t at = 0;
    // The body runs once even for empty data, which still needs a Z_FINISH call to give a valid
    // stream. For 2.5 MiB it runs three times, with pieces of 1, 1 and 0.5 MiB, and only the last
    // one finishes.
    do {
        const std::size_t piece = std::min(kPiece, data.size() - at);
        stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data.data() + at));
        stream.avail_in = static_cast<uInt>(piece);
        at += piece;
        const int flush = at == data.size() ? Z_FINISH : Z_NO_FLUSH;
        const int rc = deflate(&stream, flush);
        if (rc == Z_STREAM_ERROR || stream.avail_in != 0 || (flush == Z_FINISH && rc != Z_STREAM_END))
            throw std::runtime_error("Compression failed");
        if (afterPiece)
            afterPiece(piece);
    } while (at < data.size());
    out.resize(stream.total_out);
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

struct CompressedLengthCounter::State {
    z_stream stream{};
    unsigned char out[16384];
};

CompressedLengthCounter::CompressedLengthCounter(std::size_t limit)
    : state_(std::make_unique<State>()), limit_(limit) {
    // When this throws, the destructor does not run, so deflateEnd is not called on a stream that
    // was never set up; state_ still frees its memory.
    if (deflateInit(&state_->stream, Z_DEFAULT_COMPRESSION) != Z_OK)
        throw std::runtime_error("Compression failed");
}

CompressedLengthCounter::~CompressedLengthCounter() { deflateEnd(&state_->stream); }

// Repeats while deflate fills the scratch buffer, since a full buffer may mean more output is
// waiting. An output of 40000 bytes is counted as 16384, 16384 and 7232. The limit is tested after
// each pass, so the count can overshoot it by up to one buffer.
void CompressedLengthCounter::run(int flush) {
    z_stream &stream = state_->stream;
    int rc = Z_OK;
    do {
        stream.next_out = state_->out;
        stream.avail_out = sizeof state_->out;
        rc = deflate(&stream, flush);
        if (rc == Z_STREAM_ERROR)
            throw std::runtime_error("Compression failed");
        counted_ += sizeof state_->out - stream.avail_out;
    } while (stream.avail_out == 0 && !exceeded());
    if (flush == Z_FINISH && rc != Z_STREAM_END && !exceeded())
        throw std::runtime_error("Compression failed");
}

void CompressedLengthCounter::add(const char *data, std::size_t size) {
    z_stream &stream = state_->stream;
    while (size > 0 && !exceeded()) {
        const auto piece = static_cast<uInt>(std::min<std::size_t>(size, std::numeric_limits<uInt>::max()));
        stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data));
        stream.avail_in = piece;
        run(Z_NO_FLUSH);
        // Advances by what deflate took, not by piece: run() can stop at the limit with input
        // still unread.
        data += piece - stream.avail_in;
        size -= piece - stream.avail_in;
    }
}

std::size_t CompressedLengthCounter::finish() {
    // Past the limit the stream is left unfinished, and the count so far is the answer.
    if (!exceeded()) {
        state_->stream.next_in = nullptr;
        state_->stream.avail_in = 0;
        run(Z_FINISH);
    }
    return counted_;
}

} // namespace graph
