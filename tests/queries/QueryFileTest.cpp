/*
 * Runs every query script in one directory against its own temporary database, each as a separate
 * parameterized GoogleTest case.
 */
#include "support/QueryFile.hpp"
#include "support/InProcessQueryHook.hpp"
#include "support/TempDir.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <string>
#include <vector>

namespace {

// Every *.test file beside this source, found when the program starts, so a
// new file needs no rebuild.
std::vector<std::string> queryFiles() {
    std::vector<std::string> files;
    for (const auto &entry : std::filesystem::directory_iterator(QOB_QUERY_FILES_DIR))
        if (entry.path().extension() == ".test")
            files.push_back(entry.path().string());
    // Directory iteration has no set order; sorting keeps the test order the same on every run.
    std::sort(files.begin(), files.end());
    return files;
}

std::string testName(const ::testing::TestParamInfo<std::string> &info) {
    std::string name = std::filesystem::path(info.param).stem().string();
    // GoogleTest takes only letters, digits and underscores in parameter names, so order-by.test
    // becomes order_by. File names must differ by more than punctuation, as duplicate names are
    // rejected.
    for (char &c : name)
        if (!std::isalnum(static_cast<unsigned char>(c)))
            c = '_';
    return name;
}

class QueryFile : public ::testing::TestWithParam<std::string> {};

TEST_P(QueryFile, InProcess) {
    graph::testing::TempDir dir;
    graph::testing::InProcessQueryHook hook(dir.file("query.db"));
    for (const std::string &failure : graph::testing::runQueryFile(GetParam(), hook))
        ADD_FAILURE() << failure;
}

INSTANTIATE_TEST_SUITE_P(Files, QueryFile, ::testing::ValuesIn(queryFiles()), testName);

} // namespace
