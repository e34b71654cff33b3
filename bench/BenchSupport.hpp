#pragma once

// Helpers shared by the benchmarks: a scratch directory, a thin SQLite handle
// for the peer measured in the same run, and the clock.
#include <sqlite3.h>
#include <time.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace qob_bench {

using Clock = std::chrono::steady_clock;

inline double nanosSince(Clock::time_point start) {
    return static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count());
}

inline double secondsSince(Clock::time_point start) { return nanosSince(start) / 1e9; }

// The process's CPU time: on a machine shared with other work it does not
// grow with the waits the wall clock counts, so figures stay comparable.
inline double cpuNanos() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e9 + static_cast<double>(now.tv_nsec);
}

// A fresh directory for one benchmark run, removed afterwards.
class ScratchDir {
public:
    ScratchDir() {
        path_ = std::filesystem::temp_directory_path() / ("qob_bench_" + std::to_string(std::random_device{}()));
        std::filesystem::create_directories(path_);
    }
    ~ScratchDir() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    ScratchDir(const ScratchDir &) = delete;
    ScratchDir &operator=(const ScratchDir &) = delete;
    std::string file(const std::string &name) const { return (path_ / name).string(); }

private:
    std::filesystem::path path_;
};

// An open SQLite database; prepared statements are finalized with it.
class Sqlite {
public:
    explicit Sqlite(const std::string &path) {
        if (sqlite3_open(path.c_str(), &db_) != SQLITE_OK)
            throw std::runtime_error("sqlite open failed");
    }
    ~Sqlite() {
        for (sqlite3_stmt *statement : statements_)
            sqlite3_finalize(statement);
        sqlite3_close(db_);
    }
    Sqlite(const Sqlite &) = delete;
    Sqlite &operator=(const Sqlite &) = delete;

    void exec(const char *sql) {
        if (sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) != SQLITE_OK)
            throw std::runtime_error(std::string("sqlite: ") + sqlite3_errmsg(db_));
    }
    sqlite3_stmt *prepare(const char *sql) {
        sqlite3_stmt *statement = nullptr;
        if (sqlite3_prepare_v2(db_, sql, -1, &statement, nullptr) != SQLITE_OK)
            throw std::runtime_error(std::string("sqlite: ") + sqlite3_errmsg(db_));
        statements_.push_back(statement);
        return statement;
    }
    // Runs an insert to completion and resets it for the next bindings.
    static void step(sqlite3_stmt *statement) {
        if (sqlite3_step(statement) != SQLITE_DONE)
            throw std::runtime_error("sqlite insert failed");
        sqlite3_reset(statement);
    }

private:
    sqlite3 *db_ = nullptr;
    std::vector<sqlite3_stmt *> statements_;
};

} // namespace qob_bench
