/*
 * Runs FileStorage against real files in a temporary directory and checks both what it reports and
 * what ends up on disk. The tests follow a storage through opening, failed opening, saving,
 * flushing and closing, then through listeners, compaction, the automatic flush and saves from
 * several threads. Two ways to flush recur: flush prints a failure to stderr and does not wait for
 * a running flush, while checkedFlush throws and waits. Both call the listeners before they save,
 * so a test can use a listener to hold, fail or re-enter a flush.
 */
#include "FileStorageFixture.hpp"
#include "StoreFixture.hpp"

#include "storage/IStorageEventListener.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <thread>

namespace graph::storage::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::StrEq;
using ::testing::ThrowsMessage;

class FileStorageTest : public ::testing::Test {
protected:
    // A database holding one saved node.
    void createDatabase() {
        // There is no explicit save: close has to write the pending node. It gets identifier 1,
        // which OpenModes looks up after reopening.
        auto storage = openStorage(path_, FileStorage::Create);
        Node node(0, 1);
        storage->getDataManager()->addNode(node);
        storage->close();
    }

    graph::testing::TempDir dir_;
    // Built from dir_, so it must stay declared after it.
    std::string path_ = dir_.file("db.qob");
};

struct ModeCase {
    const char *name;
    std::int32_t mode;
    bool exists;
    const char *error; // prefix before the path; nullptr when the open succeeds
};

TEST_F(FileStorageTest, OpenModes) {
    const ModeCase cases[] = {
        {"create missing", FileStorage::Create, false, nullptr},
        {"create existing", FileStorage::Create, true, "Database file already exists: "},
        {"open missing", FileStorage::Open, false, "Database file does not exist: "},
        {"open existing", FileStorage::Open, true, nullptr},
        {"open-or-create missing", FileStorage::OpenOrCreate, false, nullptr},
        {"open-or-create existing", FileStorage::OpenOrCreate, true, nullptr},
        {"unknown mode missing", 7, false, "Cannot open database file: "},
        {"unknown mode existing", 7, true, nullptr},
    };
    for (const ModeCase &c : cases) {
        SCOPED_TRACE(c.name);
        // Each row starts without a file, whatever the row before left behind.
        std::filesystem::remove(path_);
        if (c.exists)
            createDatabase();
        // Taken before the open so that a refused open can be shown to leave every byte of an
        // existing file alone.
        const auto before = c.exists ? readBytes(path_, 0, fileSize(path_)) : std::vector<std::uint8_t>{};
        FileStorage storage(path_, 10000, c.mode);
        if (c.error) {
            EXPECT_THAT([&] { storage.open(); }, ThrowsMessage<std::runtime_error>(StrEq(c.error + path_)));
            EXPECT_FALSE(storage.isOpen());
            // A refused open must neither create a missing file nor remove an existing one.
            EXPECT_EQ(std::filesystem::exists(path_), c.exists);
            if (c.exists) {
                EXPECT_EQ(readBytes(path_, 0, fileSize(path_)), before);
            }
            continue;
        }
        storage.open();
        EXPECT_TRUE(storage.isOpen());
        if (c.exists) {
            EXPECT_EQ(storage.getDataManager()->getNode(1).id, 1);
        } else {
            // A new file holds just its header while the storage is open: what a new database
            // creates in memory stays pending until a save.
            EXPECT_EQ(fileSize(path_), kFileHeaderSize);
        }
    }
}

TEST_F(FileStorageTest, OpenAndCloseTwiceAreNoOpsAndSaveNeedsAnOpenFile) {
    // OpenOrCreate lets the same object open twice: the first open makes the file and the one
    // after close finds it, where Create would then refuse.
    FileStorage storage(path_, 10000, FileStorage::OpenOrCreate);
    EXPECT_THAT([&] { storage.save(); },
                ThrowsMessage<std::runtime_error>(StrEq("Database must be open before saving")));
    storage.open();
    // Holding this pointer keeps the first manager alive, so the equality below cannot come from a
    // new manager at a reused address.
    auto data = storage.getDataManager();
    storage.open();
    EXPECT_EQ(storage.getDataManager(), data);
    storage.close();
    storage.close();
    EXPECT_FALSE(storage.isOpen());
    EXPECT_THROW(storage.save(), std::runtime_error);
    storage.open();
    EXPECT_TRUE(storage.isOpen());
}

