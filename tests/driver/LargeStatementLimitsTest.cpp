// A statement that writes or returns a lot stays inside its time-out and
// memory limit: SET items are checked and written together, the rows
// gathered for a result count as the run's work, and a value too large to
// store is refused before the statement copies it around.
#include "DriverDatabase.hpp"
#include "storage/data/BlobChainManager.hpp"
#include "storage/format/Compression.hpp"
#include "storage/format/PropertyMapSerialization.hpp"

#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>

namespace qob::testing {
namespace {

std::string setItems(std::size_t count) {
    std::string text = "MATCH (n:N) SET ";
    for (std::size_t i = 0; i < count; ++i)
        text += (i == 0 ? "n.k" : ", n.k") + std::to_string(i) + " = " + std::to_string(i);
    return text;
}

void limitRuns(DriverDatabase &db, int timeoutMs, int maxMemoryMb) {
    ASSERT_EQ(db.run("CALL dbms.setConfig('query.timeout_ms', " + std::to_string(timeoutMs) + ")").outcome, ok());
    ASSERT_EQ(db.run("CALL dbms.setConfig('query.max_memory_mb', " + std::to_string(maxMemoryMb) + ")").outcome,
              ok());
}

// Thousands of items on one node are one property write, well inside a
// time-out that one write per item overran many times.
TEST(LargeStatementLimitsTest, ManySetItemsOnOneEntityAreOneWrite) {
    DriverDatabase db;
    ASSERT_EQ(db.run("CREATE (:N)").outcome, ok());
    limitRuns(db, kPatientTimeoutMs, 0);
    const Ran set = db.run(setItems(3000));
    ASSERT_EQ(set.outcome, ok());
    const Ran read = db.run("MATCH (n:N) RETURN size(keys(n)) AS keys, n.k0 AS first, n.k2999 AS last");
    ASSERT_EQ(read.outcome, ok());
    EXPECT_EQ(read.rows, (std::vector<std::vector<std::string>>{{"3000", "0", "2999"}}));
}

// Items keep their order and see earlier items' writes wherever a value
// reads the entity.
TEST(LargeStatementLimitsTest, BatchedItemsKeepTheirOrder) {
    DriverDatabase db;
    ASSERT_EQ(db.run("CREATE (:N {gone: 1, kept: 2})").outcome, ok());
    const Ran set = db.run("MATCH (n:N) SET n.a = 1, n.a = 2, n.b = n.a + 1, n.gone = null, n += {c: 3, kept: null}, "
                           "n.d = 4 RETURN n.a AS a, n.b AS b, n.c AS c, n.d AS d, n.kept AS kept, size(keys(n)) AS k");
    ASSERT_EQ(set.outcome, ok());
    EXPECT_EQ(set.rows, (std::vector<std::vector<std::string>>{{"2", "3", "3", "4", "null", "4"}}));
    const Ran replaced = db.run("MATCH (n:N) SET n.z = 9, n = {only: 1}, n.after = 2 RETURN keys(n) AS k, n.only AS o, "
                                "n.after AS a, n.z AS z");
    ASSERT_EQ(replaced.outcome, ok());
    EXPECT_EQ(replaced.rows, (std::vector<std::vector<std::string>>{{"list", "1", "2", "null"}}));
}

// A result of millions of rows meets the time-out while its rows are
// gathered, and never ends with success after the deadline.
TEST(LargeStatementLimitsTest, GatheringResultRowsMeetsTheTimeOut) {
    DriverDatabase db;
    limitRuns(db, 300, 0);
    const Ran ran = db.run("UNWIND range(1, 3000000) AS x RETURN x");
    EXPECT_EQ(ran.outcome.message, "Query exceeded timeout of 300ms");
}

// Text of 64 letters at random, which compresses to about three quarters of
// its length.
std::string randomText(std::size_t length) {
    static const char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::mt19937 random(5);
    std::string text(length, ' ');
    for (char &c : text)
        c = letters[random() % 64];
    return text;
}

// A map parameter of n entries k0..k<n-1>, as a host builds it: holding their
// numbers, or pieces of texts, each taken from the text at its own place.
struct MapParams {
    explicit MapParams(std::int64_t entries, const std::string &text = {}, std::size_t piece = 0) {
        qob_driver_value *map = nullptr;
        EXPECT_EQ(qob_driver_value_map_create(&map, nullptr), 0);
        for (std::int64_t i = 0; i < entries; ++i) {
            const std::string key = "k" + std::to_string(i);
            if (piece == 0) {
                EXPECT_EQ(qob_driver_value_map_set_int64(map, key.c_str(), i, nullptr), 0);
                continue;
            }
            const std::string value = text.substr((static_cast<std::size_t>(i) * piece) % (text.size() - piece), piece);
            EXPECT_EQ(qob_driver_value_map_set_string(map, key.c_str(), value.c_str(), nullptr), 0);
        }
        EXPECT_EQ(qob_driver_params_create(&params, nullptr), 0);
        EXPECT_EQ(qob_driver_params_set_value(params, "m", map, nullptr), 0);
        qob_driver_value_free(map, nullptr);
    }
    ~MapParams() { qob_driver_params_free(params); }
    MapParams(const MapParams &) = delete;
    MapParams &operator=(const MapParams &) = delete;

