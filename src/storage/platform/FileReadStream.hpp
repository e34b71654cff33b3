#pragma once

#include "storage/platform/NativeFile.hpp"

#include <istream>
#include <streambuf>
#include <string>

namespace graph::storage::platform {

// An input stream over a file opened through NativeFile, so its descriptor is
// close-on-exec from the start like every other the library holds; a
// std::fstream cannot ask for that and leaks the file into every program the
// host starts. Reads are positional: seeking only moves the stream's own
// position and drops what it buffered. One thread at a time, like any stream.
class FileReadStream : public std::istream {
public:
    // A closed stream: is_open() is false and every read fails.
    FileReadStream();
    // Opens an existing file read-only; is_open() tells whether it could.
    explicit FileReadStream(const std::string &path);
    ~FileReadStream() override;
    FileReadStream(const FileReadStream &) = delete;
    FileReadStream &operator=(const FileReadStream &) = delete;

    bool is_open() const { return buffer_.handle != kInvalidHandle; }
    void close();

private:
    class Buffer : public std::streambuf {
    public:
        NativeHandle handle = kInvalidHandle;

    protected:
        int_type underflow() override;
        pos_type seekoff(off_type offset, std::ios_base::seekdir direction, std::ios_base::openmode which) override;
        pos_type seekpos(pos_type position, std::ios_base::openmode which) override;

    private:
        std::uint64_t start_ = 0; // the file offset of data_[0]
        char data_[4096];
    };

    Buffer buffer_;
};

} // namespace graph::storage::platform
