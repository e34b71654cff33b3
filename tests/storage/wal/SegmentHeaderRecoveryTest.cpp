#include "SegmentChainCheck.hpp"
#include "StoreFixture.hpp"
#include "TransactionFixture.hpp"

#include "storage/platform/NativeFile.hpp"
#include "storage/segments/SegmentTracker.hpp"
#include "storage/segments/StorageIO.hpp"
#include "support/PowerLoss.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>

namespace graph::storage::testing {
namespace {

constexpr std::uint64_t kSector = 512;

void expectConsistentChains(const std::string &path) {
    for (const std::string &fault : segmentChainProblems(path))
        ADD_FAILURE() << fault;
}

PropertyMap rowProps(std::int64_t n) { return {{"n", PropertyValue(n)}, {"s", PropertyValue(std::string(20, 'x'))}}; }

// True when the sector holds part of the file header or of a segment header.
bool holdsHeader(std::uint64_t sector) {
    if (sector < kFileHeaderSize)
        return true;
    for (std::uint64_t k = (sector - kFileHeaderSize) / kSegmentSize;; ++k) {
        const std::uint64_t header = kFileHeaderSize + k * kSegmentSize;
        if (header >= sector + kSector)
            return false;
        if (header + kSegmentHeaderSize > sector)
            return true;
    }
}

// A power loss keeps what the database file had at its last sync and any part
// of what was written since, torn at sector boundaries. A test takes the file
// at a sync (durable), runs commits, and takes it again once their writes are
// issued (issued): every crash state in between keeps a chosen set of 512-byte
// sectors of the issued file over the durable one, beside the log as it was.
class SegmentHeaderRecoveryTest : public TransactionTest {
protected:
    // count new nodes with properties, each with an edge to one of nodes 1-10.
    void commitNodes(int count, std::int64_t seed) {
        auto txn = manager_->beginTransaction();
        for (int i = 0; i < count; ++i) {
            const std::int64_t node = addNode(rowProps(seed + i));
            addEdge(node, 1 + (seed + i) % 10, rowProps(seed - i));
        }
        txn.commit();
    }

    void takeDurable() { durable_ = wholeFile(path_); }
    void takeIssued() {
        expected_ = dump();
        issued_ = wholeFile(path_);
        ASSERT_GE(issued_.size(), durable_.size());
        // Every state keeps the file's new length (read as zeros where no write
        // survives): only the fate of the writes varies here.
        durable_.resize(issued_.size());
        crashCopy(dir_.file("issued.db"));
    }
    // For a commit that checkpoints the log, from ops recorded over it from
    // takeDurable on: the crash states of each window between the file's syncs
    // (the new segments', then the checkpoint's, up to the log's reset), each
    // with the whole log.
    void expectEveryCrashStateInTheCommitRecovers(const std::vector<platform::NativeFile::RecordedOp> &ops,
                                                  const std::vector<std::uint8_t> &logAtDurable) {
        using Op = platform::NativeFile::RecordedOp;
        const std::string log = path_ + "-wal";
        std::vector<std::size_t> cuts; // after each file sync, then before the log's reset
        // The sync of the file's tie before the commit's first record, which
        // follows an earlier checkpoint, writes nothing of the commit.
        bool fileWritten = false;
        for (std::size_t i = 0; i < ops.size() && cuts.size() < 3; ++i) {
            if (ops[i].path == path_ && (ops[i].kind == Op::Kind::Write || ops[i].kind == Op::Kind::SetLength))
                fileWritten = true;
            if (ops[i].path == path_ && (ops[i].kind == Op::Kind::SyncFile || ops[i].kind == Op::Kind::SyncData) &&
                fileWritten)
                cuts.push_back(i + 1);
            else if (cuts.size() == 2 && ops[i].path == log && ops[i].kind == Op::Kind::Write)
                cuts.push_back(i);
        }
        ASSERT_EQ(cuts.size(), 3u) << "the commit did not sync its new segments and checkpoint the log";
        expected_ = dump();
        const graph::testing::FileImages base{{path_, durable_}, {log, logAtDurable}};
        for (const std::size_t to : {cuts[0], cuts[2]}) {
            SCOPED_TRACE(to == cuts[0] ? "up to the new segments' sync" : "up to the log's reset");
            const graph::testing::FileImages state =
                graph::testing::buildCrashState(ops, to, graph::testing::everyOperation({}), base);
            if (to == cuts[2])
                durable_ =
                    graph::testing::buildCrashState(ops, cuts[0], graph::testing::everyOperation({}), base).at(path_);
            issued_ = state.at(path_);
            ASSERT_GE(issued_.size(), durable_.size());
            durable_.resize(issued_.size());
            const std::vector<std::uint8_t> &logBytes = state.at(log);
            std::ofstream(dir_.file("issued.db-wal"), std::ios::binary | std::ios::trunc)
                .write(reinterpret_cast<const char *>(logBytes.data()), static_cast<std::streamsize>(logBytes.size()));
            // After the sync only headers are left to write.
            expectEveryCrashStateRecovers(to == cuts[0]);
        }
    }

