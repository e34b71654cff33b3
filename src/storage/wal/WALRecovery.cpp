#include "storage/wal/WALRecovery.hpp"

#include "core/Logger.hpp"
#include "storage/DamageError.hpp"
#include "storage/FileStorage.hpp"
#include "storage/StorageWriter.hpp"
#include "storage/data/DataManager.hpp"
#include "storage/data/StateManager.hpp"
#include "storage/format/MemoryStreams.hpp"
#include "storage/segments/FileHeaderManager.hpp"
#include "storage/segments/IDAllocator.hpp"
#include "storage/segments/SegmentIndexManager.hpp"
#include "storage/segments/SegmentTracker.hpp"
#include "storage/segments/StorageIO.hpp"
#include "storage/wal/WALManager.hpp"
#include "storage/wal/WALTransactionCheck.hpp"

#include <algorithm>
#include <array>
#include <istream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <unordered_set>

namespace graph::storage::wal {

namespace {

// Images are logged at their serialized length; the rest of the slot reads as
// zeros, as it does in a segment.
template <typename T>
T decodeImage(const std::uint8_t *image, std::size_t size) {
    std::array<std::uint8_t, WALManager::kImageSize> slot{};
    const std::uint8_t *bytes = image;
    if (size < slot.size()) {
        std::copy(image, image + size, slot.begin());
        bytes = slot.data();
        size = slot.size();
    }
    MemoryReader source(bytes, size);
    std::istream in(&source);
    return T::deserialize(in);
}

template <typename T>
T decodeImage(const std::vector<std::uint8_t> &image) {
    return decodeImage<T>(image.data(), image.size());
}

// Whether a logged image leaves its entity live; only the types whose
// records others name are asked.
bool imageLive(std::uint32_t type, const std::uint8_t *image, std::size_t size) {
    switch (type) {
    case kNodeType:
        return decodeImage<Node>(image, size).active != 0;
    case kEdgeType:
        return decodeImage<Edge>(image, size).active != 0;
    case kPropertyType:
        return decodeImage<Property>(image, size).active != 0;
    case kBlobType:
        return decodeImage<Blob>(image, size).active != 0;
    default:
        return true;
    }
}

// Records placed by one call of the writer: a bound on the decoded records
// a replay holds at once.
constexpr std::size_t kReplayBatch = 4096;

// One record an image names, as readers follow it.
struct Reference {
    std::uint32_t type;
    std::int64_t id;
    const char *what;
};

void addPropertyStorage(std::vector<Reference> &out, std::int64_t id, std::int32_t storage) {
    if (id != 0 && storage == kPropertyEntityStorage)
        out.push_back({kPropertyType, id, "property record"});
    else if (id != 0 && storage == kBlobChainStorage)
        out.push_back({kBlobType, id, "property blob chain"});
}

void addIf(std::vector<Reference> &out, std::uint32_t type, std::int64_t id, const char *what) {
    if (id != 0)
        out.push_back({type, id, what});
}

std::vector<Reference> referencesOf(const Node &node) {
    std::vector<Reference> out;
    addIf(out, kEdgeType, node.firstOutEdgeId, "first outgoing relationship");
    addIf(out, kEdgeType, node.firstInEdgeId, "first incoming relationship");
    addPropertyStorage(out, node.propertyEntityId, node.propertyStorageType);
    return out;
}

std::vector<Reference> referencesOf(const Edge &edge) {
    std::vector<Reference> out;
    addIf(out, kNodeType, edge.sourceNodeId, "source node");
    addIf(out, kNodeType, edge.targetNodeId, "target node");
    addIf(out, kEdgeType, edge.nextOutEdgeId, "next outgoing relationship");
    addIf(out, kEdgeType, edge.nextInEdgeId, "next incoming relationship");
    addPropertyStorage(out, edge.propertyEntityId, edge.propertyStorageType);
    return out;
}

std::vector<Reference> referencesOf(const Blob &blob) {
    std::vector<Reference> out;
    addIf(out, kBlobType, blob.nextChunkId, "next blob");
    return out;
}

const char *typeName(std::uint32_t type) {
    switch (type) {
    case kNodeType:
        return "node";
    case kEdgeType:
        return "relationship";
    case kPropertyType:
        return "property record";
    default:
        return "blob";
    }
}

} // namespace

WALRecovery::WALRecovery(WALManager &log, std::shared_ptr<StorageWriter> writer, Allocators allocators,
                         std::shared_ptr<SegmentTracker> tracker, std::shared_ptr<StorageIO> io,
                         std::shared_ptr<DataManager> dataManager, std::shared_ptr<FileHeaderManager> headerManager,
                         std::string databasePath)
    : log_(log), writer_(std::move(writer)), allocators_(std::move(allocators)), tracker_(std::move(tracker)),
      io_(std::move(io)), dataManager_(std::move(dataManager)), headerManager_(std::move(headerManager)),
      databasePath_(std::move(databasePath)) {}

void WALRecovery::recover(const std::function<void(const LoggedIds &)> &checkFile,
                          const std::function<void()> &beforeFirstWrite, const std::function<void()> &beforeLogReset) {
    // Both checks run before anything is replayed: a log that fails them is
    // left as it is, and so is the database file.
    WALTransactionCheck sequence(log_.path());
    std::uint64_t recordCount = 0;
    Tally tally;
    const std::uint64_t end = log_.forEachRecord([&](const WALRecord &record) {
        ++recordCount;
        sequence.add(record);
        if (record.header.type != WALRecordType::ENTITY_CHANGE || record.payload.size() < WALEntityChangeHeader::kSize)
            return;
        const auto sub = WALEntityChangeHeader::decode(record.payload.data());
        if (sub.entityType < kEntityTypeCount) {
            ++tally.changes[sub.entityType];
            tally.imageBytes[sub.entityType] += sub.dataLength;
        }
    });
    log_.checkValidEnd(end);
    const std::unordered_set<std::int64_t> &committed = sequence.committed();

    std::array<Changes, kEntityTypeCount> changes;
    if (!committed.empty())
        changes = collectChanges(committed, tally);
    const bool anyChange = std::any_of(changes.begin(), changes.end(), [](const Changes &of) { return !of.empty(); });

    if (anyChange) {
        // Every check runs before the replay writes a byte: a refused open
        // leaves the file and the log as it found them, however often it is
        // tried, and damage in the file is never stamped over by the replay's
        // new checksums.
        LoggedIds logged;
        for (std::uint32_t type = 0; type < kEntityTypeCount; ++type) {
            logged[type].reserve(changes[type].size());
            for (const Change &change : changes[type])
                logged[type].push_back(change.id);
        }
        if (checkFile)
            checkFile(logged);
        checkReferences(changes, logged);
        logged = {};
        if (beforeFirstWrite)
            beforeFirstWrite();
        Logger::info("WAL recovery: replaying {} records of {} committed transactions from {}", recordCount,
                     committed.size(), log_.path());
        const std::uint64_t segmentsBefore = tracker_->registeredSegmentCount();
        // A segment the replay writes into may hold slots newer than its header
        // (a save cut short): its checksum cannot judge its data until the
        // settle below. Every other segment is checked before its header is
        // rewritten, so damage there is reported rather than stamped over.
        tracker_->setReplaying(true);
        try {
            replayType<Node>(changes[kNodeType]);
            replayType<Edge>(changes[kEdgeType]);
            replayType<Property>(changes[kPropertyType]);
            replayType<Blob>(changes[kBlobType]);
            replayType<Index>(changes[kIndexType]);
            replayType<State>(changes[kStateType]);
        } catch (...) {
            tracker_->setReplaying(false);
            throw;
        }
        tracker_->setReplaying(false);
        // As in a save: segments opened here reach the disk before any link to them.
        if (tracker_->registeredSegmentCount() != segmentsBefore)
            io_->sync();
        settleSegmentHeaders();
        headerManager_->updateChecksum(tracker_->collectSegmentChecksums());
        headerManager_->writeHeader();
        io_->sync();
        dropStaleCaches();
    }
    // A refusal here keeps the log as it is.
    if (beforeLogReset)
        beforeLogReset();
    // Only now that the file holds the replayed changes on disk may the log go.
    log_.reset();
    log_.markReplayed();
}

std::array<WALRecovery::Changes, kEntityTypeCount>
WALRecovery::collectChanges(const std::unordered_set<std::int64_t> &committed, const Tally &tally) {
    std::array<Changes, kEntityTypeCount> changes;
    for (std::uint32_t type = 0; type < kEntityTypeCount; ++type) {
        changes[type].reserve(tally.changes[type]);
        images_[type].reserve(tally.imageBytes[type]);
    }
    log_.forEachRecord([&](const WALRecord &record) {
        if (record.header.type != WALRecordType::ENTITY_CHANGE || committed.count(record.header.transactionId) == 0 ||
            record.payload.size() < WALEntityChangeHeader::kSize)
            return;
        const auto sub = WALEntityChangeHeader::decode(record.payload.data());
        if (sub.entityType >= kEntityTypeCount)
            return;
        Change change;
        change.id = sub.entityId;
        change.operation = sub.operation;
        const std::uint64_t end = WALEntityChangeHeader::kSize + std::uint64_t{sub.dataLength};
        if (sub.dataLength != 0 && end <= record.payload.size()) {
            const std::uint8_t *image = record.payload.data() + WALEntityChangeHeader::kSize;
            std::vector<std::uint8_t> &images = images_[sub.entityType];
            change.imageOffset = images.size();
            change.imageLength = sub.dataLength;
            change.live = sub.operation != static_cast<std::uint8_t>(EntityChangeType::DELETED) &&
                          imageLive(sub.entityType, image, sub.dataLength);
            images.insert(images.end(), image, image + sub.dataLength);
        }
        changes[sub.entityType].push_back(change);
    });
    // The last change of each entity wins: in log order, which the offsets
    // keep (a change without an image takes its place by a stable sort).
    for (Changes &of : changes) {
        std::stable_sort(of.begin(), of.end(), [](const Change &a, const Change &b) { return a.id < b.id; });
        auto kept = of.begin();
        for (auto it = of.begin(); it != of.end(); ++it)
            if (std::next(it) == of.end() || std::next(it)->id != it->id)
                *kept++ = *it;
        of.erase(kept, of.end());
    }
    return changes;
}

const WALRecovery::Change *WALRecovery::findChange(const Changes &changes, std::int64_t id) {
    const auto it = std::lower_bound(changes.begin(), changes.end(), id,
                                     [](const Change &change, std::int64_t value) { return change.id < value; });
    return it != changes.end() && it->id == id ? &*it : nullptr;
}

template <typename T>
T WALRecovery::decodeChange(const Change &change) const {
    return decodeImage<T>(images_[entityTypeOf<T>].data() + change.imageOffset, change.imageLength);
}

template <typename T>
void WALRecovery::replayType(Changes &changes) {
    constexpr std::uint32_t type = entityTypeOf<T>;
    std::vector<T> records;
    for (std::size_t first = 0; first < changes.size(); first += kReplayBatch) {
        const std::size_t end = std::min(changes.size(), first + kReplayBatch);
        records.clear();
        records.reserve(end - first);
        for (std::size_t i = first; i < end; ++i) {
            const Change &change = changes[i];
            if (change.imageLength == 0)
                continue;
            T record = decodeChange<T>(change);
            // The log keys the change; an image naming another id is not trusted.
            record.id = change.id;
            if (change.operation == static_cast<std::uint8_t>(EntityChangeType::DELETED))
                record.active = 0;
            else
                allocators_[type]->updateMaxId(static_cast<std::uint64_t>(change.id));
            records.push_back(std::move(record));
        }
        writer_->replayEntities(std::move(records));
        records = {};
    }
    changes = {};
    images_[type] = {};
}

void WALRecovery::checkReferences(const std::array<Changes, kEntityTypeCount> &changes, const LoggedIds &logged) {
    for (std::uint32_t type = 0; type < kEntityTypeCount; ++type) {
        chains_[type] = tracker_->chainHeaders(tracker_->getChainHead(type));
        std::sort(chains_[type].begin(), chains_[type].end(),
                  [](const SegmentHeader &a, const SegmentHeader &b) { return a.startId < b.startId; });
    }
    checkReferencesOf<Node>(changes, logged);
    checkReferencesOf<Edge>(changes, logged);
    checkReferencesOf<Blob>(changes, logged);
}

template <typename T>
void WALRecovery::checkReferencesOf(const std::array<Changes, kEntityTypeCount> &changes, const LoggedIds &logged) {
    constexpr std::uint32_t type = entityTypeOf<T>;
    const auto deleted = static_cast<std::uint8_t>(EntityChangeType::DELETED);
    // As the replay leaves it: the log's last image where it has one (an image
    // of a deletion is written inactive), else the file's record.
    const auto liveAfterReplay = [&](std::uint32_t of, std::int64_t id) {
        const Change *change = findChange(changes[of], id);
        if (change == nullptr || change->imageLength == 0)
            return liveInFileBeforeReplay(of, id, logged);
        return change->live;
    };
    for (const Change &change : changes[type]) {
        if (change.imageLength == 0 || change.operation == deleted)
            continue;
        for (const Reference &reference : referencesOf(decodeChange<T>(change))) {
            if (liveAfterReplay(reference.type, reference.id))
                continue;
            const std::string names = "the logged " + std::string(typeName(type)) + " " + std::to_string(change.id) +
                                      " names " + reference.what + " " + std::to_string(reference.id);
            const Change *last = findChange(changes[reference.type], reference.id);
            if (last != nullptr && last->imageLength != 0)
                throw std::runtime_error("Damaged WAL file " + log_.path() + ": " + names +
                                         ", which the log deletes; a transaction is missing and the log cannot be "
                                         "replayed");
            throw std::runtime_error("Damaged database file " + databasePath_ + " or write-ahead log " + log_.path() +
                                     ": " + names +
                                     ", which neither the log nor the database file holds; the file lost it, or a "
                                     "transaction is missing from the log. Nothing was replayed, and both were left "
                                     "as they are");
        }
    }
}

bool WALRecovery::liveInFileBeforeReplay(std::uint32_t type, std::int64_t id, const LoggedIds &logged) {
    const std::vector<SegmentHeader> &chain = chains_[type];
    // The last segment starting at or before id.
    auto after = std::upper_bound(chain.begin(), chain.end(), id,
                                  [](std::int64_t value, const SegmentHeader &h) { return value < h.startId; });
    if (after != chain.begin()) {
        const SegmentHeader &header = *std::prev(after);
        const std::int64_t end = header.startId + std::int64_t{header.capacity};
        if (id >= end)
            return false;
        const auto slot = static_cast<std::uint32_t>(id - header.startId);
        const auto rewritten = std::lower_bound(logged[type].begin(), logged[type].end(), header.startId);
        if (rewritten == logged[type].end() || *rewritten >= end) {
            try {
                switch (type) {
                case kNodeType: {
                    const Node node = dataManager_->getNode(id);
                    return node.id == id && node.active;
                }
                case kEdgeType: {
                    const Edge edge = dataManager_->getEdge(id);
                    return edge.id == id && edge.active;
                }
                case kPropertyType: {
                    const Property record = dataManager_->getPropertyEntity(id);
                    return record.id == id && record.active;
                }
                default: {
                    const Blob blob = dataManager_->getBlob(id);
                    return blob.id == id && blob.active;
                }
                }
            } catch (const std::runtime_error &e) {
                const std::string damage = DamageError::namingFile(databasePath_, e.what()).what();
                throw std::runtime_error(damage + "; nothing was replayed, and the log was left as it is");
            }
        }
        // A record the log leaves alone has not changed since the header's
        // bit for it was last written: both read as they stand.
        if (slot >= header.used || !header.bit(slot))
            return false;
        std::vector<std::uint8_t> bytes(kSlotSize);
        if (io_->readAt(slotOffset(header.segmentOffset, slot), bytes.data(), bytes.size()) < bytes.size())
            return false;
        switch (type) {
        case kNodeType: {
            const Node node = decodeImage<Node>(bytes);
            return node.id == id && node.active;
        }
        case kEdgeType: {
            const Edge edge = decodeImage<Edge>(bytes);
            return edge.id == id && edge.active;
        }
        case kPropertyType: {
            const Property record = decodeImage<Property>(bytes);
            return record.id == id && record.active;
        }
        default: {
            const Blob blob = decodeImage<Blob>(bytes);
            return blob.id == id && blob.active;
        }
        }
    }
    return false;
}

// The headers on disk were not trusted for placement; now they are made to
// agree with the chain and the slots. The forward links are the chain (the file
// header names each head, and a link is written only once the segment it names
// is on disk), so every back link follows them. The live bits of a replayed
// segment are exact (a slot not in the log has not changed since the bits were
// last on disk), its inactive count is recounted from them, and its data checksum
// is read back by the flush.
void WALRecovery::settleSegmentHeaders() {
    for (std::uint32_t type = 0; type < kEntityTypeCount; ++type) {
        std::uint64_t previous = 0;
        for (const SegmentHeader &header : tracker_->chainHeaders(tracker_->getChainHead(type))) {
            if (header.prevSegment != previous)
                tracker_->updateLinks(header.segmentOffset, previous, header.nextSegment);
            previous = header.segmentOffset;
        }
    }
    tracker_->recountDirtySlots();
    tracker_->flushDirtySegments();
}

void WALRecovery::dropStaleCaches() {
    dataManager_->clearCache();
    if (const auto &states = dataManager_->getStateManager())
        states->rebuildKeyIndex();
    // Identifiers the allocators took for gaps at open may now be live, and the
    // replay may have freed others: start their bookkeeping from the file again.
    for (std::uint32_t type = 0; type < kEntityTypeCount; ++type) {
        allocators_[type]->resetAllCaches();
        const auto highest = SegmentIndexManager::scanChain(*tracker_, tracker_->getChainHead(type)).first;
        allocators_[type]->reconcileWithPhysicalMax(static_cast<std::uint64_t>(highest));
    }
}

} // namespace graph::storage::wal
