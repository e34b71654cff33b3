#pragma once

#include "storage/data/PassGate.hpp"
#include "vector/VectorIndexRegistry.hpp"
#include "vector/VectorMetric.hpp"

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace graph::concurrent {
class ThreadPool;
}

namespace graph::vector {

class NativeProductQuantizer;

// Approximate nearest-neighbour search over the vectors of one vector index: a
// navigable graph over node ids (each node keeps at most R neighbours chosen by
// a robust prune with slack alpha), walked greedily from one entry node and the
// nearest few of a sample of nodes (seeds). While the held vectors fit in
// codeWalkBytes a walk, of a search or of an insertion, measures stored
// vectors: held in memory they cost about what a table sum does, and their
// exact order keeps near nodes that the quantized order drops. Past that size
// (and once a quantizer with codes fine enough to steer is trained) a walk
// measures codes, which stay in cache where stored vectors do not; a search
// then re-ranks every node it expanded and every final candidate on the stored
// vectors and refines the best few with a short walk on stored vectors.
// The graph links nodes near each other by Euclidean distance whatever the
// metric: an insertion walks and prunes by it, so with IP a node links to its
// neighbours and not to the nodes of largest dot product, far out in its
// direction (it kept one link or two then); a search walks by the metric.
// With IP the vectors are lifted first (see lifted_), so that the Euclidean
// neighbours are those a walk by dot product needs.
// Besides the walk, a search ranks the nodes whose stored vector is the
// query's own (an exact-match chain per stored vector), so a node is found
// for its own vector however the graph around it came out.
//
// Every held node stays reachable from the entry: each one but the entry has a
// parent, a node whose list names it and whose depth is lower, so following
// parents ends at the entry. A prune that would drop a link from a parent
// moves the child to another node naming it at a lower depth, or keeps the
// link; a removal gives the removed node's children such a parent, or links
// them from its own parent. Parents and depths live in memory only: a load
// finds them by walking the stored links from the entry, and links a node
// that walk misses (a file written before this rule) from the nearest node
// it reached.
//
// The registry's data in the database is the store of record; this object
// mirrors all of it in memory (vectors widened to float and codes in flat
// arrays indexed by slot, neighbour lists, record blob ids), loaded at first
// use and written through on every change, so a walk never reads storage. A
// rollback of the data layer is handled by the owner dropping the object: a
// new one reloads what was kept.
//
// Locking: every public call enters the data layer's gate first (the index
// layer's rule, see enterDataGate: the loads and writes below read and write
// through the data layer), then one reader/writer lock. search,
// sampleTrainingVectors and the accessors take it shared; insert, insertBatch,
// remove and trainQuantizer exclusive, so a search never sees a half-made
// change or a quantizer being replaced. The first use loads under the
// exclusive lock.
class DiskANNIndex {
public:
    struct Params {
        std::uint32_t dim = 0;
        // The least candidate list of a search walking on codes.
        std::uint32_t L = 100;
        // The least candidate list of a search walking on stored vectors,
        // whose exact order keeps the near nodes with fewer.
        std::uint32_t exactL = 80;
        // Candidate list of an insertion's walk: the longer it is, the more
        // of a node's surroundings its prune sees.
        std::uint32_t buildL = 150;
        // Most neighbours a node keeps.
        std::uint32_t R = 64;
        float alpha = 1.2f;
        // Held vectors up to this size are walked on directly: they stay
        // within the processor's caches.
        std::size_t codeWalkBytes = std::size_t{16} << 20;
        // Untrained insertions after which the quantizer trains itself.
        std::uint64_t autoTrainThreshold = 2000;
        Metric metric = Metric::L2;
    };
    using Candidate = std::pair<std::int64_t, float>;

    // Reads the stored codebook; its errors propagate.
    DiskANNIndex(std::shared_ptr<VectorIndexRegistry> registry, const Params &params);
    ~DiskANNIndex();

    // The pool for training; null for none. May be replaced at any time; the
    // owner must replace it before destroying the pool it named.
    void setThreadPool(concurrent::ThreadPool *pool) { threadPool_.store(pool); }

    // At most k nodes, nearest first, with the metric's distance to their
    // stored vectors. listSize 0 means max(L, 2k). Throws std::invalid_argument
    // for an empty query, one whose length is not the dimension, or one that
    // validate would refuse for a value too large.
    std::vector<Candidate> search(const std::vector<float> &query, std::uint64_t k, std::uint64_t listSize = 0);

    // With L2 and IP, the largest magnitude of a component: a squared
    // difference of two such values, summed over any dimension an int can
    // name, stays a finite float, so every vector ranks by its distance.
    static constexpr float kLargestComponent = 1e14f;

