/*
 * Checks that timings add up per name and that taking a snapshot empties them. The statistics are
 * static and so shared by every test in the process, which is why the fixture clears them and sets
 * the switch both before and after each test.
 */
#include "core/TimingStatistics.hpp"

#include <gtest/gtest.h>

using graph::TimingStatistics;

class TimingStatisticsTest : public ::testing::Test {
protected:
    void SetUp() override {
        TimingStatistics::setEnabled(true);
        TimingStatistics::reset();
    }
    void TearDown() override {
        TimingStatistics::setEnabled(false);
        TimingStatistics::reset();
    }
};

TEST_F(TimingStatisticsTest, AccumulatesPerName) {
    TimingStatistics::record("sort", 1500);
    TimingStatistics::record("sort", 2500);
    TimingStatistics::record("parse", 7);
    auto snap = TimingStatistics::takeSnapshot();
    ASSERT_EQ(snap.size(), 2u);
    EXPECT_EQ(snap["sort"].totalNanos, 4000u);
    EXPECT_EQ(snap["sort"].count, 2u);
    EXPECT_DOUBLE_EQ(snap["sort"].totalNanos / 1e6, 0.004);
    EXPECT_EQ(snap["parse"].count, 1u);
    // The snapshot took everything.
    EXPECT_TRUE(TimingStatistics::takeSnapshot().empty());
}

TEST_F(TimingStatisticsTest, IgnoresEmptyNamesAndDisabledRecording) {
    // Tried while recording is still on, so the empty name alone must cause the rejection.
    TimingStatistics::record("", 10);
    TimingStatistics::setEnabled(false);
    TimingStatistics::record("filter", 10);
    EXPECT_TRUE(TimingStatistics::takeSnapshot().empty());
}
