/*
 * Tests the index from labels to entity ids against a plain model and through its life cycle. The
 * index keeps a root id and an enabled flag, which saveState, enable and drop carry into the state
 * entries under kLabelPrefix, and an index made after a reopen starts from those entries. The
 * tests therefore compare both sides: what the index answers and what the state holds.
 */
#include "IndexFixture.hpp"

#include "query/indexes/LabelIndex.hpp"

#include <map>
#include <random>
#include <set>
#include <string>

namespace graph::query::indexes::testing {
namespace {

constexpr char kLabelPrefix[] = "node.index.label";

class LabelIndexTest : public IndexFileTest {
protected:
    void SetUp() override {
        IndexFileTest::SetUp();
        make();
    }
    void make() { index_ = std::make_unique<LabelIndex>(data(), state(), 1, kLabelPrefix); }
    // The index works on the data and state managers of the open file, so the fixture needs a way
    // to let go of it before they are replaced.
    void dropIndexes() override { index_.reset(); }
    void saveIndexes() override { index_->saveState(); }
    void reopenIndex() {
        reopen();
        make();
    }

    std::unique_ptr<LabelIndex> index_;
};

TEST_F(LabelIndexTest, LookupsMatchAModelAcrossReopen) {
    const std::vector<std::string> labels = {"Person", "person", "PERSON", "City", "", "Ünïcode", "Person "};
    std::map<std::string, std::set<std::int64_t>> model;
    std::mt19937 random(7);
    // The labels differ only in case, a trailing space or by being empty in places, so a lookup
    // that normalised them would mix their ids.
    auto check = [&] {
        for (const auto &label : labels) {
            const auto &ids = model[label];
            EXPECT_EQ(sorted(index_->find(label)), std::vector<std::int64_t>(ids.begin(), ids.end())) << label;
        }
    };
    for (int step = 0; step < 3000; ++step) {
        const std::string &label = labels[random() % labels.size()];
        const std::int64_t id = 1 + static_cast<std::int64_t>(random() % 400);
        // About one step in three removes, often a pair that was never added; index and model both
        // have to ignore that.
        if (random() % 3 == 0) {
            index_->remove(id, label);
            model[label].erase(id);
        } else {
            index_->add(id, label);
            model[label].insert(id);
        }
    }
    check();
    std::unordered_map<std::string, std::vector<std::int64_t>> batch;
    for (std::int64_t id = 1000; id < 1600; ++id) {
        batch["City"].push_back(id);
        model["City"].insert(id);
    }
    index_->addBatch(batch);
    check();
    reopenIndex();
    EXPECT_TRUE(index_->isEnabled()) << "a persisted root implies an enabled index";
    check();
}

TEST_F(LabelIndexTest, EmptyIndexCreatesNoTreeUntilAnAdd) {
    EXPECT_TRUE(index_->find("A").empty());
    // Removing from an index without a tree must not create one.
    index_->remove(5, "A");
    EXPECT_EQ(index_->getRootId(), 0);
    // The batch names labels but carries no ids, and still leaves a root behind, unlike the lookup
    // and the removal above.
    index_->addBatch({{"A", {}}, {"B", {}}});
    EXPECT_NE(index_->getRootId(), 0) << "addBatch creates the root";
    EXPECT_TRUE(index_->find("A").empty());
    index_->clear();
    EXPECT_EQ(index_->getRootId(), 0);
    index_->add(5, "A");
    EXPECT_EQ(index_->find("A"), std::vector<std::int64_t>{5});
}

TEST_F(LabelIndexTest, EnableSaveAndDropPersistTheirState) {
    EXPECT_FALSE(index_->isEnabled());
    index_->enable();
    EXPECT_TRUE(state()->getBool(std::string(kLabelPrefix) + ".config", "enabled", false));
    EXPECT_EQ(state()->getInt(kLabelPrefix, "rootId", 0), 0) << "no root is stored before one exists";

    index_->add(1, "A");
    // Adding creates the root in memory; the state entry is compared only after this call has
    // stored it.
    index_->saveState();
    const std::int64_t root = index_->getRootId();
    EXPECT_EQ(state()->getInt(kLabelPrefix, "rootId", 0), root);

    reopenIndex();
    EXPECT_TRUE(index_->isEnabled());
    EXPECT_EQ(index_->getRootId(), root);
    EXPECT_EQ(index_->find("A"), std::vector<std::int64_t>{1});

    index_->drop();
    EXPECT_FALSE(index_->isEnabled());
    // The entries are gone without a saveState in between, so drop itself clears them.
    EXPECT_TRUE(state()->getProperties(kLabelPrefix).empty());
    EXPECT_TRUE(state()->getProperties(std::string(kLabelPrefix) + ".config").empty());
    reopenIndex();
    EXPECT_FALSE(index_->isEnabled());
    EXPECT_EQ(index_->getRootId(), 0);
}

TEST_F(LabelIndexTest, StoredRootWithoutFlagLoadsEnabled) {
    index_->add(3, "A");
    const std::int64_t root = index_->getRootId();
    // Only the root is written and enable is never called, so the enabled flag after the reopen
    // has to follow from the root.
    state()->setInt(kLabelPrefix, "rootId", root);
    reopenIndex();
    EXPECT_TRUE(index_->isEnabled());
    EXPECT_EQ(index_->getRootId(), root);
    EXPECT_EQ(index_->find("A"), std::vector<std::int64_t>{3});
}

} // namespace
} // namespace graph::query::indexes::testing