    // Adds or replaces the node's vector. Throws std::invalid_argument for a
    // vector of the wrong length, with a value that is not finite or (L2, IP)
    // above kLargestComponent in magnitude; storage and training errors
    // propagate. Nothing of a refused vector is written.
    void insert(std::int64_t nodeId, std::vector<float> vector);
    // Throws what insert throws for a vector it refuses; nothing otherwise.
    void validate(const std::vector<float> &vector) const;
    // As insert for each item, validated all first; each changed neighbour
    // list is written once at the end. Each item ticks the statement's guard;
    // when its limit stops the batch, the items inserted so far are written
    // and the limit's error passes on.
    void insertBatch(std::vector<std::pair<std::int64_t, std::vector<float>>> items);
    // Forgets the node and frees its stored data; each node whose list named
    // it links instead to the nearest few of its neighbours, as its list has
    // room. A node not held writes nothing.
    void remove(std::int64_t nodeId);
    // Old id -> new id of nodes that changed id (compaction). Every held node,
    // every neighbour list naming one, the entry and the stored id map follow;
    // the graph's links stay as they were.
    void renumber(const std::unordered_map<std::int64_t, std::int64_t> &moves);

    // Up to count stored vectors, of the lowest node ids.
    std::vector<std::vector<float>> sampleTrainingVectors(std::uint64_t count);
    // Trains a new quantizer on the samples, stores its codebook, installs it
    // and re-encodes every held node (codes of an older codebook would mean
    // other centroids). No samples: nothing happens.
    void trainQuantizer(const std::vector<std::vector<float>> &samples);

    const Params &params() const { return params_; }
    std::size_t size();
    bool trained();
    std::int64_t entryPoint();
    // The node's neighbour list as held, empty when the node is not held.
    std::vector<std::int64_t> neighborsOf(std::int64_t nodeId);
    // The node's stored record as held; all zero when the node is not held.
    NodeRecord recordOf(std::int64_t nodeId);

private:
    struct Slot {
        std::int64_t id = 0; // 0: free
        NodeRecord record;
        std::vector<std::int64_t> neighbors;
        // Slot of each neighbour, so a walk skips the id lookup. Lists name
        // held nodes only: a removal takes the node out of every list naming
        // it (inbound) before its slot is freed.
        std::vector<std::uint32_t> neighborSlots;
        // Slots whose lists name this one, once per naming: a removal hands
        // this node's links to them.
        std::vector<std::uint32_t> inbound;
        // The node's way in from the entry (kNoSlot for the entry), and the
        // length of that way (any number above the parent's).
        std::uint32_t parent = UINT32_MAX;
        std::uint32_t depth = 0;
        // Key of the stored vector, and the other slots holding the same one
        // (a chain whose head sameVector_ names).
        std::uint64_t vectorKey = 0;
        std::uint32_t sameNext = UINT32_MAX;
        std::uint32_t samePrev = UINT32_MAX;
    };
    static constexpr std::uint32_t kNoSlot = UINT32_MAX;
    // Seeds: every 64th node up to about 512 of them; each walk starts from
    // the nearest 8.
    static constexpr std::uint64_t kLeastSeedStride = 64;
    static constexpr std::uint64_t kSeeds = 512;
    static constexpr std::size_t kSeedsPerWalk = 8;
    // A removal prunes a naming node's list with the removed node's when the
    // two hold at most kPrunedRepair links together; else it gives the node
    // at most kRelinks of the removed node's links.
    static constexpr std::size_t kPrunedRepair = 96;
    static constexpr std::size_t kRelinks = 3;
    static constexpr int kCopySteps = 8;
    using Dirty = std::unordered_set<std::int64_t>;
    // A candidate of a walk: distance, slot.
    using Scored = std::pair<float, std::uint32_t>;
    struct Scratch;
    static Scratch &threadScratch();
    // Width of the exact refinement after a quantized walk for k results.
    static std::uint64_t refineWidth(std::uint64_t k);
    // The least list of a search: a walk by dot product ends far out, among
    // nodes whose lists lead back inward more than across, and a longer list
    // carries it to the best of them. How much longer depends on the
    // dimension: in a plane (2 floats, 3 lifted) the walk seldom strays and
    // 1.5x suffices; copies and near ties crowd 3-4 floats and 64 or more,
    // which take 2.5x; between them 2x keeps recall@10.
    std::uint64_t leastList(bool onCodes) const {
        const std::uint64_t least = onCodes ? params_.L : params_.exactL;
        if (params_.metric != Metric::IP)
            return least;
        const std::uint64_t tenths = params_.dim <= 2 ? 15 : params_.dim <= 4 ? 25 : params_.dim < 64 ? 20 : 25;
        return least * tenths / 10;
    }
    // Walks steer by codes (else by stored vectors): only past
    // codeWalkBytes, and only with codes of three or more subspaces. A code
    // of one or two names one of 256 cells per half vector or more, so past
    // a few hundred nodes many share each cell and a walk cannot steer
    // between them.
    bool codesSteer() const { return codeWidth_ > 2 && vectors_.size() * sizeof(float) > params_.codeWalkBytes; }
    // Throws "<what> holds a value of magnitude above 1e14 ..." past
    // kLargestComponent (L2 and IP).
    void refuseOverflowing(const std::vector<float> &vector, const char *what) const;
    // Same stored vector, same key; others differ but for a rare collision,
    // which only adds a candidate that ranks by its true distance.
    static std::uint64_t vectorKeyOf(const std::vector<std::uint16_t> &words);
    // Puts the held slot at index on the chain of its stored vector's key.
    void linkSameVector(std::uint32_t index, std::uint64_t key);
    void unlinkSameVector(std::uint32_t index);

