// A host whose allocator runs out, through the shared library: this program
// replaces the global operator new, which the library's allocations reach,
// and makes large allocations fail while a statement runs. The statement
// must come back as QOB_DRIVER_OUT_OF_MEMORY on every road, undone, and the
// transaction it ran in must go on.
#include "qob_driver.h"
#include "support/TempDir.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>

namespace {

// Allocations of at least this many bytes fail; 0: none do.
std::atomic<std::size_t> failingSize{0};

void *allocate(std::size_t size, std::size_t alignment) {
    const std::size_t failing = failingSize.load(std::memory_order_relaxed);
    if (failing != 0 && size >= failing)
        throw std::bad_alloc();
    void *memory = nullptr;
    if (alignment <= alignof(std::max_align_t))
        memory = std::malloc(size == 0 ? 1 : size);
    else if (posix_memalign(&memory, alignment, size == 0 ? 1 : size) != 0)
        memory = nullptr;
    if (memory == nullptr)
        throw std::bad_alloc();
    return memory;
}

} // namespace

void *operator new(std::size_t size) { return allocate(size, 0); }
void *operator new[](std::size_t size) { return allocate(size, 0); }
void *operator new(std::size_t size, std::align_val_t alignment) {
    return allocate(size, static_cast<std::size_t>(alignment));
}
void *operator new[](std::size_t size, std::align_val_t alignment) {
    return allocate(size, static_cast<std::size_t>(alignment));
}
void *operator new(std::size_t size, const std::nothrow_t &) noexcept {
    try {
        return allocate(size, 0);
    } catch (...) {
        return nullptr;
    }
}
void *operator new[](std::size_t size, const std::nothrow_t &) noexcept {
    try {
        return allocate(size, 0);
    } catch (...) {
        return nullptr;
    }
}
// The compiler sees free() beside an operator delete; here they are one
// allocator, as operator new takes its memory from malloc.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void *memory) noexcept { std::free(memory); }
void operator delete[](void *memory) noexcept { std::free(memory); }
void operator delete(void *memory, std::size_t) noexcept { std::free(memory); }
void operator delete[](void *memory, std::size_t) noexcept { std::free(memory); }
void operator delete(void *memory, std::align_val_t) noexcept { std::free(memory); }
void operator delete[](void *memory, std::align_val_t) noexcept { std::free(memory); }
void operator delete(void *memory, std::size_t, std::align_val_t) noexcept { std::free(memory); }
void operator delete[](void *memory, std::size_t, std::align_val_t) noexcept { std::free(memory); }
void operator delete(void *memory, const std::nothrow_t &) noexcept { std::free(memory); }
void operator delete[](void *memory, const std::nothrow_t &) noexcept { std::free(memory); }

namespace {

struct Answer {
    int status;
    std::string message;
    std::string first; // the first row's first cell, as an integer
};

template <typename Execute>
Answer answerOf(Execute &&execute) {
    qob_driver_result *result = nullptr;
    qob_driver_error *error = nullptr;
    Answer answer{execute(&result, &error), error ? qob_driver_error_message(error) : "", ""};
    if (result) {
        int64_t number = 0;
        if (qob_driver_result_next(result, nullptr) == QOB_DRIVER_ROW &&
            qob_driver_result_get_int64(result, 0, &number, nullptr) == QOB_DRIVER_OK)
            answer.first = std::to_string(number);
        qob_driver_result_free(result);
    }
    qob_driver_error_free(error);
    return answer;
}

Answer run(qob_driver_db *db, const char *text) {
    return answerOf([&](qob_driver_result **result, qob_driver_error **error) {
        return qob_driver_db_execute(db, text, nullptr, result, error);
    });
}

Answer runIn(qob_driver_txn *txn, const char *text) {
    return answerOf([&](qob_driver_result **result, qob_driver_error **error) {
        return qob_driver_txn_execute(txn, text, nullptr, result, error);
    });
}

// Writes a node, then builds a text that doubles to 64 MiB: its buffer
// passes the failing size long before any limit of the statement's.
constexpr const char *kStatement =
    "CREATE (:Made) RETURN size(reduce(s = 'x', i IN range(1, 26) | s + s)) AS l";

// Runs the statement with allocations of 4 MiB and more failing.
template <typename Run>
Answer starved(Run &&runIt) {
    failingSize.store(std::size_t{4} << 20);
    Answer answer = runIt(kStatement);
    failingSize.store(0);
    return answer;
}

void expectOutOfMemory(const Answer &answer) {
    EXPECT_EQ(answer.status, QOB_DRIVER_OUT_OF_MEMORY) << answer.message;
    EXPECT_NE(answer.message.find("out of memory"), std::string::npos) << answer.message;
}

class AllocationFailureTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(qob_driver_db_open(dir_.file("db.qob").c_str(), &db_, nullptr), QOB_DRIVER_OK); }
    void TearDown() override { EXPECT_EQ(qob_driver_db_close(db_, nullptr), QOB_DRIVER_OK); }

    std::string made() const { return run(db_, "MATCH (n:Made) RETURN count(n)").first; }

    graph::testing::TempDir dir_;
    qob_driver_db *db_ = nullptr;
};

