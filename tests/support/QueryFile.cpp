/*
 * Reads a text file of query steps and runs them through a QueryHook, collecting a message for
 * each mismatch instead of stopping at the first. FileReader loads the file into trimmed, numbered
 * lines; steps() then walks over the blocks between blank lines, and step() turns one block into a
 * QueryStep. Parsing finishes before the first step runs, so a mistake in the file throws, with
 * file name and line, before the hook is touched. Result mismatches are returned as text, and an
 * empty list means that none was found.
 */
#include "support/QueryFile.hpp"

#include "support/QueryValueText.hpp"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string_view>

namespace graph::testing {

namespace {

// The \r is removed too, so a file with Windows line ends reads the same.
std::string trimmed(const std::string &line) {
    const size_t first = line.find_first_not_of(" \t\r");
    if (first == std::string::npos)
        return "";
    const size_t last = line.find_last_not_of(" \t\r");
    return line.substr(first, last - first + 1);
}

std::string joined(const std::vector<std::string> &lines, const char *separator) {
    std::string out;
    for (size_t i = 0; i < lines.size(); ++i)
        out += (i == 0 ? "" : separator) + lines[i];
    return out;
}

std::string indented(const std::vector<std::string> &lines) {
    std::string out;
    for (const std::string &line : lines)
        out += "    " + line + "\n";
    return out;
}

class FileReader {
public:
    explicit FileReader(const std::string &path) : name_(std::filesystem::path(path).filename().string()) {
        std::ifstream in(path);
        if (!in)
            throw std::runtime_error("cannot open query file " + path);
        // Comment lines are dropped but still counted, so messages give the real line. They leave
        // no blank line behind, so one inside a block does not end it. The # is looked for before
        // trimming, which makes an indented one ordinary text.
        for (std::string line; std::getline(in, line);)
            if (!line.starts_with('#'))
                lines_.push_back({++number_, trimmed(line)});
            else
                ++number_;
    }

    std::vector<QueryStep> steps() {
        std::vector<QueryStep> out;
        while (skipBlank())
            out.push_back(step());
        return out;
    }

private:
    struct Line {
        int number;
        std::string text;
    };

    [[noreturn]] void fail(int line, const std::string &what) const {
        throw std::runtime_error(name_ + ":" + std::to_string(line) + ": " + what);
    }

    // False means that the end of the file was reached and no step is left.
    bool skipBlank() {
        while (at_ < lines_.size() && lines_[at_].text.empty())
            ++at_;
        return at_ < lines_.size();
    }

    // A block ends at a blank line or at the end of the file. Check this before reading
    // lines_[at_], which may be out of range otherwise.
    bool inBlock() const { return at_ < lines_.size() && !lines_[at_].text.empty(); }

    // Takes one block in a fixed order: head line, parameters, statement text, ---- and expected
    // lines. The cursor must be on a non-empty line, as skipBlank leaves it.
    QueryStep step() {
        Line head = lines_[at_++];
        QueryStep step;
        step.line = head.number;
        constexpr std::string_view kReadOnly = " read-only";
        // The suffix is cut off so that the comparisons below see the plain head: `query ordered
        // read-only` is matched as `query ordered`.
        if (head.text != "reopen" && head.text.ends_with(kReadOnly)) {
            step.readOnly = true;
            head.text.resize(head.text.size() - kReadOnly.size());
        }
        if (head.text == "reopen")
            step.kind = QueryStep::REOPEN;
        else if (head.text == "statement ok" || head.text == "statement error")
            step.expectError = head.text == "statement error";
        else if (head.text == "query" || head.text == "query ordered") {
            step.kind = QueryStep::QUERY;
            step.ordered = head.text == "query ordered";
        } else
            fail(head.number, "unknown step '" + head.text + "'");
        if (step.kind == QueryStep::REOPEN) {
            if (inBlock())
                fail(lines_[at_].number, "reopen takes nothing after it");
            return step;
        }
        // Parameters come before the text; once the text has begun, a line starting with $ belongs
        // to the statement.
        for (; inBlock() && lines_[at_].text.starts_with('$'); ++at_)
            parameter(lines_[at_], step.parameters);
        std::vector<std::string> text;
        for (; inBlock() && lines_[at_].text != "----"; ++at_)
            text.push_back(lines_[at_].text);
        if (text.empty())
            fail(head.number, "statement text missing");
        step.text = joined(text, "\n");
        // The loop above stops inside the block only at ----, so still being in the block means
        // that the separator is there.
        const bool separator = inBlock();
        if (separator)
            ++at_;
        std::vector<std::string> expected;
        for (; inBlock(); ++at_)
            expected.push_back(lines_[at_].text);
        if (step.kind == QueryStep::QUERY) {
            if (!separator || expected.empty())
                fail(head.number, "a query needs ---- and a header line");
            // Without columns the real header joins to an empty string, but an empty line would
            // end the block, so the file spells it out and it is turned back here.
            if (expected.front() == "(no columns)")
                expected.front().clear();
            step.expected = std::move(expected);
        } else if (step.expectError) {
            if (!separator || expected.empty())
                fail(head.number, "statement error needs ---- and the message");
            step.error = joined(expected, "\n");
        } else if (separator) {
            fail(head.number, "statement ok takes no expected text");
        }
        return step;
    }

