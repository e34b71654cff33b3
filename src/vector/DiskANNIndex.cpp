#include "vector/DiskANNIndex.hpp"

#include "core/Logger.hpp"
#include "vector/NativeProductQuantizer.hpp"

#include <algorithm>
#include <cfloat>
#include <mutex>
#include <queue>
#include <stdexcept>

namespace graph::vector {

namespace {

// (distance, slot): the frontier pops the nearest, the result set keeps the
// farthest on top; equal distances fall back to the slot so the order is fixed.
using Scored = std::pair<float, std::uint32_t>;

} // namespace

DiskANNIndex::DiskANNIndex(std::shared_ptr<VectorIndexRegistry> registry, const Params &params)
    : registry_(std::move(registry)), params_(params) {
    quantizer_ = registry_->loadCodebook();
}

DiskANNIndex::~DiskANNIndex() = default;

void DiskANNIndex::ensureLoaded() {
    if (loaded_.load(std::memory_order_acquire))
        return;
    std::unique_lock lock(lock_);
    loadLocked();
}

void DiskANNIndex::loadLocked() {
    if (loaded_.load(std::memory_order_acquire))
        return;
    slots_.clear();
    freeSlots_.clear();
    slotOf_.clear();
    const std::vector<std::int64_t> ids = registry_->getNodeIds(UINT64_MAX);
    slots_.reserve(ids.size());
    slotOf_.reserve(ids.size());
    for (std::int64_t id : ids) {
        Slot slot;
        slot.id = id;
        slot.record = registry_->getNodeRecord(id);
        if (slot.record.rawBlobId == 0)
            continue;
        slot.vector = fromBFloat16(registry_->readRawVector(slot.record.rawBlobId));
        slot.codes = registry_->readBytes(slot.record.codesBlobId);
        slot.neighbors = registry_->readNeighbors(slot.record.neighborsBlobId);
        slotOf_[id] = static_cast<std::uint32_t>(slots_.size());
        slots_.push_back(std::move(slot));
    }
    for (Slot &slot : slots_)
        setNeighbors(slot, std::move(slot.neighbors));
    loaded_.store(true, std::memory_order_release);
}

void DiskANNIndex::setNeighbors(Slot &slot, std::vector<std::int64_t> ids) {
    slot.neighbors = std::move(ids);
    slot.neighborSlots.resize(slot.neighbors.size());
    for (std::size_t i = 0; i < slot.neighbors.size(); ++i)
        slot.neighborSlots[i] = slotIndex(slot.neighbors[i]);
}

std::uint32_t DiskANNIndex::slotIndex(std::int64_t nodeId) const {
    auto found = slotOf_.find(nodeId);
    return found == slotOf_.end() ? kNoSlot : found->second;
}

DiskANNIndex::Slot *DiskANNIndex::find(std::int64_t nodeId) {
    auto found = slotOf_.find(nodeId);
    return found == slotOf_.end() ? nullptr : &slots_[found->second];
}

const DiskANNIndex::Slot *DiskANNIndex::find(std::int64_t nodeId) const {
    auto found = slotOf_.find(nodeId);
    return found == slotOf_.end() ? nullptr : &slots_[found->second];
}

float DiskANNIndex::walkDistance(const std::vector<float> &query, const std::vector<float> &table,
                                 const Slot &slot) const {
    if (!table.empty() && slot.codes.size() == quantizer_->numSubspaces())
        return quantizer_->tableDistance(table.data(), slot.codes.data());
    return metricDistance(params_.metric, query.data(), slot.vector.data(), std::min(query.size(), slot.vector.size()));
}

std::vector<DiskANNIndex::Candidate> DiskANNIndex::greedySearch(const std::vector<float> &query, std::int64_t entryId,
                                                                std::uint64_t listSize, const std::vector<float> &table,
                                                                std::vector<std::uint32_t> *expanded) const {
    auto entry = slotOf_.find(entryId);
    if (entry == slotOf_.end() || listSize == 0)
        return {};
    std::vector<std::uint8_t> visited(slots_.size(), 0);
    std::priority_queue<Scored, std::vector<Scored>, std::greater<>> frontier;
    std::priority_queue<Scored> best;
    const Scored start{walkDistance(query, table, slots_[entry->second]), entry->second};
    frontier.push(start);
    best.push(start);
    visited[entry->second] = 1;
    while (!frontier.empty()) {
        const Scored current = frontier.top();
        frontier.pop();
        if (best.size() >= listSize && current.first > best.top().first)
            break;
        if (expanded)
            expanded->push_back(current.second);
        const Slot &expanding = slots_[current.second];
        for (std::size_t i = 0; i < expanding.neighbors.size(); ++i) {
            const std::uint32_t next = neighborSlot(expanding, i);
            // Lists may still name removed nodes.
            if (next == kNoSlot || visited[next])
                continue;
            visited[next] = 1;
            const float d = walkDistance(query, table, slots_[next]);
            if (best.size() < listSize || d < best.top().first) {
                frontier.emplace(d, next);
                best.emplace(d, next);
                if (best.size() > listSize)
                    best.pop();
            }
        }
    }
    std::vector<Candidate> out;
    out.reserve(best.size());
    for (; !best.empty(); best.pop())
        out.emplace_back(slots_[best.top().second].id, best.top().first);
    std::reverse(out.begin(), out.end());
    return out;
}

std::vector<std::int64_t> DiskANNIndex::robustPrune(std::int64_t nodeId, const std::vector<float> &point,
                                                    const std::vector<std::int64_t> &candidates) const {
    std::vector<std::pair<float, const Slot *>> scored;
    scored.reserve(candidates.size());
    for (std::int64_t id : candidates) {
        const Slot *slot = id == nodeId ? nullptr : find(id);
        if (slot && slot->vector.size() == point.size())
            scored.emplace_back(squaredL2(point.data(), slot->vector.data(), point.size()), slot);
    }
    std::sort(scored.begin(), scored.end(), [](const auto &a, const auto &b) {
        return a.first < b.first || (a.first == b.first && a.second->id < b.second->id);
    });
    std::vector<const Slot *> chosen;
    for (const auto &[d, slot] : scored) {
        if (chosen.size() >= params_.R)
            break;
        bool occluded = false;
        for (const Slot *kept : chosen) {
            // A candidate named twice is occluded by its first copy.
            if (kept == slot ||
                d >= params_.alpha * squaredL2(slot->vector.data(), kept->vector.data(), point.size())) {
                occluded = true;
                break;
            }
        }
        if (!occluded)
            chosen.push_back(slot);
    }
    std::vector<std::int64_t> ids;
    ids.reserve(chosen.size());
    for (const Slot *slot : chosen)
        ids.push_back(slot->id);
    return ids;
}

std::vector<DiskANNIndex::Candidate> DiskANNIndex::search(const std::vector<float> &query, std::uint64_t k,
                                                          std::uint64_t listSize) {
    if (query.empty())
        throw std::invalid_argument("Query vector must not be empty");
    if (query.size() != params_.dim)
        throw std::invalid_argument("Query vector has " + std::to_string(query.size()) +
                                    " components, but the index dimension is " + std::to_string(params_.dim));
    ensureLoaded();
    std::shared_lock lock(lock_);
    const std::int64_t entry = registry_->metadata().entry;
    if (entry == 0 || k == 0 || slotOf_.empty())
        return {};
    std::vector<float> prepared = query;
    prepareVector(params_.metric, prepared);
    std::vector<float> table;
    if (quantizer_ && quantizer_->trained())
        table = quantizer_->computeDistanceTable(prepared, params_.metric);
    if (listSize == 0)
        listSize = std::max<std::uint64_t>(params_.L, k > UINT64_MAX / 2 ? UINT64_MAX : 2 * k);
    // A list longer than the index holds nothing more.
    listSize = std::min<std::uint64_t>(std::max<std::uint64_t>(listSize, k), slotOf_.size());

    // Quantized walk distances only steer; every node the walk expanded or
    // kept is ranked on its stored vector.
    std::vector<std::uint32_t> ranked;
    for (const Candidate &candidate : greedySearch(prepared, entry, listSize, table, &ranked))
        ranked.push_back(slotOf_.at(candidate.first));
    std::sort(ranked.begin(), ranked.end());
    ranked.erase(std::unique(ranked.begin(), ranked.end()), ranked.end());
    std::vector<Candidate> results;
    results.reserve(ranked.size());
    for (std::uint32_t index : ranked) {
        const Slot &slot = slots_[index];
        const float d = metricDistance(params_.metric, prepared.data(), slot.vector.data(),
                                       std::min(prepared.size(), slot.vector.size()));
        // An overflow to infinity or NaN ranks nowhere.
        if (d < FLT_MAX)
            results.emplace_back(slot.id, d);
    }
    std::sort(results.begin(), results.end(), [](const Candidate &a, const Candidate &b) {
        return a.second < b.second || (a.second == b.second && a.first < b.first);
    });
    if (results.size() > k)
        results.resize(k);
    return results;
}

std::vector<std::vector<float>> DiskANNIndex::sampleLocked(std::uint64_t count) const {
    std::vector<std::int64_t> ids;
    ids.reserve(slotOf_.size());
    for (const auto &[id, slot] : slotOf_)
        ids.push_back(id);
    const std::size_t taken = std::min<std::uint64_t>(count, ids.size());
    std::partial_sort(ids.begin(), ids.begin() + static_cast<std::ptrdiff_t>(taken), ids.end());
    std::vector<std::vector<float>> samples;
    samples.reserve(taken);
    for (std::size_t i = 0; i < taken; ++i)
        samples.push_back(find(ids[i])->vector);
    return samples;
}

std::vector<std::vector<float>> DiskANNIndex::sampleTrainingVectors(std::uint64_t count) {
    ensureLoaded();
    std::shared_lock lock(lock_);
    return sampleLocked(count);
}

std::size_t DiskANNIndex::size() {
    ensureLoaded();
    std::shared_lock lock(lock_);
    return slotOf_.size();
}

bool DiskANNIndex::trained() {
    std::shared_lock lock(lock_);
    return quantizer_ && quantizer_->trained();
}

std::int64_t DiskANNIndex::entryPoint() {
    std::shared_lock lock(lock_);
    return registry_->metadata().entry;
}

std::vector<std::int64_t> DiskANNIndex::neighborsOf(std::int64_t nodeId) {
    ensureLoaded();
    std::shared_lock lock(lock_);
    const Slot *slot = find(nodeId);
    return slot ? slot->neighbors : std::vector<std::int64_t>();
}

NodeRecord DiskANNIndex::recordOf(std::int64_t nodeId) {
    ensureLoaded();
    std::shared_lock lock(lock_);
    const Slot *slot = find(nodeId);
    return slot ? slot->record : NodeRecord();
}

} // namespace graph::vector
