// The memory an open after a crash takes: a process ends right after the log
// sync of one large commit (`rows` nodes with an indexed key and a text of
// about 300 letters), or, with the second argument 1, at the sync of the new
// segments its save appended, and each measured open, in a child process of
// its own, replays it. Reported: the open's peak resident growth, the log's
// size and their ratio, the file's size after the open beside the size the
// finished commit left, and the open's CPU and wall time.
#include "core/ProcessMemory.hpp"
#include "storage/platform/NativeFile.hpp"

#include "BenchGraph.hpp"
#include "BenchSupport.hpp"

#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

using graph::storage::platform::NativeFile;
using Op = NativeFile::RecordedOp;
namespace fs = std::filesystem;

// Applies the recorded operations [0, cut) on files of fromDir to their
// namesakes in toDir: what a killed process leaves there.
void replayOps(const std::vector<Op> &ops, std::size_t cut, const fs::path &fromDir, const fs::path &toDir) {
    for (std::size_t i = 0; i < cut; ++i) {
        const Op &op = ops[i];
        if (fs::path(op.path).parent_path() != fromDir)
            continue;
        const fs::path target = toDir / fs::path(op.path).filename();
        switch (op.kind) {
        case Op::Kind::Create:
            std::ofstream(target, std::ios::binary | std::ios::trunc);
            break;
        case Op::Kind::Write: {
            if (!fs::exists(target))
                std::ofstream(target, std::ios::binary);
            std::fstream out(target, std::ios::binary | std::ios::in | std::ios::out);
            out.seekp(static_cast<std::streamoff>(op.offset));
            out.write(reinterpret_cast<const char *>(op.bytes.data()), static_cast<std::streamsize>(op.bytes.size()));
            break;
        }
        case Op::Kind::SetLength:
            fs::resize_file(target, op.offset);
            break;
        case Op::Kind::Remove:
            fs::remove(target);
            break;
        case Op::Kind::Rename:
            fs::rename(target, toDir / fs::path(op.newPath).filename());
            break;
        default:
            break;
        }
    }
}

// Runs body in a forked child that sends back what it returns.
template <typename Body>
std::vector<std::uint64_t> inChild(Body body) {
    int fds[2];
    if (::pipe(fds) != 0)
        return {};
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        const std::vector<std::uint64_t> out = body();
        const auto size = static_cast<ssize_t>(out.size() * sizeof(std::uint64_t));
        const bool sent = ::write(fds[1], out.data(), static_cast<std::size_t>(size)) == size;
        ::_exit(sent ? 0 : 1);
    }
    ::close(fds[1]);
    std::vector<std::uint64_t> out;
    std::uint64_t value = 0;
    while (::read(fds[0], &value, sizeof value) == static_cast<ssize_t>(sizeof value))
        out.push_back(value);
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return out;
}

// Leaves in crashDir the files of a process killed right after the log sync
// of the commit of `rows` nodes (or at the save's first sync of the file);
// returns the log's size and the file's size once the commit finished.
std::vector<std::uint64_t> makeCrashState(const qob_bench::ScratchDir &work, const fs::path &crashDir,
                                          std::int64_t rows, bool atSave) {
    return inChild([&]() -> std::vector<std::uint64_t> {
        const std::string path = work.file("w.qob");
        qob_bench::Api api(path);
        api.exec("CREATE INDEX ON :W(a)");
        api.check(qob_driver_db_save(api.db, nullptr), "save");
        for (const auto &entry : fs::directory_iterator(fs::path(path).parent_path()))
            fs::copy_file(entry.path(), crashDir / entry.path().filename());
        qob_bench::Params params;
        qob_driver_params_set_string(params.p, "t", std::string(300, 'x').c_str(), nullptr);
        qob_driver_params_set_int64(params.p, "n", rows, nullptr);
        NativeFile::startRecordingForTesting();
        api.exec("UNWIND range(1, $n) AS j CREATE (:W {a: 1000000 + j, t: $t + toString(j)})", params.p);
        const std::vector<Op> ops = NativeFile::stopRecordingForTesting();
        if (!api.error.empty())
            return {};
        std::size_t cut = 0;
        while (cut < ops.size() && !(ops[cut].kind == Op::Kind::SyncData && ops[cut].path.ends_with("-wal")))
            ++cut;
        while (atSave && cut < ops.size() && !(ops[cut].kind == Op::Kind::SyncFile && ops[cut].path == path))
            ++cut;
        if (cut == ops.size())
            return {};
        replayOps(ops, cut + 1, fs::path(path).parent_path(), crashDir);
        return {fs::file_size(crashDir / "w.qob-wal"), fs::file_size(path)};
    });
}

// One open of a copy of the crash state, in a child: its peak resident
// growth, the nodes it finds and the file's size after it.
std::vector<std::uint64_t> measureOpen(const fs::path &crashDir, const qob_bench::ScratchDir &scratch) {
    const fs::path copy = scratch.file("open");
    fs::remove_all(copy);
    fs::copy(crashDir, copy);
    return inChild([&]() -> std::vector<std::uint64_t> {
        const std::uint64_t before = graph::ProcessMemory::residentBytes();
        const auto start = qob_bench::Clock::now();
        const double cpuStart = qob_bench::cpuNanos();
        qob_bench::Api api((copy / "w.qob").string());
        const auto cpu = static_cast<std::uint64_t>(qob_bench::cpuNanos() - cpuStart);
        const auto wall = static_cast<std::uint64_t>(qob_bench::nanosSince(start));
        rusage usage{};
        ::getrusage(RUSAGE_SELF, &usage);
        const std::uint64_t peak = static_cast<std::uint64_t>(usage.ru_maxrss) * 1024;
        const auto nodes = static_cast<std::uint64_t>(api.scalar("MATCH (n:W) RETURN count(n)", nullptr));
        if (!api.error.empty())
            return {};
        return {peak - before, nodes, fs::file_size(copy / "w.qob"), cpu, wall};
    });
}

void OpenAfterCrash(benchmark::State &state) {
    const std::int64_t rows = state.range(0);
    qob_bench::ScratchDir work, scratch;
    const fs::path crashDir = scratch.file("crash");
    fs::create_directories(crashDir);
    const std::vector<std::uint64_t> made = makeCrashState(work, crashDir, rows, state.range(1) != 0);
    if (made.size() != 2) {
        state.SkipWithError("the crash state could not be made");
        return;
    }
    const std::uint64_t logBytes = made[0];
    std::vector<std::uint64_t> result;
    for (auto _ : state) {
        result = measureOpen(crashDir, scratch);
        if (result.size() != 5 || result[1] != static_cast<std::uint64_t>(rows)) {
            state.SkipWithError("the open failed or lost nodes");
            return;
        }
    }
    constexpr double kMiB = 1024.0 * 1024.0;
    state.counters["peakMiB"] = static_cast<double>(result[0]) / kMiB;
    state.counters["logMiB"] = static_cast<double>(logBytes) / kMiB;
    state.counters["peakPerLog"] = static_cast<double>(result[0]) / static_cast<double>(logBytes);
    state.counters["fileMiB"] = static_cast<double>(result[2]) / kMiB;
    state.counters["finishedMiB"] = static_cast<double>(made[1]) / kMiB;
    state.counters["openCpuSec"] = static_cast<double>(result[3]) / 1e9;
    state.counters["openSec"] = static_cast<double>(result[4]) / 1e9;
}

} // namespace

BENCHMARK(OpenAfterCrash)
    ->Args({100000, 0})
    ->Args({300000, 0})
    ->Args({100000, 1})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
