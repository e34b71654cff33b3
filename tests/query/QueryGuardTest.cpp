/*
 * Exercises the limits a QueryGuard puts on one query: a time limit given in milliseconds and a
 * memory limit given in MiB. The guard is reached by three routes: ticks sent through an
 * ExecutionContext, direct calls to check(), and charges that value code makes to the guard a
 * ThreadScope has put on the running thread. Tests of the time limit use 1 ms and sleep 5 ms
 * before working, so the deadline has passed whatever the speed of the machine. Tests of the
 * memory limit depend on which thread holds a block, and on whether the scope was open when the
 * block was made.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <limits>
#include <thread>
#include <vector>

#include "core/HeldMemory.hpp"
#include "query/ExecutionContext.hpp"
#include "query/QueryExceptions.hpp"
#include "query/QueryGuard.hpp"
#include "values/PropertyValue.hpp"
#include "values/Utf8.hpp"

using graph::query::ExecutionContext;
using graph::query::QueryGuard;
using graph::query::QueryMemoryExceededException;
using graph::query::QueryTimeoutException;

namespace {

constexpr int64_t kMaxLimit = std::numeric_limits<int64_t>::max();

void tick(ExecutionContext &context, int times) {
    for (int i = 0; i < times; ++i)
        context.checkLimits();
}

TEST(QueryGuardTest, ChecksOnlyOnEvery1024thTick) {
    QueryGuard guard(1, 0);
    ExecutionContext context;
    context.guard = &guard;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // The deadline is already gone, yet these ticks must pass, since the clock is not consulted
    // before the count reaches 1024.
    tick(context, 1023);
    EXPECT_EQ(guard.ticks(), 1023u);
    try {
        context.checkLimits();
        FAIL() << "the 1024th tick after the deadline must throw";
    } catch (const QueryTimeoutException &e) {
        EXPECT_STREQ(e.what(), "Query exceeded timeout of 1ms");
    }
}

TEST(QueryGuardTest, DisabledLimitsAndMissingGuardNeverThrow) {
    ExecutionContext noGuard;
    EXPECT_NO_THROW(tick(noGuard, 5000));
    // Zero and negative settings both switch a limit off, rather than meaning a limit that is
    // exceeded from the start.
    QueryGuard off(0, -5);
    EXPECT_FALSE(off.timeoutEnabled());
    EXPECT_FALSE(off.memoryEnabled());
    ExecutionContext context;
    context.guard = &off;
    // 5000 ticks pass a multiple of 1024 four times, so the periodic check is reached and must
    // stay quiet.
    EXPECT_NO_THROW(tick(context, 5000));
}

TEST(QueryGuardTest, HugeSettingsSaturateInsteadOfWrapping) {
    const QueryGuard guard(kMaxLimit, kMaxLimit);
    EXPECT_EQ(guard.deadline(), kMaxLimit);
    EXPECT_EQ(guard.memoryLimitBytes(), std::numeric_limits<uint64_t>::max());
    EXPECT_NO_THROW(guard.check());

    // Just past the shift and multiplication limits.
    const QueryGuard edge(kMaxLimit / 1000000 + 1,
                          static_cast<int64_t>(std::numeric_limits<uint64_t>::max() >> 20) + 1);
    // The time setting is the smallest whose product with 1,000,000 no longer fits in int64_t. The
    // memory setting is 2^44, the smallest that overflows when shifted left by 20, as 2^44 * 2^20
    // = 2^64.
    EXPECT_EQ(edge.deadline(), kMaxLimit);
    EXPECT_EQ(edge.memoryLimitBytes(), std::numeric_limits<uint64_t>::max());
    EXPECT_EQ(QueryGuard(0, 3).memoryLimitBytes(), 3u << 20);
}

// A block written through, so the allocation cannot be left out.
std::unique_ptr<char[]> heldBlock(std::size_t size) {
    std::unique_ptr<char[]> block(new char[size]);
    std::memset(block.get(), 'x', size);
    return block;
}

TEST(QueryGuardTest, MemoryLimitCountsWhatTheGuardsThreadsHold) {
    ASSERT_TRUE(graph::HeldMemory::observed()) << "this program's allocations reach the count";
    const std::unique_ptr<char[]> before = heldBlock(16u << 20);
    // Declared outside the scope and the thread, so the block is still held when the guard is
    // checked after the thread has ended.
    std::unique_ptr<char[]> elsewhere;
    QueryGuard guard(0, 1);
    {
        // Opened only after the first 16 MiB were allocated; they are sixteen times the limit and
        // would trip it at once if they counted.
        const QueryGuard::ThreadScope running(&guard);
        EXPECT_NO_THROW(guard.check()) << "what the thread held before is not the query's";
        std::thread other([&] { elsewhere = heldBlock(16u << 20); });
        other.join();
        EXPECT_NO_THROW(guard.check()) << "another thread's memory is not the query's";

        std::unique_ptr<char[]> held = heldBlock(2u << 20);
        try {
            guard.check();
            FAIL() << "expected the memory limit to trip";
        } catch (const QueryMemoryExceededException &e) {
            const std::string message = e.what();
            // Searching backwards from position 0 can match only at the start, so this is a prefix
            // test. The RSS figure differs from run to run, which is why only the closing bracket
            // after it is checked.
            EXPECT_EQ(message.rfind("Query exceeded memory limit of 1MB (query used: 2MB, current RSS: ", 0), 0u)
                << message;
            EXPECT_EQ(message.back(), ')');
        }
        held.reset();
        EXPECT_NO_THROW(guard.check()) << "memory given back no longer counts";

        // A worker running the same query adds to its count.
        std::thread worker([&] {
            // Without a scope of its own the worker would go uncounted, like the thread above. Its
            // block goes into the outer variable, so the 2 MiB outlive the worker and still count
            // after the join.
            const QueryGuard::ThreadScope charged(&guard);
            held = heldBlock(2u << 20);
        });
        worker.join();
        EXPECT_THROW(guard.check(), QueryMemoryExceededException);
        // The block made on the worker is freed on this thread, and the shared count must still
        // fall.
        held.reset();
        EXPECT_NO_THROW(guard.check());
    }
    EXPECT_EQ(before[0], 'x');
    EXPECT_EQ(elsewhere[0], 'x');

    // A value refused before it is made is named beside what the query used,
    // which alone is under the limit.
    QueryGuard roomy(0, 64);
    try {
        roomy.chargeBytes(100u << 20);
        FAIL() << "expected the value past the limit to be refused";
    } catch (const QueryMemoryExceededException &e) {
        const std::string message = e.what();
        const std::size_t used = message.find("(query used: ");
        ASSERT_NE(used, std::string::npos) << message;
        // 13 is the length of "(query used: ", so the text starts at the number, and stoi stops at
        // the unit behind it.
        EXPECT_LT(std::stoi(message.substr(used + 13)), 64) << message;
        EXPECT_NE(message.find(", refused a value of 100MB more)"), std::string::npos) << message;
    }
}

TEST(QueryGuardTest, TimeoutWinsWhenBothLimitsAreExceeded) {
    QueryGuard guard(1, 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_THROW(guard.check(), QueryTimeoutException);
}

// Values build and copy long texts through code that charges the statement
// running on the thread: each of these would make more than the limit alone,
// and is refused before it is made, whoever asked for it.
TEST(QueryGuardTest, LongTextsAreChargedWhereverTheyAreMade) {
    // Both inputs are made before any scope opens, so only the work inside each build is charged.
    // 3 Mi letters 'a' take 3 MiB in UTF-8, three times the limit used below.
    const graph::PropertyValue text(std::string(std::size_t{3} << 20, 'a'));
    const std::u32string codePoints(std::size_t{3} << 20, U'a');
    const std::vector<std::pair<const char *, std::function<void()>>> builds = {
        {"a copy", [&] { const graph::PropertyValue copy(text); }},
        {"an assignment", [&] { graph::PropertyValue copy; copy = text; }},
        {"a value made from a text", [&] { const graph::PropertyValue made(text.asString()); }},
        {"a decoding", [&] { (void)graph::decodeUtf8(text.asString()); }},
        {"an encoding", [&] { (void)graph::encodeUtf8(codePoints); }},
    };
    for (const auto &[name, build] : builds) {
        // A fresh guard for each build keeps one refusal from affecting the next.
        QueryGuard guard(0, 1);
        const QueryGuard::ThreadScope running(&guard);
        EXPECT_THROW(build(), QueryMemoryExceededException) << name;
        // The inner scope takes the guard off the thread, so the same build now goes through
        // without a charge.
        const QueryGuard::ThreadScope none(nullptr);
        EXPECT_NO_THROW(build()) << name << " outside a statement";
    }
}

// The check's cadence follows what work costs: a copy of a MiB meets a check
// at once, where a tick waits for a thousand more.
TEST(QueryGuardTest, AMiBCopiedMeetsACheckAtOnce) {
    const graph::PropertyValue small(std::string(100, 'a'));
    const graph::PropertyValue text(std::string(std::size_t{1} << 20, 'a'));
    QueryGuard guard(1, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const QueryGuard::ThreadScope running(&guard);
    // The deadline has passed here too, but 100 bytes are too little work to bring on a check.
    EXPECT_NO_THROW(graph::PropertyValue{small});
    EXPECT_THROW(graph::PropertyValue{text}, QueryTimeoutException);
}

TEST(QueryGuardTest, ConcurrentTicksAreCounted) {
    // With both limits off only the counting is tested: two threads share one guard, and a lost
    // increment would leave the total below 20000.
    QueryGuard guard(0, 0);
    ExecutionContext context;
    context.guard = &guard;
    std::thread a([&] { tick(context, 10000); });
    std::thread b([&] { tick(context, 10000); });
    a.join();
    b.join();
    EXPECT_EQ(guard.ticks(), 20000u);
}

} // namespace