    // Recovers every state of the table below and expects each to hold every
    // commit, to have chains that agree with their slots, and to keep a commit
    // made after recovery through a clean close.
    void expectEveryCrashStateRecovers(bool slotsChange = true) {
        std::vector<std::uint64_t> changed, headers, slots;
        for (std::uint64_t at = 0; at < issued_.size(); at += kSector) {
            const auto length = static_cast<std::ptrdiff_t>(std::min(kSector, issued_.size() - at));
            if (std::equal(issued_.begin() + at, issued_.begin() + at + length, durable_.begin() + at))
                continue;
            changed.push_back(at);
            (holdsHeader(at) ? headers : slots).push_back(at);
        }
        ASSERT_FALSE(headers.empty());
        ASSERT_EQ(slots.empty(), !slotsChange);

        struct State {
            std::string name;
            std::vector<std::uint64_t> kept;
        };
        std::vector<State> states = {{"nothing issued kept", {}},
                                     {"everything issued kept", changed},
                                     {"headers kept, slots lost", headers},
                                     {"slots kept, headers lost", slots}};
        for (std::uint64_t lost : headers) {
            State state{"all but the header sector at " + std::to_string(lost), {}};
            std::copy_if(changed.begin(), changed.end(), std::back_inserter(state.kept),
                         [lost](std::uint64_t at) { return at != lost; });
            states.push_back(state);
        }
        std::mt19937 random(17);
        for (int i = 0; i < 8; ++i) {
            State state{"random subset " + std::to_string(i), {}};
            for (std::uint64_t at : changed)
                if (random() % 2 == 0)
                    state.kept.push_back(at);
            states.push_back(state);
        }
        for (const State &state : states) {
            SCOPED_TRACE(state.name);
            expectRecovers(state.kept);
        }
    }

private:
    void expectRecovers(const std::vector<std::uint64_t> &kept) {
        close();
        const std::string state = dir_.file("state.db");
        std::vector<std::uint8_t> bytes = durable_;
        for (std::uint64_t at : kept)
            std::copy_n(issued_.begin() + at, std::min(kSector, issued_.size() - at), bytes.begin() + at);
        std::ofstream(state, std::ios::binary | std::ios::trunc)
            .write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        std::filesystem::copy_file(dir_.file("issued.db-wal"), state + "-wal",
                                   std::filesystem::copy_options::overwrite_existing);

        open(state);
        expectSameGraph(dump(), expected_);
        expectAdjacencyConsistent();
        expectConsistentChains(state);

        commitNodes(3, 500);
        const GraphDump later = dump();
        close();
        expectConsistentChains(state);
        open(state);
        expectSameGraph(dump(), later);
        expectAdjacencyConsistent();
    }

    std::vector<std::uint8_t> durable_;
    std::vector<std::uint8_t> issued_;
    GraphDump expected_;
};

// The commits after a commit that added segments are held, then issued together
// by the checkpoint (headers that link and count the new segments among them).
TEST_F(SegmentHeaderRecoveryTest, HeldCommitsIssuedByTheCheckpoint) {
    auto setup = manager_->beginTransaction();
    for (int i = 0; i < 510; ++i)
        addNode();
    for (std::int64_t n = 1; n < 10; ++n)
        addEdge(n, n + 1);
    setup.commit();
    storage_->checkpointLog();

    // Fills node segment 1, opens node segment 2 and two property segments: the
    // save syncs the new segments.
    commitNodes(300, 1);
    takeDurable();
    commitNodes(5, 100);
    auto change = manager_->beginTransaction();
    data().addNodeProperties(3, rowProps(7));
    Node doomed = data().getNode(300); // in the full first segment
    data().deleteNode(doomed);
    change.commit();
    ASSERT_TRUE(storage_->getStorageIO()->holdsWrites());
    storage_->getStorageIO()->issueHeld();
    takeIssued();
    expectEveryCrashStateRecovers();
}

// A commit that adds a segment first issues what earlier commits held, then
// syncs, and checkpoints the log once it is saved: a crash before the log is
// reset keeps any part of what it wrote. Here the first property segment starts
// at id 2 (id 1 was freed unsaved) and the later commit takes id 1 back, so the
// log holds an id below that segment's startId. (The commit that opened that
// segment checkpointed too, so the later one finds nothing held.)
TEST_F(SegmentHeaderRecoveryTest, HeldCommitIssuedByALaterNewSegment) {
    auto setup = manager_->beginTransaction();
    for (int i = 0; i < 10; ++i)
        addNode();
    setup.commit();
    storage_->checkpointLog();

    auto first = manager_->beginTransaction();
    const std::int64_t freed = addNode(rowProps(1));
    addNode(rowProps(2));
    Node doomed = data().getNode(freed);
    data().deleteNode(doomed);
    first.commit();
    auto &tracker = *storage_->getSegmentTracker();
    ASSERT_EQ(tracker.getSegmentHeader(tracker.getChainHead(kPropertyType)).startId, 2);
    takeDurable();
    const std::vector<std::uint8_t> log = wholeFile(path_ + "-wal");

    platform::NativeFile::startRecordingForTesting();
    commitNodes(1, 40);
    const auto ops = platform::NativeFile::stopRecordingForTesting();
    const auto chain = tracker.chainHeaders(tracker.getChainHead(kPropertyType));
    ASSERT_TRUE(std::any_of(chain.begin(), chain.end(), [](const SegmentHeader &h) { return h.startId == 1; }));
    expectEveryCrashStateInTheCommitRecovers(ops, log);
}

} // namespace
} // namespace graph::storage::testing
