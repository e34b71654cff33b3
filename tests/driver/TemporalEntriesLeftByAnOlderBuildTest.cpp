// A build that keeps dates, date-times and durations out of its index trees
// changes or deletes, on a file of this one, entities whose indexed key held
// such a value: it leaves their temporal entries behind. Opened again here,
// a uniqueness constraint must refuse a value only when a live entity holds
// an equal one: every value moved off is taken again by CREATE and by MERGE,
// right after the open and after a compacting close, the leftover entry is
// dropped, and lookups answer from what the entities hold.
#include "DriverDatabase.hpp"

#include "core/Database.hpp"
#include "query/QueryEngine.hpp"
#include "query/indexes/EntityTypeIndexManager.hpp"
#include "query/indexes/IndexManager.hpp"
#include "query/indexes/PropertyIndex.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace qob::testing {
namespace {

using graph::PropertyValue;

// How the other build moved an entity's value off.
enum class MoveOff { ToInteger, ToText, Removed, Deleted };

struct ConstraintRow {
    const char *name;
    bool edges;
    const char *constraint;
    // The value of entity i as Cypher text and as a stored value.
    std::string (*valueText)(int i);
    PropertyValue (*value)(int i);
    std::vector<MoveOff> moves; // one entity moved off each way, in turn
};

std::string durationText(int i) { return "duration('P" + std::to_string(i) + "D')"; }
PropertyValue durationValue(int i) { return PropertyValue(graph::Duration{0, i, 0}); }
std::string dateText(int i) { return "date('2020-01-" + std::string(i < 10 ? "0" : "") + std::to_string(i) + "')"; }
PropertyValue dateValue(int i) { return PropertyValue(graph::Date{18262 + i - 1}); }
std::string dateTimeText(int i) {
    return "datetime('2020-01-01T" + std::string(i < 10 ? "0" : "") + std::to_string(i) + ":00')";
}
PropertyValue dateTimeValue(int i) { return PropertyValue(graph::DateTime{18262LL * 86400000 + i * 3600000LL}); }

const ConstraintRow kRows[] = {
    {"UniqueOverDurations",
     false,
     "CREATE CONSTRAINT uk FOR (n:U) REQUIRE n.k IS UNIQUE",
     durationText,
     durationValue,
     {MoveOff::ToInteger, MoveOff::ToText, MoveOff::Removed, MoveOff::Deleted}},
    // A node key needs its value: no entity loses it but by deletion.
    {"NodeKeyOverDates",
     false,
     "CREATE CONSTRAINT uk FOR (n:U) REQUIRE (n.k) IS NODE KEY",
     dateText,
     dateValue,
     {MoveOff::ToInteger, MoveOff::ToText, MoveOff::Deleted}},
    {"RelationshipUniqueOverDateTimes",
     true,
     "CREATE CONSTRAINT uk FOR ()-[r:U]-() REQUIRE r.k IS UNIQUE",
     dateTimeText,
     dateTimeValue,
     {MoveOff::ToInteger, MoveOff::ToText, MoveOff::Removed, MoveOff::Deleted}},
};

// Entities 1..kMoved are moved off, kMoved + 1 keeps its value.
constexpr int kMoved = 8;
constexpr int kKept = kMoved + 1;

class TemporalEntriesLeftByAnOlderBuildTest : public ::testing::TestWithParam<ConstraintRow> {
protected:
    const ConstraintRow &row() const { return GetParam(); }

    graph::query::indexes::PropertyIndex &index() {
        const auto &indexes = database_.engine().getQueryEngine()->getIndexManager();
        return *(row().edges ? indexes->getEdgeIndexes() : indexes->getNodeIndexes())->getPropertyIndex();
    }

    // The pattern of entity i, bound to x, with the given properties.
    std::string pattern(const std::string &properties) const {
        return row().edges ? "(:A)-[x:U {" + properties + "}]->(:B)" : "(x:U {" + properties + "})";
    }
    std::string match(const std::string &properties) const {
        return row().edges ? "MATCH ()-[x:U {" + properties + "}]->()" : "MATCH (x:U {" + properties + "})";
    }

    std::string cell(const std::string &statement) {
        const Ran ran = database_.run(statement);
        if (ran.outcome != ok())
            return ran.outcome.message;
        std::string text;
        for (const auto &line : ran.rows)
            for (const std::string &value : line)
                text += (text.empty() ? "" : ",") + value;
        return text;
    }

    // Every lookup of value i, by a property map and by a condition.
    void expectFound(int i, const std::string &ids) {
        const std::string value = row().valueText(i);
        EXPECT_EQ(cell(match("k: " + value) + " RETURN x.id ORDER BY x.id"), ids) << value;
        EXPECT_EQ(cell(match("") + " WHERE x.k = " + value + " RETURN x.id ORDER BY x.id"), ids) << value;
    }

