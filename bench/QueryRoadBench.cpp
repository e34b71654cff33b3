// The query road through the C API beside SQLite in the same run: the fixed
// cost of a cached statement, durable single-statement commits, and the
// benchmark graph (persons and KNOWS edges) loaded and queried.
#include "BenchSupport.hpp"

#include "qob_driver.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace qob_bench;

// The benchmark graph's generator.
constexpr std::uint64_t kGold = 0x9E3779B97F4A7C15ull;
constexpr std::uint64_t kSeed = 42;
constexpr std::int64_t kPersons = 100000;
constexpr std::size_t kKnows = 1000000;

std::uint64_t mix64(std::uint64_t z) {
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}
std::uint64_t rnd(std::uint64_t s, std::uint64_t i) { return mix64(kSeed * kGold + (s << 40) + i + 1); }
double unit(std::uint64_t s, std::uint64_t i) { return static_cast<double>(rnd(s, i) >> 11) * 0x1.0p-53; }

const char *const kFirst[32] = {"Ada", "Ben", "Cleo", "Dan", "Eva", "Finn", "Gus", "Hana", "Ivo", "Jana", "Kai",
                                "Lea", "Max", "Nia",  "Oto", "Pia", "Quin", "Rui", "Sara", "Tom", "Uma",  "Vik",
                                "Wen", "Xia", "Yan",  "Zoe", "Ali", "Bo",   "Cy",  "Di",   "Ed",  "Flo"};
const char *const kLast[32] = {"Novak", "Smith", "Kim",  "Lopez", "Ito",   "Berg",  "Costa", "Diaz",
                               "Egan",  "Fox",   "Gray", "Hall",  "Iyer",  "Jones", "Khan",  "Lund",
                               "Moss",  "Nash",  "Orr",  "Park",  "Quint", "Ross",  "Shaw",  "Tran",
                               "Ueda",  "Voss",  "Ward", "Xu",    "Young", "Zhou",  "Abe",   "Bose"};

struct Person {
    std::int64_t id, age;
    std::string name;
};
struct Knows {
    std::int64_t src, dst;
    double w;
};

Person person(std::int64_t i) {
    const std::uint64_t r = rnd(2, static_cast<std::uint64_t>(i));
    return {i, 18 + static_cast<std::int64_t>(rnd(1, static_cast<std::uint64_t>(i)) % 63),
            std::string(kFirst[r % 32]) + " " + kLast[(r >> 8) % 32]};
}

std::vector<Knows> knowsEdges() {
    std::vector<Knows> edges;
    edges.reserve(kKnows);
    std::set<std::pair<std::int64_t, std::int64_t>> kept;
    const double n = static_cast<double>(kPersons);
    for (std::uint64_t k = 0; edges.size() < kKnows; ++k) {
        const auto src = static_cast<std::int64_t>(std::floor(unit(3, k) * n));
        const double root = 1 + unit(4, k) * (std::sqrt(n + 1) - 1);
        auto dst = static_cast<std::int64_t>(std::floor(root * root)) - 1;
        dst = std::clamp<std::int64_t>(dst, 0, kPersons - 1);
        if (src == dst || !kept.emplace(src, dst).second)
            continue;
        edges.push_back({src, dst, 1 + static_cast<double>(rnd(5, k) % 1000) / 100});
    }
    return edges;
}

// Thin C API helpers: a failure ends the benchmark with the engine's message.
struct Api {
    qob_driver_db *db = nullptr;
    std::string error;

    explicit Api(const std::string &path) { check(qob_driver_db_open(path.c_str(), &db, nullptr), "open"); }
    ~Api() { qob_driver_db_close(db, nullptr); }

