// Compaction renumbers nodes; the vector index must follow every move, also
// for a node that keeps its id while the ones around it move.
#include "DriverDatabase.hpp"

#include <map>
#include <set>

namespace qob::testing {
namespace {

constexpr int kDocs = 12;
constexpr int kFillersPerDoc = 10;

// Scattered, and exact in the index's stored precision, so a doc's own vector
// scores 0.
std::string vectorOf(int doc) {
    std::string out = "[";
    unsigned x = 7919u + static_cast<unsigned>(doc) * 104729u;
    for (int i = 0; i < 4; ++i) {
        x = x * 1103515245u + 12345u;
        out += (i ? ", " : "") + std::to_string(((x >> 16) % 16) / 4.0);
    }
    return out + "]";
}

// What one step does: deletes, then a host save or a close and open (the
// close compacts too).
struct Step {
    std::vector<int> fillerGroups; // fillers of these docs' groups go
    int doc;                       // a doc deleted too, -1 none
    bool close;
};

// Docs each followed by fillers with long texts, so that deleting fillers
// moves the docs behind them; doc 0 comes first and keeps its id throughout.
class VectorCompactionFixture : public ::testing::Test {
protected:
    void build() {
        database_ = std::make_unique<DriverDatabase>();
        ASSERT_EQ(run("CALL dbms.setConfig('storage.compaction.enabled', true)").outcome, ok());
        ASSERT_EQ(run("CREATE VECTOR INDEX v ON :D(emb) OPTIONS {dimension: 4, metric: 'l2'}").outcome, ok());
        for (int d = 0; d < kDocs; ++d) {
            ASSERT_EQ(run("CREATE (" + docLabels_ + " {k: " + std::to_string(d) + ", emb: " + vectorOf(d) + "})").outcome,
                      ok());
            ASSERT_EQ(run("UNWIND range(1, " + std::to_string(kFillersPerDoc) +
                          ") AS i CREATE (:F {g: " + std::to_string(d) + ", text: '" + std::string(300, 'f') + "'})")
                          .outcome,
                      ok());
            live_.insert(d);
        }
        ASSERT_EQ(qob_driver_db_save(database_->get(), nullptr), QOB_DRIVER_OK);
        ids_ = docIds();
        std::set<std::string> vectors;
        for (int d = 0; d < kDocs; ++d)
            ASSERT_TRUE(vectors.insert(vectorOf(d)).second) << "two docs share a vector";
    }

    Ran run(const std::string &text) { return database_->run(text); }

    std::map<int, std::string> docIds() {
        std::map<int, std::string> ids;
        for (const auto &row : run("MATCH (d:D) RETURN d.k, id(d)").rows)
            ids[std::stoi(row[0])] = row[1];
        return ids;
    }

    void apply(const Step &step) {
        for (int group : step.fillerGroups)
            ASSERT_EQ(run("MATCH (f:F {g: " + std::to_string(group) + "}) DELETE f").outcome, ok());
        if (step.doc >= 0) {
            ASSERT_EQ(run("MATCH (d:D {k: " + std::to_string(step.doc) + "}) DELETE d").outcome, ok());
            live_.erase(step.doc);
        }
        if (step.close)
            database_->reopen();
        else
            ASSERT_EQ(qob_driver_db_save(database_->get(), nullptr), QOB_DRIVER_OK);
    }

    // Every live doc comes first for its own vector, at distance 0, and a
    // search as wide as the index finds every live doc.
    void expectEveryDocFound() {
        const std::string k = std::to_string(live_.size());
        for (int d : live_) {
            const Ran ran = run("CALL db.index.vector.queryNodes('v', " + k + ", " + vectorOf(d) +
                                ") YIELD node, score RETURN node.k, score");
            ASSERT_EQ(ran.outcome, ok());
            ASSERT_FALSE(ran.rows.empty()) << "doc " << d;
            EXPECT_EQ(ran.rows[0], (std::vector<std::string>{std::to_string(d), "0"})) << "doc " << d;
            std::set<int> found;
            for (const auto &row : ran.rows)
                found.insert(std::stoi(row[0]));
            EXPECT_EQ(found, live_) << "searching for doc " << d;
        }
    }

    std::unique_ptr<DriverDatabase> database_;
    // The indexed label need not come first: every label of a node counts.
    std::string docLabels_ = ":D";
    std::set<int> live_;
    std::map<int, std::string> ids_; // doc -> id after the first save
};

class VectorCompactionTest : public VectorCompactionFixture,
                             public ::testing::WithParamInterface<const char *> {};

TEST_P(VectorCompactionTest, EveryLiveDocIsFoundByItsOwnVectorAfterEachPass) {
    docLabels_ = GetParam();
    const Step first{{0, 1, 2}, -1, false};
    const Step second{{3, 4}, 2, false};
    const Step secondAtClose{{3, 4}, 2, true};
    const struct {
        const char *name;
        std::vector<Step> steps;
        bool reopen; // after each step
    } cases[] = {
        {"one pass", {first}, false},
        {"one pass, reopened", {first}, true},
        {"two passes with a delete between", {first, second}, false},
        {"two passes, reopened after each", {first, second}, true},
        {"a pass, a delete, the second pass at close", {first, secondAtClose}, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        live_.clear();
        build();
        for (std::size_t s = 0; s < c.steps.size(); ++s) {
            SCOPED_TRACE("step " + std::to_string(s + 1));
            apply(c.steps[s]);
            const auto ids = docIds();
            EXPECT_EQ(ids.at(0), ids_.at(0)) << "doc 0 keeps its id";
            if (s == 0) {
                EXPECT_NE(ids.at(3), ids_.at(3)) << "the pass moved no doc";
            }
            expectEveryDocFound();
            if (c.reopen) {
                database_->reopen();
                SCOPED_TRACE("reopened");
                expectEveryDocFound();
            }
        }
        database_->reopen();
        SCOPED_TRACE("closed and opened at the end");
        expectEveryDocFound();
        database_.reset();
    }
}

INSTANTIATE_TEST_SUITE_P(Labels, VectorCompactionTest, ::testing::Values(":D", ":Lead:D"),
                         [](const ::testing::TestParamInfo<const char *> &info) {
                             return std::string(info.index == 0 ? "IndexedLabelOnly" : "IndexedLabelSecond");
                         });

} // namespace
} // namespace qob::testing
