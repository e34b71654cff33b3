#pragma once

#include <cstddef>
#include <ios>
#include <streambuf>

namespace graph::storage {

// Reads bytes where they lie. Seekable, so a decoder can check every length it
// reads against the bytes left before it allocates.
class MemoryReader : public std::streambuf {
public:
    MemoryReader(const void *data, std::size_t size) {
        char *begin = const_cast<char *>(static_cast<const char *>(data));
        setg(begin, begin, begin + size);
    }
    std::size_t position() const { return static_cast<std::size_t>(gptr() - eback()); }

protected:
    pos_type seekoff(off_type offset, std::ios_base::seekdir dir, std::ios_base::openmode which) override {
        if (!(which & std::ios_base::in))
            return pos_type(off_type(-1));
        const char *base = dir == std::ios_base::beg ? eback() : dir == std::ios_base::cur ? gptr() : egptr();
        const off_type target = (base - eback()) + offset;
        if (target < 0 || target > egptr() - eback())
            return pos_type(off_type(-1));
        setg(eback(), eback() + target, egptr());
        return pos_type(target);
    }
    pos_type seekpos(pos_type position, std::ios_base::openmode which) override {
        return seekoff(off_type(position), std::ios_base::beg, which);
    }
};

// Appends what is written to a byte container (std::string or
// std::vector<std::uint8_t>), so encoding into it costs no stream of its own.
template <typename Bytes>
class AppendingWriter : public std::streambuf {
public:
    explicit AppendingWriter(Bytes &out) : out_(out) {}

protected:
    int_type overflow(int_type c) override {
        if (!traits_type::eq_int_type(c, traits_type::eof()))
            out_.push_back(static_cast<typename Bytes::value_type>(traits_type::to_char_type(c)));
        return traits_type::not_eof(c);
    }
    std::streamsize xsputn(const char *s, std::streamsize n) override {
        const auto *bytes = reinterpret_cast<const typename Bytes::value_type *>(s);
        out_.insert(out_.end(), bytes, bytes + n);
        return n;
    }

private:
    Bytes &out_;
};

} // namespace graph::storage
