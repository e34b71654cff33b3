#pragma once

// The benchmark graph (persons and KNOWS edges) shared by the query benchmarks:
// its generator, the lookup and start ids, and thin C API helpers to load and
// query it. Every benchmark that includes this measures on the same rows.
#include "BenchSupport.hpp"

#include "qob_driver.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace qob_bench {

constexpr std::uint64_t kGold = 0x9E3779B97F4A7C15ull;
constexpr std::uint64_t kSeed = 42;
constexpr std::int64_t kPersons = 100000;
constexpr std::size_t kKnows = 1000000;

inline std::uint64_t mix64(std::uint64_t z) {
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}
inline std::uint64_t rnd(std::uint64_t s, std::uint64_t i) { return mix64(kSeed * kGold + (s << 40) + i + 1); }
inline double unit(std::uint64_t s, std::uint64_t i) { return static_cast<double>(rnd(s, i) >> 11) * 0x1.0p-53; }

inline const char *const kFirst[32] = {"Ada", "Ben", "Cleo", "Dan", "Eva", "Finn", "Gus", "Hana", "Ivo", "Jana", "Kai",
                                       "Lea", "Max", "Nia",  "Oto", "Pia", "Quin", "Rui", "Sara", "Tom", "Uma",  "Vik",
                                       "Wen", "Xia", "Yan",  "Zoe", "Ali", "Bo",   "Cy",  "Di",   "Ed",  "Flo"};