    bool check(int status, const char *what, qob_driver_error *e = nullptr) {
        if (status != QOB_DRIVER_OK && error.empty())
            error = std::string(what) + ": [" + std::to_string(status) + "] " + qob_driver_error_message(e);
        qob_driver_error_free(e);
        return status == QOB_DRIVER_OK;
    }
    // Runs text and returns its result (null on failure); the caller frees it.
    qob_driver_result *run(const char *text, const qob_driver_params *params = nullptr) {
        qob_driver_result *result = nullptr;
        qob_driver_error *e = nullptr;
        // Two statements: an argument list would read e before the call sets it.
        const int status = qob_driver_db_execute(db, text, params, &result, &e);
        check(status, text, e);
        return result;
    }
    bool exec(const char *text, const qob_driver_params *params = nullptr) {
        qob_driver_result *result = run(text, params);
        qob_driver_result_free(result);
        return result != nullptr;
    }
    // The int64 in the first column of the single row.
    std::int64_t scalar(const char *text, const qob_driver_params *params) {
        qob_driver_result *result = run(text, params);
        std::int64_t value = 0;
        if (result && qob_driver_result_next(result, nullptr) == QOB_DRIVER_ROW)
            qob_driver_result_get_int64(result, 0, &value, nullptr);
        qob_driver_result_free(result);
        return value;
    }
};

struct Params {
    qob_driver_params *p = nullptr;
    Params() { qob_driver_params_create(&p, nullptr); }
    ~Params() { qob_driver_params_free(p); }
};

void StatementFixedCost(benchmark::State &state) {
    const std::int64_t n = state.range(0);
    for (auto _ : state) {
        ScratchDir dir;
        Api api(dir.file("fixed.qob"));
        api.exec("RETURN 1");
        const auto start = Clock::now();
        for (std::int64_t i = 0; i < n; ++i)
            api.exec("RETURN 1");
        const double qob = nanosSince(start) / static_cast<double>(n);

        Sqlite sql(dir.file("peer.sqlite"));
        sqlite3_stmt *select = sql.prepare("SELECT 1");
        const auto sqlStart = Clock::now();
        for (std::int64_t i = 0; i < n; ++i) {
            sqlite3_step(select);
            sqlite3_reset(select);
        }
        const double peer = nanosSince(sqlStart) / static_cast<double>(n);
        if (!api.error.empty())
            state.SkipWithError(api.error.c_str());
        state.counters["qob_ns_per_statement"] = qob;
        state.counters["sqlite_ns_per_statement"] = peer;
        state.SetIterationTime(qob * static_cast<double>(n) / 1e9);
    }
}

// One durable commit per statement: Cypher CREATE when the engine runs it,
// beside the direct creation call, and SQLite's autocommit insert. The three
// take turns in rounds, so a change in the disk's sync latency during the run
// (other work on the machine) falls on all of them alike.
void SingleStatementCommits(benchmark::State &state) {
    const std::int64_t n = state.range(0);
    constexpr std::int64_t kRound = 500;
    for (auto _ : state) {
        ScratchDir dir;
        double cypher = 0, direct = 0, peer = 0;
        std::string error;
        {
            Api api(dir.file("commits.qob"));
            Params params;
            Sqlite sql(dir.file("peer.sqlite"));
            sql.exec("PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL;");
            sql.exec("CREATE TABLE person(id INTEGER PRIMARY KEY, name TEXT, age INTEGER)");
            sqlite3_stmt *insert = sql.prepare("INSERT INTO person(id) VALUES (?)");
            for (std::int64_t first = 0; first < n; first += kRound) {
                const std::int64_t last = std::min(n, first + kRound);
                auto start = Clock::now();
                for (std::int64_t i = first; i < last && api.error.empty(); ++i) {
                    qob_driver_params_set_int64(params.p, "id", i, nullptr);
                    api.exec("CREATE (:Person {id: $id})", params.p);
                }
                cypher += secondsSince(start);
                start = Clock::now();
                for (std::int64_t i = first; i < last; ++i) {
                    qob_driver_params_set_int64(params.p, "id", n + i, nullptr);
                    std::uint64_t id = 0;
                    qob_driver_db_create_node(api.db, "Person", params.p, &id, nullptr);
                }
                direct += secondsSince(start);
                start = Clock::now();
                for (std::int64_t i = first; i < last; ++i) {
                    sqlite3_bind_int64(insert, 1, i);
                    Sqlite::step(insert);
                }
                peer += secondsSince(start);
            }
            error = api.error;
        }
        const double units = static_cast<double>(n);
        state.counters["qob_direct_commits_per_s"] = units / direct;
        state.counters["sqlite_commits_per_s"] = units / peer;
        state.counters["direct_rate_ratio"] = peer / direct;
        if (error.empty()) {
            state.counters["qob_cypher_commits_per_s"] = units / cypher;
            state.counters["cypher_rate_ratio"] = peer / cypher;
        } else {
            state.SetLabel("Cypher CREATE not run: " + error);
        }
        state.SetIterationTime(direct);
    }
}