    qob_driver_params *params = nullptr;
};

// A map of a quarter of a million entries, each a piece of random text, whose
// stored form is well past the 5 MB cap (about 7 MB), is refused with the
// cap's error before the statement copies it into a store; the time-out is
// far away, so the cap's error alone shows it. QOB_LIMIT_SWEEP=1 runs a map of
// a million numbers instead, as a host that sends ids would.
TEST(LargeStatementLimitsTest, AMapFarPastTheValueCapIsRefused) {
    DriverDatabase db;
    ASSERT_EQ(db.run("CREATE (:N {kept: 1})").outcome, ok());
    limitRuns(db, kPatientTimeoutMs, 0);
    const bool sweep = std::getenv("QOB_LIMIT_SWEEP") != nullptr;
    const MapParams big = sweep ? MapParams(1000000) : MapParams(250000, randomText(std::size_t{1} << 20), 32);
    for (const char *statement : {"MATCH (n:N) SET n = $m", "CREATE (:M $m)"}) {
        const Ran ran = db.run(statement, big.params);
        EXPECT_EQ(ran.outcome.message, "Compressed data exceeds maximum size limit of 5MB") << statement;
    }
    EXPECT_EQ(db.run("MATCH (n:N) RETURN size(keys(n)) AS k, n.kept AS kept").rows,
              (std::vector<std::vector<std::string>>{{"1", "1"}}));
    EXPECT_EQ(db.run("MATCH (n:M) RETURN count(n) AS c").rows, (std::vector<std::vector<std::string>>{{"0"}}));
}

// Around the cap the stored form's compressed length decides, to the byte the
// chain counts: text compressing to just under the cap is stored whole, just
// over it is refused.
TEST(LargeStatementLimitsTest, ValuesAroundTheCapAreDecidedByTheirCompressedForm) {
    struct Case {
        std::size_t length;
        bool stored;
    };
    DriverDatabase db;
    ASSERT_EQ(db.run("CREATE (:N)").outcome, ok());
    limitRuns(db, kPatientTimeoutMs, 0);
    for (const Case c : {Case{6850000, true}, Case{7000000, false}}) {
        const std::string text = randomText(c.length);
        const std::size_t compressed = graph::compressData(graph::storage::serializePropertyMap({{"s", text}})).size();
        ASSERT_EQ(compressed <= graph::BlobChainManager::kMaxPayloadSize, c.stored) << compressed;
        qob_driver_params *params = nullptr;
        ASSERT_EQ(qob_driver_params_create(&params, nullptr), 0);
        ASSERT_EQ(qob_driver_params_set_string(params, "s", text.c_str(), nullptr), 0);
        const Ran ran = db.run("MATCH (n:N) SET n.s = $s RETURN size(n.s) AS length", params);
        qob_driver_params_free(params);
        if (c.stored) {
            EXPECT_EQ(ran.outcome, ok()) << compressed;
            EXPECT_EQ(ran.rows, (std::vector<std::vector<std::string>>{{std::to_string(c.length)}}));
        } else {
            EXPECT_EQ(ran.outcome.message, "Compressed data exceeds maximum size limit of 5MB") << compressed;
        }
    }
    EXPECT_EQ(db.run("MATCH (n:N) RETURN size(n.s) AS length").rows,
              (std::vector<std::vector<std::string>>{{"6850000"}}));
}

// Lists and maps a query builds for itself meet the memory limit while they
// grow, with its error.
TEST(LargeStatementLimitsTest, ValuesBuiltInAQueryMeetTheMemoryLimit) {
    DriverDatabase db;
    ASSERT_EQ(db.run("CREATE (:N)").outcome, ok());
    limitRuns(db, kPatientTimeoutMs, 64);
    for (const char *statement : {"RETURN range(1, 100000000) AS r",
                                  "UNWIND range(1, 20000000) AS i WITH collect(i) AS c MATCH (n:N) SET n.c = c",
                                  "UNWIND range(1, 5000000) AS i WITH collect({i: i}) AS c RETURN size(c) AS s"}) {
        const Ran ran = db.run(statement);
        EXPECT_EQ(ran.outcome.message.rfind("Query exceeded memory limit of 64MB", 0), 0u)
            << statement << ": " << ran.outcome.message;
    }
}

} // namespace
} // namespace qob::testing
