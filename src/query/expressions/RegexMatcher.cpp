#include "query/expressions/RegexMatcher.hpp"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <list>
#include <memory>
#include <unordered_map>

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

struct CodeDeleter {
    void operator()(pcre2_code *code) const { pcre2_code_free(code); }
};
struct MatchDataDeleter {
    void operator()(pcre2_match_data *data) const { pcre2_match_data_free(data); }
};
struct MatchContextDeleter {
    void operator()(pcre2_match_context *context) const { pcre2_match_context_free(context); }
};

using CodePtr = std::unique_ptr<pcre2_code, CodeDeleter>;

// One thread's compiled patterns, most recently used first.
class PatternCache {
public:
    PatternCache() : context_(pcre2_match_context_create(nullptr)) {
        pcre2_set_match_limit(context_.get(), MATCH_LIMIT);
        pcre2_set_depth_limit(context_.get(), DEPTH_LIMIT);
        pcre2_set_heap_limit(context_.get(), HEAP_LIMIT_KIB);
    }

    const pcre2_code *get(const std::string &pattern) {
        const auto found = index_.find(pattern);
        if (found != index_.end()) {
            order_.splice(order_.begin(), order_, found->second);
            return found->second->code.get();
        }
        CodePtr code = compile(pattern);
        if (order_.size() >= CACHE_CAPACITY) {
            index_.erase(order_.back().pattern);
            order_.pop_back();
        }
        order_.push_front(Entry{pattern, std::move(code)});
        index_.emplace(pattern, order_.begin());
        return order_.front().code.get();
    }

    pcre2_match_context *context() const { return context_.get(); }

private:
    struct Entry {
        std::string pattern;
        CodePtr code;
    };

    static CodePtr compile(const std::string &pattern) {
        int errorCode = 0;
        PCRE2_SIZE errorOffset = 0;
        // Anchored at both ends: =~ matches the whole text, not a part of it.
        // Characters, not bytes: `.` takes a whole code point, and classes
        // and case folding know every Unicode letter; a subject that is not
        // valid UTF-8 matches where its valid parts do, never failing.
        constexpr uint32_t options =
            PCRE2_ANCHORED | PCRE2_ENDANCHORED | PCRE2_UTF | PCRE2_UCP | PCRE2_MATCH_INVALID_UTF;
        pcre2_code *code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(), options,
                                         &errorCode, &errorOffset, nullptr);
        if (code == nullptr)
            throw ExpressionEvaluationException("Invalid regular expression: " + pattern);
        return CodePtr(code);
    }

    std::list<Entry> order_;
    std::unordered_map<std::string, std::list<Entry>::iterator> index_;
    std::unique_ptr<pcre2_match_context, MatchContextDeleter> context_;
};

} // namespace

bool RegexMatcher::fullMatch(const std::string &subject, const std::string &pattern) {
    thread_local PatternCache cache;
    const pcre2_code *code = cache.get(pattern);
    std::unique_ptr<pcre2_match_data, MatchDataDeleter> matchData(pcre2_match_data_create_from_pattern(code, nullptr));
    const int rc = pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), 0, 0,
                               matchData.get(), cache.context());
    if (rc >= 0)
        return true;
    if (rc == PCRE2_ERROR_NOMATCH)
        return false;
    if (rc == PCRE2_ERROR_MATCHLIMIT || rc == PCRE2_ERROR_DEPTHLIMIT || rc == PCRE2_ERROR_HEAPLIMIT)
        throw ExpressionEvaluationException("Invalid regular expression: " + pattern + " (match limit exceeded)");
    throw ExpressionEvaluationException("Invalid regular expression: " + pattern);
}

} // namespace graph::query::expressions