    // The data layer's gate, entered by every public call before the lock.
    std::optional<storage::PassGate::Operation> enterGate() const;
    // Takes the exclusive lock for the first load.
    void ensureLoaded();
    // Require the exclusive lock.
    void loadLocked();
    // Longest list kept: R plus the slack that back edges may add before a prune.
    std::size_t listCapacity() const { return static_cast<std::size_t>(params_.R * 1.2); }
    // The node is held with this (prepared) vector already.
    bool holds(std::int64_t nodeId, const std::vector<float> &vector) const;
    void countUntrained(std::uint64_t added, const std::vector<std::vector<float>> &extraSamples);
    void trainLocked(const std::vector<std::vector<float>> &samples);
    // Stores the node's vector and codes and links it into the graph in
    // memory; nodes whose lists changed are added to dirty.
    void insertLocked(std::int64_t nodeId, const std::vector<float> &vector, Dirty &dirty);
    // Writes the neighbour list and record of every dirty node still held.
    void persistLocked(const Dirty &dirty);
    void removeLocked(std::int64_t nodeId);
    std::vector<std::vector<float>> sampleLocked(std::uint64_t count) const;
    // A free slot (arenas grown to hold it) for nodeId.
    std::uint32_t takeSlot(std::int64_t nodeId);
    void encodeSlot(std::uint32_t index);

