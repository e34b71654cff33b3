/*
 * Reads a CSV file through a fixed buffer and hands out one record at a time. hasNext() has
 * readRecord() join lines from readLine() until the quotes balance, check the text and split it
 * into peekedFields_; next() then moves those fields out. readLine() takes bytes from buffer_ and
 * calls fillBuffer() when it is used up, so the read position and line number carry over between
 * records. An optional guard is charged along the way and can stop the work by throwing.
 */
#include "query/execution/operators/CsvReader.hpp"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <stdexcept>

#include "query/QueryGuard.hpp"
#include "values/Utf8.hpp"

namespace graph::query::execution::operators {

using storage::platform::NativeFile;

namespace {

// This is the size of buffer_ and so the most one read can bring in. Lines may be longer, since
// readLine() goes on across refills.
constexpr size_t kReadChunk = size_t{64} << 10;

size_t quoteCount(std::string_view text) { return static_cast<size_t>(std::count(text.begin(), text.end(), '"')); }

// Fields are charged in runs of about this many bytes: a record of many short
// fields pays a unit per KiB it makes, not a check per field.
constexpr uint64_t kFieldChargeBytes = uint64_t{64} << 10;

} // namespace

CsvReader::CsvReader(const std::string &path, std::string delimiter, size_t maxRecordBytes, QueryGuard *guard)
    : handle_(storage::platform::kInvalidHandle), path_(path), delimiter_(std::move(delimiter)),
      maxRecordBytes_(maxRecordBytes), guard_(guard) {
    if (delimiter_.empty())
        throw std::invalid_argument("CsvReader: empty field terminator");
    bool notRegular = false;
    handle_ = NativeFile::openRegularFileReadOnly(path, notRegular);
    if (handle_ == storage::platform::kInvalidHandle)
        throw std::runtime_error((notRegular ? "CsvReader: not a regular file: " : "CsvReader: cannot open file: ") +
                                 path);
    buffer_.resize(kReadChunk);
}

// Takes over a handle that is already open. If construction throws, the destructor does not run
// and closing the handle stays with the caller, as openInFolder() does.
CsvReader::CsvReader(storage::platform::NativeHandle handle, const std::string &path, std::string delimiter,
                     size_t maxRecordBytes, QueryGuard *guard)
    : handle_(handle), path_(path), delimiter_(std::move(delimiter)), maxRecordBytes_(maxRecordBytes), guard_(guard) {
    buffer_.resize(kReadChunk);
}

std::unique_ptr<CsvReader> CsvReader::openInFolder(const std::string &boundary, const std::string &folder,
                                                   const std::string &path, std::string delimiter,
                                                   size_t maxRecordBytes, QueryGuard *guard) {
    if (delimiter.empty())
        throw std::invalid_argument("CsvReader: empty field terminator");
    using Error = NativeFile::BeneathError;
    Error error = Error::None;
    const storage::platform::NativeHandle handle = NativeFile::openRegularFileBeneath(boundary, folder, path, error);
    // A relative name is shown where it was looked for, so the user sees which
    // folder LOAD CSV reads.
    const auto inFolder = [&] {
        // An absolute path is shown as given. A relative one is joined and tidied: folder
        // "/data/in" with "x/../a.csv" is shown as "/data/in/a.csv".
        return !path.empty() && path.front() == '/' ? path
                                                    : (std::filesystem::path(folder) / path).lexically_normal().string();
    };
    switch (error) {
    case Error::None:
        break;
    case Error::FolderMissing:
        throw std::runtime_error("LOAD CSV: cannot read the folder: " + folder);
    case Error::FolderOutside:
        throw std::runtime_error("LOAD CSV: the folder " + folder +
                                 " lies outside the folder of the database file: " + boundary);
    case Error::Outside:
        throw std::runtime_error("LOAD CSV: file is outside the folder LOAD CSV may read: " + path);
    case Error::NotRegular:
        throw std::runtime_error("CsvReader: not a regular file: " + inFolder());
    case Error::Missing:
        throw std::runtime_error("CsvReader: cannot open file: " + inFolder());
    }
    // Until the reader exists nothing else owns the handle, so a failure here, such as running out
    // of memory for the buffer, has to close it before passing the error on.
    try {
        return std::unique_ptr<CsvReader>(new CsvReader(handle, path, std::move(delimiter), maxRecordBytes, guard));
    } catch (...) {
        NativeFile::close(handle);
        throw;
    }
}

CsvReader::~CsvReader() { NativeFile::close(handle_); }

// Overwrites buffer_ from its start, so it may be called only when every buffered byte has been
// used. Once atEnd_ is set, later calls return false without touching the file.
bool CsvReader::fillBuffer() {
    if (atEnd_)
        return false;
    const NativeFile::IoResult result = NativeFile::readAt(handle_, fileOffset_, buffer_.data(), buffer_.size());
    // A read error ends the input like the end of the file does.
    if (!result.ok || result.bytes == 0) {
        atEnd_ = true;
        return false;
    }
    bufferPos_ = 0;
    bufferLen_ = static_cast<size_t>(result.bytes);
    fileOffset_ += result.bytes;
    return true;
}

bool CsvReader::readLine(std::string &out) {
    const size_t lineStart = out.size();
    // Tells an empty line from the end of the file. A lone LF appends nothing to out but still
    // counts as a line.
    bool sawBytes = false;
    for (;;) {
        if (bufferPos_ == bufferLen_ && !fillBuffer())
            break;
        sawBytes = true;
        const char *start = buffer_.data() + bufferPos_;
        const size_t available = bufferLen_ - bufferPos_;
        // Without an LF in the buffer, all of the rest is taken and the loop refills, so a line
        // can span several chunks.
        const auto *lineFeed = static_cast<const char *>(std::memchr(start, '\n', available));
        const size_t take = lineFeed != nullptr ? static_cast<size_t>(lineFeed - start) : available;
        // out also holds the earlier lines of a quoted record, so the bound covers the whole
        // record and not just this line. It is tested before the append, and lineNumber_ + 1 is
        // the line being read, as the counter moves when the line is complete.
        if (out.size() + take > maxRecordBytes_)
            throw std::runtime_error("CsvReader: record at line " + std::to_string(lineNumber_ + 1) +
                                     " is longer than " + std::to_string(maxRecordBytes_) + " bytes");
        // Charged chunk by chunk before it is kept: one long line meets the
        // limits while it is read.
        if (guard_ != nullptr)
            guard_->chargeBytes(take);
        out.append(start, take);
        bufferPos_ += take;
        if (lineFeed != nullptr) {
            // Steps over the LF, which is not stored.
            ++bufferPos_;
            break;
        }
    }
    if (!sawBytes)
        return false;
    ++lineNumber_;
    // Tested on the finished line, so a CR and its LF may lie in different chunks. The size
    // comparison keeps back() from being called on an empty string.
    if (out.size() > lineStart && out.back() == '\r')
        out.pop_back();
    return true;
}

bool CsvReader::readRecord(std::vector<std::string> &fields) {
    std::string text;
    if (!readLine(text))
        return false;
    // readLine() has just counted this line. The number is kept because further lines of the same
    // record move the counter on, and errors name the first one.
    const uint64_t firstLine = lineNumber_;
    size_t quotes = quoteCount(text);
    // An odd count means a quoted part is still open. The line a,"x has one quote, so the next
    // line y",b is joined to it with an LF; the count is then 2 and the record is complete.
    while (quotes % 2 != 0) {
        // Points past the LF about to be added, so that the count below covers the new line alone
        // and no quote is counted twice.
        const size_t lineStart = text.size() + 1;
        text.push_back('\n');
        if (!readLine(text)) {
            // The file ended inside the quotes: the LF added for a line that did not come is taken
            // back.
            text.pop_back();
            break;
        }
        quotes += quoteCount(std::string_view(text).substr(lineStart));
    }
    // Fields become stored and returned strings: text only, whole. Splitting
    // UTF-8 at a UTF-8 delimiter keeps every field UTF-8.
    if (!isValidUtf8(text))
        throw std::runtime_error("CsvReader: record at line " + std::to_string(firstLine) + " is not valid UTF-8");
    if (text.find('\0') != std::string::npos)
        throw std::runtime_error("CsvReader: record at line " + std::to_string(firstLine) + " holds a NUL byte");
    fields = splitRecord(text, delimiter_, guard_);
    return true;
}

// Repeated calls do not read further, because the record held in peekedFields_ answers them until
// next() takes it.
bool CsvReader::hasNext() {
    if (hasPeeked_)
        return true;
    if (handle_ == storage::platform::kInvalidHandle)
        return false;
    hasPeeked_ = readRecord(peekedFields_);
    return hasPeeked_;
}

// Calls hasNext() itself, so it also works without a check before it. The moved-from peekedFields_
// is assigned afresh by the next readRecord().
std::vector<std::string> CsvReader::next() {
    if (!hasNext())
        throw std::runtime_error("CsvReader: no more rows");
    hasPeeked_ = false;
    return std::move(peekedFields_);
}

// Walks the text once, with inQuotes and an empty field deciding how a character is read. For
// a,"b,c",d the plain field a is taken in one piece, the quote opens a part in which the comma is
// kept, the closing quote ends it, and d runs to the end: three fields, a and b,c and d.
std::vector<std::string> CsvReader::splitRecord(std::string_view text, std::string_view delimiter, QueryGuard *guard) {
    std::vector<std::string> fields;
    std::string field;
    bool inQuotes = false;
    uint64_t uncharged = 0;
    const auto keep = [&] {
        // The string object is counted along with its text, so even empty fields add to the
        // charge.
        uncharged += sizeof(std::string) + field.size();
        if (guard != nullptr && uncharged >= kFieldChargeBytes) {
            guard->chargeBytes(uncharged);
            uncharged = 0;
        }
        fields.push_back(std::move(field));
        // field is reused after the move and must be empty, since emptiness decides whether a
        // quote opens a quoted part.
        field.clear();
    };
    // An empty delimiter would match everywhere without moving on.
    const bool splits = !delimiter.empty();
    for (size_t i = 0; i < text.size();) {
        const char c = text[i];
        if (!inQuotes && field.empty() && c != '"' && splits) {
            // A field that does not open with a quote runs to the next
            // delimiter as it is: a quote inside it is an ordinary character.
            const size_t end = std::min(text.find(delimiter, i), text.size());
            field.assign(text.substr(i, end - i));
            // The last field is left in place for the keep() after the loop; keeping it here would
            // add it twice.
            if (end == text.size())
                break;
            keep();
            i = end + delimiter.size();
            continue;
        }
        if (inQuotes) {
            // Two quotes inside a quoted part stand for one: "a""b" gives a"b. This must be tested
            // before a single quote is taken as the closing one.
            if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
                field.push_back('"');
                i += 2;
            } else {
                if (c == '"')
                    inQuotes = false;
                else
                    field.push_back(c);
                ++i;
            }
        } else if (c == '"' && field.empty()) {
            inQuotes = true;
            ++i;
        } else if (splits && text.compare(i, delimiter.size(), delimiter) == 0) {
            keep();
            i += delimiter.size();
        } else {
            field.push_back(c);
            ++i;
        }
    }
    // The last field has no delimiter after it, so it is added here. That is why "a," gives two
    // fields, the second empty, and empty text gives one empty field.
    keep();
    // Charges the remainder that stayed below kFieldChargeBytes.
    if (guard != nullptr && uncharged > 0)
        guard->chargeBytes(uncharged);
    return fields;
}

} // namespace graph::query::execution::operators
