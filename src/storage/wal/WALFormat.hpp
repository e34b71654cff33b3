#pragma once

#include "storage/segments/SegmentHeader.hpp"

#include <cstdint>
#include <limits>
#include <vector>

// The bytes of the write-ahead log, the file beside the database named by the
// database path followed by "-wal". All integers little-endian; reserved bytes
// are written as zero and not checked when read.
//
// File header, at offset 0, 32 bytes:
//
//   offset  width  field
//        0      4  magic     uint32 0x514F4C57 ("WLOQ" in file order)
//        4      4  version   uint32 1
//        8      8  fileId      uint64, the database file's identity (file
//                              header offset 112); 0 in a log written before
//                              identities
//       16      4  checkpoint  uint32, the file's checkpoint when the log was
//                              last reset
//       20      4  fileState   uint32, CRC-32 of the database file's bytes
//                              0..111 on disk when the log was last reset
//                              (FileHeader::stateCheck); valid when flags
//                              bit 0 is set
//       24      4  flags       uint32, bit 0: fileState is set; bit 1:
//                              previousId is set; 0 in a log written before
//                              they were kept
//       28      4  previousId  uint32, low half of the identity the file held
//                              when the log was reset (the open that reset it
//                              may have drawn the file a new one); valid when
//                              flags bit 1 is set
//
// A log is replayed only into the file it belongs to, at the checkpoint it was
// reset for; an empty log one checkpoint ahead is taken beside a file left
// open only when the file holds the state the log names (see
// WALRecovery::checkOwnership). Every open that writes the file draws it a new
// identity, so a log written through a byte copy of the file (which kept the
// identity) never names the original, and the reverse.
//
// Records follow from offset 32, back to back, each a 32-byte record header and
// its payload:
//
//   offset  width  field
//        0      4  totalLength     uint32, 32 + payload length
//        4      4  reserved
//        8      8  transactionId   int64
//       16      1  type            uint8 WALRecordType
//       17      3  reserved
//       20      4  checksum        uint32, CRC-32 of the payload; 0 without payload
//       24      8  reserved
//
// BEGIN, COMMIT and ROLLBACK have no payload. ENTITY_CHANGE payload: a 24-byte
// sub-header, then the entity image:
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
// the entity before it. The log is read only with this magic and version 1. The
// valid log ends at the first record that is cut short, claims a length below
// 32 or past the end of the file, fails its checksum, or is not a record this
// engine writes (wellFormed below; its image must also decode as its type).
//
// No checksum covers a record header, and nothing tells one log generation from
// the next: the bytes past the valid end must never read as records. They are
// zeros or the torn tail of the newest record, because records are appended
// only into zeros and a reset zeros the records before any new one is written.
// A header torn at a sector boundary reads type 0 or length 0 where it was not
// written, or fails the length and checksum checks of its payload.
//
// Damage is told apart from a torn tail without any further field. A torn
// append leaves every 512-byte sector it did not write as zeros, so a record
// that ends the valid log is a torn tail only when it runs past the end of the
// file or one of the sectors it covers reads as zeros where the record lies.
// And a write transaction begins only once the commit before it is synced,
// which makes every earlier byte durable: a bad record followed by a run of
// records holding one transaction's COMMIT and then another's BEGIN is damage.
// A bad file header with any non-zero byte in the file is damage too: a torn
// creation leaves an empty or all-zero file.
namespace graph::storage::wal {

enum class WALRecordType : std::uint8_t {
    BEGIN = 1,
    COMMIT = 2,
    ROLLBACK = 3,
    ENTITY_CHANGE = 4,
};

struct WALFileHeader {
    static constexpr std::uint32_t kMagic = 0x514F4C57;
    static constexpr std::uint32_t kVersion = 1;
    static constexpr std::uint64_t kSize = 32;

    std::uint32_t magic = kMagic;
    std::uint32_t version = kVersion;
    std::uint64_t fileId = 0;
    std::uint32_t checkpoint = 0;
    std::uint32_t fileState = 0;
    bool hasFileState = false;
    std::uint32_t previousId = 0;
    bool hasPreviousId = false;

    static constexpr std::uint32_t kFileStateSet = 1;
    static constexpr std::uint32_t kPreviousIdSet = 2;

    void encode(std::uint8_t *out) const;
    static WALFileHeader decode(const std::uint8_t *in);
    bool valid() const { return magic == kMagic && version == kVersion; }
    bool sameOwner(const WALFileHeader &other) const {
        return fileId == other.fileId && checkpoint == other.checkpoint && hasFileState == other.hasFileState &&
               (!hasFileState || fileState == other.fileState) && hasPreviousId == other.hasPreviousId &&
               (!hasPreviousId || previousId == other.previousId);
    }
};

struct WALEntityChangeHeader {
    static constexpr std::uint64_t kSize = 24;
    // An image is at most one slot.
    static constexpr std::uint32_t kMaxDataLength = kSlotSize;
    // A replayed record may open a segment whose startId is its id; the slots
    // of that segment (startId + 512) must stay within int64, the range the
    // segment header check accepts.
    static constexpr std::int64_t kMaxEntityId = std::numeric_limits<std::int64_t>::max() - kSlotsPerSegment;

    std::uint8_t entityType = 0;
    std::uint8_t operation = 0;
    std::int64_t entityId = 0;
    std::uint32_t dataLength = 0;

    void encode(std::uint8_t *out) const;
    static WALEntityChangeHeader decode(const std::uint8_t *in);
    // Fields a replay could act on: a known type and operation, an id a segment
    // can hold, and an image of 1..256 bytes filling the rest of a payload of
    // payloadLength bytes.
    bool wellFormed(std::uint64_t payloadLength) const;
};

struct WALRecordHeader {
    static constexpr std::uint64_t kSize = 32;
    // Longest record: an ENTITY_CHANGE with a whole slot as its image.
    static constexpr std::uint64_t kMaxLength =
        kSize + WALEntityChangeHeader::kSize + WALEntityChangeHeader::kMaxDataLength;

    std::uint32_t totalLength = kSize;
    std::int64_t transactionId = 0;
    WALRecordType type = WALRecordType::BEGIN;
    std::uint32_t checksum = 0;

    void encode(std::uint8_t *out) const;
    static WALRecordHeader decode(const std::uint8_t *in);
    // A known type with a length that fits it: no payload for BEGIN, COMMIT and
    // ROLLBACK, a sub-header and 1..256 image bytes for ENTITY_CHANGE. Checked
    // before the payload is read, so a damaged length makes the reader neither
    // allocate nor skip anything.
    bool wellFormed() const;
};

// One record read back: its header, payload and where it starts in the file.
struct WALRecord {
    WALRecordHeader header;
    std::vector<std::uint8_t> payload;
    std::uint64_t offset = 0;
};

} // namespace graph::storage::wal
