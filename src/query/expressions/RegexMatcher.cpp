#include "query/expressions/RegexMatcher.hpp"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <algorithm>
#include <chrono>
#include <exception>
#include <list>
#include <memory>
#include <new>
#include <unordered_map>

#include "query/QueryGuard.hpp"
#include "query/expressions/ExpressionExceptions.hpp"

namespace graph::query::expressions {

namespace {

// Work bounds of one match. The match limit counts backtracking steps; the
// depth and heap limits bound the matcher's own frames, which PCRE2 keeps on
// the heap (never the stack), so long subjects cost memory, not a crash.
constexpr uint32_t MATCH_LIMIT = 10'000'000;
constexpr uint32_t DEPTH_LIMIT = 10'000'000;
constexpr uint32_t HEAP_LIMIT_KIB = 128 * 1024;
constexpr size_t CACHE_CAPACITY = 64;

// Under a statement's limits a match first runs unwatched on a budget that
// every ordinary match fits: a few steps per byte of subject (whose length is
// counted as work before the match) and an allowance of some tens of
// microseconds, so rows of short matches still meet the checks often. A match
// past it backtracks: it runs again watched from its first step (see
// MatchWatch), as the full budget can take seconds and 128 MiB.
constexpr uint32_t FIRST_MATCH_STEPS = 2'000;
constexpr uint32_t FIRST_MATCH_STEPS_PER_BYTE = 4;
constexpr uint32_t FIRST_MATCH_LIMIT = 2'000'000;
constexpr uint32_t FIRST_HEAP_LIMIT_KIB = 4 * 1024;

// The matcher's steps count as work: a unit for this many (about a
// microsecond of matching), so backtracking meets the statement's checks as
// any other work does, however it is split among matches. A step can cost
// far more where the matcher's frames grow, so a watched match also reads
// the clock at each unit and checks the limits once this long has passed.
constexpr uint32_t STEPS_PER_UNIT = 64;
constexpr auto CHECK_INTERVAL = std::chrono::milliseconds(1);

// Anchored at both ends: =~ matches the whole text, not a part of it.
// Characters, not bytes: `.` takes a whole code point, and classes and case
// folding know every Unicode letter; a subject that is not valid UTF-8
// matches where its valid parts do, never failing.
constexpr uint32_t COMPILE_OPTIONS =
    PCRE2_ANCHORED | PCRE2_ENDANCHORED | PCRE2_UTF | PCRE2_UCP | PCRE2_MATCH_INVALID_UTF;

struct CodeDeleter {
    void operator()(pcre2_code *code) const { pcre2_code_free(code); }
};
struct MatchDataDeleter {
    void operator()(pcre2_match_data *data) const { pcre2_match_data_free(data); }
};
struct MatchContextDeleter {
    void operator()(pcre2_match_context *context) const { pcre2_match_context_free(context); }
};

// The matcher's frames for backtracking are the statement's memory: they come
// from operator new, which the memory limit sees, rather than from malloc.
void *allocateForMatcher(PCRE2_SIZE size, void *) { return ::operator new(size, std::nothrow); }
void releaseForMatcher(void *block, void *) { ::operator delete(block); }

pcre2_general_context *matcherMemory() {
    static pcre2_general_context *const context =
        pcre2_general_context_create(allocateForMatcher, releaseForMatcher, nullptr);
    return context;
}

using CodePtr = std::unique_ptr<pcre2_code, CodeDeleter>;
using ContextPtr = std::unique_ptr<pcre2_match_context, MatchContextDeleter>;

CodePtr compile(const std::string &pattern, uint32_t extraOptions) {
    int errorCode = 0;
    PCRE2_SIZE errorOffset = 0;
    return CodePtr(pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                                 COMPILE_OPTIONS | extraOptions, &errorCode, &errorOffset, nullptr));
}

ContextPtr matchContext(uint32_t matchLimit, uint32_t heapLimitKib) {
    ContextPtr context(pcre2_match_context_create(nullptr));
    pcre2_set_match_limit(context.get(), matchLimit);
    pcre2_set_depth_limit(context.get(), DEPTH_LIMIT);
    pcre2_set_heap_limit(context.get(), heapLimitKib);
    return context;
}

// A pattern compiled twice: plain, and with a callout before every item for
// a watched match (made at the first match that needs it).
struct CompiledPattern {
    std::string pattern;
    CodePtr code;
    CodePtr watched;
    bool watchedTried = false;

    // Null when the pattern cannot take automatic callouts; the match then
    // runs unwatched.
    const pcre2_code *watchedCode() {
        if (!watchedTried) {
            watched = compile(pattern, PCRE2_AUTO_CALLOUT);
            watchedTried = true;
        }
        return watched.get();
    }
};

// One thread's compiled patterns, most recently used first.
class PatternCache {
public:
    PatternCache()
        : full_(matchContext(MATCH_LIMIT, HEAP_LIMIT_KIB)),
          first_(matchContext(FIRST_MATCH_LIMIT, FIRST_HEAP_LIMIT_KIB)),
          watched_(matchContext(MATCH_LIMIT, HEAP_LIMIT_KIB)) {}

