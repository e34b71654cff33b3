// Compaction moves the records of index trees that share one record store; the
// trees must come out of each pass as they went in and stay whole under the
// writes that follow, saved and reopened.
#include "DriverDatabase.hpp"
#include "support/IndexScanCheck.hpp"
#include "support/JsonText.hpp"

#include "core/Database.hpp"
#include "query/QueryEngine.hpp"
#include "storage/FileStorage.hpp"

#include <algorithm>
#include <limits>
#include <map>

namespace qob::testing {
namespace {

using graph::testing::JsonValue;
using graph::query::indexes::testing::ScanProbes;

ValuePtr driverValue(const JsonValue &json) {
    qob_driver_value *out = nullptr;
    std::visit(
        [&](const auto &v) {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, std::nullptr_t>) {
                qob_driver_value_null_create(&out, nullptr);
            } else if constexpr (std::is_same_v<T, bool>) {
                qob_driver_value_bool_create(v, &out, nullptr);
            } else if constexpr (std::is_same_v<T, std::int64_t>) {
                qob_driver_value_int64_create(v, &out, nullptr);
            } else if constexpr (std::is_same_v<T, double>) {
                qob_driver_value_double_create(v, &out, nullptr);
            } else if constexpr (std::is_same_v<T, std::string>) {
                qob_driver_value_string_create(v.c_str(), &out, nullptr);
            } else if constexpr (std::is_same_v<T, JsonValue::List>) {
                qob_driver_value_list_create(&out, nullptr);
                for (const JsonValue &item : v)
                    EXPECT_EQ(qob_driver_value_list_append_value(out, driverValue(item).get(), nullptr), 0);
            } else {
                qob_driver_value_map_create(&out, nullptr);
                for (const auto &[key, item] : v)
                    EXPECT_EQ(qob_driver_value_map_set_value(out, key.c_str(), driverValue(item).get(), nullptr), 0);
            }
        },
        json.value);
    return ValuePtr(out);
}

// A JSON object's members as statement parameters; null for none.
ParamsPtr driverParams(const JsonValue &json) {
    const auto *members = std::get_if<JsonValue::Object>(&json.value);
    if (!members)
        return nullptr;
    ParamsPtr params = newParams();
    for (const auto &[key, item] : *members)
        EXPECT_EQ(qob_driver_params_set_value(params.get(), key.c_str(), driverValue(item).get(), nullptr), 0);
    return params;
}

// Runs a list of [statement, parameters] pairs in which "#reopen" closes and
// opens the file and "#save" is a host save.
class IndexAfterCompactionTest : public ::testing::Test {
protected:
    void step(const std::string &statement, const JsonValue &parameters) {
        if (statement == "#reopen") {
            database_.reopen();
        } else if (statement == "#save") {
            ASSERT_EQ(outcomeOf([&](auto e) { return qob_driver_db_save(database_.get(), e); }), ok());
        } else {
            const ParamsPtr params = driverParams(parameters);
            ASSERT_EQ(database_.run(statement, params.get()).outcome, ok()) << statement;
        }
    }

    // Every uid, every (a, b) pair and a few uid ranges, looked up in the
    // indexes and through a statement, against a scan of the stored nodes.
    void expectLookupsEqualScan() {
        auto &storage = *database_.engine().getStorage();
        auto &data = *storage.getDataManager();
        const auto &indexes = *database_.engine().getQueryEngine()->getIndexManager();
        ScanProbes probes;
        std::map<std::int64_t, int> uids; // uid -> nodes holding it
        constexpr std::int64_t kAll = std::numeric_limits<std::int64_t>::max();
        for (const graph::Node &node : data.getNodesInRange(1, kAll, 1u << 20)) {
            const graph::PropertyMap properties = data.getNodeProperties(node.id);
            const auto value = [&](const char *key) {
                const auto found = properties.find(key);
                return found == properties.end() ? graph::PropertyValue() : found->second;
            };
            if (!value("uid").isNull()) {
                probes.nodeValues.emplace_back("uid", value("uid"));
                ++uids[value("uid").asInteger()];
            }
            if (!value("a").isNull() && !value("b").isNull())
                probes.composites.push_back({{"a", "b"}, {value("a"), value("b")}});
        }
        for (const std::int64_t low : {0, 600, 1200})
            probes.nodeRanges.push_back({"uid", graph::PropertyValue(low), graph::PropertyValue()});
        graph::query::indexes::testing::expectIndexesEqualScan(data, indexes, probes);

        std::size_t above = 0;
        for (const auto &[uid, count] : uids) {
            if (uid >= 1200)
                above += static_cast<std::size_t>(count);
            const ParamsPtr params = newParams();
            qob_driver_params_set_int64(params.get(), "u", uid, nullptr);
            const Ran ran = database_.run("MATCH (n:P {uid: $u}) RETURN count(n)", params.get());
            ASSERT_EQ(ran.outcome, ok());
            EXPECT_EQ(ran.rows, (std::vector<std::vector<std::string>>{{std::to_string(count)}})) << "uid " << uid;
        }
        const Ran range = database_.run("MATCH (n:P) WHERE n.uid >= 1200 RETURN count(n)");
        ASSERT_EQ(range.outcome, ok());
        EXPECT_EQ(range.rows, (std::vector<std::vector<std::string>>{{std::to_string(above)}}));
    }

