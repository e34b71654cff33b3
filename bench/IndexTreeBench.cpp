// B+tree over Index records against SQLite's indexed table, same keys, same run,
// same directory. Each benchmark times both engines and reports ns per operation
// and the ratio tree / SQLite as counters.
#include "query/indexes/IndexTreeManager.hpp"
#include "storage/FileStorage.hpp"
#include "storage/data/DataManager.hpp"

#include "BenchSupport.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <numeric>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using graph::PropertyType;
using graph::PropertyValue;
using graph::query::indexes::IndexTreeManager;
using graph::storage::FileStorage;
using qob_bench::Clock;
using qob_bench::nanosSince;
using qob_bench::Sqlite;
using BenchDir = qob_bench::ScratchDir;

// SQLite's side of the key benchmarks: an indexed table filled in one
// transaction; returns the nanoseconds taken.
double sqliteInsertKeys(Sqlite &sql, const std::vector<std::int64_t> &keys) {
    // Table and index exist before the clock starts, so the figure covers rows and index upkeep
    // but not schema creation.
    sql.exec("CREATE TABLE t(k INTEGER, v INTEGER); CREATE INDEX t_k ON t(k);");
    const auto start = Clock::now();
    // One transaction spans all the rows; in autocommit mode SQLite would commit after every
    // insert and that cost would dominate.
    sql.exec("BEGIN");
    sqlite3_stmt *insert = sql.prepare("INSERT INTO t(k, v) VALUES (?, ?)");
    for (std::size_t i = 0; i < keys.size(); ++i) {
        sqlite3_bind_int64(insert, 1, keys[i]);
        // Ids run from 1 to n in key order, the same pairing the tree benchmarks use.
        sqlite3_bind_int64(insert, 2, static_cast<sqlite3_int64>(i + 1));
        Sqlite::step(insert);
    }
    // COMMIT falls inside the timed span as the counterpart of the tree side's save().
    sql.exec("COMMIT");
    return nanosSince(start);
}

// Keeps a storage and the integer-key tree built on its data manager together, so both are opened
// and torn down in the right order.
struct Store {
    explicit Store(const std::string &path) : storage(path, 10000, FileStorage::OpenOrCreate) {
        storage.open();
        // The tree is built in the body, not the initializer list, because it takes the data
        // manager after open() has run.
        tree = std::make_shared<IndexTreeManager>(storage.getDataManager(), 2, PropertyType::INTEGER);
    }
    ~Store() {
        // Drops this reference to the tree before the storage closes; left to member destruction,
        // the tree would go only after close().
        tree.reset();
        storage.close();
    }
    FileStorage storage;
    std::shared_ptr<IndexTreeManager> tree;
};

// n distinct keys in random order, spread over the whole int64 range.
std::vector<std::int64_t> randomKeys(std::size_t n, unsigned seed) {
    // The multiplication wraps modulo 2^64 and the shift then clears the top bit, so the cast
    // never gives a negative key: i = 0 gives 0, i = 1 gives 0x4F1BBCDCBFA53E0A.
    std::vector<std::int64_t> keys(n);
    for (std::size_t i = 0; i < n; ++i)
        keys[i] = static_cast<std::int64_t>(i * 0x9E3779B97F4A7C15ull >> 1);
    // The fixed seed repeats the same order on every run with the same standard library.
    std::shuffle(keys.begin(), keys.end(), std::mt19937_64(seed));
    return keys;
}

// Takes total nanoseconds for n operations. With 2e8 for the tree, 1e8 for SQLite and n = 100000,
// it reports 2000 ns, 1000 ns and a ratio of 2; above 1 means the tree was slower.
void report(benchmark::State &state, const char *what, double treeNanos, double sqliteNanos, double n) {
    state.counters[std::string(what) + "_tree_ns"] = treeNanos / n;
    state.counters[std::string(what) + "_sqlite_ns"] = sqliteNanos / n;
    state.counters[std::string(what) + "_ratio"] = treeNanos / sqliteNanos;
}

// Random integer keys, one id each: single inserts (then save / commit), and
// lookups of every key in another random order.
void IntegerKeys(benchmark::State &state) {
    const auto n = static_cast<std::size_t>(state.range(0));
    const auto keys = randomKeys(n, 1);
    auto probes = keys;
    // A different seed from the insert order, so lookups do not replay the sequence in which the
    // keys went in.
    std::shuffle(probes.begin(), probes.end(), std::mt19937_64(2));
    for (auto _ : state) {
        // Declared first so that it is destroyed last, after the store and the SQLite handle that
        // use files in it.
        BenchDir dir;
        Store store(dir.file("tree.db"));
        auto start = Clock::now();
        // The tree starts from root 0, and each insert returns the root that the next call and the
        // later lookups must use.
        std::int64_t root = 0;
        for (std::size_t i = 0; i < n; ++i)
            root = store.tree->insert(root, PropertyValue(keys[i]), static_cast<std::int64_t>(i + 1));
        store.storage.save();
        const double treeInsert = nanosSince(start);

        start = Clock::now();
        std::size_t found = 0;
        for (std::int64_t key : probes)
            found += store.tree->find(root, PropertyValue(key)).size();
        const double treeLookup = nanosSince(start);
        // Each key carries one id, so the result sizes must add up to n. SkipWithError does not
        // return; the rest of this pass still runs.
        if (found != n)
            state.SkipWithError("tree lookups missed keys");

        Sqlite sql(dir.file("peer.sqlite"));
        const double sqliteInsert = sqliteInsertKeys(sql, keys);

        // One read transaction around the lookups: SQLite's best case (no file
        // lock taken and released per statement).
        start = Clock::now();
        sql.exec("BEGIN");
        sqlite3_stmt *select = sql.prepare("SELECT v FROM t WHERE k = ?");
        std::size_t rows = 0;
        for (std::int64_t key : probes) {
            sqlite3_bind_int64(select, 1, key);
            // The index is not unique, so stepping goes on until SQLite stops returning rows.
            while (sqlite3_step(select) == SQLITE_ROW)
                ++rows;
            // A stepped statement must be reset before the next key can be bound to it.
            sqlite3_reset(select);
        }
        sql.exec("COMMIT");
        const double sqliteLookup = nanosSince(start);
        // Keeps the compiler from discarding the otherwise unused row count.
        benchmark::DoNotOptimize(rows);

        report(state, "insert", treeInsert, sqliteInsert, static_cast<double>(n));
        report(state, "lookup", treeLookup, sqliteLookup, static_cast<double>(n));
        // Manual time is in seconds and covers the tree alone; SQLite's times appear only in the
        // counters.
        state.SetIterationTime((treeInsert + treeLookup) / 1e9);
    }
}

