/*
 * Keeps a proximity graph of vectors in memory and answers nearest-vector queries from it. A query
 * first makes sure the graph is loaded, then greedySearch collects candidates from the entry and
 * the seeds, stored vectors give the ranking, and after a walk on codes refineExact improves the
 * best few. The slot number ties the state together: the slot, its id, vector, codes and lift
 * share one index, and a link stands in the source's two lists and in the target's inbound list,
 * so those must change together. A load fills all vectors before it lifts them, resolves neighbour
 * ids and looks for parents, in that order.
 */
#include "vector/DiskANNIndex.hpp"
#include "vector/DiskANNScratch.hpp"

#include "core/Logger.hpp"
#include "query/QueryGuard.hpp"
#include "query/indexes/IndexWriteScope.hpp"
#include "vector/NativeProductQuantizer.hpp"

#include <algorithm>
#include <bit>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <mutex>
#include <stdexcept>

namespace graph::vector {

// One scratch per thread, shared by all indexes that thread walks. The next walk on the thread
// overwrites its lists, so a caller takes what it needs from them before it starts another.
DiskANNIndex::Scratch &DiskANNIndex::threadScratch() {
    thread_local Scratch scratch;
    return scratch;
}

// For example k = 5 refines a beam of 16 and k = 40 one of 40; search cuts the width further to
// its list size.
std::uint64_t DiskANNIndex::refineWidth(std::uint64_t k) {
    // Past a small k: the quantized order loses true neighbours there.
    return std::max<std::uint64_t>(k, 16);
}

namespace {

// Inserts (distance, slot) into a list sorted by (distance, tie) and bounded
// by capacity; returns the position, or list.size() when it did not fit.
template <typename Entry, typename Less>
std::size_t insertBounded(std::vector<Entry> &list, std::size_t capacity, const Entry &entry, Less less) {
    // An entry equal to the last one is refused too. capacity must be at least 1: with 0 and an
    // empty list, back() would have nothing to read.
    if (list.size() >= capacity && !less(entry, list.back()))
        return list.size();
    // With capacity 3 and distances 1, 4, 6, a new 5 goes in at position 2, the 6 is pushed out
    // below, and 2 is returned.
    const auto at = std::upper_bound(list.begin(), list.end(), entry, less);
    const auto position = static_cast<std::size_t>(at - list.begin());
    list.insert(at, entry);
    if (list.size() > capacity)
        list.pop_back();
    // Callers compare this position with their cursor to see whether the new entry lies ahead of
    // what they have already expanded.
    return position;
}

} // namespace

// Only the codebook is read here; the nodes wait for ensureLoaded. lifted_ is fixed by the metric
// for the life of the object.
DiskANNIndex::DiskANNIndex(std::shared_ptr<VectorIndexRegistry> registry, const Params &params)
    : registry_(std::move(registry)), params_(params), lifted_(params.metric == Metric::IP) {
    quantizer_ = registry_->loadCodebook();
}

DiskANNIndex::~DiskANNIndex() = default;

// Callers keep the returned operation in a local declared before their lock, so it is destroyed
// after the lock is released.
std::optional<storage::PassGate::Operation> DiskANNIndex::enterGate() const {
    return query::indexes::enterDataGate(registry_->dataManager());
}

// The acquire load pairs with the release store at the end of loadLocked: a thread that sees true
// also sees the filled containers, without taking the lock. The caller must not hold lock_, which
// cannot be taken twice by one thread.
void DiskANNIndex::ensureLoaded() {
    if (loaded_.load(std::memory_order_acquire))
        return;
    std::unique_lock lock(lock_);
    try {
        loadLocked();
    } catch (...) {
        // A load stopped part way (a statement's limit, say) holds nothing:
        // the next use loads again from the start.
        slots_ = {};
        seeds_ = {};
        sameVector_ = {};
        freeSlots_ = {};
        slotOf_ = {};
        slotIds_ = {};
        vectors_ = {};
        codes_ = {};
        lifts_ = {};
        throw;
    }
}

void DiskANNIndex::loadLocked() {
    // Another thread may have finished the load while this one waited for the exclusive lock.
    if (loaded_.load(std::memory_order_acquire))
        return;
    slots_.clear();
    sameVector_.clear();
    freeSlots_.clear();
    slotOf_.clear();
    slotIds_.clear();
    vectors_.clear();
    codes_.clear();
    lifts_.clear();
    liftRadius_ = 0;
    const bool trainedNow = quantizer_ && quantizer_->trained();
    // Set before the first takeSlot, which sizes codes_ by this width.
    codeWidth_ = trainedNow ? quantizer_->numSubspaces() : 0;
    const std::vector<std::int64_t> ids = registry_->getNodeIds(UINT64_MAX);
    slots_.reserve(ids.size());
    slotOf_.reserve(ids.size());
    for (std::int64_t id : ids) {
        // Loading many nodes is the work of the statement that first uses
        // the index, as building an index is: its limits stop it.
        query::QueryGuard::tickCurrent();
        const NodeRecord record = registry_->getNodeRecord(id);
        // A node without a stored vector gets no slot, so lists that name it lose that link when
        // ids are resolved below.
        if (record.rawBlobId == 0)
            continue;
        const std::uint32_t index = takeSlot(id);
        Slot &slot = slots_[index];
        slot.record = record;
        const std::vector<std::uint16_t> words = registry_->readRawVector(record.rawBlobId);
        const std::vector<float> stored = heldForm(words);
        // A stored vector longer than the dimension is cut, and a shorter one leaves the zeros
        // that takeSlot put there.
        std::copy_n(stored.begin(), std::min<std::size_t>(stored.size(), params_.dim), vectorAt(index));
        // The key comes from the 16-bit words, not the floats, because search cuts its query to
        // the same form to look the key up.
        linkSameVector(index, vectorKeyOf(words));
        // Only ids for now: a neighbour may come later in the loop and have no slot yet, so they
        // are resolved in the second pass.
        slot.neighbors = registry_->readNeighbors(record.neighborsBlobId);
        if (trainedNow) {
            const std::vector<std::uint8_t> codes = registry_->readBytes(record.codesBlobId);
            // Nodes stored without codes of this codebook are coded in memory
            // only, so that every walk distance is a quantized one.
            if (codes.size() == codeWidth_)
                std::copy(codes.begin(), codes.end(), codes_.begin() + static_cast<std::ptrdiff_t>(index * codeWidth_));
            else
                encodeSlot(index);
        }
        slotOf_[id] = index;
    }
    // Lifts depend on the largest length held, so they wait until all vectors are in;
    // linkEveryNodeLocked below measures with them.
    if (lifted_)
        relift();
    // Lists keep only held nodes: one stored before removals handed their
    // links on may still name removed ones.
    for (std::uint32_t index = 0; index < slots_.size(); ++index) {
        query::QueryGuard::tickCurrent();
        // The argument is the slot's own list, which setNeighbors clears. That works because
        // setNeighborIds has by then turned the ids into a separate list of slots.
        setNeighborIds(index, slots_[index].neighbors);
    }
    collectSeeds();
    // Links added here are written with the next change of their lists; until
    // then each load adds them again.
    linkEveryNodeLocked(nullptr);
    // Last, so that a thread passing the unlocked check in ensureLoaded cannot meet a half-built
    // graph.
    loaded_.store(true, std::memory_order_release);
}

std::vector<float> DiskANNIndex::heldForm(const std::vector<std::uint16_t> &words) const {
    std::vector<float> vector = fromBFloat16(words);
    // Cut to 16 bits, a unit vector loses up to half a percent of its length,
    // unevenly: scaled back, a score is the cosine it names, and the walk
    // (by dot product) and the prune (by distance) rank nodes alike.
    prepareVector(params_.metric, vector);
    return vector;
}

// Each word is mixed in by exclusive or and multiplication, so the order of components matters,
// and the word count is part of the starting value.
std::uint64_t DiskANNIndex::vectorKeyOf(const std::vector<std::uint16_t> &words) {
    std::uint64_t key = 0x9E3779B97F4A7C15ull ^ words.size();
    for (std::uint16_t word : words)
        key = (key ^ word) * 0x100000001B3ull;
    return key ^ (key >> 29);
}

// The new slot becomes the head, at constant cost: linking 9 to the chain 5, 2 gives 9, 5, 2, and
// sameVector_ then names 9. The slot must not be on a chain already.
void DiskANNIndex::linkSameVector(std::uint32_t index, std::uint64_t key) {
    Slot &slot = slots_[index];
    slot.vectorKey = key;
    slot.samePrev = kNoSlot;
    const auto [head, fresh] = sameVector_.try_emplace(key, index);
    slot.sameNext = fresh ? kNoSlot : head->second;
    if (!fresh) {
        slots_[head->second].samePrev = index;
        head->second = index;
    }
}

// From the chain 9, 5, 2, taking out 5 joins 9 and 2, taking out 9 makes 5 the head, and taking
// out the last slot left erases the key. vectorKey must still be the key the slot was linked
// under.
void DiskANNIndex::unlinkSameVector(std::uint32_t index) {
    Slot &slot = slots_[index];
    if (slot.sameNext != kNoSlot)
        slots_[slot.sameNext].samePrev = slot.samePrev;
    if (slot.samePrev != kNoSlot)
        slots_[slot.samePrev].sameNext = slot.sameNext;
    else if (slot.sameNext != kNoSlot)
        sameVector_[slot.vectorKey] = slot.sameNext;
    else
        sameVector_.erase(slot.vectorKey);
    slot.sameNext = slot.samePrev = kNoSlot;
}

// The mixing spreads consecutive ids over the whole range. The stride is a power of two, so stride
// - 1 is a mask: with stride 64 a node is a seed when the low six bits of its hash are zero.
bool DiskANNIndex::isSeed(std::int64_t nodeId) const {
    std::uint64_t z = static_cast<std::uint64_t>(nodeId) * 0x9E3779B97F4A7C15ull;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return ((z ^ (z >> 31)) & (seedStride_ - 1)) == 0;
}

// 100000 nodes give 100000 / 512 = 195, rounded up to 256, so about 390 seeds. Few nodes give a
// small power of two, and the least stride of 64 applies. Both operands are powers of two, as the
// mask in isSeed needs.
std::uint64_t DiskANNIndex::seedStrideFor(std::size_t count) const {
    return std::max<std::uint64_t>(kLeastSeedStride, std::bit_ceil(count / kSeeds));
}

void DiskANNIndex::collectSeeds() {
    seedStride_ = seedStrideFor(slotOf_.size());
    seeds_.clear();
    for (std::uint32_t index = 0; index < slots_.size(); ++index)
        if (slots_[index].id != 0 && isSeed(slots_[index].id))
            seeds_.push_back(index);
}

// Call it once the node is in slotOf_, whose size decides the stride. When the stride changes,
// collectSeeds finds the new node itself, so it is not pushed a second time.
void DiskANNIndex::noteSeed(std::uint32_t index) {
    if (seedStrideFor(slotOf_.size()) != seedStride_)
        collectSeeds();
    else if (isSeed(slots_[index].id))
        seeds_.push_back(index);
}

// The last seed fills the gap; the order of seeds_ does not matter, since a walk sorts them by
// distance. The stride is left as it is until the next noteSeed.
void DiskANNIndex::dropSeed(std::uint32_t index) {
    if (auto found = std::find(seeds_.begin(), seeds_.end(), index); found != seeds_.end()) {
        *found = seeds_.back();
        seeds_.pop_back();
    }
}

// Reuses a freed slot before growing. The caller enters the node in slotOf_ and writes its vector,
// codes and lift: a reused slot still has the old ones. Growth may move slots_ and vectors_, so
// references and pointers taken before the call must not be used after it.
std::uint32_t DiskANNIndex::takeSlot(std::int64_t nodeId) {
    std::uint32_t index;
    if (!freeSlots_.empty()) {
        index = freeSlots_.back();
        freeSlots_.pop_back();
        slots_[index] = Slot();
    } else {
        index = static_cast<std::uint32_t>(slots_.size());
        slots_.emplace_back();
        slotIds_.push_back(0);
        vectors_.resize(slots_.size() * params_.dim, 0.0f);
        if (lifted_)
            lifts_.resize(slots_.size(), 0.0f);
        codes_.resize(slots_.size() * codeWidth_, 0);
    }
    slots_[index].id = nodeId;
    slotIds_[index] = nodeId;
    return index;
}

// Needs a trained quantizer whose code width is codeWidth_, and the slot's vector already in
// place.
void DiskANNIndex::encodeSlot(std::uint32_t index) {
    const std::vector<float> vector(vectorAt(index), vectorAt(index) + params_.dim);
    const std::vector<std::uint8_t> codes = quantizer_->encode(vector);
    std::copy(codes.begin(), codes.end(), codes_.begin() + static_cast<std::ptrdiff_t>(index * codeWidth_));
}

void DiskANNIndex::setNeighborIds(std::uint32_t index, const std::vector<std::int64_t> &ids) {
    std::vector<std::uint32_t> held;
    held.reserve(ids.size());
    for (std::int64_t id : ids)
        if (const std::uint32_t at = slotIndex(id); at != kNoSlot)
            held.push_back(at);
    setNeighbors(index, std::move(held));
}

// Works in a fixed order: children are settled while the old list is still there, then the old
// inbound entries go, then the list is rebuilt. Children that find no other parent are added to
// targets, so the list can end up longer than what was asked for.
void DiskANNIndex::setNeighbors(std::uint32_t index, std::vector<std::uint32_t> targets) {
    Slot &slot = slots_[index];
    // The link may be a child's only way in: it stays unless another node
    // that names the child can be its parent.
    for (std::uint32_t child : slot.neighborSlots) {
        if (slots_[child].parent != index || std::find(targets.begin(), targets.end(), child) != targets.end())
            continue;
        // A call that succeeds has already changed the child's parent, so the link can go.
        if (!adoptElsewhere(child, index))
            targets.push_back(child);
    }
    for (std::uint32_t neighbor : slot.neighborSlots)
        dropInbound(neighbor, index);
    slot.neighbors.clear();
    slot.neighborSlots.clear();
    // Room for the back edges a list takes before its next prune, so that it
    // never reallocates to twice its size.
    const std::size_t room = std::max(targets.size(), listCapacity() + 1);
    slot.neighbors.reserve(room);
    slot.neighborSlots.reserve(room);
    for (std::uint32_t at : targets)
        if (at != index && at < slots_.size() && slotIds_[at] != 0)
            addNeighbor(index, at);
}

// Only a source of lower depth qualifies: one at the same depth or deeper might itself hang below
// the child, and the parents would form a ring. A child at depth 5 named from depths 3 and 7 can
// take only the first. Its own depth stays, still above the new parent's, so nothing below it
// needs updating.
bool DiskANNIndex::adoptElsewhere(std::uint32_t child, std::uint32_t except) {
    Slot &slot = slots_[child];
    std::uint32_t best = kNoSlot;
    float bestDistance = 0;
    for (std::uint32_t source : slot.inbound) {
        if (source == except || slots_[source].depth >= slot.depth)
            continue;
        const float d = graphDistance(source, child);
        // Equal distances go to the lower node id, since the order of inbound changes as links are
        // dropped.
        if (best == kNoSlot || d < bestDistance || (d == bestDistance && slotIds_[source] < slotIds_[best])) {
            best = source;
            bestDistance = d;
        }
    }
    if (best == kNoSlot)
        return false;
    slot.parent = best;
    return true;
}

void DiskANNIndex::linkEveryNodeLocked(Dirty *dirty) {
    // Greater than any real depth, so an unreached node never passes adoptElsewhere's test for a
    // parent.
    constexpr std::uint32_t kUnreached = UINT32_MAX;
    for (Slot &slot : slots_) {
        slot.parent = kNoSlot;
        slot.depth = kUnreached;
    }
    const std::uint32_t entry = slotIndex(registry_->metadata().entry);
    // Without a held entry there is nothing to start from, and all nodes stay without a parent.
    if (entry == kNoSlot)
        return;
    // Breadth first from the positions of queue at and after `from`.
    std::vector<std::uint32_t> queue;
    queue.reserve(slotOf_.size());
    auto spread = [&](std::size_t from) {
        for (std::size_t head = from; head < queue.size(); ++head) {
            const Slot &slot = slots_[queue[head]];
            for (std::uint32_t next : slot.neighborSlots) {
                // The first visit wins, so depth is the least number of links from where the
                // spread began, added to the depth there.
                if (slots_[next].depth != kUnreached)
                    continue;
                slots_[next].parent = queue[head];
                slots_[next].depth = slot.depth + 1;
                queue.push_back(next);
            }
        }
    };
    slots_[entry].depth = 0;
    queue.push_back(entry);
    spread(0);
    // An empty table makes greedySearch measure stored vectors.
    const std::vector<float> exact;
    for (std::uint32_t index = 0; index < slots_.size(); ++index) {
        // The depth is read again for each node, because one added link can bring in a whole
        // group: its other members are reached by spread and need no link of their own.
        if (slots_[index].id == 0 || slots_[index].depth != kUnreached)
            continue;
        // Nothing reached links to this node, so the walk stays among reached
        // nodes; the nearest of them takes a link to it.
        Scratch &scratch = threadScratch();
        scratch.begin(slots_.size());
        // Unseeded, because a seed may itself be unreached; as the nearest node it would become a
        // parent with no way to the entry, and its depth plus one would wrap to 0. With lifts the
        // distance is the one graphDistance uses.
        greedySearch(scratch, vectorAt(index), entry, params_.L, Metric::L2, lifted_ ? lifts_[index] : -1.0f, exact,
                     nullptr, false);
        // The entry is always put on the list, so front() exists as long as params_.L is at least
        // 1.
        const std::uint32_t from = scratch.list.front().slot;
        addNeighbor(from, index);
        if (dirty)
            dirty->insert(slots_[from].id);
        slots_[index].parent = from;
        slots_[index].depth = slots_[from].depth + 1;
        // Positions before start have been spread already; only the new node and what it leads to
        // remain.
        const std::size_t start = queue.size();
        queue.push_back(index);
        spread(start);
    }
}

// Keeps the three records of a link in step: id and slot at the same position in the source, and
// the source in the target's inbound list. It checks neither for duplicates nor for a link to
// itself, nor does it prune.
void DiskANNIndex::addNeighbor(std::uint32_t index, std::uint32_t at) {
    slots_[index].neighbors.push_back(slotIds_[at]);
    slots_[index].neighborSlots.push_back(at);
    slots_[at].inbound.push_back(index);
}

// Removes a single entry, as inbound holds one per naming. The last entry fills the gap, so the
// order changes.
void DiskANNIndex::dropInbound(std::uint32_t target, std::uint32_t source) {
    if (target >= slots_.size())
        return;
    std::vector<std::uint32_t> &inbound = slots_[target].inbound;
    if (auto found = std::find(inbound.begin(), inbound.end(), source); found != inbound.end()) {
        *found = inbound.back();
        inbound.pop_back();
    }
}

// If the largest squared length is 4, the radius becomes 4.84: that vector is lifted by the root
// of 0.84, about 0.92, and a zero vector by 2.2. All lifts are computed anew because two of them
// compare only under the same radius.
void DiskANNIndex::relift() {
    float largest = 0;
    for (std::uint32_t index = 0; index < slots_.size(); ++index)
        if (slotIds_[index] != 0)
            largest = std::max(largest, dot(vectorAt(index), vectorAt(index), params_.dim));
    liftRadius_ = largest * kLiftHeadroom;
    for (std::uint32_t index = 0; index < slots_.size(); ++index)
        if (slotIds_[index] != 0)
            lifts_[index] = std::sqrt(std::max(0.0f, liftRadius_ - dot(vectorAt(index), vectorAt(index), params_.dim)));
}

// The headroom of 1.21 on squared lengths lets a vector be up to 10% longer than the longest
// before all are lifted again. With a radius of 4.84, a squared length of 5 passes it and the
// radius becomes 6.05. The vector and slotIds_ entry must be set first, since relift skips free
// slots.
void DiskANNIndex::liftSlot(std::uint32_t index) {
    if (!lifted_)
        return;
    const float length = dot(vectorAt(index), vectorAt(index), params_.dim);
    if (length > liftRadius_)
        relift();
    else
        lifts_[index] = std::sqrt(liftRadius_ - length);
}

// Does not look at parents: if the target is a child of this slot, the caller has to see to its
// new parent.
void DiskANNIndex::dropNeighbor(std::uint32_t index, std::uint32_t at) {
    Slot &slot = slots_[index];
    const auto found = std::find(slot.neighborSlots.begin(), slot.neighborSlots.end(), at);
    if (found == slot.neighborSlots.end())
        return;
    // Taken before the erase, which invalidates found; the ids are then erased at the same
    // position to stay aligned.
    const auto position = found - slot.neighborSlots.begin();
    slot.neighborSlots.erase(found);
    slot.neighbors.erase(slot.neighbors.begin() + position);
    dropInbound(at, index);
}

std::uint32_t DiskANNIndex::slotIndex(std::int64_t nodeId) const {
    auto found = slotOf_.find(nodeId);
    return found == slotOf_.end() ? kNoSlot : found->second;
}

// The pointer holds until slots_ grows, as it may in takeSlot.
DiskANNIndex::Slot *DiskANNIndex::find(std::int64_t nodeId) {
    auto found = slotOf_.find(nodeId);
    return found == slotOf_.end() ? nullptr : &slots_[found->second];
}

const DiskANNIndex::Slot *DiskANNIndex::find(std::int64_t nodeId) const {
    auto found = slotOf_.find(nodeId);
    return found == slotOf_.end() ? nullptr : &slots_[found->second];
}

// Marking happens on collection, so a neighbour is handed out once per mark array and walk, even
// if a list names it twice. A walk uses visited and the exact ranking uses ranked, which lets
// refineExact look at nodes the walk saw but did not rank.
void DiskANNIndex::collectFresh(Scratch &scratch, const Slot &slot, std::vector<std::uint32_t> &marks,
                                bool codes) const {
    scratch.fresh.clear();
    for (std::uint32_t neighbor : slot.neighborSlots) {
        if (marks[neighbor] == scratch.stamp)
            continue;
        marks[neighbor] = scratch.stamp;
        scratch.fresh.push_back(neighbor);
        // The loads of all neighbours overlap instead of waiting one by one.
        if (codes) {
            __builtin_prefetch(codes_.data() + std::size_t{neighbor} * codeWidth_);
        } else {
            const auto *bytes = reinterpret_cast<const char *>(vectorAt(neighbor));
            // A vector of 128 floats takes 512 bytes, so 8 prefetches; they affect speed only, not
            // results.
            for (std::size_t offset = 0; offset < params_.dim * sizeof(float); offset += 64)
                __builtin_prefetch(bytes + offset);
        }
    }
}

// A best-first walk with a bounded list: it expands the nearest entry not yet expanded, inserts
// its unseen neighbours and steps back when one lands earlier. It ends because a node is marked
// when first met and enters the list at most once.
void DiskANNIndex::greedySearch(Scratch &scratch, const float *query, std::uint32_t entry, std::size_t listSize,
                                Metric metric, float queryLift, const std::vector<float> &table,
                                std::vector<std::uint32_t> *expanded, bool seeded) const {
    using Entry = Scratch::Entry;
    auto &list = scratch.list;
    list.clear();
    // insertBounded cannot work with a capacity of 0.
    if (listSize == 0)
        return;
    const bool quantized = !table.empty();
    const std::uint8_t *codes = codes_.data();
    const std::size_t width = codeWidth_;
    const float *lifts = queryLift < 0 ? nullptr : lifts_.data();
    auto distanceTo = [&](std::uint32_t index) {
        const float d = quantized ? quantizer_->tableDistance(table.data(), codes + index * width)
                                  : metricDistance(metric, query, vectorAt(index), params_.dim);
        if (!lifts)
            return d;
        // Adds the squared difference of the extra component, which is meaningful only with a
        // squared Euclidean metric. search passes a negative lift and so walks by its own metric.
        const float lift = queryLift - lifts[index];
        return d + lift * lift;
    };
    // Equal distances fall back to the slot so the order is fixed.
    auto less = [](const Entry &a, const Entry &b) {
        return a.distance < b.distance || (a.distance == b.distance && a.slot < b.slot);
    };
    scratch.visited[entry] = scratch.stamp;
    list.push_back({distanceTo(entry), entry, false});
    // The walk starts from the nearest seeds as well as the entry.
    if (seeded && !seeds_.empty()) {
        auto &scored = scratch.seeds;
        scored.clear();
        for (std::uint32_t seed : seeds_)
            if (seed != entry)
                scored.push_back({distanceTo(seed), seed, false});
        const std::size_t kept = std::min<std::size_t>({scored.size(), kSeedsPerWalk, listSize});
        std::partial_sort(scored.begin(), scored.begin() + static_cast<std::ptrdiff_t>(kept), scored.end(), less);
        for (std::size_t i = 0; i < kept; ++i) {
            // Only the seeds kept are marked; the others can still be met through links.
            scratch.visited[scored[i].slot] = scratch.stamp;
            insertBounded(list, listSize, scored[i], less);
        }
    }
    // Every entry before cursor is expanded; the walk ends when all are.
    for (std::size_t cursor = 0; cursor < list.size();) {
        // Set before the insertions below, which can shift this entry to another position or off
        // the list.
        list[cursor].expanded = true;
        const Slot &slot = slots_[list[cursor].slot];
        // Records the node even if nearer ones later push it off the list, so search can still
        // rank it on its stored vector.
        if (expanded)
            expanded->push_back(list[cursor].slot);
        std::size_t next = cursor + 1;
        collectFresh(scratch, slot, scratch.visited, quantized);
        for (std::uint32_t neighbor : scratch.fresh) {
            // When the entry does not fit, the returned list size is not below next, so the cursor
            // is unaffected.
            const std::size_t at = insertBounded(list, listSize, Entry{distanceTo(neighbor), neighbor, false}, less);
            if (at < next)
                next = at;
        }
        // With distances 2, 5, 9 in a list of 3, expanding 2 may find a 1: it lands at position 0
        // and the cursor returns there. After 1 is expanded, the 2 is skipped and 5 comes next.
        while (next < list.size() && list[next].expanded)
            ++next;
        cursor = next;
    }
}

// Uses the cursor rule of greedySearch on an already sorted beam. The ranked marks set by search
// carry over, so nodes it has ranked are not measured again.
void DiskANNIndex::refineExact(Scratch &scratch, const float *query, std::size_t width) const {
    using Entry = Scratch::Entry;
    auto less = [this](const Entry &a, const Entry &b) {
        return a.distance < b.distance || (a.distance == b.distance && slotIds_[a.slot] < slotIds_[b.slot]);
    };
    auto &beam = scratch.exact;
    if (beam.size() > width)
        beam.resize(width);
    for (Entry &entry : beam)
        entry.expanded = false;
    for (std::size_t cursor = 0; cursor < beam.size();) {
        beam[cursor].expanded = true;
        const Slot &slot = slots_[beam[cursor].slot];
        std::size_t next = cursor + 1;
        collectFresh(scratch, slot, scratch.ranked, false);
        for (std::uint32_t neighbor : scratch.fresh) {
            const float d = exactDistance(query, neighbor);
            // Written as a negation so that NaN is dropped as well as infinity, as search does
            // when it ranks.
            if (!(d < FLT_MAX))
                continue;
            const std::size_t at = insertBounded(beam, width, Entry{d, neighbor, false}, less);
            if (at < next)
                next = at;
        }
        while (next < beam.size() && beam[next].expanded)
            ++next;
        cursor = next;
    }
}

// Takes candidates from nearest to farthest, so each is tested only against nearer or equally near
// ones already chosen, and the nearest is always kept.
std::vector<std::uint32_t> DiskANNIndex::robustPrune(std::uint32_t self,
                                                     const std::vector<std::uint32_t> &candidates) const {
    std::vector<std::pair<float, std::uint32_t>> scored;
    scored.reserve(candidates.size());
    for (std::uint32_t index : candidates)
        if (index != self)
            scored.emplace_back(graphDistance(self, index), index);
    std::sort(scored.begin(), scored.end(), [this](const auto &a, const auto &b) {
        return a.first < b.first || (a.first == b.first && slotIds_[a.second] < slotIds_[b.second]);
    });
    std::vector<std::uint32_t> chosen;
    chosen.reserve(params_.R);

    for (const auto &[d, index] : scored) {
        if (chosen.size() >= params_.R)
            break;
        bool occluded = false;
        // Distances are squared, and alpha applies to the squares. With alpha 1.2, a candidate at
        // 10 is dropped if a chosen node lies 8 from it (10 > 9.6) and stays if that distance is 9
        // (10 < 10.8).
        for (std::uint32_t kept : chosen) {
            // A candidate named twice is occluded by its first copy. Strictly
            // nearer to the kept one: copies of the point's own vector stay,
            // so nodes sharing a vector link to each other.
            if (kept == index || d > params_.alpha * graphDistance(index, kept)) {
                occluded = true;
                break;
            }
        }
        if (!occluded)
            chosen.push_back(index);
    }
    return chosen;
}

// The arguments are checked before the gate and the load, so a refused query reads no storage.
// Results are copied out as ids and distances while the shared lock is held.
std::vector<DiskANNIndex::Candidate> DiskANNIndex::search(const std::vector<float> &query, std::uint64_t k,
                                                          std::uint64_t listSize) {
    if (query.empty())
        throw std::invalid_argument("Query vector must not be empty");
    if (query.size() != params_.dim)
        throw std::invalid_argument("Query vector has " + std::to_string(query.size()) +
                                    " components, but the index dimension is " + std::to_string(params_.dim));
    refuseOverflowing(query, "Query vector");
    const auto passage = enterGate();
    ensureLoaded();
    std::shared_lock lock(lock_);
    const std::uint32_t entry = slotIndex(registry_->metadata().entry);
    // An index without a held entry gives an empty result, not an error.
    if (entry == kNoSlot || k == 0)
        return {};
    std::vector<float> prepared = query;
    prepareVector(params_.metric, prepared);
    std::vector<float> table;
    if (codesSteer())
        table = quantizer_->computeDistanceTable(prepared, params_.metric);
    // On stored vectors with L2 and default parameters, k = 10 gives 80 and k = 100 gives 200.
    // Doubling a k above half the range would wrap, so it saturates; the clamp below then cuts the
    // size to the held count.
    if (listSize == 0)
        listSize = std::max<std::uint64_t>(leastList(!table.empty()), k > UINT64_MAX / 2 ? UINT64_MAX : 2 * k);
    // A list longer than the index holds nothing more.
    listSize = std::min<std::uint64_t>(std::max<std::uint64_t>(listSize, k), slotOf_.size());

    Scratch &scratch = threadScratch();
    scratch.begin(slots_.size());
    scratch.expanded.clear();
    greedySearch(scratch, prepared.data(), entry, listSize, params_.metric, -1.0f, table,
                 table.empty() ? nullptr : &scratch.expanded);

    auto &exact = scratch.exact;
    exact.clear();
    auto rank = [&](std::uint32_t index) {
        // A node can be expanded, kept on the list and on the same-vector chain at once; the mark
        // lets it into exact only once.
        if (scratch.ranked[index] == scratch.stamp)
            return;
        scratch.ranked[index] = scratch.stamp;
        const float d = exactDistance(prepared.data(), index);
        // An overflow to infinity or NaN ranks nowhere.
        if (d < FLT_MAX)
            exact.push_back({d, index, false});
    };
    if (table.empty()) {
        // The walk measured stored vectors already.
        for (const Scratch::Entry &candidate : scratch.list) {
            // Marked even if its distance is dropped, so the same-vector step below does not add
            // the node again.
            scratch.ranked[candidate.slot] = scratch.stamp;
            if (candidate.distance < FLT_MAX)
                exact.push_back(candidate);
        }
    } else {
        // Quantized walk distances only steer; every node the walk expanded
        // or kept is ranked on its stored vector.
        for (std::uint32_t index : scratch.expanded)
            rank(index);
        for (const Scratch::Entry &candidate : scratch.list)
            rank(candidate.slot);
    }
    // Nodes holding the query itself, as many as a list holds (copies tie,
    // so more would not change which ones a caller sees).
    if (const auto same = sameVector_.find(vectorKeyOf(toBFloat16(prepared))); same != sameVector_.end()) {
        std::size_t taken = 0;
        for (std::uint32_t index = same->second; index != kNoSlot && taken < listSize;
             index = slots_[index].sameNext, ++taken)
            rank(index);
    }
    // The walk broke ties by slot; here the node id decides, so the order does not depend on how
    // slots were handed out. refineExact also needs its beam sorted this way.
    std::sort(exact.begin(), exact.end(), [this](const Scratch::Entry &a, const Scratch::Entry &b) {
        return a.distance < b.distance || (a.distance == b.distance && slotIds_[a.slot] < slotIds_[b.slot]);
    });
    if (!table.empty())
        refineExact(scratch, prepared.data(),
                    static_cast<std::size_t>(std::min<std::uint64_t>(listSize, refineWidth(k))));

    std::vector<Candidate> results;
    const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(k, exact.size()));
    results.reserve(count);
    for (std::size_t i = 0; i < count; ++i)
        results.emplace_back(slotIds_[exact[i].slot], exact[i].distance);
    return results;
}

