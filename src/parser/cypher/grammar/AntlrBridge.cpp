#include "AntlrBridge.hpp"

#include "values/Utf8.hpp"

#include <algorithm>
#include <array>
#include <cstddef>

namespace graph::parser::cypher {

namespace {

// Serialized ATN, version 4 (what the tool writes; one int32 per value):
//
//   version (4) | grammar type | max token type
//   states      count, then per state: type [, rule index [, extra]]
//               (type 0 has nothing more; block starts add their end state,
//               loop ends their loop-back state)
//   non-greedy states, precedence states     count, then state numbers
//   rules       count, then per rule: start state [, token type if lexer]
//   modes       count, then start states
//   sets        count, then per set: interval count, contains-EOF flag,
//               (low, high) per interval
//   edges       count, then 6 values each: source, target, type, arg1-3
//   decisions   count, then decision states
//   lexer actions (lexer only): count, then (type, data1, data2) each
//
// Version 3 (what the 4.9 deserializer reads; one uint16 word per value):
//
//   version (3, stored as is) | feature UUID (8 words, stored as is)
//   then every value v as the word (v + 2) & 0xFFFF, so only -1..0xFFFF fit;
//   the same sections, except that sets come in two lists: first the sets
//   whose bounds all fit 16 bits, then those with a bound above U+FFFF, whose
//   bounds take two words each (low half, high half). Sets are numbered in
//   order of first use by an edge, 16-bit list first. An ATOM or RANGE edge
//   over a code point above U+FFFF cannot be stored and becomes a SET edge
//   over a one-interval set.

constexpr int32_t kVersion4 = 4;
constexpr uint16_t kVersion3 = 3;
// 59627784-3BE5-417A-B9EB-8131A7286089 (precedence predicates, lexer actions
// and sets above U+FFFF), low word first, already shifted by 2.
constexpr std::array<uint16_t, 8> kFeatureUuid = {0x608b, 0xa72a, 0x8133, 0xb9ed, 0x417c, 0x3be7, 0x7786, 0x5964};

constexpr int32_t kLexerGrammar = 0;

constexpr int32_t kStateInvalid = 0;
constexpr int32_t kStateBlockStart = 3;
constexpr int32_t kStatePlusBlockStart = 4;
constexpr int32_t kStateStarBlockStart = 5;
constexpr int32_t kStateLoopEnd = 12;

constexpr int32_t kEdgeRange = 2;
constexpr int32_t kEdgeAtom = 5;
constexpr int32_t kEdgeSet = 7;
constexpr int32_t kEdgeNotSet = 8;

constexpr int32_t kMaxBmp = 0xFFFF;

[[noreturn]] void fail(const std::string &message) {
    throw antlr4::UnsupportedOperationException("Serialized ATN: " + message);
}

class Reader {
public:
    explicit Reader(antlr4::atn::SerializedATNView data) : data_(data) {}

    int32_t next() {
        if (pos_ >= data_.size())
            fail("table ends early");
        return data_[pos_++];
    }

    size_t count() {
        int32_t n = next();
        if (n < 0)
            fail("negative count");
        return static_cast<size_t>(n);
    }

    bool atEnd() const { return pos_ == data_.size(); }

private:
    antlr4::atn::SerializedATNView data_;
    size_t pos_ = 0;
};

class Writer {
public:
    void raw(uint16_t word) { words_.push_back(word); }

    void put(int64_t value) {
        if (value < -1 || value > 0xFFFF)
            fail("value " + std::to_string(value) + " does not fit version 3");
        words_.push_back(static_cast<uint16_t>((value + 2) & 0xFFFF));
    }

    void putCodePoint32(int32_t value) {
        put(value & 0xFFFF);
        put((value >> 16) & 0xFFFF);
    }

    std::vector<uint16_t> take() { return std::move(words_); }

private:
    std::vector<uint16_t> words_;
};

struct CodePointSet {
    bool containsEof = false;
    std::vector<std::pair<int32_t, int32_t>> intervals;

    bool operator==(const CodePointSet &) const = default;