TEST_F(AllocationFailureTest, AStatementWhoseAllocationFailsIsOutOfMemoryAndUndoneOnEveryRoad) {
    // The statement itself is sound: with memory it runs.
    const Answer fed = run(db_, kStatement);
    ASSERT_EQ(fed.status, QOB_DRIVER_OK) << fed.message;
    ASSERT_EQ(fed.first, std::to_string(1 << 26));
    ASSERT_EQ(run(db_, "MATCH (n:Made) DELETE n").status, QOB_DRIVER_OK);

    expectOutOfMemory(starved([&](const char *text) { return run(db_, text); }));
    EXPECT_EQ(made(), "0");

    // Inside the handle's transaction: only the statement is undone.
    ASSERT_EQ(run(db_, "BEGIN").status, QOB_DRIVER_OK);
    ASSERT_EQ(run(db_, "CREATE (:Made)").status, QOB_DRIVER_OK);
    expectOutOfMemory(starved([&](const char *text) { return run(db_, text); }));
    EXPECT_EQ(made(), "1");
    ASSERT_EQ(run(db_, "COMMIT").status, QOB_DRIVER_OK);
    EXPECT_EQ(made(), "1");

    // Inside a driver transaction, the same.
    qob_driver_txn *txn = nullptr;
    ASSERT_EQ(qob_driver_txn_begin(db_, &txn, nullptr), QOB_DRIVER_OK);
    ASSERT_EQ(runIn(txn, "CREATE (:Made)").status, QOB_DRIVER_OK);
    expectOutOfMemory(starved([&](const char *text) { return runIn(txn, text); }));
    EXPECT_EQ(runIn(txn, "MATCH (n:Made) RETURN count(n)").first, "2");
    EXPECT_EQ(qob_driver_txn_commit(txn, nullptr), QOB_DRIVER_OK);
    EXPECT_EQ(qob_driver_txn_close(txn, nullptr), QOB_DRIVER_OK);
    EXPECT_EQ(made(), "2");
}

} // namespace

namespace {

// This host's operator new is its own, so the library cannot see each
// allocation; the memory limit must still stop a statement that holds more
// than it, and leave one that holds less alone.
TEST_F(AllocationFailureTest, TheMemoryLimitHoldsBesideTheHostsOwnAllocator) {
    ASSERT_EQ(run(db_, "CALL dbms.setConfig('query.timeout_ms', 0)").status, QOB_DRIVER_OK);
    ASSERT_EQ(run(db_, "CALL dbms.setConfig('query.max_memory_mb', 16)").status, QOB_DRIVER_OK);
    // Texts of 128 KiB each, 400 of them (50 MiB) or 20 (2.5 MiB) kept at once.
    const Answer over = run(db_, "UNWIND range(1, 400) AS k "
                                 "WITH collect(reduce(s = 'x', i IN range(1, 17) | s + s) + toString(k)) AS c "
                                 "RETURN size(c)");
    EXPECT_EQ(over.status, QOB_DRIVER_EXECUTION_ERROR) << over.message;
    EXPECT_EQ(over.message.rfind("Query exceeded memory limit of 16MB", 0), 0u) << over.message;
    const Answer under = run(db_, "UNWIND range(1, 20) AS k "
                                  "WITH collect(reduce(s = 'x', i IN range(1, 17) | s + s) + toString(k)) AS c "
                                  "RETURN size(c)");
    EXPECT_EQ(under.status, QOB_DRIVER_OK) << under.message;
    EXPECT_EQ(under.first, "20");
    ASSERT_EQ(run(db_, "CALL dbms.setConfig('query.max_memory_mb', 0)").status, QOB_DRIVER_OK);
}

} // namespace