// Sorting makes the choice independent of the map's order. A count above the number held returns
// all of them. The samples are vectors in held form, so for Cosine they have unit length.
std::vector<std::vector<float>> DiskANNIndex::sampleLocked(std::uint64_t count) const {
    std::vector<std::int64_t> ids;
    ids.reserve(slotOf_.size());
    for (const auto &[id, slot] : slotOf_)
        ids.push_back(id);
    const std::size_t taken = std::min<std::uint64_t>(count, ids.size());
    std::partial_sort(ids.begin(), ids.begin() + static_cast<std::ptrdiff_t>(taken), ids.end());
    std::vector<std::vector<float>> samples;
    samples.reserve(taken);
    for (std::size_t i = 0; i < taken; ++i) {
        const float *vector = vectorAt(slotOf_.at(ids[i]));
        samples.emplace_back(vector, vector + params_.dim);
    }
    return samples;
}

std::vector<std::vector<float>> DiskANNIndex::sampleTrainingVectors(std::uint64_t count) {
    const auto passage = enterGate();
    ensureLoaded();
    std::shared_lock lock(lock_);
    return sampleLocked(count);
}

std::size_t DiskANNIndex::size() {
    const auto passage = enterGate();
    ensureLoaded();
    std::shared_lock lock(lock_);
    return slotOf_.size();
}

// Needs no load: the constructor has already read the codebook.
bool DiskANNIndex::trained() {
    const auto passage = enterGate();
    std::shared_lock lock(lock_);
    return quantizer_ && quantizer_->trained();
}

// Answered from the registry's metadata, so it does not load the nodes either.
std::int64_t DiskANNIndex::entryPoint() {
    const auto passage = enterGate();
    std::shared_lock lock(lock_);
    return registry_->metadata().entry;
}

// Returns a copy, since the list may change once the lock is released.
std::vector<std::int64_t> DiskANNIndex::neighborsOf(std::int64_t nodeId) {
    const auto passage = enterGate();
    ensureLoaded();
    std::shared_lock lock(lock_);
    const Slot *slot = find(nodeId);
    return slot ? slot->neighbors : std::vector<std::int64_t>();
}

NodeRecord DiskANNIndex::recordOf(std::int64_t nodeId) {
    const auto passage = enterGate();
    ensureLoaded();
    std::shared_lock lock(lock_);
    const Slot *slot = find(nodeId);
    return slot ? slot->record : NodeRecord();
}

} // namespace graph::vector
