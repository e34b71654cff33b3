#include "ChecksTable.hpp"

namespace qob::testing {
namespace {

// The database and transaction calls check their arguments now; what lies
// behind the checks answers 900 "not implemented" until the engine root exists.
TEST(DatabaseCallsTest, ArgumentChecksRunInOrder) {
    // Never dereferenced: every row stops at a check or at "not implemented".
    auto *db = reinterpret_cast<qob_driver_db *>(0x10);
    auto *txn = reinterpret_cast<qob_driver_txn *>(0x20);
    qob_driver_db *outDb = nullptr;
    qob_driver_txn *outTxn = nullptr;
    qob_driver_result *outResult = nullptr;
    std::uint64_t id = 0;
    bool flag = false;
    const char *const labels[] = {"A"};
    const Outcome noDb = failed(100, "db must not be null");
    const Outcome notImplemented = failed(900, "not implemented");
    runChecks({
        {"open: out_db before path", [](auto e) { return qob_driver_db_open(nullptr, nullptr, e); },
         failed(100, "out_db must not be null")},
        {"open: path", [&](auto e) { return qob_driver_db_open(nullptr, &outDb, e); },
         failed(100, "path must not be null")},
        {"open if exists: out_db", [](auto e) { return qob_driver_db_open_if_exists("x", nullptr, e); },
         failed(100, "out_db must not be null")},
        {"close of nothing", [](auto e) { return qob_driver_db_close(nullptr, e); }, ok()},
        {"save", [](auto e) { return qob_driver_db_save(nullptr, e); }, noDb},
        {"pool size", [](auto e) { return qob_driver_db_set_thread_pool_size(nullptr, 2, e); }, noDb},
        {"active: db first", [](auto e) { return qob_driver_db_has_active_transaction(nullptr, nullptr, e); }, noDb},
        {"active: out_value", [&](auto e) { return qob_driver_db_has_active_transaction(db, nullptr, e); },
         failed(100, "out_value must not be null")},
        {"execute: out_result first",
         [](auto e) { return qob_driver_db_execute(nullptr, nullptr, nullptr, nullptr, e); },
         failed(100, "out_result must not be null")},
        {"execute: db", [&](auto e) { return qob_driver_db_execute(nullptr, "RETURN 1", nullptr, &outResult, e); },
         noDb},
        {"execute: cypher", [&](auto e) { return qob_driver_db_execute(db, nullptr, nullptr, &outResult, e); },
         failed(100, "cypher must not be null")},
        {"create node: label", [&](auto e) { return qob_driver_db_create_node(db, nullptr, nullptr, &id, e); },
         failed(100, "label must not be null")},
        {"create node: out id", [&](auto e) { return qob_driver_db_create_node(db, "L", nullptr, nullptr, e); },
         failed(100, "out_node_id must not be null")},
        {"labels: list", [&](auto e) { return qob_driver_db_create_node_with_labels(db, nullptr, 1, nullptr, &id, e); },
         failed(100, "labels must not be null")},
        {"labels: count", [&](auto e) { return qob_driver_db_create_node_with_labels(db, labels, 0, nullptr, &id, e); },
         failed(100, "label_count must be greater than zero")},
        {"edge: type", [&](auto e) { return qob_driver_db_create_edge(db, 1, 2, nullptr, nullptr, &id, e); },
         failed(100, "edge_type must not be null")},
        {"edge: out id", [&](auto e) { return qob_driver_db_create_edge(db, 1, 2, "T", nullptr, nullptr, e); },
         failed(100, "out_edge_id must not be null")},
        {"edge: source above the signed range",
         [&](auto e) { return qob_driver_db_create_edge(db, UINT64_MAX, 2, "T", nullptr, &id, e); },
         failed(100, "source_id is out of range")},
        {"edge: target above the signed range",
         [&](auto e) { return qob_driver_db_create_edge(db, 1, 1ull << 63, "T", nullptr, &id, e); },
         failed(100, "target_id is out of range")},
        {"edge: largest signed id passes the checks",
         [&](auto e) { return qob_driver_db_create_edge(db, INT64_MAX, INT64_MAX, "T", nullptr, &id, e); },
         notImplemented},
        {"begin: out_txn before db", [](auto e) { return qob_driver_txn_begin(nullptr, nullptr, e); },
         failed(100, "out_txn must not be null")},
        {"begin read-only: db", [&](auto e) { return qob_driver_txn_begin_read_only(nullptr, &outTxn, e); }, noDb},
        {"txn execute: out_result", [](auto e) { return qob_driver_txn_execute(nullptr, "x", nullptr, nullptr, e); },
         failed(100, "out_result must not be null")},
        {"txn execute: txn", [&](auto e) { return qob_driver_txn_execute(nullptr, "x", nullptr, &outResult, e); },
         failed(100, "txn must not be null")},
        {"txn execute: cypher", [&](auto e) { return qob_driver_txn_execute(txn, nullptr, nullptr, &outResult, e); },
         failed(100, "cypher must not be null")},
        {"commit", [](auto e) { return qob_driver_txn_commit(nullptr, e); }, failed(100, "txn must not be null")},
        {"rollback", [](auto e) { return qob_driver_txn_rollback(nullptr, e); }, failed(100, "txn must not be null")},
        {"close of no transaction", [](auto e) { return qob_driver_txn_close(nullptr, e); }, ok()},
        {"open behind the checks", [&](auto e) { return qob_driver_db_open("x", &outDb, e); }, notImplemented},
        {"execute behind the checks",
         [&](auto e) { return qob_driver_db_execute(db, "RETURN 1", nullptr, &outResult, e); }, notImplemented},
        {"has active behind the checks", [&](auto e) { return qob_driver_db_has_active_transaction(db, &flag, e); },
         notImplemented},
    });
    EXPECT_EQ(outDb, nullptr);
    EXPECT_EQ(outTxn, nullptr);
    EXPECT_EQ(outResult, nullptr);
}

} // namespace
} // namespace qob::testing
