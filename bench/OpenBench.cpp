// The open of a large file through the C API: every segment header of every
// chain is read and checked, so its cost grows with the file. The file, of
// about 1,000 node segments (500,000 nodes without properties, 131 MB), is
// built once per process, or where QOB_BENCH_OPEN_FILE names it and kept
// there (so two builds open the same file, in turns).
#include "BenchSupport.hpp"

#include "qob_driver.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace {

void runStatement(qob_driver_db *db, const char *text) {
    qob_driver_result *result = nullptr;
    if (qob_driver_db_execute(db, text, nullptr, &result, nullptr) != QOB_DRIVER_OK)
        throw std::runtime_error(std::string("statement failed: ") + text);
    qob_driver_result_free(result);
}

const std::string &largeFile() {
    static qob_bench::ScratchDir dir;
    static const std::string path = [] {
        const char *named = std::getenv("QOB_BENCH_OPEN_FILE");
        const std::string built = named != nullptr && *named != '\0' ? std::string(named) : dir.file("large.qob");
        if (std::filesystem::exists(built))
            return built;
        qob_driver_db *db = nullptr;
        if (qob_driver_db_open(built.c_str(), &db, nullptr) != QOB_DRIVER_OK)
            throw std::runtime_error("cannot make " + built);
        for (int batch = 0; batch < 50; ++batch)
            runStatement(db, "UNWIND range(1, 10000) AS i CREATE (:L)");
        qob_driver_db_close(db, nullptr);
        return built;
    }();
    return path;
}

void BM_OpenLargeFile(benchmark::State &state) {
    const std::string &path = largeFile();
    for (auto _ : state) {
        qob_driver_db *db = nullptr;
        if (qob_driver_db_open(path.c_str(), &db, nullptr) != QOB_DRIVER_OK) {
            state.SkipWithError("open failed");
            break;
        }
        qob_driver_db_close(db, nullptr);
    }
}
BENCHMARK(BM_OpenLargeFile)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

} // namespace
