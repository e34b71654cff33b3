/*
 * Pins the exact text the Logger produces: how {} placeholders are filled, which prefix and colour
 * each level gets, and which stream it goes to.
 */
#include "core/Logger.hpp"

#include <gtest/gtest.h>

using graph::Logger;

TEST(LoggerTest, FormatReplacesPlaceholdersInOrder) {
    EXPECT_EQ(Logger::format("Auto-flush triggered: {} dirty entities (threshold: {})", {"12", "10000"}),
              "Auto-flush triggered: 12 dirty entities (threshold: 10000)");
    // Missing arguments leave the placeholder; extra arguments are dropped.
    EXPECT_EQ(Logger::format("{} and {}", {"a"}), "a and {}");
    EXPECT_EQ(Logger::format("plain", {"x"}), "plain");
}

TEST(LoggerTest, LinesCarryTheirPrefixesAndColours) {
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    Logger::info("IDAllocator[{}]: {}", 0, "ready");
    Logger::warn("Vector index '{}' already exists.", "v");
    Logger::error("failed: {}", 42);
    // Debug lines print only while this process-wide flag is set, so "hidden" must appear in
    // neither stream. It goes back to false afterwards for the tests that follow.
    Logger::debugEnabled = false;
    Logger::debug("hidden");
    Logger::debugEnabled = true;
    Logger::debug("shown {}", true);
    Logger::debugEnabled = false;
    std::string out = ::testing::internal::GetCapturedStdout();
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(out, "[INFO] IDAllocator[0]: ready\n"
                   "\033[1;35m[WARN] Vector index 'v' already exists.\033[0m\n"
                   "\033[1;33m[DEBUG] shown true\033[0m\n");
    // Only the error goes to stderr; the other three levels share stdout in call order.
    EXPECT_EQ(err, "\033[1;31m[ERROR] failed: 42\033[0m\n");
}