// The same random keys through one bulkInsert call (then save).
void BulkIntegerKeys(benchmark::State &state) {
    const auto n = static_cast<std::size_t>(state.range(0));
    const auto keys = randomKeys(n, 3);
    // The pairs are built once, outside the timed span, and keep the shuffled key order.
    IndexTreeManager::KeyIdPairs pairs(n);
    for (std::size_t i = 0; i < n; ++i) {
        pairs[i].first = PropertyValue(keys[i]);
        pairs[i].second = static_cast<std::int64_t>(i + 1);
    }
    for (auto _ : state) {
        BenchDir dir;
        Store store(dir.file("tree.db"));
        auto start = Clock::now();
        const std::int64_t root = store.tree->bulkInsert(0, pairs);
        store.storage.save();
        const double treeInsert = nanosSince(start);
        benchmark::DoNotOptimize(root);

        Sqlite sql(dir.file("peer.sqlite"));
        // SQLite still inserts row by row in one transaction, so this ratio sets one bulk call
        // against n single inserts.
        const double sqliteInsert = sqliteInsertKeys(sql, keys);
        report(state, "bulk", treeInsert, sqliteInsert, static_cast<double>(n));
        state.SetIterationTime(treeInsert / 1e9);
    }
}

// The label-index shape: n ids under one key, inserted one by one (then save).
void OneKeyManyIds(benchmark::State &state) {
    const auto n = static_cast<std::size_t>(state.range(0));
    for (auto _ : state) {
        BenchDir dir;
        FileStorage storage(dir.file("tree.db"), 10000, FileStorage::OpenOrCreate);
        storage.open();
        // Store fixes an INTEGER tree, so this string-key tree is set up and torn down by hand.
        auto tree = std::make_shared<IndexTreeManager>(storage.getDataManager(), 1, PropertyType::STRING);
        const PropertyValue label("Person");
        auto start = Clock::now();
        std::int64_t root = 0;
        for (std::size_t i = 0; i < n; ++i)
            root = tree->insert(root, label, static_cast<std::int64_t>(i + 1));
        storage.save();
        const double treeInsert = nanosSince(start);
        start = Clock::now();
        const std::size_t found = tree->find(root, label).size();
        const double treeFind = nanosSince(start);
        if (found != n)
            state.SkipWithError("tree lost ids");
        // Same order as in ~Store: the tree goes before its storage closes, here before SQLite's
        // timing begins.
        tree.reset();
        storage.close();

        Sqlite sql(dir.file("peer.sqlite"));
        sql.exec("CREATE TABLE l(label TEXT, id INTEGER); CREATE INDEX l_label ON l(label);");
        start = Clock::now();
        sql.exec("BEGIN");
        // The label is a literal in the statement, so only the id is bound for each row.
        sqlite3_stmt *insert = sql.prepare("INSERT INTO l(label, id) VALUES ('Person', ?)");
        for (std::size_t i = 0; i < n; ++i) {
            sqlite3_bind_int64(insert, 1, static_cast<sqlite3_int64>(i + 1));
            sqlite3_step(insert);
            sqlite3_reset(insert);
        }
        sql.exec("COMMIT");
        const double sqliteInsert = nanosSince(start);
        start = Clock::now();
        // Preparing the query counts towards the find time; it runs once, so no reset is needed.
        sqlite3_stmt *select = sql.prepare("SELECT id FROM l WHERE label = 'Person'");
        std::size_t rows = 0;
        while (sqlite3_step(select) == SQLITE_ROW)
            ++rows;
        const double sqliteFind = nanosSince(start);
        benchmark::DoNotOptimize(rows);

        report(state, "insert", treeInsert, sqliteInsert, static_cast<double>(n));
        // One lookup returning every id, per id returned.
        report(state, "find_all", treeFind, sqliteFind, static_cast<double>(n));
        state.SetIterationTime(treeInsert / 1e9);
    }
}

} // namespace

// One pass per size, with n taken from Arg; UseManualTime makes the reported time the one given to
// SetIterationTime.
BENCHMARK(IntegerKeys)->Arg(100000)->Arg(1000000)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BulkIntegerKeys)->Arg(100000)->Arg(1000000)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(OneKeyManyIds)->Arg(100000)->Arg(1000000)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
