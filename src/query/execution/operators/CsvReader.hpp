#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "storage/platform/NativeFile.hpp"

namespace graph::query {
class QueryGuard;
}

namespace graph::query::execution::operators {

// Reads the records of one local CSV file in order, one at a time, for LOAD
// CSV. Owned by one LoadCsvOperator run; not thread-safe.
//
// Input format:
//   record   = line { LF line }   while the record's count of '"' is odd
//   line     = bytes up to LF; a CR directly before the LF is dropped
//   field    = plain | '"' { char | '""' } '"' trailing
//   Fields are split at every occurrence of the delimiter (one or more
//   characters) outside quotes. A '"' opens a quoted part only as the first
//   character of a field; elsewhere it is an ordinary character, and so are
//   the characters after a closing quote. Bytes are taken as they are: no
//   character set conversion, no byte-order-mark removal, no trimming; a
//   record that is not UTF-8 or holds a NUL byte is refused. An
//   empty line is a record holding one empty field; a final LF does not
//   start a record. An open quote at the end of the file ends the record.
//
// Only regular files are read (a FIFO or device could block or never end),
// and one record may hold at most maxRecordBytes bytes, so a stray quote
// cannot pull the rest of a large file into memory. With a guard, the bytes
// read and the fields made count toward its statement's limits as they are
// made (a unit per KiB), so a long line or a wide record stops at a limit
// while it is read rather than after.
class CsvReader {
public:
    static constexpr size_t kDefaultMaxRecordBytes = size_t{4} << 20;

    // Opens path. Throws std::runtime_error "CsvReader: cannot open file: "
    // path, or "CsvReader: not a regular file: " path; std::invalid_argument
    // for an empty delimiter, which could never advance the split.
    CsvReader(const std::string &path, std::string delimiter, size_t maxRecordBytes = kDefaultMaxRecordBytes,
              QueryGuard *guard = nullptr);
    // Opens path only inside folder, and folder only inside boundary when
    // boundary is not empty (see NativeFile::openRegularFileBeneath); the two
    // messages above name a relative path joined to folder, the others name
    // path as given. Besides those, throws std::runtime_error
    // "LOAD CSV: cannot read the folder: " folder,
    // "LOAD CSV: the folder " folder " lies outside the folder of the database file: " boundary, or
    // "LOAD CSV: file is outside the folder LOAD CSV may read: " path.
    static std::unique_ptr<CsvReader> openInFolder(const std::string &boundary, const std::string &folder,
                                                   const std::string &path, std::string delimiter,
                                                   size_t maxRecordBytes = kDefaultMaxRecordBytes,
                                                   QueryGuard *guard = nullptr);
    ~CsvReader();
    CsvReader(const CsvReader &) = delete;
    CsvReader &operator=(const CsvReader &) = delete;

    // Reads one record ahead when none is held; false at the end of the file.
    // Throws the guard's limit errors while reading; std::runtime_error when
    // the record exceeds the length bound, is
    // not UTF-8 ("CsvReader: record at line N is not valid UTF-8") or holds
    // a NUL byte ("... holds a NUL byte"), N being its first line.
    bool hasNext();
    // The next record's fields; "CsvReader: no more rows" past the end.
    std::vector<std::string> next();

    // The fields of one record's text, charged to guard (when given) as they
    // are made.
    static std::vector<std::string> splitRecord(std::string_view text, std::string_view delimiter,
                                                QueryGuard *guard = nullptr);

private:
    CsvReader(storage::platform::NativeHandle handle, const std::string &path, std::string delimiter,
              size_t maxRecordBytes, QueryGuard *guard);

    // Appends the next line (without its LF or CR LF) to the record text
    // out; false when the file has no more bytes. A read error counts as the
    // end of the file.
    bool readLine(std::string &out);
    bool fillBuffer();
    bool readRecord(std::vector<std::string> &fields);

    storage::platform::NativeHandle handle_;
    std::string path_;
    std::string delimiter_;
    size_t maxRecordBytes_;
    QueryGuard *guard_;
    std::vector<char> buffer_;
    size_t bufferPos_ = 0;
    size_t bufferLen_ = 0;
    uint64_t fileOffset_ = 0;
    uint64_t lineNumber_ = 0;
    bool atEnd_ = false;
    bool hasPeeked_ = false;
    std::vector<std::string> peekedFields_;
};

} // namespace graph::query::execution::operators