    // Require the exclusive lock. Replaces the list of the slot at index with
    // the held slots of targets other than itself, and the inbound lists. A
    // child of the slot left out moves to another parent, or stays listed.
    void setNeighbors(std::uint32_t index, std::vector<std::uint32_t> targets);
    // As setNeighbors, for node ids as stored; ids not held are left out.
    void setNeighborIds(std::uint32_t index, const std::vector<std::int64_t> &ids);
    // Makes the nearest node other than except whose list names child and
    // whose depth is lower the child's parent; false when there is none.
    bool adoptElsewhere(std::uint32_t child, std::uint32_t except);
    // Gives every held node a parent by walking the links from the entry, and
    // links each node the walk misses from the nearest node it reached; slots
    // whose lists that changed are added to dirty when it is given.
    void linkEveryNodeLocked(Dirty *dirty);
    // Appends the held slot at to the list at index (a back edge).
    void addNeighbor(std::uint32_t index, std::uint32_t at);
    // Takes one naming by source out of the inbound list of target.
    void dropInbound(std::uint32_t target, std::uint32_t source);
    // Takes at out of the list at index (and index out of at's inbound list).
    void dropNeighbor(std::uint32_t index, std::uint32_t at);
    // Each node whose list named the removed one links to the nearest few of
    // its links instead and is added to dirty; returns those nodes' slots.
    // The node must have no children left.
    std::vector<std::uint32_t> bypassLocked(std::uint32_t index, Dirty &dirty);
    // Gives each orphan (a former child of a removed node) a parent: another
    // node naming it at a lower depth, else a link from `from`, whose depth
    // must be lower than each orphan's.
    void adoptOrphans(const std::vector<std::uint32_t> &orphans, std::uint32_t from, Dirty &dirty);
    // Require the lock (either mode).
    std::uint32_t slotIndex(std::int64_t nodeId) const;
    Slot *find(std::int64_t nodeId);
    const Slot *find(std::int64_t nodeId) const;
    const float *vectorAt(std::uint32_t index) const { return vectors_.data() + std::size_t{index} * params_.dim; }
    // Sets liftRadius_ to kLiftHeadroom times the largest squared length held
    // and lifts every held slot.
    void relift();
    // Lifts the newly held slot at index, or all of them when its length
    // passes the radius.
    void liftSlot(std::uint32_t index);
    // Squared Euclidean distance of two held slots, lifted with IP.
    float graphDistance(std::uint32_t a, std::uint32_t b) const {
        const float d = squaredL2(vectorAt(a), vectorAt(b), params_.dim);
        if (!lifted_)
            return d;
        const float lift = lifts_[a] - lifts_[b];
        return d + lift * lift;
    }
    float *vectorAt(std::uint32_t index) { return vectors_.data() + std::size_t{index} * params_.dim; }
    float exactDistance(const float *query, std::uint32_t index) const {
        return metricDistance(params_.metric, query, vectorAt(index), params_.dim);
    }
    // At most listSize candidates by ascending walk distance (by table when
    // it is not empty, else by metric on the stored vectors; with a
    // queryLift of 0 or more, the lifted distance to (query, queryLift)), in
    // scratch.list. When expanded is set, it receives the slot of every node
    // whose list was read. Seeded, the walk starts from the nearest seeds
    // too; unseeded, it stays among the nodes reached from the entry.
    void greedySearch(Scratch &scratch, const float *query, std::uint32_t entry, std::size_t listSize, Metric metric,
                      float queryLift, const std::vector<float> &table, std::vector<std::uint32_t> *expanded,
                      bool seeded = true) const;
    // A stored vector as held in memory: widened, and for Cosine scaled back
    // to unit length.
    std::vector<float> heldForm(const std::vector<std::uint16_t> &words) const;
    // A node is a seed by a hash of its id, one in seedStride_, so a load, an
    // insert, a removal and a renumbering agree without storing the set.
    bool isSeed(std::int64_t nodeId) const;
    // The stride for the held count: at most about kSeeds seeds, and every
    // sixteenth node while fewer. Powers of two, so a wider stride keeps a
    // subset of the seeds.
    std::uint64_t seedStrideFor(std::size_t count) const;
    // Rebuilds seeds_ from the held nodes at the stride for their count.
    void collectSeeds();
    // Adds the newly held node at index when it is a seed, or collects them
    // anew when the count calls for a wider stride.
    void noteSeed(std::uint32_t index);
    void dropSeed(std::uint32_t index);
    // Leaves in scratch.fresh the held neighbours of slot not yet marked in
    // marks, marks them, and starts loading their codes (or vectors).
    void collectFresh(Scratch &scratch, const Slot &slot, std::vector<std::uint32_t> &marks, bool codes) const;
    // Walks on stored vectors from the exactly ranked candidates in
    // scratch.exact (sorted), keeping the best width of them.
    void refineExact(Scratch &scratch, const float *query, std::size_t width) const;
    // At most R of the candidate slots other than self, nearest to self
    // first, skipping any that a chosen one occludes. By graphDistance on
    // both sides.
    std::vector<std::uint32_t> robustPrune(std::uint32_t self, const std::vector<std::uint32_t> &candidates) const;

    std::shared_ptr<VectorIndexRegistry> registry_;
    Params params_;
    std::atomic<concurrent::ThreadPool *> threadPool_{nullptr};

    mutable std::shared_mutex lock_;
    std::atomic<bool> loaded_{false};
    std::shared_ptr<const NativeProductQuantizer> quantizer_;
    // Insertions made while untrained since this object was built.
    std::uint64_t insertCount_ = 0;
    std::vector<Slot> slots_;
    std::vector<std::uint32_t> freeSlots_;
    std::unordered_map<std::int64_t, std::uint32_t> slotOf_;
    // Per slot: the node id (0 free), dim stored vector components, and
    // codeWidth_ code bytes (every held slot has codes once a quantizer is
    // trained; none before).
    std::vector<std::int64_t> slotIds_;
    std::vector<float> vectors_;
    std::vector<std::uint8_t> codes_;
    std::size_t codeWidth_ = 0;
    // With IP the graph is one of Euclidean neighbours of the vectors lifted
    // by one component, sqrt(liftRadius_ - |v|^2), which puts every vector
    // on a sphere: the Euclidean distance from (q, 0) to a lifted vector falls
    // as q.v rises, so a walk by dot product is a Euclidean walk in the
    // lifted space, and the graph's links serve it as they serve L2. Lifts
    // are per slot, in memory only; a radius with headroom keeps vectors that
    // grow one by one from lifting all of them each time.
    const bool lifted_;
    std::vector<float> lifts_;
    float liftRadius_ = 0;
    static constexpr float kLiftHeadroom = 1.21f;
    // Slots of the held seed nodes: a walk starts from the entry and the
    // nearest few seeds, so it begins near its target however few long links
    // the graph holds (points along a line keep mostly their near neighbours).
    std::vector<std::uint32_t> seeds_;
    std::uint64_t seedStride_ = kLeastSeedStride;
    // Stored vector key -> the first slot of its chain.
    std::unordered_map<std::uint64_t, std::uint32_t> sameVector_;
};

} // namespace graph::vector