    DriverDatabase database_;
};

TEST_P(TemporalEntriesLeftByAnOlderBuildTest, ValuesMovedOffAreTakenAgain) {
    ASSERT_EQ(database_.run(row().constraint).outcome, ok());
    for (int i = 1; i <= kKept; ++i)
        ASSERT_EQ(database_.run("CREATE " + pattern("id: " + std::to_string(i) + ", k: " + row().valueText(i))).outcome,
                  ok());
    database_.reopen();

    // What the other build does: it moves the values off, and its index
    // leaves the temporal entries alone. Here the change is made, then the
    // entry it removed is put back.
    std::vector<std::int64_t> movedIds;
    for (int i = 1; i <= kMoved; ++i) {
        const MoveOff move = row().moves[static_cast<std::size_t>(i - 1) % row().moves.size()];
        const std::string entity = match("id: " + std::to_string(i));
        const Ran id = database_.run(entity + " RETURN id(x)");
        ASSERT_EQ(id.rows.size(), 1u);
        movedIds.push_back(std::stoll(id.rows[0][0]));
        const std::string change = move == MoveOff::ToInteger ? " SET x.k = " + std::to_string(1000 + i)
                                   : move == MoveOff::ToText  ? " SET x.k = 'moved " + std::to_string(i) + "'"
                                   : move == MoveOff::Removed ? " REMOVE x.k"
                                                              : " DELETE x";
        ASSERT_EQ(database_.run(entity + change).outcome, ok()) << change;
        index().insert(movedIds.back(), "k", row().value(i));
    }
    database_.reopen();
    for (int i = 1; i <= kMoved; ++i)
        ASSERT_EQ(index().findExact("k", row().value(i)), std::vector<std::int64_t>{movedIds[i - 1]})
            << "the entry the other build left for " << row().valueText(i);

    // Odd values are taken right away, even ones after a compacting close.
    const auto take = [&](int i) {
        SCOPED_TRACE(row().valueText(i));
        expectFound(i, "");
        const std::string properties = "id: " + std::to_string(100 + i) + ", k: " + row().valueText(i);
        const std::string taken = i % 4 < 2 ? "CREATE " + pattern(properties)
                                            : "MERGE " + pattern("k: " + row().valueText(i)) +
                                                  " ON CREATE SET x.id = " + std::to_string(100 + i);
        EXPECT_EQ(database_.run(taken).outcome, ok()) << taken;
        expectFound(i, std::to_string(100 + i));
        // The leftover entry is dropped (a deleted entity's id may have been
        // given to the new one).
        std::vector<std::int64_t> named = index().findExact("k", row().value(i));
        named.erase(std::unique(named.begin(), named.end()), named.end());
        EXPECT_EQ(named, std::vector<std::int64_t>{
                             std::stoll(cell(match("id: " + std::to_string(100 + i)) + " RETURN id(x)"))});
        // The constraint still holds the value for its new entity.
        EXPECT_NE(cell("CREATE " + pattern("k: " + row().valueText(i))).find("Constraint violation: 'uk'"),
                  std::string::npos);
    };
    const auto checkUntouched = [&] {
        // The value kept is still refused; the values moved onto are found.
        EXPECT_NE(cell("CREATE " + pattern("k: " + row().valueText(kKept))).find("Constraint violation: 'uk'"),
                  std::string::npos);
        expectFound(kKept, std::to_string(kKept));
        for (int i = 1; i <= kMoved; ++i) {
            const MoveOff move = row().moves[static_cast<std::size_t>(i - 1) % row().moves.size()];
            if (move == MoveOff::ToInteger) {
                EXPECT_EQ(cell(match("k: " + std::to_string(1000 + i)) + " RETURN x.id"), std::to_string(i));
            } else if (move == MoveOff::ToText) {
                EXPECT_EQ(cell(match("k: 'moved " + std::to_string(i) + "'") + " RETURN x.id"), std::to_string(i));
            }
        }
    };
    for (int i = 1; i <= kMoved; i += 2)
        take(i);
    checkUntouched();

    ASSERT_EQ(database_.run("CALL dbms.setConfig('storage.compaction.enabled', true)").outcome, ok());
    database_.reopen();
    for (int i = 2; i <= kMoved; i += 2)
        take(i);
    checkUntouched();
    database_.reopen();
    for (int i = 1; i <= kMoved; ++i)
        expectFound(i, std::to_string(100 + i));
    checkUntouched();
}

INSTANTIATE_TEST_SUITE_P(Constraints, TemporalEntriesLeftByAnOlderBuildTest, ::testing::ValuesIn(kRows),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
} // namespace qob::testing