// Counts the entries of /proc/self/fd, which needs Linux. The iterator's own descriptor is counted
// too, but equally in each call, so comparing two counts still works.
std::size_t openDescriptors() {
    return static_cast<std::size_t>(
        std::distance(std::filesystem::directory_iterator("/proc/self/fd"), std::filesystem::directory_iterator{}));
}

// Each damage is found at a different step of the open; none may leave a
// descriptor or a component behind.
TEST_F(FileStorageTest, FailedOpenLeavesNothingOpen) {
    struct Damage {
        const char *name;
        std::function<void()> apply;
        const char *message;
    };
    const Damage damages[] = {
        {"short header", [&] { resizeFile(path_, 100); }, "Database integrity error: File is empty or truncated."},
        {"bad magic", [&] { flipByte(path_, 0); }, "Invalid file format: Magic number mismatch."},
        {"chain head beyond the end",
         [&] {
             // Overwrites the eight bytes at offset 8, the chain head of type 0. Read as
             // little-endian they give 2^52 + 128, far past the end of the small file.
             writeBytes(path_, 8, {0x80, 0, 0, 0, 0, 0, 0x10, 0});
         },
         "Segment chain of type 0 links to misaligned offset"},
    };
    for (const Damage &damage : damages) {
        SCOPED_TRACE(damage.name);
        std::filesystem::remove(path_);
        createDatabase();
        damage.apply();
        // Counted after the damage is done and before the storage exists, so a difference later
        // can come only from the failed open.
        const std::size_t before = openDescriptors();
        FileStorage storage(path_, 10000, FileStorage::Open);
        EXPECT_THAT([&] { storage.open(); }, ThrowsMessage<std::runtime_error>(HasSubstr(damage.message)));
        EXPECT_FALSE(storage.isOpen());
        EXPECT_EQ(storage.getDataManager(), nullptr);
        EXPECT_EQ(storage.getStorageIO(), nullptr);
        EXPECT_EQ(storage.getSegmentTracker(), nullptr);
        EXPECT_EQ(openDescriptors(), before);
    }
}

TEST_F(FileStorageTest, SaveWithNothingPendingWritesNothing) {
    createDatabase();
    auto storage = openStorage(path_);
    const auto before = readBytes(path_, 0, fileSize(path_));
    // Save and flush are both tried before the comparison, so a changed byte from either one fails
    // the test.
    storage->save();
    storage->flush();
    EXPECT_EQ(readBytes(path_, 0, fileSize(path_)), before);
}

// Runs a callback at each flush and counts the calls. The count goes up before the callback runs,
// so a call that throws is counted too, and it is atomic because a flush may run on another
// thread.
class CallbackListener : public IStorageEventListener {
public:
    explicit CallbackListener(std::function<void()> fn) : fn_(std::move(fn)) {}
    void onStorageFlush() override {
        ++calls;
        fn_();
    }
    std::atomic<int> calls{0};

private:
    std::function<void()> fn_;
};

