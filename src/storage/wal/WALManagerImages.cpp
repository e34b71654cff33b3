// WALManager: the entity images a commit logs before its commit record.
#include "storage/wal/WALManager.hpp"

#include "storage/data/CommittedSnapshot.hpp"
#include "storage/data/FlushSnapshot.hpp"
#include "storage/data/PersistenceManager.hpp"
#include "storage/format/Crc32.hpp"
#include "storage/format/MemoryStreams.hpp"
#include "storage/records/EntityType.hpp"

#include <ostream>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

namespace graph::storage::wal {

namespace {

// Records are serialized straight onto the end of the log buffer, so that
// millions of images cost no stream or vector per record.
using AppendBuffer = AppendingWriter<std::vector<std::uint8_t>>;

} // namespace

// Builds one ENTITY_CHANGE record in place at the end of buffer_: room for both headers first, the
// image behind it, and the headers last, since length and checksum are known only then. Callers
// hold mutex_ and have run prepareAppend; nothing here checks either.
template <typename T>
void WALManager::appendImage(std::ostream &out, std::int64_t transactionId, std::int64_t id,
                             const DirtyEntry<T> &entry) {
    constexpr std::uint64_t kPrefix = WALRecordHeader::kSize + WALEntityChangeHeader::kSize;
    // An entry without an entity has no image to log, so it yields no record.
    if (!entry.entity)
        return;
    // Kept as an offset, not a pointer: each resize below may move the buffer's storage.
    const std::size_t start = buffer_.size();
    std::size_t imageLength = 0;
    if constexpr (std::is_same_v<T, Node> || std::is_same_v<T, Edge>) {
        // The size is fixed per type, so the limit is checked at compile time and no run-time
        // check is needed.
        static_assert(T::kImageSize <= kImageSize);
        imageLength = T::kImageSize;
        buffer_.resize(start + kPrefix + imageLength);
        entry.entity->encode(buffer_.data() + start + kPrefix);
    } else if constexpr (std::is_same_v<T, Property>) {
        // The record holds its entries encoded: the image is a copy, no stream.
        imageLength = entry.entity->imageSize();
        // Checked before the buffer grows, so this throw leaves no partial record. A length of 256
        // passes, 257 throws.
        if (imageLength > kImageSize)
            throw std::runtime_error("Object serialized size (" + std::to_string(imageLength) +
                                     ") exceeds allocated fixed size (" + std::to_string(kImageSize) + ")");
        buffer_.resize(start + kPrefix + imageLength);
        entry.entity->encode(buffer_.data() + start + kPrefix);
    } else {
        // The image's length shows only after serializing: out appends to buffer_ right behind the
        // reserved prefix, so a buffer ending at start + kPrefix + 40 means a 40-byte image.
        try {
            buffer_.resize(start + kPrefix);
            entry.entity->serialize(out);
            // A stream records a failed write in its state instead of throwing, so a cut-off image
            // would otherwise be logged as whole.
            if (!out)
                throw std::runtime_error("Cannot serialize entity " + std::to_string(id) + " for the WAL");
            imageLength = buffer_.size() - start - kPrefix;
            if (imageLength > kImageSize)
                throw std::runtime_error("Object serialized size (" + std::to_string(imageLength) +
                                         ") exceeds allocated fixed size (" + std::to_string(kImageSize) + ")");
        } catch (...) {
            // Cuts off the prefix and any part of the image; later records would otherwise follow
            // bytes at which the reader stops.
            buffer_.resize(start);
            throw;
        }
    }
    // Taken after the last resize, so it stays valid until the record is complete.
    std::uint8_t *record = buffer_.data() + start;
    WALEntityChangeHeader sub;
    sub.entityType = static_cast<std::uint8_t>(entityTypeOf<T>);
    sub.operation = static_cast<std::uint8_t>(entry.changeType);
    sub.entityId = id;
    sub.dataLength = static_cast<std::uint32_t>(imageLength);
    sub.encode(record + WALRecordHeader::kSize);
    WALRecordHeader header;
    header.totalLength = static_cast<std::uint32_t>(kPrefix + imageLength);
    header.transactionId = transactionId;
    header.type = WALRecordType::ENTITY_CHANGE;
    // Covers the sub-header and the image but not the record header, as the reader computes it;
    // the sub-header must therefore be encoded before this.
    header.checksum = computeCRC32(record + WALRecordHeader::kSize, WALEntityChangeHeader::kSize + imageLength);
    header.encode(record);
    // Tested only once the record is whole: 65,500 buffered bytes plus a 300-byte record are
    // written together as 65,800.
    if (buffer_.size() >= bufferFlushThreshold_)
        writeBuffer();
}

template <typename T>
void WALManager::appendImages(std::ostream &out, std::int64_t transactionId,
                              const std::unordered_map<std::int64_t, DirtyEntry<T>> &entries) {
    // The map's order is unspecified, which does no harm: each id occurs once per map.
    for (const auto &[id, entry] : entries)
        appendImage(out, transactionId, id, entry);
}

template <typename T>
void WALManager::appendPending(std::ostream &out, std::int64_t transactionId, const PersistenceManager &pending) {
    pending.forEachPending<T>(
        [&](std::int64_t id, const DirtyEntry<T> &entry) { appendImage(out, transactionId, id, entry); });
}

// One stream per call, shared by the six types: building a stream costs more
// than serializing a small commit's few images.
template <typename Snapshot>
void WALManager::appendAllImages(std::int64_t transactionId, const Snapshot &snapshot) {
    // Held across all six types, so no other thread's record lands between these images.
    std::lock_guard lock(mutex_);
    prepareAppend();
    AppendBuffer sink(buffer_);
    std::ostream out(&sink);
    // Nothing is forced here: images below the flush threshold stay buffered until a later write,
    // such as the commit's.
    appendImages<Node>(out, transactionId, snapshot.nodes);
    appendImages<Edge>(out, transactionId, snapshot.edges);
    appendImages<Property>(out, transactionId, snapshot.properties);
    appendImages<Blob>(out, transactionId, snapshot.blobs);
    appendImages<Index>(out, transactionId, snapshot.indexes);
    appendImages<State>(out, transactionId, snapshot.states);
}

// The lock is taken inside appendAllImages and is not recursive, so callers must not hold mutex_.
void WALManager::logImages(std::int64_t transactionId, const CommittedSnapshot &snapshot) {
    appendAllImages(transactionId, snapshot);
}

void WALManager::logImages(std::int64_t transactionId, const FlushSnapshot &snapshot) {
    appendAllImages(transactionId, snapshot);
}

void WALManager::logPending(std::int64_t transactionId, const PersistenceManager &pending) {
    // Held during the whole walk of the registry, so other appends wait until the last pending
    // entity is serialized.
    std::lock_guard lock(mutex_);
    prepareAppend();
    AppendBuffer sink(buffer_);
    std::ostream out(&sink);
    appendPending<Node>(out, transactionId, pending);
    appendPending<Edge>(out, transactionId, pending);
    appendPending<Property>(out, transactionId, pending);
    appendPending<Blob>(out, transactionId, pending);
    appendPending<Index>(out, transactionId, pending);
    appendPending<State>(out, transactionId, pending);
}

} // namespace graph::storage::wal
