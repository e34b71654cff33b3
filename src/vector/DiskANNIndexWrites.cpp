#include "core/Logger.hpp"
#include "query/QueryGuard.hpp"
#include "vector/DiskANNIndex.hpp"
#include "vector/DiskANNScratch.hpp"
#include "vector/NativeProductQuantizer.hpp"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <stdexcept>

namespace graph::vector {

void DiskANNIndex::validate(const std::vector<float> &vector) const {
    if (vector.size() != params_.dim)
        throw std::invalid_argument("Vector has " + std::to_string(vector.size()) +
                                    " components, but the index dimension is " + std::to_string(params_.dim));
    for (float x : vector) {
        if (!std::isfinite(x))
            throw std::invalid_argument("Vector holds a value that is not a finite number");
    }
    refuseOverflowing(vector, "Vector");
}

void DiskANNIndex::refuseOverflowing(const std::vector<float> &vector, const char *what) const {
    // Cosine measures unit vectors, which no value overflows.
    if (params_.metric == Metric::Cosine)
        return;
    for (float x : vector)
        if (std::fabs(x) > kLargestComponent)
            throw std::invalid_argument(std::string(what) +
                                        " holds a value of magnitude above 1e14, where its distances would overflow");
}

void DiskANNIndex::insert(std::int64_t nodeId, std::vector<float> vector) {
    validate(vector);
    prepareVector(params_.metric, vector);
    const auto passage = enterGate();
    ensureLoaded();
    std::unique_lock lock(lock_);
    if (holds(nodeId, vector))
        return;
    if (find(nodeId))
        removeLocked(nodeId);
    countUntrained(1, {vector});
    Dirty dirty;
    insertLocked(nodeId, vector, dirty);
    persistLocked(dirty);
}

void DiskANNIndex::insertBatch(std::vector<std::pair<std::int64_t, std::vector<float>>> items) {
    if (items.empty())
        return;
    for (auto &[id, vector] : items) {
        validate(vector);
        prepareVector(params_.metric, vector);
    }
    const auto passage = enterGate();
    ensureLoaded();
    std::unique_lock lock(lock_);
    std::erase_if(items, [&](const auto &item) { return holds(item.first, item.second); });
    if (items.empty())
        return;
    for (const auto &item : items) {
        if (find(item.first))
            removeLocked(item.first);
    }
    std::vector<std::vector<float>> vectors;
    vectors.reserve(items.size());
    for (const auto &item : items)
        vectors.push_back(item.second);
    countUntrained(items.size(), vectors);
    vectors.clear();
    Dirty dirty;
    try {
        // A node named twice keeps its last vector.
        for (const auto &[id, vector] : items) {
            // Each insertion walks the graph: a large batch is long work of
            // the statement, whose limits may stop it here.
            query::QueryGuard::tickCurrent();
            if (find(id))
                removeLocked(id);
            insertLocked(id, vector, dirty);
        }
    } catch (...) {
        // What was inserted stays, written, so memory and file agree for the
        // undo that follows.
        persistLocked(dirty);
        throw;
    }
    persistLocked(dirty);
}

bool DiskANNIndex::holds(std::int64_t nodeId, const std::vector<float> &vector) const {
    const std::uint32_t index = slotIndex(nodeId);
    if (index == kNoSlot)
        return false;
    const std::vector<float> stored = heldForm(toBFloat16(vector));
    return std::equal(stored.begin(), stored.end(), vectorAt(index));
}

void DiskANNIndex::countUntrained(std::uint64_t added, const std::vector<std::vector<float>> &extraSamples) {
    if (quantizer_ && quantizer_->trained())
        return;
    insertCount_ += added;
    if (insertCount_ < params_.autoTrainThreshold)
        return;
    Logger::info("Vector Index Auto-Training Triggered (Count: {})", insertCount_);
    std::vector<std::vector<float>> samples = sampleLocked(params_.autoTrainThreshold);
    samples.insert(samples.end(), extraSamples.begin(), extraSamples.end());
    trainLocked(samples);
}

void DiskANNIndex::trainQuantizer(const std::vector<std::vector<float>> &samples) {
    if (samples.empty())
        return;
    const auto passage = enterGate();
    ensureLoaded();
    std::unique_lock lock(lock_);
    trainLocked(samples);
}

void DiskANNIndex::trainLocked(const std::vector<std::vector<float>> &samples) {
    if (samples.empty())
        return;
    const std::uint64_t subspaces = NativeProductQuantizer::subspacesFor(params_.dim);
    Logger::info("Training PQ Model: Dim={}, Subspaces={}, Samples={}", params_.dim, subspaces, samples.size());
    auto quantizer = std::make_shared<NativeProductQuantizer>(params_.dim, subspaces, 256);
    quantizer->train(samples, threadPool_.load());
    registry_->saveCodebook(*quantizer);
    quantizer_ = std::move(quantizer);
    codeWidth_ = quantizer_->numSubspaces();
    codes_.assign(slots_.size() * codeWidth_, 0);
    for (std::uint32_t index = 0; index < slots_.size(); ++index) {
        Slot &slot = slots_[index];
        if (slot.id == 0)
            continue;
        query::QueryGuard::tickCurrent();
        encodeSlot(index);
        const std::vector<std::uint8_t> codes(codes_.begin() + static_cast<std::ptrdiff_t>(index * codeWidth_),
                                              codes_.begin() + static_cast<std::ptrdiff_t>((index + 1) * codeWidth_));
        if (registry_->rewriteBytes(slot.record.codesBlobId, codes))
            continue;
        const std::int64_t replaced = slot.record.codesBlobId;
        slot.record.codesBlobId = registry_->saveBytes(codes);
        registry_->setNodeRecord(slot.id, slot.record);
        registry_->freeChain(replaced);
    }
}

void DiskANNIndex::insertLocked(std::int64_t nodeId, const std::vector<float> &vector, Dirty &dirty) {
    const std::uint32_t index = takeSlot(nodeId);
    const std::vector<std::uint16_t> words = toBFloat16(vector);
    const std::vector<float> stored = heldForm(words);
    std::copy(stored.begin(), stored.end(), vectorAt(index));
    liftSlot(index);
    linkSameVector(index, vectorKeyOf(words));
    NodeRecord record;
    record.rawBlobId = registry_->saveRawVector(words);
    if (quantizer_ && quantizer_->trained()) {
        encodeSlot(index);
        record.codesBlobId = registry_->saveBytes(
            std::vector<std::uint8_t>(codes_.begin() + static_cast<std::ptrdiff_t>(index * codeWidth_),
                                      codes_.begin() + static_cast<std::ptrdiff_t>((index + 1) * codeWidth_)));
    }
    slots_[index].record = record;
    const std::uint32_t entry = slotIndex(registry_->metadata().entry);
    if (entry == kNoSlot) {
        registry_->setEntryPoint(nodeId);
        slots_[index].depth = 0;
    } else {
        // No depth yet: until the node has a place below the nodes that link
        // to it, no prune may make it another node's parent (that could close
        // a loop of parents that leads nowhere).
        slots_[index].depth = UINT32_MAX;
        // The walk takes the vector at full precision; the prune, stored
        // vectors. Both measure Euclidean distance (lifted with IP).
        std::vector<float> table;
        if (codesSteer())
            table = quantizer_->computeDistanceTable(vector, Metric::L2);
        Scratch &scratch = threadScratch();
        scratch.begin(slots_.size());
        greedySearch(scratch, vector.data(), entry, params_.buildL, Metric::L2, lifted_ ? lifts_[index] : -1.0f, table,
                     nullptr);
        std::vector<std::uint32_t> candidates;
        candidates.reserve(scratch.list.size());
        for (const Scratch::Entry &candidate : scratch.list)
            candidates.push_back(candidate.slot);
        setNeighbors(index, robustPrune(index, candidates));
    }
    slotOf_[nodeId] = index;
    noteSeed(index);
    dirty.insert(nodeId);

    // Back edges; a list past R by the slack is pruned back to R.
    const std::size_t limit = listCapacity();
    for (std::uint32_t at : std::vector<std::uint32_t>(slots_[index].neighborSlots)) {
        Slot &neighbor = slots_[at];
        if (std::find(neighbor.neighborSlots.begin(), neighbor.neighborSlots.end(), index) !=
            neighbor.neighborSlots.end())
            continue;
        addNeighbor(at, index);
        if (neighbor.neighborSlots.size() > limit)
            setNeighbors(at, robustPrune(at, neighbor.neighborSlots));
        dirty.insert(neighbor.id);
    }
    if (entry == kNoSlot)
        return;
    // The node goes below every node that links to it, so each of them can
    // be its parent; when the prunes left none, the nearest keeps its link.
    Slot &slot = slots_[index];
    std::uint32_t above = 0;
    for (std::uint32_t source : slot.inbound)
        above = std::max(above, slots_[source].depth);
    if (slot.inbound.empty()) {
        const std::uint32_t from = slot.neighborSlots.empty() ? entry : slot.neighborSlots.front();
        addNeighbor(from, index);
        dirty.insert(slotIds_[from]);
        above = slots_[from].depth;
    }
    slot.depth = above + 1;
    adoptElsewhere(index, kNoSlot);
}

void DiskANNIndex::persistLocked(const Dirty &dirty) {
    // Ascending ids keep the written order independent of the set's hashing.
    std::vector<std::int64_t> ids(dirty.begin(), dirty.end());
    std::sort(ids.begin(), ids.end());
    for (std::int64_t id : ids) {
        Slot *slot = find(id);
        if (!slot)
            continue;
        // Rewritten in place: a transaction that made and freed a chain per
        // back edge would leave the file full of sparse segments.
        if (registry_->rewriteNeighbors(slot->record.neighborsBlobId, slot->neighbors, listCapacity()))
            continue;
        const std::int64_t replaced = slot->record.neighborsBlobId;
        slot->record.neighborsBlobId = registry_->saveNeighbors(slot->neighbors, listCapacity());
        registry_->setNodeRecord(id, slot->record);
        registry_->freeChain(replaced);
    }
}

void DiskANNIndex::renumber(const std::unordered_map<std::int64_t, std::int64_t> &moves) {
    if (moves.empty())
        return;
    const auto passage = enterGate();
    ensureLoaded();
    std::unique_lock lock(lock_);
    const auto renamed = [&](std::int64_t id) {
        const auto found = moves.find(id);
        return found == moves.end() ? id : found->second;
    };
    // A node held under an id that a moved node takes, and that did not move
    // itself, was deleted without leaving the index: it goes first.
    for (const auto &[from, to] : moves)
        if (find(to) && moves.count(to) == 0)
            removeLocked(to);
    std::vector<std::pair<std::int64_t, std::int64_t>> held;
    std::vector<std::uint32_t> heldSlots;
    for (const auto &[id, index] : slotOf_) {
        if (const std::int64_t to = renamed(id); to != id) {
            held.emplace_back(id, to);
            heldSlots.push_back(index);
        }
    }
    // A node that keeps its id may name moved ones: its list follows too.
    Dirty dirty;
    for (Slot &slot : slots_) {
        if (slot.id == 0)
            continue;
        bool changed = false;
        for (std::int64_t &neighbor : slot.neighbors) {
            const std::int64_t to = renamed(neighbor);
            changed = changed || to != neighbor;
            neighbor = to;
        }
        if (changed)
            dirty.insert(renamed(slot.id));
    }
    for (const auto &[from, to] : held)
        slotOf_.erase(from);
    for (std::size_t i = 0; i < held.size(); ++i) {
        const std::uint32_t index = heldSlots[i];
        slots_[index].id = held[i].second;
        slotIds_[index] = held[i].second;
        slotOf_[held[i].second] = index;
    }
    registry_->renumberNodeRecords(held);
    collectSeeds();
    if (const std::int64_t entry = registry_->metadata().entry; renamed(entry) != entry)
        registry_->setEntryPoint(renamed(entry));
    persistLocked(dirty);
}

void DiskANNIndex::remove(std::int64_t nodeId) {
    const auto passage = enterGate();
    ensureLoaded();
    std::unique_lock lock(lock_);
    removeLocked(nodeId);
}

std::vector<std::uint32_t> DiskANNIndex::bypassLocked(std::uint32_t index, Dirty &dirty) {
    const std::vector<std::uint32_t> passOn = slots_[index].neighborSlots;
    std::vector<std::uint32_t> sources = slots_[index].inbound;
    std::sort(sources.begin(), sources.end());
    sources.erase(std::unique(sources.begin(), sources.end()), sources.end());
    // Its own links go first, so that no prune below takes the node as a
    // parent.
    setNeighbors(index, {});
    // Left out of the graph, the node would take the only path to the nodes
    // it links with. A node whose list and the removed node's are short
    // together prunes both into its list. Past that a prune per naming node
    // costs many times the insertion that made the links: the node takes a
    // copy of the removed vector in its place (it kept one copy of it only),
    // then the nearest of the removed node's links, as its list has room; the
    // next prune of its list, on an insertion's back edge, weighs them. A
    // node left with a full list takes none, and its stored list, naming the
    // removed node still, is not written: a load leaves out what is not held.
    Scratch &scratch = threadScratch();
    std::vector<Scored> nearest;
    for (std::uint32_t source : sources) {
        Slot &slot = slots_[source];
        dropNeighbor(source, index);
        if (slot.neighborSlots.size() >= params_.R)
            continue;
        scratch.begin(slots_.size());
        scratch.visited[source] = scratch.stamp;
        for (std::uint32_t at : slot.neighborSlots)
            scratch.visited[at] = scratch.stamp;
        dirty.insert(slot.id);
        if (slot.neighborSlots.size() + passOn.size() <= kPrunedRepair) {
            std::vector<std::uint32_t> targets = slot.neighborSlots;
            for (std::uint32_t at : passOn)
                if (scratch.visited[at] != scratch.stamp)
                    targets.push_back(at);
            setNeighbors(source, robustPrune(source, targets));
            continue;
        }
        std::size_t room = std::min(kRelinks, listCapacity() - std::min(listCapacity(), slot.neighborSlots.size()));
        // A few steps of the chain: copies the node links to already come
        // first in it as often as not.
        std::uint32_t copy = sameVector_.at(slots_[index].vectorKey);
        for (int step = 0; step < kCopySteps && copy != kNoSlot; ++step, copy = slots_[copy].sameNext) {
            if (copy == index || scratch.visited[copy] == scratch.stamp ||
                !std::equal(vectorAt(copy), vectorAt(copy) + params_.dim, vectorAt(index)))
                continue;
            addNeighbor(source, copy);
            scratch.visited[copy] = scratch.stamp;
            --room;
            break;
        }
        nearest.clear();
        for (std::uint32_t at : passOn)
            if (scratch.visited[at] != scratch.stamp)
                nearest.emplace_back(graphDistance(source, at), at);
        const std::size_t taken = std::min(nearest.size(), room);
        std::partial_sort(nearest.begin(), nearest.begin() + static_cast<std::ptrdiff_t>(taken), nearest.end());
        for (std::size_t i = 0; i < taken; ++i)
            addNeighbor(source, nearest[i].second);
    }
    return sources;
}

void DiskANNIndex::adoptOrphans(const std::vector<std::uint32_t> &orphans, std::uint32_t from, Dirty &dirty) {
    for (std::uint32_t orphan : orphans) {
        if (orphan == from || adoptElsewhere(orphan, kNoSlot))
            continue;
        Slot &source = slots_[from];
        if (std::find(source.neighborSlots.begin(), source.neighborSlots.end(), orphan) == source.neighborSlots.end()) {
            addNeighbor(from, orphan);
            dirty.insert(source.id);
        }
        slots_[orphan].parent = from;
    }
}

void DiskANNIndex::removeLocked(std::int64_t nodeId) {
    auto found = slotOf_.find(nodeId);
    if (found == slotOf_.end())
        return;
    const std::uint32_t index = found->second;
    const std::uint32_t parent = slots_[index].parent;
    // The node's children lose their way in; they are given another once its
    // links have gone to the nodes that named it.
    std::vector<std::uint32_t> orphans;
    for (std::uint32_t child : slots_[index].neighborSlots) {
        if (slots_[child].parent == index) {
            orphans.push_back(child);
            slots_[child].parent = kNoSlot;
        }
    }
    slots_[index].parent = kNoSlot;
    Dirty dirty;
    const std::vector<std::uint32_t> sources = bypassLocked(index, dirty);
    const NodeRecord record = slots_[index].record;
    dropSeed(index);
    unlinkSameVector(index);
    slots_[index] = Slot();
    slotIds_[index] = 0;
    slotOf_.erase(nodeId);
    freeSlots_.push_back(index);
    const bool wasEntry = registry_->metadata().entry == nodeId;
    std::int64_t next = 0;
    if (!wasEntry) {
        adoptOrphans(orphans, parent, dirty);
    } else if (!orphans.empty()) {
        // Walks start at the entry: a former child takes its place, one that
        // linked to the removed node when there is one (it now links to all
        // the removed one did); the other children go below it.
        std::uint32_t chosen = orphans.front();
        for (std::uint32_t orphan : orphans) {
            if (std::binary_search(sources.begin(), sources.end(), orphan)) {
                chosen = orphan;
                break;
            }
        }
        slots_[chosen].depth = 0;
        next = slotIds_[chosen];
        adoptOrphans(orphans, chosen, dirty);
    } else if (!slotOf_.empty()) {
        // Only a graph that broke the rule above has nodes left and no child
        // of the entry: start again from the lowest id.
        next = std::min_element(slotOf_.begin(), slotOf_.end())->first;
    }
    if (wasEntry)
        registry_->setEntryPoint(next);
    if (wasEntry && orphans.empty() && next != 0)
        linkEveryNodeLocked(&dirty);
    registry_->removeNodeRecord(nodeId);
    registry_->freeChain(record.rawBlobId);
    registry_->freeChain(record.codesBlobId);
    registry_->freeChain(record.neighborsBlobId);
    persistLocked(dirty);
}

} // namespace graph::vector
