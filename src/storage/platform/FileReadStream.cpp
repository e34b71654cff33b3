/*
 * Presents a file as a standard input stream by refilling a small buffer with positional reads.
 * The buffer remembers the file offset of its first byte, so the stream's position is that offset
 * plus the characters already taken. A seek changes only this bookkeeping, and the next read
 * fetches from the new place.
 */
#include "storage/platform/FileReadStream.hpp"

namespace graph::storage::platform {

FileReadStream::FileReadStream() : std::istream(nullptr) {
    // The base was built with a null buffer because buffer_ is constructed after it. init()
    // attaches the buffer and resets the state to good, so error bits have to be set afterwards.
    init(&buffer_);
    setstate(std::ios_base::badbit);
}

FileReadStream::FileReadStream(const std::string &path) : std::istream(nullptr) {
    init(&buffer_);
    buffer_.handle = NativeFile::openReadOnly(path);
    if (buffer_.handle == kInvalidHandle)
        setstate(std::ios_base::failbit);
}

FileReadStream::~FileReadStream() { close(); }

void FileReadStream::close() {
    if (buffer_.handle == kInvalidHandle)
        return;
    NativeFile::close(buffer_.handle);
    buffer_.handle = kInvalidHandle;
}

FileReadStream::Buffer::int_type FileReadStream::Buffer::underflow() {
    if (gptr() < egptr())
        return traits_type::to_int_type(*gptr());
    // Moves past the used-up window: from 0 with 4096 bytes read, the next read starts at 4096.
    // Before the first fill the pointers are null and this adds 0.
    start_ += static_cast<std::uint64_t>(egptr() - eback());
    // Emptied before the read, so that another call after end of file does not add the same window
    // again.
    setg(data_, data_, data_);
    if (handle == kInvalidHandle)
        return traits_type::eof();
    const auto result = NativeFile::readAt(handle, start_, data_, sizeof data_);
    if (result.bytes == 0)
        return traits_type::eof();
    setg(data_, data_, data_ + result.bytes);
    return traits_type::to_int_type(*gptr());
}

FileReadStream::Buffer::pos_type FileReadStream::Buffer::seekoff(off_type offset, std::ios_base::seekdir direction,
                                                                 std::ios_base::openmode which) {
    off_type from = 0;
    if (direction == std::ios_base::cur) {
        // With start_ at 4096 and 10 characters taken this gives 4106. tellg() comes through here
        // too, and so drops the buffer.
        from = static_cast<off_type>(start_) + (gptr() - eback());
    } else if (direction == std::ios_base::end) {
        const std::int64_t size = handle == kInvalidHandle ? -1 : NativeFile::size(handle);
        if (size < 0)
            return pos_type(off_type(-1));
        from = static_cast<off_type>(size);
    }
    return seekpos(pos_type(from + offset), which);
}

FileReadStream::Buffer::pos_type FileReadStream::Buffer::seekpos(pos_type position, std::ios_base::openmode which) {
    // A position past the end is accepted; it shows as end of file at the next read.
    if (!(which & std::ios_base::in) || handle == kInvalidHandle || off_type(position) < 0)
        return pos_type(off_type(-1));
    // Dropped even for the same position: the file may have been cut or
    // written since the buffer was filled.
    start_ = static_cast<std::uint64_t>(off_type(position));
    setg(data_, data_, data_);
    return position;
}

} // namespace graph::storage::platform