    DriverDatabase database_;
};

TEST_F(IndexAfterCompactionTest, RecordedRunKeepsLookupsEqualToScansAfterEveryStep) {
    const JsonValue steps = graph::testing::readJsonFile(QOB_TEST_FIXTURES_DIR "/index-after-compaction.json");
    const auto &list = std::get<JsonValue::List>(steps.value);
    ASSERT_FALSE(list.empty());
    for (std::size_t i = 0; i < list.size(); ++i) {
        const auto &pair = std::get<JsonValue::List>(list[i].value);
        const auto &statement = std::get<std::string>(pair.at(0).value);
        SCOPED_TRACE("step " + std::to_string(i) + ": " + statement.substr(0, 60));
        ASSERT_NO_FATAL_FAILURE(step(statement, pair.at(1)));
        ASSERT_NO_FATAL_FAILURE(expectLookupsEqualScan());
        if (::testing::Test::HasFailure())
            return;
    }
    database_.reopen();
    expectLookupsEqualScan();
    // Emptying the database walks both trees once more.
    ASSERT_EQ(database_.run("MATCH (n) DETACH DELETE n").outcome, ok());
    expectLookupsEqualScan();
}

// Rounds over a uid index and an (a, b) index whose long keys live in chains,
// each tree several levels deep. Each round creates fillers and nodes (both
// trees grow), reopens, reads both trees, then shrinks the (a, b) tree alone
// and deletes the fillers before a compacting save: the pass moves nodes and
// records of both trees, among them nodes of the uid tree that was only read
// since the open, which the next round writes.
TEST_F(IndexAfterCompactionTest, BulkWritesBetweenCompactingSavesKeepBothTreesWhole) {
    ASSERT_EQ(database_.run("CALL dbms.setConfig('storage.compaction.enabled', true)").outcome, ok());
    ASSERT_EQ(database_.run("CREATE INDEX pu FOR (n:P) ON (n.uid)").outcome, ok());
    ASSERT_EQ(database_.run("CREATE INDEX pab FOR (n:P) ON (n.a, n.b)").outcome, ok());
    constexpr int kRounds = 4;
    constexpr int kPerRound = 300;
    const auto save = [&] {
        ASSERT_EQ(outcomeOf([&](auto e) { return qob_driver_db_save(database_.get(), e); }), ok());
    };
    bool renumbered = false;
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const std::string first = std::to_string(round * kPerRound);
        const std::string last = std::to_string((round + 1) * kPerRound - 1);
        // Fillers first, so that the nodes behind them move when they go.
        ASSERT_EQ(database_.run("UNWIND range(" + first + ", " + last + ") AS i CREATE (:F {pad: '" +
                                std::string(300, 'p') + "'})")
                      .outcome,
                  ok());
        ASSERT_EQ(database_.run("UNWIND range(" + first + ", " + last +
                                ") AS i CREATE (:P {uid: i, a: 'key-' + toString(i % 97) + '-" +
                                std::string(40, 'x') + "', b: i % 5})")
                      .outcome,
                  ok());
        ASSERT_NO_FATAL_FAILURE(save());
        ASSERT_NO_FATAL_FAILURE(database_.reopen());
        ASSERT_NO_FATAL_FAILURE(expectLookupsEqualScan());
        ASSERT_EQ(database_.run("MATCH (n:P) WHERE n.uid % 3 <> 0 REMOVE n.b").outcome, ok());
        ASSERT_EQ(database_.run("MATCH (f:F) DELETE f").outcome, ok());
        const Ran before = database_.run("MATCH (n:P) RETURN n.uid, id(n) ORDER BY n.uid");
        ASSERT_NO_FATAL_FAILURE(save());
        const Ran after = database_.run("MATCH (n:P) RETURN n.uid, id(n) ORDER BY n.uid");
        ASSERT_EQ(after.rows.size(), before.rows.size());
        renumbered = renumbered || after.rows != before.rows;
        ASSERT_NO_FATAL_FAILURE(expectLookupsEqualScan());
        if (::testing::Test::HasFailure())
            return;
    }
    EXPECT_TRUE(renumbered) << "no save moved a node: the rounds test nothing";
    database_.reopen();
    expectLookupsEqualScan();
}

} // namespace
} // namespace qob::testing