    bool needs32Bits() const {
        return std::any_of(intervals.begin(), intervals.end(),
                           [](const auto &interval) { return interval.second > kMaxBmp; });
    }
};

struct Edge {
    std::array<int32_t, 6> values{};
    // Index into the used-set list when the version-3 edge is a SET or NOT_SET.
    std::ptrdiff_t usedSet = -1;
};

// Copies a count followed by that many values.
void copyList(Reader &in, Writer &out) {
    size_t n = in.count();
    out.put(static_cast<int64_t>(n));
    for (size_t i = 0; i < n; ++i)
        out.put(in.next());
}

std::ptrdiff_t intern(std::vector<CodePointSet> &used, CodePointSet set) {
    auto it = std::find(used.begin(), used.end(), set);
    if (it != used.end())
        return it - used.begin();
    used.push_back(std::move(set));
    return static_cast<std::ptrdiff_t>(used.size()) - 1;
}

} // namespace

std::vector<uint16_t> toSerializedAtnV3(antlr4::atn::SerializedATNView v4) {
    Reader in(v4);
    Writer out;

    int32_t version = in.next();
    if (version != kVersion4) {
        throw antlr4::UnsupportedOperationException("Could not deserialize ATN with version " +
                                                    std::to_string(version) + " (expected 4).");
    }
    out.raw(kVersion3);
    for (uint16_t word : kFeatureUuid)
        out.raw(word);

    int32_t grammarType = in.next();
    out.put(grammarType);
    out.put(in.next()); // max token type

    size_t stateCount = in.count();
    out.put(static_cast<int64_t>(stateCount));
    for (size_t i = 0; i < stateCount; ++i) {
        int32_t type = in.next();
        out.put(type);
        if (type == kStateInvalid)
            continue;
        out.put(in.next()); // rule index
        if (type == kStateLoopEnd || type == kStateBlockStart || type == kStatePlusBlockStart ||
            type == kStateStarBlockStart) {
            out.put(in.next());
        }
    }

    copyList(in, out); // non-greedy states
    copyList(in, out); // precedence states

    size_t ruleCount = in.count();
    out.put(static_cast<int64_t>(ruleCount));
    for (size_t i = 0; i < ruleCount; ++i) {
        out.put(in.next()); // start state
        if (grammarType == kLexerGrammar)
            out.put(in.next()); // token type
    }

    copyList(in, out); // modes

    std::vector<CodePointSet> v4Sets(in.count());
    for (CodePointSet &set : v4Sets) {
        size_t intervalCount = in.count();
        set.containsEof = in.next() != 0;
        set.intervals.resize(intervalCount);
        for (auto &[low, high] : set.intervals) {
            low = in.next();
            high = in.next();
        }
    }

    std::vector<Edge> edges(in.count());
    std::vector<CodePointSet> used; // in order of first use
    for (Edge &edge : edges) {
        for (int32_t &value : edge.values)
            value = in.next();
        int32_t &type = edge.values[2];
        int32_t arg1 = edge.values[3];
        int32_t arg2 = edge.values[4];
        if (type == kEdgeSet || type == kEdgeNotSet) {
            if (arg1 < 0 || static_cast<size_t>(arg1) >= v4Sets.size())
                fail("edge names a missing set");
            edge.usedSet = intern(used, v4Sets[static_cast<size_t>(arg1)]);
        } else if ((type == kEdgeAtom && arg1 > kMaxBmp) || (type == kEdgeRange && arg2 > kMaxBmp)) {
            int32_t high = type == kEdgeAtom ? arg1 : arg2;
            edge.usedSet = intern(used, CodePointSet{false, {{arg1, high}}});
            type = kEdgeSet;
            edge.values[4] = 0;
            edge.values[5] = 0;
        }
    }

    // Final set numbers: the 16-bit sets in order of first use, then the rest.
    std::vector<int64_t> setNumber(used.size());
    int64_t next = 0;
    for (bool wide : {false, true}) {
        size_t sectionCount = 0;
        for (size_t i = 0; i < used.size(); ++i) {
            if (used[i].needs32Bits() == wide) {
                setNumber[i] = next++;
                ++sectionCount;
            }
        }
        out.put(static_cast<int64_t>(sectionCount));
        for (const CodePointSet &set : used) {
            if (set.needs32Bits() != wide)
                continue;
            out.put(static_cast<int64_t>(set.intervals.size()));
            out.put(set.containsEof ? 1 : 0);
            for (auto [low, high] : set.intervals) {
                if (wide) {
                    out.putCodePoint32(low);
                    out.putCodePoint32(high);
                } else {
                    out.put(low);
                    out.put(high);
                }
            }
        }
    }

    out.put(static_cast<int64_t>(edges.size()));
    for (Edge &edge : edges) {
        if (edge.usedSet >= 0)
            edge.values[3] = static_cast<int32_t>(setNumber[static_cast<size_t>(edge.usedSet)]);
        for (int32_t value : edge.values)
            out.put(value);
    }

    // Decisions and lexer actions are laid out alike in both versions.
    copyList(in, out); // decisions
    if (grammarType == kLexerGrammar) {
        size_t actionCount = in.count();
        out.put(static_cast<int64_t>(actionCount));
        for (size_t i = 0; i < actionCount * 3; ++i)
            out.put(in.next());
    }
    if (!in.atEnd())
        fail("unexpected values after the last section");
    return out.take();
}

std::vector<std::string> tokenDisplayNames(const antlr4::dfa::Vocabulary &vocabulary) {
    std::vector<std::string> names;
    for (size_t type = 0; type <= vocabulary.getMaxTokenType(); ++type) {
        names.push_back(vocabulary.getDisplayName(type));
    }
    return names;
}

bool isValidUtf8(std::string_view text) { return graph::isValidUtf8(text); }

void loadUtf8(antlr4::ANTLRInputStream &input, std::string_view text) {
    if (!isValidUtf8(text)) {
        throw antlr4::IllegalArgumentException("UTF-8 string contains an illegal byte sequence");
    }
    input.load(std::string(text));
}

} // namespace graph::parser::cypher