TEST_F(FileStorageTest, FlushWhileAnotherFlushRunsReturnsAtOnceButAHostSaveWaits) {
    auto storage = openStorage(path_);
    std::promise<void> entered, release;
    // A shared future can be copied, which the callback needs because it is stored in a
    // std::function.
    auto released = release.get_future().share();
    std::atomic<bool> block{true};
    auto listener = std::make_shared<CallbackListener>([&, released] {
        // Only the first call gets true from the exchange and blocks. Later calls pass straight
        // through, which also keeps set_value from being called twice, as that would throw.
        if (block.exchange(false)) {
            entered.set_value();
            released.wait();
        }
    });
    storage->addStorageEventListener(listener);
    Node node(0, 1);
    storage->getDataManager()->addNode(node);

    auto first = std::async(std::launch::async, [&] { storage->flush(); });
    // From here the first flush is known to be inside the listener, so the next flush surely
    // overlaps it.
    entered.get_future().wait();
    storage->flush(); // returns at once without saving
    EXPECT_TRUE(storage->getDataManager()->hasUnsavedChanges());

    std::atomic<bool> hostSaveDone{false};
    auto host = std::async(std::launch::async, [&] {
        storage->checkedFlush();
        hostSaveDone = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // This must not become an ASSERT: returning here would destroy the async futures, whose
    // destructors wait for tasks that are still blocked on release.
    EXPECT_FALSE(hostSaveDone);
    // Has to come before both get calls, since the first flush waits for it and the host save
    // waits for the first flush.
    release.set_value();
    first.get();
    host.get();
    EXPECT_FALSE(storage->getDataManager()->hasUnsavedChanges());
}

TEST_F(FileStorageTest, FlushFromInsideAFlushReturnsAtOnce) {
    auto storage = openStorage(path_);
    // Both calls happen on the thread that is already flushing. If either waited for the running
    // flush it would hang, and if either started a new one the count below would exceed 1.
    auto listener = std::make_shared<CallbackListener>([&] {
        storage->flush();
        storage->checkedFlush();
    });
    storage->addStorageEventListener(listener);
    Node node(0, 1);
    storage->getDataManager()->addNode(node);
    storage->checkedFlush();
    EXPECT_EQ(listener->calls, 1);
    EXPECT_FALSE(storage->getDataManager()->hasUnsavedChanges());
}

TEST_F(FileStorageTest, ListenersAreCalledUntilTheirOwnerIsGone) {
    auto storage = openStorage(path_);
    auto kept = std::make_shared<CallbackListener>([] {});
    auto gone = std::make_shared<CallbackListener>([] {});
    // Registered first, so its expired entry comes ahead of the live listener, which must still be
    // reached.
    storage->addStorageEventListener(gone);
    storage->addStorageEventListener(kept);
    storage->flush();
    std::weak_ptr<CallbackListener> watch = gone;
    gone.reset();
    storage->flush();
    // Expired means the storage held no owning reference to the listener.
    EXPECT_TRUE(watch.expired());
    EXPECT_EQ(kept->calls, 2);
}

TEST_F(FileStorageTest, ListenerFailureSkipsTheSaveAndIsReported) {
    auto storage = openStorage(path_);
    bool fail = true;
    auto listener = std::make_shared<CallbackListener>([&] {
        if (fail)
            throw std::runtime_error("boom");
    });
    storage->addStorageEventListener(listener);
    Node node(0, 1);
    storage->getDataManager()->addNode(node);

    ::testing::internal::CaptureStderr();
    storage->flush();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Exception during flush operation: boom\n");
    // The listener threw before anything was saved, so the node is still pending and the flush
    // after the failure ends can write it.
    EXPECT_TRUE(storage->getDataManager()->hasUnsavedChanges());
    EXPECT_THAT([&] { storage->checkedFlush(); }, ThrowsMessage<std::runtime_error>(StrEq("boom")));

    fail = false;
    storage->flush();
    EXPECT_FALSE(storage->getDataManager()->hasUnsavedChanges());
}

// The automatic flush never compacts, so only a host save checks them.
TEST_F(FileStorageTest, DeletionsStayPendingUntilAHostSaveWithCompactionEnabled) {
    auto storage = openStorage(path_);
    auto &data = *storage->getDataManager();
    Node node(0, 1);
    data.addNode(node);
    // The node has to be on disk first, so that deleting it leaves a deletion for compaction to
    // handle.
    storage->save();
    data.deleteNode(node);
    EXPECT_TRUE(storage->hasPendingDeletions());
    storage->checkedFlush();
    EXPECT_TRUE(storage->hasPendingDeletions());
    storage->setCompactionEnabled(true);
    storage->flush();
    EXPECT_TRUE(storage->hasPendingDeletions());
    storage->checkedFlush();
    EXPECT_FALSE(storage->hasPendingDeletions());
}

// An owner whose listener re-files what the pass renumbers: without a live
// listener the pass waits, with its deletions kept for a later save.
TEST_F(FileStorageTest, PassWaitsForARenumberingListenerOnceOneIsRequired) {
    auto storage = openStorage(path_);
    auto &data = *storage->getDataManager();
    storage->setCompactionEnabled(true);
    storage->requireRenumberingListener();
    const auto deleteOne = [&] {
        Node node(0, 1);
        data.addNode(node);
        storage->save();
        data.deleteNode(node);
    };
    deleteOne();
    storage->checkedFlush();
    EXPECT_TRUE(storage->hasPendingDeletions());
    // The callback does nothing: a live listener is enough to let the pass run.
    auto listener = std::make_shared<CallbackListener>([] {});
    storage->addStorageEventListener(listener);
    storage->checkedFlush();
    EXPECT_FALSE(storage->hasPendingDeletions());
    // The requirement outlasts the listener, so the next deletion waits again.
    listener.reset();
    deleteOne();
    storage->checkedFlush();
    EXPECT_TRUE(storage->hasPendingDeletions());
}

TEST_F(FileStorageTest, AutoFlushSavesAtTenThousandPendingChanges) {
    auto storage = openStorage(path_);
    auto &data = *storage->getDataManager();
    // A new database already holds the token dictionary's root; save it so the
    // count below starts from zero pending changes.
    storage->save();
    ASSERT_FALSE(data.hasUnsavedChanges());
    const auto sizeAfterOpen = fileSize(path_);
    // These make 9,999 pending changes, one short of the threshold, so the file must not have
    // grown.
    for (int i = 0; i < 9999; ++i) {
        Node node(0, 1);
        data.addNode(node);
    }
    EXPECT_EQ(fileSize(path_), sizeAfterOpen);
    // The 10,000th change triggers the save. Its label 2 differs from the others, so the check
    // after reopening shows that the triggering node itself was saved.
    Node last(0, 2);
    data.addNode(last);
    EXPECT_FALSE(data.hasUnsavedChanges());
    EXPECT_EQ(storedMaxIds(path_)[kNodeType], 10000u);

    // Destroys the old storage first. Assigning directly would open the file a second time while
    // the old storage still had it open.
    storage.reset();
    storage = openStorage(path_, FileStorage::Open);
    EXPECT_EQ(storage->getDataManager()->getNodesInRange(1, 10000, 20000).size(), 10000u);
    EXPECT_TRUE(storage->getDataManager()->getNode(10000).hasLabel(2));
}

// A host save, a commit's save and the automatic flush may be asked for at once;
// each must see the others' work either wholly before or wholly after its own.
TEST_F(FileStorageTest, ConcurrentSavesAreSerialized) {
    auto storage = openStorage(path_);
    auto &data = *storage->getDataManager();
    std::atomic<bool> stop{false};
    std::vector<std::future<void>> savers;
    savers.push_back(std::async(std::launch::async, [&] {
        while (!stop)
            storage->save();
    }));
    savers.push_back(std::async(std::launch::async, [&] {
        while (!stop)
            storage->checkedFlush();
    }));
    savers.push_back(std::async(std::launch::async, [&] {
        while (!stop)
            storage->flush();
    }));
    for (int i = 0; i < 3000; ++i) {
        // Labels cycle through 1 to 4 so that a misplaced node shows up: i = 5 adds node 6 with
        // label 2, and below nodes[5] must have label 1 + 5 % 4 = 2.
        Node node(0, 1 + i % 4);
        data.addNode(node);
    }
    // The savers loop until this is set, so it must precede the get calls, which also rethrow
    // anything a saver threw.
    stop = true;
    for (auto &saver : savers)
        saver.get();
    storage->close();
    // Checked while the file is closed, before reopening could change it.
    expectChecksumsMatchDisk(path_);

    storage = openStorage(path_, FileStorage::Open);
    const auto nodes = storage->getDataManager()->getNodesInRange(1, 3000, 5000);
    ASSERT_EQ(nodes.size(), 3000u);
    for (std::size_t i = 0; i < nodes.size(); ++i)
        ASSERT_TRUE(nodes[i].hasLabel(1 + static_cast<std::int64_t>(i) % 4)) << "node " << nodes[i].id;
}

} // namespace
} // namespace graph::storage::testing
