// The user reference (docs/reference.md) against the engine's own tables: every
// procedure, setting and vector index option the engine knows is listed there
// with its signature, columns, type and default, and nothing else is; its
// schema statements run as written.
#include "DriverDatabase.hpp"

#include "core/SystemConfigManager.hpp"
#include "query/ir/SchemaRecords.hpp"
#include "query/planner/ProcedureRegistry.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>

namespace qob::testing {
namespace {

// The lines of one "## " section of the reference.
std::vector<std::string> section(const std::string &heading) {
    // A file that fails to open is reported here but does not end the call. The loop then reads
    // nothing, so the check for an empty section fails as well.
    std::ifstream file(QOB_REFERENCE_FILE);
    EXPECT_TRUE(file.is_open()) << QOB_REFERENCE_FILE;
    std::vector<std::string> lines;
    bool inside = false;
    for (std::string line; std::getline(file, line);) {
        // rfind with position 0 is a prefix test. A "### " line does not match because its third
        // character is '#', so subheadings stay inside their section. The heading has to match to
        // the last character, and the heading line itself is not collected.
        if (line.rfind("## ", 0) == 0)
            inside = line == "## " + heading;
        else if (inside)
            lines.push_back(line);
    }
    EXPECT_FALSE(lines.empty()) << "no section " << heading;
    return lines;
}

// Strips spaces only, not tabs. Text that is empty or all spaces returns early, since substr from
// npos would throw. For "  ab " the first kept index is 2 and the last is 3, which gives a length
// of 2.
std::string trimmed(const std::string &text) {
    const auto first = text.find_first_not_of(' ');
    return first == std::string::npos ? "" : text.substr(first, text.find_last_not_of(' ') - first + 1);
}

// Table rows whose first cell is a `name`, keyed by that name; cells unescaped.
std::map<std::string, std::vector<std::string>> tableRows(const std::string &heading) {
    std::map<std::string, std::vector<std::string>> rows;
    for (std::string line : section(heading)) {
        // Header and separator rows do not open with a backticked cell, so they drop out here
        // together with the prose around the table.
        if (line.rfind("| `", 0) != 0)
            continue;
        // An escaped pipe becomes \x01 before the line is split, so it cannot end a cell, and
        // turns into a plain '|' afterwards. Each replacement lacks the text being searched for,
        // which is what lets the inner loop end.
        for (const auto &[escaped, plain] : std::vector<std::pair<std::string, std::string>>{
                 {"\\|", "\x01"}, {"&lt;", "<"}, {"&gt;", ">"}})
            for (size_t at; (at = line.find(escaped)) != std::string::npos;)
                line.replace(at, escaped.size(), plain);
        std::vector<std::string> cells;
        // Cutting the first and last character removes the outer pipes, so "| `a` | b |" splits
        // into two cells with no empty one at either end. A row therefore has to end in its pipe,
        // without trailing spaces.
        std::stringstream stream(line.substr(1, line.size() - 2));
        for (std::string cell; std::getline(stream, cell, '|');) {
            for (char &c : cell)
                c = c == '\x01' ? '|' : c;
            cells.push_back(trimmed(cell));
        }
        // Drops the backticks around the name: "`a`" has size 3, so one character is taken from
        // index 1.
        const std::string name = cells.front().substr(1, cells.front().size() - 2);
        EXPECT_TRUE(rows.emplace(name, std::vector<std::string>(cells.begin() + 1, cells.end())).second)
            << name << " is listed twice";
    }
    return rows;
}

// The separator goes in front of a part once there is text before it, so {"a", "b"} gives "a, b"
// and an empty list gives "".
std::string joined(const std::vector<std::string> &parts) {
    std::string text;
    for (const std::string &part : parts)
        text += (text.empty() ? "" : ", ") + part;
    return text;
}

TEST(ReferenceTest, ListsEveryProcedureWithItsSignatureAndColumns) {
    const auto listed = tableRows("Procedures");
    const auto &registered = graph::query::planner::ProcedureRegistry::instance().procedures;
    for (const auto &[name, entry] : registered) {
        SCOPED_TRACE(name);
        // The ASSERT lines below guard the dereference of row and the indexing of its cells. They
        // end the test at the first missing or misshapen row, while a wrong cell is reported and
        // the loop goes on.
        const auto row = listed.find(name);
        ASSERT_NE(row, listed.end()) << "missing from the reference";
        // The name is the map key, so a four-column table leaves three cells here.
        ASSERT_EQ(row->second.size(), 3u);
        EXPECT_EQ(row->second[0], entry.arguments);
        EXPECT_EQ(row->second[1], joined(entry.columns));
        // The schema flag is tested first, so a procedure with both flags set has to be listed as
        // "schema".
        EXPECT_EQ(row->second[2], entry.isSchema ? "schema" : entry.isWrite ? "writes" : "reads");
    }
    // The opposite direction: this catches rows left behind for a procedure that is no longer
    // registered.
    for (const auto &[name, cells] : listed)
        EXPECT_TRUE(registered.count(name)) << name << " is listed but not registered";
}

TEST(ReferenceTest, ListsEverySettingWithItsTypeAndDefault) {
    using Config = graph::config::SystemConfigManager;
    const auto listed = tableRows("Settings");
    for (const Config::KeyInfo &key : Config::knownKeys()) {
        SCOPED_TRACE(key.name);
        const auto row = listed.find(key.name);
        ASSERT_NE(row, listed.end()) << "missing from the reference";
        ASSERT_EQ(row->second.size(), 3u);
        // Any key type other than Boolean and Integer has to be listed as STRING.
        const char *type = key.type == Config::KeyType::Boolean   ? "BOOLEAN"
                           : key.type == Config::KeyType::Integer ? "INTEGER"
                                                                  : "STRING";
        EXPECT_EQ(row->second[0], type);
        const graph::PropertyValue &fallback = key.defaultValue;
        // Null is tested before the type. String defaults are quoted, so an empty string is listed
        // as '' and cannot be mistaken for a blank cell.
        const std::string text = fallback.isNull() ? "null"
                                 : fallback.getType() == graph::PropertyType::STRING
                                     ? "'" + fallback.asString() + "'"
                                     : graph::valueToString(fallback);
        EXPECT_EQ(row->second[1], text);
    }
    for (const auto &[name, cells] : listed)
        EXPECT_NE(Config::findKey(name), nullptr) << name << " is listed but not known";
}

TEST(ReferenceTest, ListsEveryVectorIndexOption) {
    const auto listed = tableRows("Vector index options");
    std::set<std::string> known(std::begin(graph::query::ir::kVectorIndexOptions),
                                std::end(graph::query::ir::kVectorIndexOptions));
    // erase returns the number of names removed, so 0 marks a row the engine has no option for.
    // What stays in the set afterwards are the options without a row.
    for (const auto &[name, cells] : listed)
        EXPECT_TRUE(known.erase(name)) << name << " is listed but not read";
    known.erase("dim"); // named in dimension's row
    // The message is evaluated only when the check fails, so begin() is not dereferenced on an
    // empty set.
    EXPECT_TRUE(known.empty()) << *known.begin() << " is read but not listed";
}

TEST(ReferenceTest, SchemaStatementsRunAsWritten) {
    // One database serves all the statements, so a later line can build on what an earlier one
    // created.
    DriverDatabase database;
    bool inBlock = false;
    int statements = 0;
    for (const std::string &line : section("Schema statements")) {
        // Any line starting with a fence toggles the state, with or without a language tag. Inside
        // a block each nonempty line runs as a statement of its own, so a statement cannot span
        // lines.
        if (line.rfind("```", 0) == 0) {
            inBlock = !inBlock;
            continue;
        }
        if (!inBlock || line.empty())
            continue;
        SCOPED_TRACE(line);
        EXPECT_EQ(database.run(line).outcome, ok());
        ++statements;
    }
    // Without this floor the test would pass on a section whose fences hold no statements.
    EXPECT_GT(statements, 10);
}

} // namespace
} // namespace qob::testing
