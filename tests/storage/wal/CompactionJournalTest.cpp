// The rollback journal around passes that rewrite the database file in place.
// The fake pass turns one valid database file (before) into another (after):
// it lengthens the file, rewrites segments (some through held writes) and the
// file header, and cuts the file shorter. Whatever stops it, the file must
// open as exactly one of the two.
#include "FileStorageFixture.hpp"

#include "query/indexes/IndexManager.hpp"
#include "storage/segments/SegmentTracker.hpp"
#include "storage/segments/StorageIO.hpp"
#include "storage/wal/CompactionJournal.hpp"
#include "support/FileBytes.hpp"
#include "support/KillHarness.hpp"
#include "support/PowerLoss.hpp"
#include "support/TempDir.hpp"
#include "support/TestDatabase.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>

#include <unistd.h>

namespace graph::storage::testing {
namespace {

using graph::testing::TempDir;
using platform::NativeFile;
using Bytes = std::vector<std::uint8_t>;
namespace fs = std::filesystem;

// In one read: the tests compare whole files for every crash state.
Bytes fileBytes(const std::string &path) {
    // An error, such as a missing file, gives empty bytes instead of an exception, so a comparison
    // with a real database image then fails.
    std::error_code error;
    const std::uintmax_t size = fs::file_size(path, error);
    return error ? Bytes() : graph::testing::readBytes(path, 0, size);
}

void putFileBytes(const std::string &path, const Bytes &bytes) {
    // Truncating matters when the new content is shorter: without it the tail of the old file
    // would stay behind the new bytes.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

Bytes buildJournalDatabase(const std::string &path, int nodes) {
    {
        // The inner block destroys the storage before the file is read, so the returned bytes are
        // those of a closed database.
        auto storage = openStorage(path, FileStorage::Create);
        Workload workload;
        workload.addAll(*storage->getDataManager(), nodes);
        storage->close();
    }
    return fileBytes(path);
}

// Rewrites the open file into `after`; step() runs after each change.
void rewriteFileInto(StorageIO &io, const Bytes &after, const std::function<void()> &step) {
    // Grows the file by one segment first, so an undo has to bring back the old length as well as
    // the old bytes.
    io.appendZeros(kSegmentSize);
    step();
    // The first segment slot by slot, held and issued as one span.
    io.beginCombining();
    for (std::uint64_t at = kFileHeaderSize; at < kFileHeaderSize + kSegmentSize; at += 4096)
        io.writeAt(at, after.data() + at, 4096);
    io.endCombining();
    step();
    // Assumes that after is the file header plus whole segments; with a partial last segment the
    // write would read past the end of the vector.
    for (std::uint64_t at = kFileHeaderSize + kSegmentSize; at < after.size(); at += kSegmentSize) {
        io.writeAt(at, after.data() + at, kSegmentSize);
        step();
    }
    // With n segments in after, step() runs n + 3 times: once for the lengthening, n times for the
    // segments, once for this header and once for the cut. The kill test derives its number of
    // reports from this, so a change added here must be counted there too.
    io.writeAt(0, after.data(), kFileHeaderSize);
    step();
    // The cut comes last. A failed ASSERT leaves this function alone, without the final step(),
    // and the caller goes on.
    ASSERT_TRUE(io.setLength(after.size()));
    step();
}

// Holds the two images that the tests compare against. path_ starts out as the larger database,
// with 1300 nodes, and after_ is the smaller one, with 300, that the fake pass turns it into. Both
// are full byte copies, so a test can put either state back at any time.
class CompactionJournalTest : public ::testing::Test {
protected:
    void SetUp() override {
        path_ = dir_.file("j.db");
        after_ = buildJournalDatabase(otherDir_.file("after.db"), 300);
        before_ = buildJournalDatabase(path_, 1300);
        // A pass rewrites the file but keeps its identity and checkpoint (the
        // tie the journal names): so does the fake pass.
        std::copy_n(before_.begin() + FileHeader::kLogTieAt, FileHeader::kLogTieSize,
                    after_.begin() + FileHeader::kLogTieAt);
        // More than one segment of difference keeps the final setLength a true shortening,
        // whatever the data sizes become. If the workload changes, this stops the test before it
        // can pass without a cut.
        ASSERT_GT(before_.size(), after_.size() + kSegmentSize) << "the pass must cut the file";
    }

    // Opens the file at path; it must read as before or after, byte for byte,
    // with no journal left. Returns which (true: after).
    bool expectBeforeOrAfter(const std::string &path, const std::string &label) {
        // Lives until the function returns, so the bytes below are read while the storage is still
        // open: they show what the open itself left, including an undo, and not what a later close
        // may write.
        std::unique_ptr<FileStorage> storage;
        try {
            storage = openStorage(path, FileStorage::Open);
        } catch (const std::exception &e) {
            ADD_FAILURE() << label << ": does not open: " << e.what();
            return false;
        }
        const Bytes now = fileBytes(path);
        EXPECT_TRUE(now == before_ || now == after_) << label << ": the file is neither as before nor as after";
        EXPECT_FALSE(fs::exists(wal::CompactionJournal::pathFor(path))) << label;
        // False also comes back when the file matches neither image, but the check above has then
        // recorded a failure. Callers that expect false rely on that check to make it mean before.
        return now == after_;
    }

    // The after database is built in a directory of its own, because the power loss test takes all
    // of dir_ as the starting state of its crash images.
    TempDir dir_, otherDir_;
    std::string path_;
    Bytes before_, after_;
};

TEST_F(CompactionJournalTest, PassThatReturnsLeavesTheFileAsAfterAndNoJournal) {
    auto storage = openStorage(path_, FileStorage::Open);
    // The step callback is empty: nothing interrupts the pass, so runJournaled has to drop the
    // journal itself once the pass has returned.
    storage->runJournaled([&] { rewriteFileInto(*storage->getStorageIO(), after_, [] {}); });
    EXPECT_EQ(fileBytes(path_), after_);
    EXPECT_FALSE(fs::exists(wal::CompactionJournal::pathFor(path_)));
    // A copy: this storage's memory still describes the file as before.
    const std::string copy = otherDir_.file("copy.db");
    putFileBytes(copy, fileBytes(path_));
    EXPECT_TRUE(expectBeforeOrAfter(copy, "reopened"));
}

TEST_F(CompactionJournalTest, PassThatThrowsIsUndoneAtOnceAndTheStorageStaysUsable) {
    auto storage = openStorage(path_, FileStorage::Open);
    int steps = 0;
    EXPECT_THROW(storage->runJournaled([&] {
        rewriteFileInto(*storage->getStorageIO(), after_, [&] {
            // The third step comes after the lengthening, the first segment and one more write, so
            // there are both a new length and changed bytes to undo.
            if (++steps == 3)
                throw std::runtime_error("pass failed");
        });
    }),
                 std::runtime_error);
    // Read while the same storage is still open: the undo has to be finished by the time the
    // exception reaches the caller, not at the next open.
    EXPECT_EQ(fileBytes(path_), before_);
    EXPECT_FALSE(fs::exists(wal::CompactionJournal::pathFor(path_)));

    // The storage must also be usable in memory after the undo. A new node is saved through it,
    // then read back by a fresh open, so that the answer comes from the file and not from cached
    // data.
    Node node(0, 7);
    storage->getDataManager()->addNode(node);
    storage->getDataManager()->addNodeProperties(node.id, {{"k", PropertyValue(std::string("kept"))}});
    storage->save();
    storage->close();
    storage = openStorage(path_, FileStorage::Open);
    EXPECT_TRUE(storage->getDataManager()->getNode(node.id).active);
    EXPECT_EQ(storage->getDataManager()->getNodeProperties(node.id).at("k"), PropertyValue(std::string("kept")));
}

TEST_F(CompactionJournalTest, FailedUndoKeepsTheJournalRefusesSavesAndTheNextOpenUndoes) {
    {
        auto storage = openStorage(path_, FileStorage::Open);
        int steps = 0;
        EXPECT_THROW(storage->runJournaled([&] {
            rewriteFileInto(*storage->getStorageIO(), after_, [&] {
                if (++steps == 3) {
                    // Writes start to fail only here, so the changes of the pass up to this point
                    // succeed and it is the undo, run after the throw, that cannot write.
                    NativeFile::failWritesForTesting(0, 1000);
                    throw std::runtime_error("pass failed");
                }
            });
        }),
                     std::runtime_error);
        // The setting is static and outlives the pass, so it is lifted before the checks. Refusals
        // from here on must come from the storage remembering the failed undo, and the next open
        // needs working writes to finish it.
        NativeFile::failWritesForTesting(0, 0);
        // The journal holds the old bytes of the segments already rewritten; if it were removed
        // after a failed undo, the next open could not restore them.
        EXPECT_TRUE(fs::exists(wal::CompactionJournal::pathFor(path_)));
        try {
            storage->save();
            ADD_FAILURE() << "a save after a failed undo must throw";
        } catch (const std::runtime_error &e) {
            EXPECT_NE(std::string(e.what()).find("failed compaction"), std::string::npos) << e.what();
        }
        // Even a pass that changes nothing is refused, since the file still waits for the undo of
        // the earlier one.
        EXPECT_THROW(storage->runJournaled([] {}), std::runtime_error);
        // A commit would be logged and then fail its save: writes are refused
        // at their start, naming why the undo failed.
        EXPECT_THAT([&] { storage->beginWriteTransaction(); },
                    ::testing::ThrowsMessage<std::runtime_error>(::testing::AllOf(
                        ::testing::StartsWith("Cannot write: a failed compaction of " + path_),
                        ::testing::HasSubstr("(Cannot write database file " + path_ + " at offset "))));
        // Taken before the close, to compare with the file after it: the close must let go of the
        // file without saving into the half rewritten image.
        const Bytes left = fileBytes(path_);
        storage->close();
        EXPECT_FALSE(storage->isOpen());
        EXPECT_EQ(fileBytes(path_), left) << "the close wrote what the next open's undo must not meet";
    }
    // False means before: the journal left behind is undone by this open.
    EXPECT_FALSE(expectBeforeOrAfter(path_, "reopened"));
}

// Every cut of the recorded pass, with unsynced writes kept, dropped or torn.
TEST_F(CompactionJournalTest, PowerLossAtAnyPointLeavesTheFileAsBeforeOrAsAfter) {
    // Read before the recording starts, because the crash states are built by applying the
    // recorded operations to these files.
    const auto base = graph::testing::readFiles(dir_.path().string());
    // Starts ahead of the open, so the cuts also fall among the file operations of the open and
    // not just within the pass.
    NativeFile::startRecordingForTesting();
    {
        auto storage = openStorage(path_, FileStorage::Open);
        storage->runJournaled([&] { rewriteFileInto(*storage->getStorageIO(), after_, [] {}); });
        const auto ops = NativeFile::stopRecordingForTesting();
        // The recording has ended by now, so nothing written while the storage is destroyed
        // becomes part of the operations that are cut.
        storage.reset();

        const std::vector<std::pair<std::string, graph::testing::FateOf>> fates = {
            {"all kept", graph::testing::everyOperation({graph::testing::Fate::Keep})},
            {"all dropped", graph::testing::everyOperation({graph::testing::Fate::Drop})},
            {"random 1", graph::testing::randomFates(1)},
            {"random 2", graph::testing::randomFates(2)},
            {"random 3", graph::testing::randomFates(3)},
        };
        TempDir crashDir;
        int afters = 0, states = 0;
        for (std::size_t cut : graph::testing::interestingCuts(ops)) {
            for (const auto &[name, fate] : fates) {
                const std::string label =
                    "cut " + std::to_string(cut) + " of " + std::to_string(ops.size()) + ", " + name;
                // The same crash directory serves all states, and checking a state opens its
                // database, which can undo the pass and remove the journal. The files therefore
                // have to be laid down anew for each one.
                graph::testing::writeCrashState(graph::testing::buildCrashState(ops, cut, fate, base),
                                                dir_.path().string(), crashDir.path().string());
                afters += expectBeforeOrAfter(crashDir.file("j.db"), label);
                ++states;
                // Stops at the first bad state, as the remaining cuts would mostly repeat the same
                // failure.
                if (HasFailure())
                    return;
            }
        }
        // Both results have to occur. With no after, the pass would never have become final at any
        // cut; with nothing but afters, no undo would have been tested.
        EXPECT_GT(afters, 0);
        EXPECT_LT(afters, states);
    }
}

TEST_F(CompactionJournalTest, KillAtAnyPointLeavesTheFileAsBeforeOrAsAfter) {
    // A fixed seed gives the same targets and delays in every run, though where the kill lands
    // still depends on timing.
    std::mt19937_64 rng(20261215);
    int afters = 0;
    // One report per change and one when the pass has returned: each round
    // kills after a given number of them, plus a random delay.
    const std::uint64_t reports = (after_.size() - kFileHeaderSize) / kSegmentSize + 4;
    // For 5 segments there are 9 reports: 8 steps and the one after the pass. Rounds 0 to 9 then
    // kill after that many reports, and rounds 10 to 12 each draw a target from 0 to 9.
    for (std::uint64_t round = 0; round <= reports + 3; ++round) {
        // Each round starts from the same image without a journal, whatever the round before left
        // at the path.
        putFileBytes(path_, before_);
        fs::remove(wal::CompactionJournal::pathFor(path_));
        const std::uint64_t target = round <= reports ? round : rng() % (reports + 1);
        const auto delay = std::chrono::microseconds(rng() % 300);
        const auto outcome = graph::testing::runAndKill(
            [&](int reportFd) {
                try {
                    auto storage = openStorage(path_, FileStorage::Open);
                    const auto report = [reportFd] {
                        const std::int32_t step = 1;
                        // The two exit codes tell a failed report (4) from an exception (3) in the
                        // message of the ASSERT below. _exit ends the process without running
                        // destructors, so the storage is not closed on the way out.
                        if (::write(reportFd, &step, sizeof step) != sizeof step)
                            ::_exit(4);
                    };
                    storage->runJournaled([&] { rewriteFileInto(*storage->getStorageIO(), after_, report); });
                    report();
                    // Waits to be killed with the storage still open. Returning would destroy it,
                    // and the test would see a normal close instead of a kill. The loop is there
                    // because pause() returns after a handled signal.
                    for (;;)
                        ::pause();
                } catch (...) {
                    ::_exit(3);
                }
            },
            target, delay);
        ASSERT_TRUE(outcome.killed) << "round " << round << ": exit code " << outcome.exitCode;
        afters += expectBeforeOrAfter(path_, "round " + std::to_string(round));
    }
    // The round whose target equals reports kills after the pass has returned, so at least that
    // one should find the file as after.
    EXPECT_GT(afters, 0);
}

// A journal whose pass journaled two segments and changed the first when it
// stopped; each row then damages the journal in one way.
TEST_F(CompactionJournalTest, DamagedOrTornJournalsAtOpen) {
    // The journal built below is its header followed by one record for each of these two segments,
    // in this order. Each record is a record header and a full segment, so the second begins at
    // kHeaderSize + record.
    const std::uint64_t first = kFileHeaderSize, second = kFileHeaderSize + kSegmentSize;
    const std::uint64_t record = wal::CompactionJournal::kRecordHeaderSize + kSegmentSize;
    const std::uint64_t secondRecord = wal::CompactionJournal::kHeaderSize + record;
    // Restored: the open puts the old bytes back. Untouched: the journal is dropped and the file
    // was never changed. Damaged: the open is refused, and both files stay as they are.
    enum Outcome { Restored, Untouched, Damaged };
    struct Row {
        const char *name;
        std::function<void(Bytes &)> damage;
        Outcome outcome;
    };
    // A segment is journaled before it is changed, so a bad last record can be a torn append whose
    // segment is still intact: it is skipped and the first one restored. A bad record with a good
    // one after it cannot be explained that way, and counts as damage.
    const std::vector<Row> rows = {
        {"intact", [](Bytes &) {}, Restored},
        {"last record torn in its bytes", [&](Bytes &j) { j.resize(secondRecord + 100); }, Restored},
        {"last record torn in its header", [&](Bytes &j) { j.resize(secondRecord + 10); }, Restored},
        {"last record fails its checksum", [&](Bytes &j) { j[secondRecord + 500] ^= 1; }, Restored},
        {"last record out of bounds", [&](Bytes &j) { j[secondRecord + 7] = 0x7f; }, Restored},
        {"shorter than its header", [](Bytes &j) { j.resize(20); }, Untouched},
        {"header all zeros", [](Bytes &j) { std::fill(j.begin(), j.begin() + 32, 0); }, Untouched},
        {"header magic", [](Bytes &j) { j[0] ^= 1; }, Damaged},
        {"header version", [](Bytes &j) { j[4] = 9; }, Damaged},
        {"header checksum", [](Bytes &j) { j[8] ^= 1; }, Damaged},
        {"first record before a good one", [&](Bytes &j) { j[wal::CompactionJournal::kHeaderSize + 900] ^= 1; },
         Damaged},
    };
    const std::string journalPath = wal::CompactionJournal::pathFor(path_);
    Bytes changed = before_;
    // Stands for the change made by the pass. The second segment keeps its old bytes although it
    // was journaled, so the rows that spoil its record can still end up as before.
    std::fill(changed.begin() + first, changed.begin() + first + kSegmentSize, 0xAB);
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        // The old bytes must be in place before the journal is made, since it saves what the file
        // holds at that moment.
        putFileBytes(path_, before_);
        {
            const auto handle = NativeFile::openReadOnly(path_);
            wal::CompactionJournal journal(path_, handle, before_.size());
            // Only ten bytes are announced, yet the whole segment is journaled: the size check
            // below expects two full records.
            journal.beforeChange(first + 10, 10);
            journal.beforeChange(second, kSegmentSize);
            NativeFile::close(handle);
        }
        Bytes journal = fileBytes(journalPath);
        ASSERT_EQ(journal.size(), secondRecord + record);
        row.damage(journal);
        putFileBytes(journalPath, journal);
        // A journal never synced preceded no change.
        putFileBytes(path_, row.outcome == Untouched ? before_ : changed);

        if (row.outcome == Damaged) {
            try {
                openStorage(path_, FileStorage::Open);
                ADD_FAILURE() << "opened with a damaged journal";
            } catch (const std::runtime_error &e) {
                EXPECT_NE(std::string(e.what()).find("is damaged"), std::string::npos) << e.what();
            }
            // A refused open must not have written to the file or removed the journal, so that
            // both remain for a repair by hand.
            EXPECT_EQ(fileBytes(path_), changed);
            EXPECT_TRUE(fs::exists(journalPath));
            // The next row builds its own journal, so this one is cleared away first.
            fs::remove(journalPath);
            continue;
        }
        auto storage = openStorage(path_, FileStorage::Open);
        EXPECT_EQ(fileBytes(path_), before_);
        EXPECT_FALSE(fs::exists(journalPath));
    }
}

// A pass killed part way leaves its journal; then the host puts another file
// at the name. The journal is undone only into the file and state it was
// written for; any other is refused naming the journal, and both stay as they
// are until the journal is moved away.
TEST_F(CompactionJournalTest, AJournalIsUndoneOnlyIntoItsOwnFileAndState) {
    const auto outcome = graph::testing::runAndKill(
        [&](int reportFd) {
            try {
                auto storage = openStorage(path_, FileStorage::Open);
                storage->runJournaled([&] {
                    rewriteFileInto(*storage->getStorageIO(), after_, [reportFd] {
                        const std::int32_t step = 1;
                        if (::write(reportFd, &step, sizeof step) != sizeof step)
                            ::_exit(4);
                    });
                });
                for (;;)
                    ::pause();
            } catch (...) {
                ::_exit(3);
            }
        },
        3, std::chrono::microseconds(0));
    // The child is killed after its third report, with no added delay. By then the file is longer,
    // its first segment is rewritten and one more write is done, but the child may get further
    // before the kill arrives.
    ASSERT_TRUE(outcome.killed) << "exit code " << outcome.exitCode;
    const std::string journalPath = wal::CompactionJournal::pathFor(path_);
    ASSERT_TRUE(fs::exists(journalPath));
    const Bytes halfDone = fileBytes(path_), journal = fileBytes(journalPath);
    // If the file still equalled before_, the row that expects an undo would pass without one.
    ASSERT_NE(halfDone, before_);

    // The last good copy, taken at another checkpoint of the same file.
    FileHeader header = FileHeader::decode(before_.data());
    // Keeps the file identity and changes the checkpoint alone, so this copy belongs to the same
    // file but to another state of it.
    header.checkpoint += 7;
    Bytes restored = before_;
    header.encode(restored.data());
    // A backup taken after an earlier session: every open draws a new
    // identity, so it names an older one, at an earlier checkpoint.
    FileHeader backupHeader = FileHeader::decode(before_.data());
    backupHeader.fileId ^= 0x5A5A;
    backupHeader.checkpoint -= 2;
    Bytes backup = before_;
    backupHeader.encode(backup.data());
    // Read from disk and not taken from after_, whose header was given the tie of before_ in
    // SetUp. The file on disk still has its own.
    const Bytes otherFile = fileBytes(otherDir_.file("after.db"));
    Bytes oldJournal = journal;
    // Clears twelve bytes inside the journal's header; the last row expects the result to be
    // refused as predating file identities.
    std::fill(oldJournal.begin() + 20, oldJournal.begin() + 32, std::uint8_t{0});
    // The byte members are references, so the vectors above must outlive the rows.
    // opensWithoutTheJournal is false where the file is half rewritten: without its journal,
    // nothing is expected of such a file.
    const struct {
        const char *name;
        const Bytes &file;
        const Bytes &journal;
        const char *refusal; // null: undone
        bool opensWithoutTheJournal;
    } rows[] = {
        {"the file the pass left", halfDone, journal, nullptr, false},
        {"a copy of the file from another checkpoint", restored, journal, "for another state of", true},
        {"a backup from an earlier session", backup, journal, "a copy restored over it?", true},
        {"another database file", otherFile, journal, "for another database file", true},
        {"a journal from before identities beside a file with one", halfDone, oldJournal, "predates file identities",
         false},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        // Both files are written again for each row, because the undo of the first row changes the
        // database and removes the journal.
        putFileBytes(path_, row.file);
        putFileBytes(journalPath, row.journal);
        if (row.refusal == nullptr) {
            EXPECT_FALSE(expectBeforeOrAfter(path_, row.name));
            continue;
        }
        try {
            openStorage(path_, FileStorage::Open);
            ADD_FAILURE() << "opened beside a journal that is not its own";
        } catch (const std::runtime_error &e) {
            const std::string message = e.what();
            EXPECT_NE(message.find(row.refusal), std::string::npos) << message;
            EXPECT_NE(message.find(journalPath), std::string::npos) << message;
        }
        // The refusal must leave both files byte for byte as they were, so that moving the journal
        // away is still a choice for the user.
        EXPECT_EQ(fileBytes(path_), row.file);
        EXPECT_EQ(fileBytes(journalPath), row.journal);
        fs::remove(journalPath);
        if (row.opensWithoutTheJournal) {
            EXPECT_NO_THROW(openStorage(path_, FileStorage::Open)->close());
        }
    }
}

TEST_F(CompactionJournalTest, CreatingADatabaseDiscardsAJournalLeftWithoutItsFile) {
    const std::string path = dir_.file("new.db");
    // The content is filler and not a real journal: creating the database has to discard it
    // whatever it holds, or the later open would meet it beside a file it has nothing to do with.
    putFileBytes(wal::CompactionJournal::pathFor(path), Bytes(64, 0x5A));
    openStorage(path, FileStorage::Create)->close();
    EXPECT_FALSE(fs::exists(wal::CompactionJournal::pathFor(path)));
    openStorage(path, FileStorage::Open)->close();
}

// The real compaction, with nodes, edges, property records, blob chains, tree
// nodes and state chunks renumbered and the index entries re-filed and saved
// inside the pass, cut by a power loss anywhere: the file opens as it was
// before the pass or as the pass left it.
TEST(CompactionPowerLossTest, RenumberingCompactionCutAnywhereOpensAsBeforeOrAfter) {
    TempDir dir;
    const std::string path = dir.file("c.db");
    graph::testing::TestDatabase db(path, {.indexes = true});
    db.open();
    ASSERT_TRUE(db.indexes->createIndex("by_k", "node", "", "k"));
    ASSERT_TRUE(db.indexes->createIndex("by_type", "edge", "", ""));
    std::vector<std::int64_t> ids;
    for (std::int64_t i = 0; i < 600; ++i) {
        Node node(0, 0);
        db.data().addNode(node);
        PropertyMap properties{{"k", PropertyValue(i)}};
        if (i % 10 == 0)
            properties["text"] = PropertyValue(std::string(600, 'x'));
        db.data().addNodeProperties(node.id, properties);
        ids.push_back(node.id);
        // Edges join just the nodes at multiples of 3, each to the one three places back, which
        // matters for the deletions below.
        if (i % 3 == 0 && i >= 3) {
            Edge edge(0, ids[i - 3], node.id, db.data().getOrCreateTokenId("NEXT"));
            db.data().addEdge(edge);
        }
    }
    auto stateKey = [](std::int64_t s) { return "test.state." + std::to_string(s); };
    for (std::int64_t s = 0; s < 300; ++s)
        db.data().setStateProperties(stateKey(s), {{"pad", PropertyValue(std::string(s % 2 ? 300 : 10, 'y'))}},
                                     s % 3 == 0);
    // Saves everything first, so the deletions leave holes in slots that are already in use in the
    // file.
    db.storage->checkedFlush();
    for (std::int64_t i = 0; i < 600; ++i) {
        // The first condition deletes 400 nodes without edges, the second another 67, from 201 to
        // 399, that have them. No edge is deleted directly, so the holes expected among edges
        // depend on that second group. 133 nodes remain.
        if (i % 3 != 0 || (i > 200 && i < 400)) {
            Node node = db.data().getNode(ids[i]);
            db.data().deleteNode(node);
        }
    }
    for (std::int64_t s = 0; s < 300; ++s)
        if (s % 5 != 0)
            db.data().removeState(stateKey(s));
    db.storage->checkedFlush();
    // Image and base are both taken after the flush and before the recording, so before is the
    // state that the recorded operations start from.
    const Bytes before = fileBytes(path);
    const auto base = graph::testing::readFiles(dir.path().string());
    // Slots below the used marks that hold nothing, per type.
    auto holes = [&] {
        std::vector<std::uint64_t> byType(kEntityTypeCount);
        for (std::uint32_t type = 0; type < kEntityTypeCount; ++type)
            for (const SegmentHeader &header : db.storage->getSegmentTracker()->getSegmentsByType(type))
                byType[type] += header.used - header.liveCount();
        return byType;
    };
    const auto holesBefore = holes();
    NativeFile::startRecordingForTesting();
    ASSERT_TRUE(db.storage->runCompactionLocked());
    const auto ops = NativeFile::stopRecordingForTesting();
    const Bytes after = fileBytes(path);
    ASSERT_FALSE(after == before);
    const auto holesAfter = holes();
    // Strictly fewer holes can be met only if every entity type had some before the pass. A new
    // type therefore needs additions and deletions in the workload above, or this fails for it.
    for (std::uint32_t type = 0; type < kEntityTypeCount; ++type)
        EXPECT_LT(holesAfter[type], holesBefore[type]) << "type " << type;

    TempDir crashDir;
    const std::vector<std::pair<std::string, graph::testing::FateOf>> fates = {
        {"all kept", graph::testing::everyOperation({graph::testing::Fate::Keep})},
        {"random", graph::testing::randomFates(7)},
    };
    int afters = 0;
    for (std::size_t cut : graph::testing::interestingCuts(ops)) {
        for (const auto &[name, fate] : fates) {
            const std::string label = "cut " + std::to_string(cut) + " of " + std::to_string(ops.size()) + ", " + name;
            graph::testing::writeCrashState(graph::testing::buildCrashState(ops, cut, fate, base), dir.path().string(),
                                            crashDir.path().string());
            const std::string copy = crashDir.file("c.db");
            try {
                // Opened and destroyed at once, so the comparison covers the open, with its undo,
                // and the destruction together.
                openStorage(copy, FileStorage::Open).reset();
            } catch (const std::exception &e) {
                FAIL() << label << ": does not open: " << e.what();
            }
            const Bytes now = fileBytes(copy);
            ASSERT_TRUE(now == before || now == after) << label << ": neither as before nor as after";
            afters += now == after;
        }
    }
    // Some cut must show the finished pass, or the loop would have tested nothing but the undo.
    EXPECT_GT(afters, 0);
}

} // namespace
} // namespace graph::storage::testing
