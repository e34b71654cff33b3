#pragma once

#include <cstdint>
#include <vector>

// The bytes of the write-ahead log, the file beside the database named by the
// database path followed by "-wal". All integers little-endian; every byte not
// named is written as zero and not checked when read.
//
// File header, at offset 0, 32 bytes:
//
//   offset  width  field
//        0      4  magic     uint32 0x514F4C57 ("WLOQ" in file order)
//        4      4  version   uint32 2
//        8      4  salt      uint32, changed at every reset of the log
//       12     16  reserved
//       28      4  checksum  uint32, CRC-32 of bytes 0-27
//
// Records follow from offset 32, back to back, each a 32-byte record header and
// its payload:
//
//   offset  width  field
//        0      4  totalLength     uint32, 32 + payload length
//        4      4  salt            uint32, the file header's salt when written
//        8      8  transactionId   int64
//       16      1  type            uint8 WALRecordType
//       17      3  reserved
//       20      4  checksum        uint32, CRC-32 of the payload; 0 without payload
//       24      4  headerChecksum  uint32, CRC-32 of bytes 0-23
//       28      4  reserved
//
// ENTITY_CHANGE payload: a 24-byte sub-header, then the entity image:
//
//   offset  width  field
//        0      1  entityType  uint8, 0 Node .. 5 State
//        1      1  operation   uint8, 0 ADDED, 1 UPDATED, 2 DELETED
//        2      6  reserved
//        8      8  entityId    int64
//       16      4  dataLength  uint32, length of the image
//       20      4  reserved
//       24   data  image       the record's serialized image (at most a 256-byte
//                              slot; a shorter one reads as zero-padded)
//
// For ADDED and UPDATED the image is the entity after the change, for DELETED
// the entity before it. The valid log ends at the first record that is cut short,
// claims a length below 32, carries another salt than the file header or fails a
// checksum. The file is not truncated at a reset: bytes past the valid log (zeros
// or records of an earlier salt) are never read as records.
namespace graph::storage::wal {

enum class WALRecordType : std::uint8_t {
    BEGIN = 1,
    COMMIT = 2,
    ROLLBACK = 3,
    ENTITY_CHANGE = 4,
};

struct WALFileHeader {
    static constexpr std::uint32_t kMagic = 0x514F4C57;
    static constexpr std::uint32_t kVersion = 2;
    static constexpr std::uint64_t kSize = 32;

    std::uint32_t magic = kMagic;
    std::uint32_t version = kVersion;
    std::uint32_t salt = 0;
    bool checksumValid = true; // set by decode

    void encode(std::uint8_t *out) const;
    static WALFileHeader decode(const std::uint8_t *in);
    bool valid() const { return magic == kMagic && version == kVersion && checksumValid; }
};

struct WALRecordHeader {
    static constexpr std::uint64_t kSize = 32;

    std::uint32_t totalLength = kSize;
    std::uint32_t salt = 0;
    std::int64_t transactionId = 0;
    WALRecordType type = WALRecordType::BEGIN;
    std::uint32_t checksum = 0;

    // Fills in the header checksum.
    void encode(std::uint8_t *out) const;
    static WALRecordHeader decode(const std::uint8_t *in);
    // The header checksum matches bytes 0-23: the fields can be trusted (the
    // payload is checked separately).
    static bool intact(const std::uint8_t *in);
};

struct WALEntityChangeHeader {
    static constexpr std::uint64_t kSize = 24;

    std::uint8_t entityType = 0;
    std::uint8_t operation = 0;
    std::int64_t entityId = 0;
    std::uint32_t dataLength = 0;

    void encode(std::uint8_t *out) const;
    static WALEntityChangeHeader decode(const std::uint8_t *in);
};

// One record read back: its header and payload.
struct WALRecord {
    WALRecordHeader header;
    std::vector<std::uint8_t> payload;
};

} // namespace graph::storage::wal
