#pragma once

#include "DriverTestSupport.hpp"
#include "driver/Handles.hpp"
#include "support/TempDir.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qob::testing {

// A cell as text: null, true/false, integers, doubles (%g), strings as they
// are, node:<id>, edge:<id>; lists and maps as "list"/"map".
std::string cellText(qob_driver_result *result, std::uint32_t column);

// What a statement gave: its outcome and, on success, its columns and rows.
struct Ran {
    Outcome outcome;
    std::vector<std::string> columns;
    std::vector<std::vector<std::string>> rows;
};

// Drains and frees result.
Ran drain(Outcome outcome, qob_driver_result *result);

// One statement on a handle, drained.
Ran runOn(qob_driver_db *db, const std::string &text, const qob_driver_params *params = nullptr);

// A database file in a fresh directory, opened through the C API and closed
// (the close must succeed) when the fixture goes.
class DriverDatabase {
public:
    DriverDatabase();
    ~DriverDatabase();
    DriverDatabase(const DriverDatabase &) = delete;
    DriverDatabase &operator=(const DriverDatabase &) = delete;

    qob_driver_db *get() const { return db_; }
    graph::Database &engine() const { return *db_->database; }
    const std::string &path() const { return path_; }

    Ran run(const std::string &text, const qob_driver_params *params = nullptr);
    Ran runIn(qob_driver_txn *txn, const std::string &text, const qob_driver_params *params = nullptr);
    // close (must succeed), then open the same file again.
    void reopen();
    // A node through the direct creation call; fails the test on an error.
    std::uint64_t createNode(const std::string &label, const qob_driver_params *props = nullptr);

private:
    graph::testing::TempDir dir_;
    std::string path_;
    qob_driver_db *db_ = nullptr;
};

} // namespace qob::testing