// Rows of persons or edges as one list-of-maps parameter.
qob_driver_value *personRows(std::int64_t first, std::int64_t count) {
    qob_driver_value *list = nullptr;
    qob_driver_value_list_create(&list, nullptr);
    for (std::int64_t i = first; i < first + count; ++i) {
        const Person p = person(i);
        qob_driver_value *row = nullptr;
        qob_driver_value_map_create(&row, nullptr);
        qob_driver_value_map_set_int64(row, "id", p.id, nullptr);
        qob_driver_value_map_set_int64(row, "age", p.age, nullptr);
        qob_driver_value_map_set_string(row, "name", p.name.c_str(), nullptr);
        qob_driver_value_list_append_value(list, row, nullptr);
        qob_driver_value_free(row, nullptr);
    }
    return list;
}

qob_driver_value *edgeRows(const std::vector<Knows> &edges, std::size_t first, std::size_t count) {
    qob_driver_value *list = nullptr;
    qob_driver_value_list_create(&list, nullptr);
    for (std::size_t i = first; i < first + count; ++i) {
        qob_driver_value *row = nullptr;
        qob_driver_value_map_create(&row, nullptr);
        qob_driver_value_map_set_int64(row, "src", edges[i].src, nullptr);
        qob_driver_value_map_set_int64(row, "dst", edges[i].dst, nullptr);
        qob_driver_value_map_set_double(row, "w", edges[i].w, nullptr);
        qob_driver_value_list_append_value(list, row, nullptr);
        qob_driver_value_free(row, nullptr);
    }
    return list;
}

