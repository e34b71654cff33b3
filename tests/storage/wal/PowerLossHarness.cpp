/*
 * Records every file operation a database session issues, then replays a prefix of that recording
 * as the disk a power loss would leave and checks that the database opens on it. The session keeps
 * a model of the graph beside the database and notes how many operations had been issued when each
 * commit started and returned. Verification compares those counts with the cut to learn which
 * commits must be present and which one may be. It then commits once more on the recovered
 * database, reopens it and repeats the checks, so damage that shows only on later use is found
 * too.
 */
#include "PowerLossHarness.hpp"

#include "SegmentChainCheck.hpp"

#include "storage/platform/NativeFile.hpp"
#include "support/AdjacencyCheck.hpp"
#include "support/TempDir.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

namespace graph::storage::testing {

using graph::testing::expectAdjacencyConsistent;
using graph::testing::FileOp;
using graph::testing::TestDatabase;
using platform::NativeFile;

bool powerLossForced() {
    // Unset, empty, or anything beginning with 0 counts as off; "1" or "yes" turns it on.
    const char *value = std::getenv("POWERLOSS_FORCE");
    return value != nullptr && *value != '\0' && *value != '0';
}

namespace {

// The recorded session and the rebuilt crash state both open the database under this name, so they
// have to share it.
const char *const kDatabaseName = "pl.db";

// What a reader of a database that was never handed out may meet: no file.
// A file without its header would not open again; creation never leaves one.
bool isCreationError(const std::string &message) {
    return message.find("Database file does not exist") != std::string::npos;
}

// Gives texts such as "write pl.db @4096+512", offset then byte count.
std::string describeOp(const std::vector<FileOp> &ops, std::size_t at) {
    if (at >= ops.size())
        return "end";
    // Indexed by the numeric value of FileOp::Kind, so the order here must follow that enum.
    static const char *const kinds[] = {"create", "write",     "set-length", "remove",
                                        "fsync",  "fdatasync", "dir sync",   "rename"};
    const FileOp &op = ops[at];
    std::string out = kinds[static_cast<int>(op.kind)];
    // For a path without a slash, npos + 1 wraps to 0 and the whole path is kept.
    out += " " + op.path.substr(op.path.find_last_of('/') + 1);
    if (op.kind == FileOp::Kind::Write)
        out += " @" + std::to_string(op.offset) + "+" + std::to_string(op.bytes.size());
    if (op.kind == FileOp::Kind::SetLength)
        out += " " + std::to_string(op.offset);
    return out;
}

// With the default limit, eight lines print as six and "... 2 more"; an empty list gives an empty
// string.
std::string joined(const std::vector<std::string> &lines, std::size_t limit = 6) {
    std::string out;
    for (std::size_t i = 0; i < lines.size() && i < limit; ++i)
        out += "\n  " + lines[i];
    if (lines.size() > limit)
        out += "\n  ... " + std::to_string(lines.size() - limit) + " more";
    return out;
}

// The whole check list for an open database whose graph must equal expected.
void expectSound(TestDatabase &db, const KeyedGraph &expected, bool indexed) {
    // Only EXPECT checks are used, so one failure does not hide the others; the caller learns of
    // them from the test's result count.
    KeyIds ids;
    const KeyedGraph actual = readKeyedGraph(db.data(), ids);
    EXPECT_TRUE(actual == expected) << describeDifference(actual, expected);
    expectAdjacencyConsistent(db.data());
    if (indexed) {
        EXPECT_TRUE(db.indexes->hasPropertyIndex("node", "g")) << "the node property index is gone";
        EXPECT_TRUE(db.indexes->hasPropertyIndex("edge", "w")) << "the edge property index is gone";
    }
    const auto indexes = indexProblems(*db.indexes, db.data());
    EXPECT_TRUE(indexes.empty()) << "index lookups differ from scans:" << joined(indexes);
    const auto chains = segmentChainProblems(*db.storage->getStorageIO());
    EXPECT_TRUE(chains.empty()) << "segment chains:" << joined(chains);
}

// The transaction committed after recovery: a node with a blob-sized text, an
// edge to it, and a changed property of a recovered node.
std::vector<GraphOp> afterRecovery(const KeyedGraph &model) {
    // The node comes before the edge, because applying the edge needs the node's identifier.
    std::vector<GraphOp> ops;
    GraphOp node{GraphOp::CreateNode, "post-n", "", "", "L1", {}};
    node.props = {{"k", PropertyValue("post-n")},
                  {"g", PropertyValue(std::int64_t{3})},
                  {"v", PropertyValue(std::string(700, 'p'))}};
    ops.push_back(node);
    // On an empty graph the edge becomes a loop on the new node, and the update below is left out.
    const std::string other = model.nodes.empty() ? "post-n" : model.nodes.begin()->first;
    GraphOp edge{GraphOp::CreateEdge, "post-e", other, "post-n", "T1", {}};
    edge.props = {{"k", PropertyValue("post-e")}, {"w", PropertyValue(std::int64_t{4})}};
    ops.push_back(edge);
    if (!model.nodes.empty()) {
        GraphOp update{GraphOp::UpdateNode, model.nodes.rbegin()->first, "", "", "", {}};
        update.props = {{"g", PropertyValue(std::int64_t{6})}, {"v", PropertyValue(std::string(300, 'q'))}};
        ops.push_back(update);
    }
    return ops;
}

} // namespace

PowerLossSession::PowerLossSession(const std::string &dir) : db_(dir + "/" + kDatabaseName, kPowerLossDatabase) {
    recording_.dir = dir;
    // Started before the open, so that cuts can also fall inside the creation of the database.
    NativeFile::startRecordingForTesting();
    db_.open(FileStorage::Create);
    recording_.createdAt = NativeFile::recordedCountForTesting();
    {
        // Inside a transaction the commands are logged like any commit.
        auto txn = db_.transactions->beginTransaction();
        db_.indexes->createIndex("", "node", "L0", "g");
        db_.indexes->createIndex("", "edge", "T0", "w");
        txn.commit();
    }
    recording_.indexedAt = NativeFile::recordedCountForTesting();
}

PowerLossSession::~PowerLossSession() {
    // Reached when a test leaves early without finish(); otherwise recording would run on into the
    // next test.
    if (!finished_)
        NativeFile::stopRecordingForTesting();
}

std::vector<GraphOp> PowerLossSession::next(std::mt19937_64 &rng, std::int64_t tag) {
    // Generation changes the graph it is given, so it works on a copy; the session's model moves
    // on only in commit().
    KeyedGraph scratch = model_;
    return generateTransaction(scratch, nextKey_, rng, tag);
}

void PowerLossSession::commit(const std::vector<GraphOp> &ops) {
    auto txn = db_.transactions->beginTransaction();
    for (const GraphOp &op : ops)
        applyToDatabase(db_.data(), op, ids_);
    // Taken after the operations are applied and right before the commit, so file writes made
    // while applying do not count as part of a started commit.
    recording_.startAt.push_back(NativeFile::recordedCountForTesting());
    txn.commit();
    recording_.ackAt.push_back(NativeFile::recordedCountForTesting());
    recording_.commits.push_back(ops);
    for (const GraphOp &op : ops)
        applyToModel(model_, op);
}

void PowerLossSession::rollback(const std::vector<GraphOp> &ops) {
    // Applying the operations changes the key-to-identifier map, which the database's rollback
    // does not restore. The model and the commit list stay untouched, though the file operations
    // remain in the recording.
    const KeyIds before = ids_;
    auto txn = db_.transactions->beginTransaction();
    for (const GraphOp &op : ops)
        applyToDatabase(db_.data(), op, ids_);
    txn.rollback();
    ids_ = before;
}

void PowerLossSession::reopen() { db_.reopen(); }

Recording PowerLossSession::finish() {
    // Closing comes first so that its own file operations are recorded as well.
    db_.close();
    recording_.ops = NativeFile::stopRecordingForTesting();
    finished_ = true;
    return std::move(recording_);
}

bool verifyCrashState(const Recording &recording, std::size_t cut, const graph::testing::FateOf &fate,
                      const std::string &label) {
    // A cut is the number of operations issued, hence <= here and < for the starts. With a start
    // at 10 and a return at 14, cut 10 has neither, cuts 11 to 13 have the commit in flight, and
    // cut 14 requires it.
    const auto acked = static_cast<std::size_t>(
        std::count_if(recording.ackAt.begin(), recording.ackAt.end(), [&](std::size_t at) { return at <= cut; }));
    const auto started = static_cast<std::size_t>(
        std::count_if(recording.startAt.begin(), recording.startAt.end(), [&](std::size_t at) { return at < cut; }));
    SCOPED_TRACE(label + ": cut " + std::to_string(cut) + " of " + std::to_string(recording.ops.size()) +
                 " (last issued: " + describeOp(recording.ops, cut == 0 ? recording.ops.size() : cut - 1) +
                 "), commits acknowledged " + std::to_string(acked) + ", started " + std::to_string(started));
    // Several cuts may be verified in one test, so success is judged by what this call adds, not
    // by the total.
    const int failuresBefore = ::testing::UnitTest::GetInstance()->current_test_info()->result()->total_part_count();

    graph::testing::TempDir crashDir;
    graph::testing::writeCrashState(graph::testing::buildCrashState(recording.ops, cut, fate), recording.dir,
                                    crashDir.path().string());
    const std::string path = crashDir.file(kDatabaseName);
    auto failed = [&] {
        return ::testing::UnitTest::GetInstance()->current_test_info()->result()->total_part_count() != failuresBefore;
    };

    KeyedGraph model;
    for (std::size_t c = 0; c < acked; ++c)
        for (const GraphOp &op : recording.commits[c])
            applyToModel(model, op);
    try {
        TestDatabase db(path, kPowerLossDatabase);
        try {
            db.open(FileStorage::Open);
        } catch (const std::exception &e) {
            // Until creation has returned, a missing file is a valid outcome and there is nothing
            // more to check. Any other error, or the same one at a later cut, is a failure.
            if (cut < recording.createdAt && isCreationError(e.what()))
                return true;
            ADD_FAILURE() << "open failed: " << e.what();
            return false;
        }
        KeyIds ids;
        const KeyedGraph recovered = readKeyedGraph(db.data(), ids);
        // A commit in flight at the cut may be there whole, or not at all.
        if (!(recovered == model)) {
            // Commits run one after another, so at most one is in flight. If adding it does not
            // match either, the model stays at the acknowledged state and the check below reports
            // the difference from that.
            KeyedGraph later = model;
            for (std::size_t c = acked; c < started && !(recovered == later); ++c)
                for (const GraphOp &op : recording.commits[c])
                    applyToModel(later, op);
            if (recovered == later)
                model = std::move(later);
        }
        // Before this point the index transaction may not have survived, so the presence of the
        // indexes is not demanded.
        const bool indexed = cut >= recording.indexedAt;
        expectSound(db, model, indexed);
        if (failed())
            return false;

        const std::vector<GraphOp> post = afterRecovery(model);
        {
            auto txn = db.transactions->beginTransaction();
            // Uses the identifiers just read from the recovered database, since the update and the
            // edge refer to recovered nodes by key.
            for (const GraphOp &op : post)
                applyToDatabase(db.data(), op, ids);
            txn.commit();
        }
        for (const GraphOp &op : post)
            applyToModel(model, op);
        db.close();
        // Reads the chains from the file by path, so the database has to be closed first.
        const auto chains = segmentChainProblems(path);
        EXPECT_TRUE(chains.empty()) << "segment chains in the file after a clean close:" << joined(chains);
        db.open(FileStorage::Open);
        SCOPED_TRACE("after a commit, a clean close and a reopen");
        expectSound(db, model, indexed);
    } catch (const std::exception &e) {
        ADD_FAILURE() << "threw: " << e.what();
    }
    return !failed();
}

} // namespace graph::storage::testing
