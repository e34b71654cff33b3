/*
 * Exercises the thread pool through submit, parallelFor, resize and destruction. A pool of one
 * thread runs work inline on the caller, while a larger one hands submitted tasks to workers, so
 * the tests choose a pool size to select the mode they check. Results come back through futures or
 * through locals captured by reference. With workers, those locals are read only after a wait: on
 * the futures, on parallelFor's return or on the pool's destructor.
 */
#include "core/ThreadPool.hpp"
#include "storage/platform/ThreadStack.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

using graph::concurrent::ThreadPool;

namespace {

struct Chunk {
    uint64_t begin;
    uint64_t end;
};

// Records which thread ran each index, to recover the chunks parallelFor formed.
std::vector<std::thread::id> runAndRecordThreads(ThreadPool &pool, uint64_t begin, uint64_t end) {
    // Sized by end rather than by the length of the range, so an index is its own position. Each
    // index writes a separate element, so no lock is needed.
    std::vector<std::thread::id> who(end);
    pool.parallelFor(begin, end, [&](uint64_t i) {
        who[i] = std::this_thread::get_id();
        // The pause keeps a chunk busy long enough for other workers to pick up the rest, so
        // separate chunks tend to show different threads.
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    });
    return who;
}

} // namespace

TEST(ThreadPoolTest, SizingRules) {
    EXPECT_EQ(ThreadPool(1).getThreadCount(), 1u);
    EXPECT_EQ(ThreadPool(3).getThreadCount(), 3u);
    const uint64_t hw = std::thread::hardware_concurrency();
    // The standard lets hardware_concurrency return 0 when the number is unknown; the pool then
    // falls back to two threads.
    EXPECT_EQ(ThreadPool(0).getThreadCount(), hw == 0 ? 2u : hw);
    // A huge request is capped instead of starting millions of threads.
    EXPECT_EQ(ThreadPool(1'000'000'000).getThreadCount(), ThreadPool::maxThreads());
    EXPECT_GE(ThreadPool::maxThreads(), 64u);
}

TEST(ThreadPoolTest, InlineSubmitRunsBeforeReturningAndKeepsExceptions) {
    ThreadPool pool(1);
    bool ran = false;
    auto ok = pool.submit([&] { ran = true; });
    // Read with no wait on the future: the task has already run on this thread, so a plain bool is
    // enough.
    EXPECT_TRUE(ran);
    EXPECT_EQ(ok.wait_for(std::chrono::seconds(0)), std::future_status::ready);

    // The throw must land in the future and not leave submit, which stands outside any expectation
    // here; it surfaces at get().
    auto failed = pool.submit([] { throw std::runtime_error("boom"); });
    EXPECT_THROW(failed.get(), std::runtime_error);
}

TEST(ThreadPoolTest, PooledSubmitRunsOnWorkersAndKeepsExceptions) {
    ThreadPool pool(4);
    std::atomic<int> sum{0};
    std::vector<std::future<void>> futures;
    for (int i = 1; i <= 100; ++i)
        futures.push_back(pool.submit([&sum, i] { sum += i; }));
    // get() both waits for a task and rethrows what it threw. The sum is 100 * 101 / 2 = 5050.
    for (auto &f : futures)
        f.get();
    EXPECT_EQ(sum.load(), 5050);

    auto caller = std::this_thread::get_id();
    std::thread::id worker;
    // Waiting on get() orders the worker's write before the comparison below, so the id needs no
    // atomic.
    pool.submit([&] { worker = std::this_thread::get_id(); }).get();
    EXPECT_NE(worker, caller);

    auto failed = pool.submit([] { throw std::logic_error("bad"); });
    EXPECT_THROW(failed.get(), std::logic_error);
    // The worker that ran the failing task still serves the pool.
    pool.submit([&] { sum += 1; }).get();
    EXPECT_EQ(sum.load(), 5051);
}

// Workers evaluate query expressions nested up to the bound, so their stack
// is the library's own choice, not the process default (which a host may
// have lowered), and it grows and shrinks with the pool.
TEST(ThreadPoolTest, WorkersGetTheirOwnStackSize) {
    ThreadPool pool(2);
    const auto workerStack = [&pool] {
        std::size_t left = 0;
        pool.submit([&left] { left = graph::storage::platform::ThreadStack::bytesLeft(); }).get();
        return left;
    };
    const std::size_t wanted = graph::storage::platform::WorkerThread::kStackBytes;
    // The measuring task's own frames already use part of the stack, so the bytes left fall
    // somewhat short of the full size; up to 1 MiB of use is tolerated.
    EXPECT_GT(workerStack(), wanted - (std::size_t{1} << 20));
    EXPECT_LE(workerStack(), wanted);
    pool.resize(3);
    EXPECT_GT(workerStack(), wanted - (std::size_t{1} << 20));
}

TEST(ThreadPoolTest, ParallelForVisitsEveryIndexOnceInBalancedChunks) {
    ThreadPool pool(4);
    // Ten indexes in four chunks give 10 / 4 = 2 each with 2 left over, so the first two chunks
    // take 3 and the last two take 2.
    auto who = runAndRecordThreads(pool, 0, 10);
    // Chunks are contiguous: [0,3) [3,6) [6,8) [8,10).
    const std::vector<Chunk> expected = {{0, 3}, {3, 6}, {6, 8}, {8, 10}};
    // Only sameness within a chunk is asserted. One worker may run two chunks, so equal ids across
    // chunks are no error.
    for (const auto &c : expected)
        for (uint64_t i = c.begin + 1; i < c.end; ++i)
            EXPECT_EQ(who[i], who[c.begin]) << "index " << i;

    std::vector<std::atomic<int>> hits(1000);
    pool.parallelFor(0, 1000, [&](uint64_t i) { hits[i]++; });
    for (auto &h : hits)
        EXPECT_EQ(h.load(), 1);
}

TEST(ThreadPoolTest, ParallelForDegenerateRanges) {
    ThreadPool pool(4);
    int calls = 0;
    pool.parallelFor(5, 5, [&](uint64_t) { ++calls; });
    // A reversed range must count as empty before any length is taken: as unsigned values, 3 - 7
    // would wrap to nearly 2^64.
    pool.parallelFor(7, 3, [&](uint64_t) { ++calls; });
    EXPECT_EQ(calls, 0);

    std::thread::id ranOn;
    // A single index runs on the calling thread even though the pool has four threads.
    pool.parallelFor(4, 5, [&](uint64_t) { ranOn = std::this_thread::get_id(); });
    EXPECT_EQ(ranOn, std::this_thread::get_id());

    // Shorter than the pool: one chunk per index, all indexes visited.
    std::set<uint64_t> seen;
    // Indexes may run on several threads at once, and std::set does not allow concurrent inserts.
    std::mutex m;
    pool.parallelFor(0, 3, [&](uint64_t i) {
        std::lock_guard<std::mutex> lock(m);
        seen.insert(i);
    });
    EXPECT_EQ(seen, (std::set<uint64_t>{0, 1, 2}));
}

TEST(ThreadPoolTest, ParallelForWaitsForAllChunksBeforeRethrowingFirstFailure) {
    ThreadPool pool(4);
    std::atomic<int> finished{0};
    try {
        // Four indexes on four threads make one chunk each, so a throw in one chunk skips no other
        // index. Indexes 0 and 2 fail, while 1 and 3 sleep and then count, which gives the 2
        // expected below.
        pool.parallelFor(0, 4, [&](uint64_t i) {
            if (i == 0)
                throw std::runtime_error("chunk 0");
            if (i == 2)
                throw std::runtime_error("chunk 2");
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            finished++;
        });
        FAIL() << "expected an exception";
    } catch (const std::runtime_error &e) {
        // Chunk 2 may well throw earlier in time; the failure expected is that of the lowest
        // chunk, not the earliest one.
        EXPECT_STREQ(e.what(), "chunk 0");
    }
    // The slow chunks had finished before the failure reached us.
    EXPECT_EQ(finished.load(), 2);
}

TEST(ThreadPoolTest, SerialParallelForStopsAtFirstFailure) {
    ThreadPool pool(1);
    // With one thread the indexes run in order on the caller, so push_back needs no lock, and the
    // throw at 2 leaves 3 and 4 unvisited.
    std::vector<uint64_t> visited;
    EXPECT_THROW(pool.parallelFor(0, 5,
                                  [&](uint64_t i) {
                                      visited.push_back(i);
                                      if (i == 2)
                                          throw std::runtime_error("stop");
                                  }),
                 std::runtime_error);
    EXPECT_EQ(visited, (std::vector<uint64_t>{0, 1, 2}));
}

TEST(ThreadPoolTest, DestructorDrainsQueuedTasks) {
    // Declared outside the block so that it outlives the pool, whose destructor still runs tasks
    // that write to it.
    std::atomic<int> done{0};
    {
        ThreadPool pool(2);
        // Fifty tasks of at least 200 microseconds on two workers need 5 ms or more, so many are
        // likely still queued when the block ends.
        for (int i = 0; i < 50; ++i)
            pool.submit([&] {
                std::this_thread::sleep_for(std::chrono::microseconds(200));
                done++;
            });
    }
    EXPECT_EQ(done.load(), 50);
}

// Resizing in place while tasks are queued: every task runs once, the count
// follows each size, and a shrink to inline mode drains the queue first.
TEST(ThreadPoolTest, ResizeKeepsQueuedTasksAndFollowsTheSize) {
    ThreadPool pool(2);
    std::atomic<int> done{0};
    std::vector<std::future<void>> futures;
    // Starting from 2, the sizes cover growing, shrinking to inline, leaving inline mode,
    // shrinking between pooled sizes and going inline again. Five rounds of 40 tasks make the 200
    // expected below.
    for (const uint64_t size : {6u, 1u, 3u, 2u, 1u}) {
        for (int i = 0; i < 40; ++i)
            futures.push_back(pool.submit([&] {
                std::this_thread::sleep_for(std::chrono::microseconds(100));
                done++;
            }));
        pool.resize(size);
        EXPECT_EQ(pool.getThreadCount(), size);
    }
    // The bounded wait turns a lost task into a failed expectation instead of a test that hangs.
    for (auto &f : futures)
        EXPECT_EQ(f.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_EQ(done.load(), 200);
    bool ran = false;
    pool.submit([&] { ran = true; });
    EXPECT_TRUE(ran) << "inline after the last resize";
    pool.resize(4);
    std::vector<uint64_t> visited(100, 0);
    pool.parallelFor(0, 100, [&](uint64_t i) { visited[i]++; });
    EXPECT_EQ(visited, std::vector<uint64_t>(100, 1));
}
