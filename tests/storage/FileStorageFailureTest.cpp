#include "FileStorageFixture.hpp"
#include "StoreFixture.hpp"

#include "core/ThreadPool.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <limits>

namespace graph::storage::testing {
namespace {

using platform::NativeFile;
using ::testing::AllOf;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using ::testing::ThrowsMessage;

constexpr std::uint32_t kAlways = std::numeric_limits<std::uint32_t>::max();

// A saved database with a second round of changes pending; the disk is made to
// fail during the save of that round.
class FileStorageFailureTest : public ::testing::Test {
protected:
    void SetUp() override {
        storage_ = openStorage(path_, FileStorage::Create);
        storage_->setThreadPool(&pool_);
        saved_ = Workload{};
        saved_.addAll(data());
        storage_->save();
        pending_ = saved_;
        pending_.mutate(data());
    }
    void TearDown() override {
        NativeFile::failWritesForTesting(0, 0);
        NativeFile::failSyncsForTesting(0);
    }
    DataManager &data() { return *storage_->getDataManager(); }

    graph::testing::TempDir dir_;
    std::string path_ = dir_.file("f.db");
    concurrent::ThreadPool pool_{4};
    std::unique_ptr<FileStorage> storage_;
    Workload saved_;
    Workload pending_;
};

struct FailureCase {
    const char *name;
    std::uint32_t skipWrites;
    std::uint32_t failWrites;
    std::uint32_t failSyncs;
    std::string message;
};

// Wherever the save stops (placing new slots, an update job on the pool, the
// header flush, the final sync) it throws, the changes stay pending and readable,
// and the next save writes all of them. How many positional writes a save makes
// depends on how its records lie (close ones go out as one write), so the
// failures are placed at fractions of what a clean save of the same round
// writes; its last writes are the segment headers and the file header.
TEST_F(FileStorageFailureTest, FailedSaveThrowsAndTheNextSaveWritesEverything) {
    NativeFile::startRecordingForTesting();
    storage_->save();
    std::uint32_t writes = 0;
    for (const NativeFile::RecordedOp &op : NativeFile::stopRecordingForTesting())
        writes += op.kind == NativeFile::RecordedOp::Kind::Write ? 1 : 0;
    // The count varies by a write or so with the pool's timing; the header flush
    // (the file header and one per touched segment) is longer than that.
    ASSERT_GE(writes, 12u);

    // Each failure names the file and the system's reason (an injected EIO).
    const std::string write = "Cannot write database file " + path_ + " at offset ";
    const FailureCase cases[] = {
        {"first write", 0, 1, 0, write},
        {"early update job", 5, 1, 0, write},
        {"a third in", writes / 3, 3, 0, write},
        {"two thirds in", writes * 2 / 3, kAlways, 0, write},
        {"header flush", writes - 2, kAlways, 0, write},
        {"sync", 0, 0, 1, "Cannot sync database file " + path_ + ": Input/output error"},
    };
    for (const FailureCase &c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        storage_.reset();
        std::filesystem::remove(path_);
        SetUp();
        NativeFile::failWritesForTesting(c.skipWrites, c.failWrites);
        NativeFile::failSyncsForTesting(c.failSyncs);
        EXPECT_THAT([&] { storage_->save(); },
                    ThrowsMessage<std::runtime_error>(AllOf(StartsWith(c.message), EndsWith(": Input/output error"))));
        TearDown();

        EXPECT_TRUE(data().hasUnsavedChanges());
        {
            SCOPED_TRACE("after the failed save");
            pending_.expectReadBack(data());
        }
        storage_->save();
        EXPECT_FALSE(data().hasUnsavedChanges());
        storage_->close();
        expectChecksumsMatchDisk(path_);
        storage_ = openStorage(path_, FileStorage::Open);
        SCOPED_TRACE("after reopening");
        pending_.expectReadBack(data());
        storage_.reset();
    }
}

// A disk that stops taking writes: nothing of the failed save reaches the file,
// which opens as it was after the last good save.
TEST_F(FileStorageFailureTest, FileStaysOpenableWithTheLastSavedState) {
    NativeFile::failWritesForTesting(0, kAlways);
    EXPECT_THROW(storage_->save(), std::runtime_error);
    const std::string copy = dir_.file("copy.db");
    std::filesystem::copy_file(path_, copy);

    auto reopened = openStorage(copy, FileStorage::Open);
    saved_.expectReadBack(*reopened->getDataManager());
}

TEST_F(FileStorageFailureTest, AutomaticFlushReportsAndHostSaveThrows) {
    NativeFile::failWritesForTesting(0, kAlways);
    ::testing::internal::CaptureStderr();
    storage_->flush();
    EXPECT_THAT(::testing::internal::GetCapturedStderr(),
                StartsWith("Exception during flush operation: Cannot write database file " + path_ + " at offset "));
    EXPECT_THAT([&] { storage_->checkedFlush(); },
                ThrowsMessage<std::runtime_error>(HasSubstr("Cannot write database file " + path_)));
    // Closing needs a final save: it fails and the storage stays open.
    EXPECT_THROW(storage_->close(), std::runtime_error);
    EXPECT_TRUE(storage_->isOpen());

    TearDown();
    storage_->close();
    storage_ = openStorage(path_, FileStorage::Open);
    pending_.expectReadBack(data());
}

} // namespace
} // namespace graph::storage::testing