inline const char *const kLast[32] = {"Novak", "Smith", "Kim",  "Lopez", "Ito",   "Berg",  "Costa", "Diaz",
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

inline Person person(std::int64_t i) {
    const std::uint64_t r = rnd(2, static_cast<std::uint64_t>(i));
    return {i, 18 + static_cast<std::int64_t>(rnd(1, static_cast<std::uint64_t>(i)) % 63),
            std::string(kFirst[r % 32]) + " " + kLast[(r >> 8) % 32]};
}

// The KNOWS edges of a graph of `persons` persons, `count` of them (the
// benchmark graph: 100,000 and 1,000,000).
inline std::vector<Knows> knowsEdges(std::int64_t persons = kPersons, std::size_t count = kKnows) {
    std::vector<Knows> edges;
    edges.reserve(count);
    std::set<std::pair<std::int64_t, std::int64_t>> kept;
    const double n = static_cast<double>(persons);
    for (std::uint64_t k = 0; edges.size() < count; ++k) {
        const auto src = static_cast<std::int64_t>(std::floor(unit(3, k) * n));
        const double root = 1 + unit(4, k) * (std::sqrt(n + 1) - 1);
        auto dst = static_cast<std::int64_t>(std::floor(root * root)) - 1;
        dst = std::clamp<std::int64_t>(dst, 0, persons - 1);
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

    explicit Api(const std::string &path) { open(path); }
    ~Api() { close(); }

    void open(const std::string &path) { check(qob_driver_db_open(path.c_str(), &db, nullptr), "open"); }
    void close() {
        qob_driver_db_close(db, nullptr);
        db = nullptr;
    }

    bool check(int status, const char *what, qob_driver_error *e = nullptr) {
        if (status != QOB_DRIVER_OK && error.empty())
            error = std::string(what) + ": " + qob_driver_error_message(e);
        qob_driver_error_free(e);
        return status == QOB_DRIVER_OK;
    }
    // Runs text and returns its result (null on failure); the caller frees it.
    qob_driver_result *run(const char *text, const qob_driver_params *params = nullptr) {
        qob_driver_result *result = nullptr;
        qob_driver_error *e = nullptr;
        // Two statements: an argument list could read e before the call sets it.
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

// The least CPU time of repeats runs of text, in milliseconds: on a busy
// machine CPU time stays comparable between builds where wall time does not.
inline double bestCpuMillis(Api &api, const char *text, int repeats, const qob_driver_params *params = nullptr) {
    double fastest = 1e300;
    for (int i = 0; i < repeats; ++i) {
        const double start = cpuNanos();
        api.exec(text, params);
        fastest = std::min(fastest, (cpuNanos() - start) / 1e6);
    }
    return fastest;
}

struct Params {
    qob_driver_params *p = nullptr;
    Params() { qob_driver_params_create(&p, nullptr); }
    ~Params() { qob_driver_params_free(p); }
};

// The i-th point-lookup id (10,000 of them) and the i-th traversal start (1,000).
inline std::int64_t lookupId(std::uint64_t i) { return static_cast<std::int64_t>(rnd(6, i) % kPersons); }
inline std::int64_t startId(std::uint64_t i) { return static_cast<std::int64_t>(rnd(7, i) % kPersons); }

// Rows of persons or edges as one list-of-maps parameter.
inline qob_driver_value *personRows(std::int64_t first, std::int64_t count) {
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

inline qob_driver_value *edgeRows(const std::vector<Knows> &edges, std::size_t first, std::size_t count) {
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

constexpr std::int64_t kLoadBatch = 10000;

// The persons with an index on Person.id, in transactions of kLoadBatch rows
// given as one list parameter.
inline void loadPersons(Api &api, std::int64_t persons = kPersons) {
    api.exec("CREATE INDEX ON :Person(id)");
    for (std::int64_t first = 0; first < persons && api.error.empty(); first += kLoadBatch) {
        Params params;
        qob_driver_value *rows = personRows(first, std::min(kLoadBatch, persons - first));
        qob_driver_params_set_value(params.p, "rows", rows, nullptr);
        qob_driver_value_free(rows, nullptr);
        api.exec("UNWIND $rows AS r CREATE (:Person {id: r.id, name: r.name, age: r.age})", params.p);
    }
}

// Loads the graph with an index on Person.id, in transactions of kLoadBatch rows
// given as one list parameter; stops at the first failure (left in api.error).
inline void loadGraph(Api &api, const std::vector<Knows> &edges, std::int64_t persons = kPersons) {
    loadPersons(api, persons);
    for (std::size_t first = 0; first < edges.size() && api.error.empty(); first += kLoadBatch) {
        Params params;
        qob_driver_value *rows = edgeRows(edges, first, std::min<std::size_t>(kLoadBatch, edges.size() - first));
        qob_driver_params_set_value(params.p, "rows", rows, nullptr);
        qob_driver_value_free(rows, nullptr);
        api.exec("UNWIND $rows AS r MATCH (a:Person {id: r.src}), (b:Person {id: r.dst}) "
                 "CREATE (a)-[:KNOWS {w: r.w}]->(b)",
                 params.p);
    }
}

// The same rows into SQLite, keyed as a traversal needs (see the header).
inline void loadSqliteGraph(Sqlite &sql, const std::vector<Knows> &edges, std::int64_t persons = kPersons) {
    sql.exec("PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL;");
    sql.exec("CREATE TABLE person(id INTEGER PRIMARY KEY, name TEXT, age INTEGER);"
             "CREATE TABLE knows(src INTEGER, dst INTEGER, w REAL, PRIMARY KEY (src, dst)) WITHOUT ROWID;"
             "CREATE INDEX knows_dst ON knows(dst, src);");
    sqlite3_stmt *insertPerson = sql.prepare("INSERT INTO person VALUES (?, ?, ?)");
    sqlite3_stmt *insertKnows = sql.prepare("INSERT INTO knows VALUES (?, ?, ?)");
    for (std::int64_t first = 0; first < persons; first += kLoadBatch) {
        sql.exec("BEGIN");
        for (std::int64_t i = first; i < std::min(first + kLoadBatch, persons); ++i) {
            const Person p = person(i);
            sqlite3_bind_int64(insertPerson, 1, p.id);
            sqlite3_bind_text(insertPerson, 2, p.name.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_int64(insertPerson, 3, p.age);
            Sqlite::step(insertPerson);
        }
        sql.exec("COMMIT");
    }
    for (std::size_t first = 0; first < edges.size(); first += kLoadBatch) {
        sql.exec("BEGIN");
        for (std::size_t i = first; i < std::min(first + kLoadBatch, edges.size()); ++i) {
            sqlite3_bind_int64(insertKnows, 1, edges[i].src);
            sqlite3_bind_int64(insertKnows, 2, edges[i].dst);
            sqlite3_bind_double(insertKnows, 3, edges[i].w);
            Sqlite::step(insertKnows);
        }
        sql.exec("COMMIT");
    }
}

} // namespace qob_bench