    CompiledPattern &get(const std::string &pattern) {
        const auto found = index_.find(pattern);
        if (found != index_.end()) {
            order_.splice(order_.begin(), order_, found->second);
            return *found->second;
        }
        CodePtr code = compile(pattern, 0);
        if (!code)
            throw ExpressionEvaluationException("Invalid regular expression: " + pattern);
        if (order_.size() >= CACHE_CAPACITY) {
            index_.erase(order_.back().pattern);
            order_.pop_back();
        }
        order_.push_front(CompiledPattern{pattern, std::move(code), nullptr, false});
        index_.emplace(pattern, order_.begin());
        return order_.front();
    }

    pcre2_match_context *full() const { return full_.get(); }
    pcre2_match_context *first() const { return first_.get(); }
    pcre2_match_context *watched() const { return watched_.get(); }

private:
    std::list<CompiledPattern> order_;
    std::unordered_map<std::string, std::list<CompiledPattern>::iterator> index_;
    ContextPtr full_;
    ContextPtr first_;
    ContextPtr watched_;
};

// The state of a watched match, which counts a unit of work every
// STEPS_PER_UNIT callouts. The callout is called from the matcher's C
// frames, which no exception may cross: a limit's error is kept here and
// thrown once the match has returned.
struct MatchWatch {
    QueryGuard *guard;
    std::chrono::steady_clock::time_point nextCheck;
    uint32_t callouts = 0;
    std::exception_ptr stopped;
};

int watchMatch(pcre2_callout_block * /*block*/, void *data) {
    auto *watch = static_cast<MatchWatch *>(data);
    if (++watch->callouts % STEPS_PER_UNIT != 0)
        return 0;
    try {
        watch->guard->tick();
        const auto now = std::chrono::steady_clock::now();
        if (now >= watch->nextCheck) {
            watch->nextCheck = now + CHECK_INTERVAL;
            watch->guard->check();
        }
    } catch (...) {
        watch->stopped = std::current_exception();
        return PCRE2_ERROR_CALLOUT;
    }
    return 0;
}

uint32_t firstMatchLimit(size_t subjectBytes) {
    const uint64_t steps = FIRST_MATCH_STEPS + uint64_t{FIRST_MATCH_STEPS_PER_BYTE} * subjectBytes;
    return static_cast<uint32_t>(std::min<uint64_t>(steps, FIRST_MATCH_LIMIT));
}

bool isLimitError(int rc) {
    return rc == PCRE2_ERROR_MATCHLIMIT || rc == PCRE2_ERROR_DEPTHLIMIT || rc == PCRE2_ERROR_HEAPLIMIT;
}

// The matcher's own bound a match passed, for its error: the pattern
// compiled, but matching this subject with it costs too much.
std::string passedLimit(int rc) {
    if (rc == PCRE2_ERROR_HEAPLIMIT)
        return std::to_string(HEAP_LIMIT_KIB >> 10) + " MiB of memory";
    if (rc == PCRE2_ERROR_DEPTHLIMIT)
        return std::to_string(DEPTH_LIMIT) + " nested steps";
    return std::to_string(MATCH_LIMIT) + " steps";
}

int match(const pcre2_code *code, std::string_view subject, pcre2_match_data *matchData, pcre2_match_context *context) {
    return pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), 0, 0, matchData, context);
}

} // namespace

bool RegexMatcher::fullMatch(std::string_view subject, const std::string &pattern) {
    thread_local PatternCache cache;
    CompiledPattern &compiled = cache.get(pattern);
    QueryGuard *guard = QueryGuard::current();
    const bool limited = guard != nullptr && (guard->timeoutEnabled() || guard->memoryEnabled());
    // A match reads its subject at least once: a long one counts before it
    // starts, as any scan of a text does.
    if (guard != nullptr)
        guard->tickMany(subject.size() >> 10);
    std::unique_ptr<pcre2_match_data, MatchDataDeleter> matchData(
        pcre2_match_data_create_from_pattern(compiled.code.get(), matcherMemory()));
    const uint32_t firstLimit = firstMatchLimit(subject.size());
    if (limited)
        pcre2_set_match_limit(cache.first(), firstLimit);
    int rc = match(compiled.code.get(), subject, matchData.get(), limited ? cache.first() : cache.full());
    if (limited && isLimitError(rc)) {
        guard->tickMany(firstLimit / STEPS_PER_UNIT);
        if (const pcre2_code *watched = compiled.watchedCode()) {
            MatchWatch watch{guard, std::chrono::steady_clock::now() + CHECK_INTERVAL, 0, nullptr};
            pcre2_set_callout(cache.watched(), watchMatch, &watch);
            rc = match(watched, subject, matchData.get(), cache.watched());
            pcre2_set_callout(cache.watched(), nullptr, nullptr);
            if (watch.stopped)
                std::rethrow_exception(watch.stopped);
        } else {
            rc = match(compiled.code.get(), subject, matchData.get(), cache.full());
        }
    }
    if (rc >= 0)
        return true;
    if (rc == PCRE2_ERROR_NOMATCH)
        return false;
    if (isLimitError(rc))
        throw ExpressionEvaluationException("Regular expression too costly to match: " + pattern +
                                            " (over the matcher's limit of " + passedLimit(rc) + ")");
    throw ExpressionEvaluationException("Invalid regular expression: " + pattern);
}

} // namespace graph::query::expressions
