// Compaction renumbers nodes; the vector index must follow every move, also
// for a node that keeps its id while the ones around it move.
#include "VectorFixture.hpp"

#include "support/GraphDump.hpp"

#include <map>

namespace graph::vector::testing {
namespace {

constexpr int kDocAndFillerCount = 600;
constexpr int kDocDimension = 4;

bool isDoc(int k) { return k % 6 == 0; }

// Docs (vector-indexed) among fillers whose long texts spread over blob
// segments; every node carries its name "k".
class VectorCompactionTest : public VectorDatabaseTest {
protected:
    void SetUp() override {
        VectorDatabaseTest::SetUp();
        ASSERT_TRUE(indexes().createVectorIndex("v", "Doc", "embedding", kDocDimension, "L2"));
        const Vectors vectors = randomVectors(kDocAndFillerCount, kDocDimension, 53);
        for (int k = 0; k < kDocAndFillerCount; ++k) {
            PropertyMap properties{{"k", PropertyValue(std::int64_t{k})}};
            if (isDoc(k)) {
                properties["embedding"] = listOf(vectors[k]);
                vectors_[k] = vectors[k];
            } else {
                properties["pad"] = PropertyValue(std::string(600, static_cast<char>('a' + k % 26)));
            }
            ids_[k] = addNode(isDoc(k) ? "Doc" : "Filler", properties);
        }
        db_.storage->checkedFlush();
        db_.storage->setCompactionEnabled(true);
    }

    void remove(int k) {
        deleteNode(ids_.at(k));
        ids_.erase(k);
        vectors_.erase(k);
    }

    // Ids by name afresh; returns how many docs changed id.
    int refreshIds() {
        std::map<int, std::int64_t> fresh;
        for (const auto &[id, node] : graph::testing::dumpGraph(data()).nodes)
            fresh[std::stoi(node.properties.at("k"))] = id;
        int moved = 0;
        for (const auto &[k, id] : fresh)
            moved += isDoc(k) && ids_.at(k) != id;
        ids_ = fresh;
        return moved;
    }

    // Every live doc is the nearest hit of its own vector, and nothing else is held.
    void expectEveryDocFound() {
        auto v = index("v");
        ASSERT_NE(v, nullptr);
        EXPECT_EQ(v->size(), vectors_.size());
        for (const auto &[k, vector] : vectors_) {
            const auto found = v->search(vector, 1);
            ASSERT_FALSE(found.empty()) << "doc " << k;
            EXPECT_EQ(found.front().first, ids_.at(k)) << "doc " << k << " is not found by its own vector";
            EXPECT_EQ(found.front().second, 0.0f) << "doc " << k;
        }
    }

    std::map<int, std::int64_t> ids_;         // k -> node id
    std::map<int, std::vector<float>> vectors_; // live docs' vectors
};

TEST_F(VectorCompactionTest, EveryLiveDocIsFoundByItsOwnVectorAfterEachPass) {
    struct Pass {
        int from, to; // fillers deleted in [from, to)
        int doc;      // a doc deleted too, -1 none
    };
    const struct {
        const char *name;
        std::vector<Pass> passes;
        bool reopen; // after each pass
    } cases[] = {
        {"one pass", {{0, 300, -1}}, false},
        {"one pass, reopened", {{0, 300, -1}}, true},
        {"two passes with a delete between", {{0, 300, -1}, {300, 450, 6}}, false},
        {"two passes, reopened after each", {{0, 300, -1}, {300, 450, 6}}, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        db_.close();
        std::filesystem::remove_all(dir_.path());
        std::filesystem::create_directories(dir_.path());
        ids_.clear();
        vectors_.clear();
        SetUp();
        const std::int64_t first = ids_.at(0);
        for (std::size_t p = 0; p < c.passes.size(); ++p) {
            SCOPED_TRACE("pass " + std::to_string(p + 1));
            for (int k = c.passes[p].from; k < c.passes[p].to; ++k)
                if (!isDoc(k))
                    remove(k);
            if (c.passes[p].doc >= 0)
                remove(c.passes[p].doc);
            db_.storage->checkedFlush();
            // A reopen's close may already have run the later pass.
            const int moved = refreshIds();
            if (p == 0 || !c.reopen)
                EXPECT_GT(moved, 0) << "the pass moved no doc";
            EXPECT_EQ(ids_.at(0), first) << "the first doc keeps its id";
            expectEveryDocFound();
            if (c.reopen) {
                reopen();
                SCOPED_TRACE("reopened");
                expectEveryDocFound();
            }
        }
        reopen();
        SCOPED_TRACE("closed and reopened at the end");
        expectEveryDocFound();
    }
}

} // namespace
} // namespace graph::vector::testing
