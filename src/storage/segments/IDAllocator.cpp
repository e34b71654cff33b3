/*
 * Hands out identifiers for one entity type, reusing freed ones before raising the shared counter.
 * release sorts a returned identifier by its slot: one in a segment's used range goes to L1 or L2,
 * one without such a slot to the volatile cache. allocate drains those caches, then scans a few
 * segments, then takes a new number. A reused identifier stays in reissued_ until its slot is
 * live, because the bitmap shows it as free until then. The private helpers expect mutex_ to be
 * held by the public method that calls them.
 */
#include "storage/segments/IDAllocator.hpp"

#include "core/Logger.hpp"
#include "storage/segments/SegmentTracker.hpp"

#include <algorithm>
#include <stdexcept>
#include <string>
#include <unordered_set>

namespace graph::storage {

IDAllocator::IDAllocator(std::int32_t entityType, std::shared_ptr<SegmentTracker> tracker,
                         std::atomic<std::uint64_t> *maxIdCounter)
    : entityType_(entityType), tracker_(std::move(tracker)), maxId_(maxIdCounter) {}

std::uint64_t IDAllocator::allocate() {
    std::lock_guard lock(mutex_);
    // takeSmallest removes what it returns, so an identifier skipped as held also leaves the
    // cache. The L1 and L2 loops below drop theirs the same way.
    while (auto id = volatileCache_.takeSmallest()) {
        if (isHeld(*id))
            continue;
        Logger::debug("IDAllocator[{}]: Returning ID {} from VolatileCache", entityType_, *id);
        remember(*id);
        return *id;
    }
    while (!l1_.empty()) {
        std::uint64_t id = l1_.back();
        l1_.pop_back();
        if (isHeld(id))
            continue;
        Logger::debug("IDAllocator[{}]: Found ID {} in L1 Cache", entityType_, id);
        remember(id);
        return id;
    }
    // L2 can hold an identifier whose slot has gone live since it was freed, so the slot is
    // checked again here; handing it out would give two entities the same identifier.
    while (auto id = l2_.takeSmallest()) {
        if (isHeld(*id) || slotIsLive(*id))
            continue;
        Logger::debug("IDAllocator[{}]: Found ID {} in L2 Cache", entityType_, *id);
        remember(*id);
        return *id;
    }
    // The scan has already filtered out held identifiers under this same lock, so its result needs
    // no further check. If it finds nothing, allocation moves on to the counter even though later
    // segments may still have free slots; this bounds the work of one call.
    if (!scanExhausted_ && scanDiskForFreeIds() && !l1_.empty()) {
        std::uint64_t id = l1_.back();
        l1_.pop_back();
        Logger::debug("IDAllocator[{}]: Found ID {} via Disk Scan", entityType_, id);
        remember(id);
        return id;
    }
    // fetch_add returns the old value: a counter at 41 yields 42 and stays at 42.
    return maxId_->fetch_add(1) + 1;
}

// Returns the first of count consecutive identifiers: with the counter at 100, a count of 5
// returns 101 and reserves 101..105. The caches are bypassed because freed identifiers need not be
// adjacent. Zero stands for an empty range, as identifiers start at 1.
std::uint64_t IDAllocator::allocateRange(std::uint64_t count) {
    if (count == 0)
        return 0;
    std::lock_guard lock(mutex_);
    return maxId_->fetch_add(count) + 1;
}

// The three ways of freeing differ only in the debug message release writes for a slot that is
// already clear; the caching is the same.
void IDAllocator::free(std::int64_t id) { release(id, Release::Any); }

void IDAllocator::freeUnsaved(std::int64_t id) { release(id, Release::NeverSaved); }

void IDAllocator::freeWrittenDeletion(std::int64_t id) { release(id, Release::DeletionWritten); }

void IDAllocator::release(std::int64_t id, Release kind) {
    if (id < 1)
        throw std::runtime_error("IDAllocator: Invalid ID " + std::to_string(id));
    std::lock_guard lock(mutex_);
    const auto uid = static_cast<std::uint64_t>(id);
    if (std::uint64_t offset = tracker_->findSegmentForId(static_cast<std::uint32_t>(entityType_), id)) {
        const SegmentHeader header = tracker_->getSegmentHeader(offset);
        // Checks the range of the segment found: startId 101 with capacity 50 covers 101..150, and
        // 103 is slot 2. An identifier outside it is dropped without being cached.
        if (id < header.startId || id >= header.startId + static_cast<std::int64_t>(header.capacity))
            return;
        const auto slot = static_cast<std::uint32_t>(id - header.startId);
        if (tracker_->isSlotActive(offset, slot)) {
            tracker_->setSlotActive(offset, slot, false);
            // A live slot proves the identifier's last holder was saved.
            reissued_.erase(uid);
            Logger::debug("IDAllocator[{}]: Deactivated ID {} on disk.", entityType_, id);
            // When both caches are full the identifier is not lost: its slot is now clear, so a
            // later disk scan can find it.
            if (l1_.size() < kL1Capacity)
                l1_.push_back(uid);
            else if (l2_.intervalCount() < kL2Capacity)
                l2_.insert(uid);
            return;
        }
        // With startId 101 and used 10, identifiers 101..110 are handled here, while 111 has a
        // place in the segment but no used slot and goes on to the volatile cache.
        if (id < header.startId + static_cast<std::int64_t>(header.used)) {
            // A clear slot in the used range: the writer cleared it while saving
            // the deletion, a hole it bridged for an identifier never saved, or
            // a second free. The interval set keeps one copy, and allocate
            // skips it should the slot be live by then.
            if (kind == Release::DeletionWritten)
                Logger::debug("IDAllocator[{}]: Freed ID {}, whose deletion is saved.", entityType_, id);
            else if (kind == Release::NeverSaved)
                Logger::debug("IDAllocator[{}]: Freed ID {}, never saved.", entityType_, id);
            else
                Logger::debug("IDAllocator[{}]: ID {} is already inactive (Double Free). Skipping.", entityType_, id);
            if (l2_.intervalCount() < kL2Capacity)
                l2_.insert(uid);
            return;
        }
    }
    // The scan stops at a segment's used range, so it cannot bring back an identifier dropped here
    // unless that range later grows past it.
    if (volatileCache_.intervalCount() < kVolatileCapacity) {
        volatileCache_.insert(uid);
        Logger::debug("IDAllocator[{}]: Added ID {} to VolatileCache", entityType_, id);
    } else {
        Logger::warn("IDAllocator[{}]: VolatileCache full, dropping ID {}. Gap created.", entityType_, id);
    }
}

std::uint64_t IDAllocator::getMaxId() const {
    std::lock_guard lock(mutex_);
    return maxId_->load();
}

void IDAllocator::updateMaxId(std::uint64_t id) {
    std::lock_guard lock(mutex_);
    if (maxId_->load() < id)
        maxId_->store(id);
}

// Counterpart of updateMaxId, which only raises. Cached identifiers above the new maximum stay
// cached until handed out or cleared by resetAllCaches.
void IDAllocator::lowerMaxIdTo(std::uint64_t id) {
    std::lock_guard lock(mutex_);
    if (maxId_->load() > id)
        maxId_->store(id);
}

void IDAllocator::reconcileWithPhysicalMax(std::uint64_t physicalMax) {
    std::lock_guard lock(mutex_);
    const std::uint64_t counter = maxId_->load();
    if (counter > physicalMax) {
        // With the counter at 120 and a physical maximum of 100, 101..120 become reusable and the
        // counter stays at 120. In the opposite case, 90 against 100, the counter rises to 100 so
        // that the next new identifier is 101.
        volatileCache_.insert(physicalMax + 1, counter);
        Logger::info("IDAllocator[{}]: Recovered gaps [{}, {}]", entityType_, physicalMax + 1, counter);
    } else if (counter < physicalMax) {
        Logger::warn("IDAllocator[{}]: Detected stale header. Logical: {}, Physical: {}. Correcting to Physical Max.",
                     entityType_, counter, physicalMax);
        maxId_->store(physicalMax);
    }
}

// Drops what was learned from the bitmaps and lets scanning start again from the chain head. The
// volatile cache stays, since its identifiers had no used slot to be found by; resetAllCaches
// clears that too. Both keep reissued_, whose holders may still be unsaved.
void IDAllocator::resetScanState() {
    std::lock_guard lock(mutex_);
    l1_.clear();
    l2_.clear();
    scanCursor_ = 0;
    scanWrapped_ = false;
    scanExhausted_ = false;
}

void IDAllocator::resetAllCaches() {
    std::lock_guard lock(mutex_);
    volatileCache_.clear();
    l1_.clear();
    l2_.clear();
    scanCursor_ = 0;
    scanWrapped_ = false;
    scanExhausted_ = false;
}

// The check runs while mutex_ is held, so it must not wait for another thread that needs this
// allocator. Without a check, isHeld relies on reissued_ alone.
void IDAllocator::setUnsavedIdCheck(UnsavedIdCheck check) {
    std::lock_guard lock(mutex_);
    unsavedIdCheck_ = std::move(check);
}

// Refills L1 from the live bitmaps, at most kSegmentsPerScan segments per call,
// resuming where the last call stopped. Bitmaps show what is on disk: a slot whose
// identifier was reissued stays clear until its new entity is saved, so held
// identifiers are skipped here.
bool IDAllocator::scanDiskForFreeIds() {
    if (scanExhausted_)
        return false;
    const auto type = static_cast<std::uint32_t>(entityType_);
    const std::uint64_t head = tracker_->getChainHead(type);
    // A zero cursor means a fresh start. An empty chain counts as exhausted at once, so later
    // allocations go straight to the counter until a reset.
    if (scanCursor_ == 0) {
        scanCursor_ = head;
        scanWrapped_ = head == 0;
        if (head == 0) {
            scanExhausted_ = true;
            return false;
        }
    }

    bool pushed = false;
    std::uint64_t current = scanCursor_;
    std::unordered_set<std::uint64_t> seen;
    for (std::size_t visited = 0; current != 0 && visited < kSegmentsPerScan; ++visited) {
        if (!seen.insert(current).second)
            throw std::runtime_error("Segment chain of type " + std::to_string(type) + " loops back to offset " +
                                     std::to_string(current));
        const SegmentHeader header = tracker_->getSegmentHeader(current);
        SegmentTracker::checkChainType(type, current, header);
        // The inactive count spares full segments a bitmap read. Verification comes before the
        // bits are used, since a wrong clear bit would offer an identifier that is still in use.
        if (header.inactive > 0) {
            tracker_->verifyBeforeUse(current);
            const std::vector<bool> bits = tracker_->getSlotBits(current);
            const std::size_t used = std::min<std::size_t>(header.used, bits.size());
            for (std::size_t slot = 0; slot < used && l1_.size() < kL1Capacity; ++slot) {
                const auto id = static_cast<std::uint64_t>(header.startId) + slot;
                if (!bits[slot] && !isHeld(id)) {
                    l1_.push_back(id);
                    pushed = true;
                }
            }
        }
        if (l1_.size() >= kL1Capacity) {
            // Free slots left over in this segment wait for a later pass. If this was the last
            // segment the cursor becomes 0, and the next scan starts afresh at the head.
            scanCursor_ = header.nextSegment;
            return true;
        }
        current = header.nextSegment;
    }

    // Three outcomes: the segment limit was hit, so the next call resumes here; the first pass
    // ended, so a second starts at the head to catch slots passed over or freed behind the cursor;
    // or the second pass ended, and scanning stops until a reset.
    if (current != 0) {
        scanCursor_ = current;
    } else if (!scanWrapped_) {
        scanCursor_ = head;
        scanWrapped_ = true;
    } else {
        scanExhausted_ = true;
        scanCursor_ = 0;
        scanWrapped_ = false;
    }
    return pushed;
}

bool IDAllocator::isHeld(std::uint64_t id) const {
    if (reissued_.count(id) != 0)
        return true;
    return unsavedIdCheck_ && unsavedIdCheck_(static_cast<std::int64_t>(id));
}

// No segment, or an identifier outside the segment's range, counts as not live.
bool IDAllocator::slotIsLive(std::uint64_t id) const {
    const auto signedId = static_cast<std::int64_t>(id);
    std::uint64_t offset = tracker_->findSegmentForId(static_cast<std::uint32_t>(entityType_), signedId);
    if (offset == 0)
        return false;
    const SegmentHeader header = tracker_->getSegmentHeader(offset);
    if (signedId < header.startId || signedId >= header.startId + static_cast<std::int64_t>(header.capacity))
        return false;
    return tracker_->isSlotActive(offset, static_cast<std::uint32_t>(signedId - header.startId));
}

void IDAllocator::remember(std::uint64_t id) {
    reissued_.insert(id);
    if (reissued_.size() <= pruneAt_)
        return;
    // Identifiers whose slot is live were saved by their new holder; forget them.
    std::erase_if(reissued_, [this](std::uint64_t held) { return slotIsLive(held); });
    // Doubling the surviving count keeps pruning rare, as each prune looks up every held
    // identifier: 3000 survivors put the next one beyond 6000 entries, or beyond kL1Capacity if
    // that is larger.
    pruneAt_ = std::max(kL1Capacity, 2 * reissued_.size());
}

} // namespace graph::storage
