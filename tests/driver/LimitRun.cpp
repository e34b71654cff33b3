/*
 * Runs one statement under a time-out or a memory limit and judges whether it was stopped cleanly.
 * A write is first planted in the statement so that a rollback can be seen afterwards; the run
 * then packs all it observed into one line of text, and the judging function searches that line,
 * handed to it as a bounded child's report, for fixed fragments. The two sides therefore share the
 * line's separators, its words and the place of the memory figure, which must change together.
 */
#include "LimitRun.hpp"

#include "core/ProcessMemory.hpp"

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iostream>

#if defined(__SANITIZE_ADDRESS__)
// The memory rows judge the process's resident peak against the statement's
// limit. Blocks the sanitizer holds back after they are freed (256 MiB of
// them by default) are not memory the statement holds, so this program keeps
// few.
extern "C" const char *__asan_default_options() { return "quarantine_size_mb=4"; }
#endif

namespace qob::testing {
namespace {

// The kernel keeps the resident high-water mark per process and clears it
// on request.
std::uint64_t peakResidentSinceReset() {
    std::ifstream status("/proc/self/status");
    std::string line;
    // The figure after "VmHWM:" is in kB, so the shift by 10 gives bytes. If no such line is found
    // the result is 0, which runUnderLimit reports as no growth.
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0)
            return std::stoull(line.substr(6)) << 10;
    return 0;
}

void resetPeakResident() {
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
}

} // namespace

std::string withWriteBeforeLastReturn(const std::string &text) {
    if (text.find(" SET ") != std::string::npos)
        return text;
    std::string out;
    std::size_t from = 0;
    for (;;) {
        // "MATCH (t:T) RETURN 1 UNION ALL MATCH (t:T) RETURN 2" is cut before " UNION ", and each
        // part gets its SET before its own last "RETURN ". A part without "RETURN " makes substr
        // throw std::out_of_range.
        const std::size_t branch = text.find(" UNION ", from);
        const std::string part = text.substr(from, branch == std::string::npos ? std::string::npos : branch - from);
        const std::size_t last = part.rfind("RETURN ");
        out += part.substr(0, last) + "SET t.x = 1 " + part.substr(last);
        if (branch == std::string::npos)
            return out;
        // The word after UNION is copied along unread: it is either ALL or the first word of the
        // next branch, and the write belongs after both.
        const std::size_t next = text.find(' ', branch + 7);
        out += text.substr(branch, next + 1 - branch);
        from = next + 1;
    }
}

std::string runUnderLimit(DriverDatabase &db, const std::string &shown, const std::string &statement,
                          const qob_driver_params *params, bool memory, const StatementLimits &limits) {
    db.run("CALL dbms.setConfig('query.timeout_ms', " + std::to_string(memory ? 0 : limits.timeoutMs) + ")");
    db.run("CALL dbms.setConfig('query.max_memory_mb', " + std::to_string(memory ? limits.memoryMb : 0) + ")");
    resetPeakResident();
    // Taken after the settings calls, so that what they allocate counts towards the baseline and
    // not towards the statement's growth.
    const std::uint64_t before = graph::ProcessMemory::residentBytes();
    const auto start = std::chrono::steady_clock::now();
    const Ran ran = db.run(statement, params);
    const auto took = std::chrono::steady_clock::now() - start;
    // Read before the calls below, whose own memory would otherwise raise the peak.
    const std::uint64_t peak = peakResidentSinceReset();
    // Both limits must be gone before the check query, or it could be stopped too. The second call
    // is made only if the first succeeded.
    const bool lifted = db.run("CALL dbms.setConfig('query.timeout_ms', 0)").outcome == ok() &&
                        db.run("CALL dbms.setConfig('query.max_memory_mb', 0)").outcome == ok();
    const Ran written = db.run("MATCH (t:T) RETURN t.x IS NULL AS undone");
    const bool undone = written.outcome == ok() && written.rows.size() == 1 && written.rows[0][0] == "true";
    // Forty characters hold either expected error prefix, the longer being 31. The growth is
    // guarded because the unsigned difference would wrap when the peak is below the baseline.
    return std::string(memory ? "memory | " : "time-out | ") +
           std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()) + " ms | " + shown +
           " | " + (ran.outcome == ok() ? std::string("ok") : ran.outcome.message.substr(0, 40)) + " | " +
           (undone ? "undone" : "kept") + " | " + (lifted ? "lifted" : "stuck") + " | " +
           std::to_string(peak > before ? (peak - before) >> 20 : 0);
}

void expectStoppedAtLimit(const graph::testing::BoundedRun &run, const std::string &text, bool memory,
                          const StatementLimits &limits) {
    ASSERT_TRUE(run.finished) << text << ": signal " << run.signal << ", exit " << run.exitCode
                              << (run.timedOut ? ", killed at the wall bound" : "");
    const std::string &line = run.report;
    const char *expected = memory ? "Query exceeded memory limit of " : "Query exceeded timeout of ";
    EXPECT_NE(line.find(std::string(" | ") + expected), std::string::npos) << line;
    EXPECT_NE(line.find(" | undone | lifted | "), std::string::npos) << line;
    if (memory) {
        // The growth is the last field, so the number starts after the last space; with a limit of
        // 64 MiB, 128 passes and 129 fails.
        EXPECT_LE(std::stoll(line.substr(line.rfind(' ') + 1)), 2 * limits.memoryMb) << line;
    }
    if (std::getenv("QOB_LIMIT_SWEEP") != nullptr)
        std::cout << line << std::endl;
}

// "Paths (k=2) all" becomes "Paths_k_all". Digits count as separators, so names that differ only
// in digits come out equal; a leading run is dropped, while a trailing one leaves an underscore.
std::string familyTestName(const char *name) {
    std::string out;
    for (const char c : std::string(name)) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))
            out += c;
        else if (!out.empty() && out.back() != '_')
            out += '_';
    }
    return out;
}

} // namespace qob::testing