    void parameter(const Line &line, QueryParameters &parameters) const {
        const size_t equals = line.text.find('=');
        if (equals == std::string::npos)
            fail(line.number, "parameter line must read $name = value");
        try {
            // In `$n = 3` the equals sign is at 3, so the name is cut as `n ` and trimmed, and the
            // value text is ` 3`. Only the first equals sign splits, so the value may contain
            // more. A repeated name keeps the last value.
            parameters[trimmed(line.text.substr(1, equals - 1))] = parseValueText(line.text.substr(equals + 1));
        } catch (const std::invalid_argument &e) {
            // Rethrown through fail() so that the message carries the file name and line.
            fail(line.number, e.what());
        }
    }

    std::string name_;
    std::vector<Line> lines_;
    int number_ = 0;
    size_t at_ = 0;
};

// Gives the header and then one line per row, the same shape as step.expected, so the two lists
// can be compared directly.
std::vector<std::string> rowLines(const QueryOutcome &outcome) {
    std::vector<std::string> lines{joined(outcome.columns, " | ")};
    for (const auto &row : outcome.rows)
        lines.push_back(joined(row, " | "));
    return lines;
}

} // namespace

std::vector<QueryStep> readQueryFile(const std::string &path) { return FileReader(path).steps(); }

std::vector<std::string> runQueryFile(const std::string &path, QueryHook &hook) {
    const std::string name = std::filesystem::path(path).filename().string();
    std::vector<std::string> failures;
    for (const QueryStep &step : readQueryFile(path)) {
        const std::string where = name + ":" + std::to_string(step.line) + ": ";
        if (step.kind == QueryStep::REOPEN) {
            try {
                hook.reopen();
            } catch (const std::exception &e) {
                // A failed reopen is noted and the steps after it still run.
                failures.push_back(where + "reopen failed: " + e.what());
            }
            continue;
        }
        const QueryOutcome outcome =
            step.readOnly ? hook.runReadOnly(step.text, step.parameters) : hook.run(step.text, step.parameters);
        const std::string statement = where + "\n" + indented({step.text});
        if (step.expectError) {
            // A statement that succeeded has no error, which also differs from the expected
            // message; the report then shows its rows instead.
            if (outcome.error != step.error)
                failures.push_back(statement + "expected error:\n" + indented({step.error}) + "actual:\n" +
                                   (outcome.error ? indented({*outcome.error}) : indented(rowLines(outcome))));
            continue;
        }
        if (outcome.error) {
            failures.push_back(statement + "failed:\n" + indented({*outcome.error}));
            continue;
        }
        // A statement ok step only has to succeed; rows it returns are ignored.
        if (step.kind != QueryStep::QUERY)
            continue;
        std::vector<std::string> expected = step.expected;
        std::vector<std::string> actual = rowLines(outcome);
        if (!step.ordered) {
            // Sorting both sides makes row order irrelevant while repeated rows still count. The
            // header stays first, and begin() + 1 is valid because the parser demands a header
            // line and rowLines always adds one.
            std::sort(expected.begin() + 1, expected.end());
            std::sort(actual.begin() + 1, actual.end());
        }
        if (actual != expected)
            failures.push_back(statement + (step.ordered ? "expected (ordered):\n" : "expected (any order):\n") +
                               indented(expected) + "actual:\n" + indented(actual));
    }
    return failures;
}

} // namespace graph::testing