// Loads the benchmark graph in transactions of 10,000 rows, then runs the
// read workloads with their checksums; SQLite does the same on the same rows.
void BenchmarkGraph(benchmark::State &state) {
    constexpr std::int64_t kBatch = 10000;
    const std::vector<Knows> edges = knowsEdges();
    for (auto _ : state) {
        ScratchDir dir;
        Api api(dir.file("graph.qob"));
        auto start = Clock::now();
        api.exec("CREATE INDEX ON :Person(id)");
        for (std::int64_t first = 0; first < kPersons && api.error.empty(); first += kBatch) {
            Params params;
            qob_driver_value *rows = personRows(first, kBatch);
            qob_driver_params_set_value(params.p, "rows", rows, nullptr);
            qob_driver_value_free(rows, nullptr);
            api.exec("UNWIND $rows AS r CREATE (:Person {id: r.id, name: r.name, age: r.age})", params.p);
        }
        for (std::size_t first = 0; first < edges.size() && api.error.empty(); first += kBatch) {
            Params params;
            qob_driver_value *rows = edgeRows(edges, first, std::min<std::size_t>(kBatch, edges.size() - first));
            qob_driver_params_set_value(params.p, "rows", rows, nullptr);
            qob_driver_value_free(rows, nullptr);
            api.exec("UNWIND $rows AS r MATCH (a:Person {id: r.src}), (b:Person {id: r.dst}) "
                     "CREATE (a)-[:KNOWS {w: r.w}]->(b)",
                     params.p);
        }
        const double load = secondsSince(start);

        Sqlite sql(dir.file("peer.sqlite"));
        sql.exec("PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL;");
        sql.exec("CREATE TABLE person(id INTEGER PRIMARY KEY, name TEXT, age INTEGER);"
                 "CREATE TABLE knows(src INTEGER, dst INTEGER, w REAL, PRIMARY KEY (src, dst)) WITHOUT ROWID;"
                 "CREATE INDEX knows_dst ON knows(dst, src);");
        sqlite3_stmt *insertPerson = sql.prepare("INSERT INTO person VALUES (?, ?, ?)");
        sqlite3_stmt *insertKnows = sql.prepare("INSERT INTO knows VALUES (?, ?, ?)");
        start = Clock::now();
        for (std::int64_t first = 0; first < kPersons; first += kBatch) {
            sql.exec("BEGIN");
            for (std::int64_t i = first; i < first + kBatch; ++i) {
                const Person p = person(i);
                sqlite3_bind_int64(insertPerson, 1, p.id);
                sqlite3_bind_text(insertPerson, 2, p.name.c_str(), -1, SQLITE_TRANSIENT);
                sqlite3_bind_int64(insertPerson, 3, p.age);
                Sqlite::step(insertPerson);
            }
            sql.exec("COMMIT");
        }
        for (std::size_t first = 0; first < edges.size(); first += kBatch) {
            sql.exec("BEGIN");
            for (std::size_t i = first; i < std::min(first + kBatch, edges.size()); ++i) {
                sqlite3_bind_int64(insertKnows, 1, edges[i].src);
                sqlite3_bind_int64(insertKnows, 2, edges[i].dst);
                sqlite3_bind_double(insertKnows, 3, edges[i].w);
                Sqlite::step(insertKnows);
            }
            sql.exec("COMMIT");
        }
        const double peerLoad = secondsSince(start);
        state.counters["sqlite_load_s"] = peerLoad;
        if (!api.error.empty()) {
            state.SkipWithError(("bulk load not run: " + api.error).c_str());
            break;
        }
        state.counters["qob_load_s"] = load;
        state.counters["load_ratio"] = load / peerLoad;

        // Point lookups: sum of ages over the 10,000 lookup ids.
        Params params;
        std::int64_t ageSum = 0;
        start = Clock::now();
        for (std::uint64_t i = 0; i < 10000; ++i) {
            qob_driver_params_set_int64(params.p, "id", static_cast<std::int64_t>(rnd(6, i) % kPersons), nullptr);
            qob_driver_result *result = api.run("MATCH (p:Person {id: $id}) RETURN p.name, p.age", params.p);
            if (result && qob_driver_result_next(result, nullptr) == QOB_DRIVER_ROW) {
                std::int64_t age = 0;
                qob_driver_result_get_int64(result, 1, &age, nullptr);
                ageSum += age;
            }
            qob_driver_result_free(result);
        }
        state.counters["lookup_us"] = nanosSince(start) / 10000 / 1000;
        state.counters["lookup_age_sum"] = static_cast<double>(ageSum); // 491,648

        std::int64_t oneHop = 0, twoHop = 0;
        start = Clock::now();
        for (std::uint64_t i = 0; i < 1000; ++i) {
            qob_driver_params_set_int64(params.p, "id", static_cast<std::int64_t>(rnd(7, i) % kPersons), nullptr);
            oneHop += api.scalar("MATCH (a:Person {id: $id})-[:KNOWS]->(b) RETURN count(b)", params.p);
        }
        state.counters["hop1_ms"] = nanosSince(start) / 1e6;
        start = Clock::now();
        for (std::uint64_t i = 0; i < 1000; ++i) {
            qob_driver_params_set_int64(params.p, "id", static_cast<std::int64_t>(rnd(7, i) % kPersons), nullptr);
            twoHop +=
                api.scalar("MATCH (a:Person {id: $id})-[:KNOWS]->()-[:KNOWS]->(c) RETURN count(DISTINCT c)", params.p);
        }
        state.counters["hop2_ms"] = nanosSince(start) / 1e6;
        state.counters["hop1_sum"] = static_cast<double>(oneHop); // 10,039
        state.counters["hop2_sum"] = static_cast<double>(twoHop); // 100,536

        start = Clock::now();
        qob_driver_result *groups = api.run("MATCH (p:Person) RETURN p.age, count(*)");
        std::int64_t groupCount = 0, largest = 0;
        while (groups && qob_driver_result_next(groups, nullptr) == QOB_DRIVER_ROW) {
            std::int64_t count = 0;
            qob_driver_result_get_int64(groups, 1, &count, nullptr);
            ++groupCount;
            largest = std::max(largest, count);
        }
        qob_driver_result_free(groups);
        state.counters["group_by_ms"] = nanosSince(start) / 1e6;
        state.counters["groups"] = static_cast<double>(groupCount); // 63, largest 1,674
        state.counters["largest_group"] = static_cast<double>(largest);
        if (!api.error.empty())
            state.SetLabel("read workload failed: " + api.error);
        state.SetIterationTime(load);
    }
}

} // namespace

BENCHMARK(StatementFixedCost)->Arg(100000)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(SingleStatementCommits)->Arg(10000)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BenchmarkGraph)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
