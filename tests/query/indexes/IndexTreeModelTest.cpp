// Randomized runs of the B+tree against an ordered model, with reopen.
#include "IndexTreeFixture.hpp"

#include <random>

namespace graph::query::indexes::testing {
namespace {

using Model = std::map<std::string, std::set<std::int64_t>>; // keys by their sortable text

// key and text have to order key numbers alike, because the model is a std::map sorted by text
// while the tree sorts by the property value. A kind that breaks this makes expectSameContent fail
// on the order of entries.
struct KeyKind {
    const char *name;
    PropertyType type;
    // Key number n as a tree key, and as model text ordered the same way.
    PropertyValue (*key)(int n);
    std::string (*text)(int n);
};

// Padding to eight digits makes text order equal number order: 9 becomes 00000009 and sorts before
// 00000010, while a plain 9 would sort after 10.
std::string padded(int n) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%08d", n);
    return buffer;
}

// Integer keys; model text sorts like the numbers (all within 0..99999999).
PropertyValue intKey(int n) { return PropertyValue(static_cast<std::int64_t>(n) * 7 - 3000); }
// The text is made from n and not from the key value. The key n * 7 - 3000 rises with n, so 0 and
// 1 (keys -3000 and -2993) keep their order and negative keys need no text form.
std::string intText(int n) { return padded(n); }

// Strings of 1 to 60 bytes: some inline, some at the 27/28-byte spill boundary,
// some spilled, so separators of every size meet in internal nodes.
std::string longText(int n) { return padded(n) + std::string(static_cast<std::size_t>((n * 37) % 53), 'x'); }
// The digits differ between any two key numbers, so the fill changes a key's size but not its
// place. Neighbours differ widely in size: key 0 has 8 bytes, key 1 has 45 and key 2 has 29.
PropertyValue stringKey(int n) { return PropertyValue(longText(n)); }

const KeyKind kKinds[] = {
    {"integer", PropertyType::INTEGER, intKey, intText},
    {"string", PropertyType::STRING, stringKey, longText},
};

std::vector<std::pair<PropertyValue, std::vector<std::int64_t>>> expected(const Model &model, const KeyKind &kind,
                                                                          const std::map<std::string, int> &numbers) {
    std::vector<std::pair<PropertyValue, std::vector<std::int64_t>>> out;
    // Keys whose ids were all removed stay in the model with an empty set, while the tree has no
    // entry for them, so they are skipped. numbers leads from the text back to the key number.
    for (const auto &[text, ids] : model)
        if (!ids.empty())
            out.emplace_back(kind.key(numbers.at(text)), std::vector<std::int64_t>(ids.begin(), ids.end()));
    return out;
}

void expectSameContent(const TreeDump &dump, const Model &model, const KeyKind &kind,
                       const std::map<std::string, int> &numbers) {
    const auto want = expected(model, kind, numbers);
    ASSERT_EQ(dump.entries.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
        ASSERT_TRUE(dump.entries[i].first == want[i].first) << "key #" << i;
        auto got = dump.entries[i].second;
        // The dump lists ids in stored order, the model in ascending order. Sorting removes that
        // difference but keeps a duplicate id visible.
        std::sort(got.begin(), got.end());
        ASSERT_EQ(got, want[i].second) << "ids of key #" << i;
    }
}

class IndexTreeModelTest : public IndexTreeTest, public ::testing::WithParamInterface<std::tuple<int, int>> {};

TEST_P(IndexTreeModelTest, MatchesModelThroughInsertsRemovesRangesAndReopen) {
    const KeyKind &kind = kKinds[std::get<0>(GetParam())];
    const unsigned seed = static_cast<unsigned>(std::get<1>(GetParam()));
    std::mt19937 random(seed);
    auto tree = makeTree(kind.type);
    // Apart from the stored data, the root id is all that a tree made after a reopen needs to
    // continue, so it outlives the tree objects.
    std::int64_t root = 0;
    Model model;
    std::map<std::string, int> numbers;
    const int keySpace = 400;
    auto pick = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(random); };
    // Removals go through here too, so numbers knows the key of every text in the model, including
    // keys that were never inserted.
    auto touch = [&](int n) {
        numbers[kind.text(n)] = n;
        return kind.text(n);
    };

    for (int phase = 0; phase < 4; ++phase) {
        SCOPED_TRACE("phase " + std::to_string(phase));
        // Inserts, a bulk batch, then removes heavy enough to shrink the tree.
        for (int i = 0; i < 1500; ++i) {
            const int n = pick(keySpace);
            // A few keys collect long id lists that spill into chains.
            const std::int64_t id = n % 50 == 0 ? pick(40) + 1 : pick(6) + 1;
            root = tree->insert(root, kind.key(n), id);
            model[touch(n)].insert(id);
        }
        IndexTreeManager::KeyIdPairs batch;
        for (int i = 0; i < 600; ++i) {
            const int n = pick(keySpace);
            const std::int64_t id = pick(8) + 1;
            batch.emplace_back(kind.key(n), id);
            model[touch(n)].insert(id);
        }
        root = tree->bulkInsert(root, batch);
        expectSameContent(inspectTree(data(), *tree, root), model, kind, numbers);

        // There are 400 * 8 = 3200 pairs to draw from, so 1800 draws leave many untouched and 6000
        // leave roughly 15 percent. Ids above 8, which only keys divisible by 50 have, survive
        // this loop in any case.
        const int removals = phase == 3 ? 6000 : 1800;
        for (int i = 0; i < removals; ++i) {
            const int n = pick(keySpace);
            const std::int64_t id = pick(8) + 1;
            auto &ids = model[touch(n)];
            const bool present = ids.count(id) != 0;
            ASSERT_EQ(tree->remove(root, kind.key(n), id), present);
            ids.erase(id);
        }
        // Removing every id of the model's keys empties the tree fully in the last phase.
        if (phase == 3)
            for (auto &[text, ids] : model) {
                for (std::int64_t id : std::set<std::int64_t>(ids))
                    ASSERT_TRUE(tree->remove(root, kind.key(numbers[text]), id));
                ids.clear();
            }
        const TreeDump dump = inspectTree(data(), *tree, root);
        expectSameContent(dump, model, kind, numbers);

        for (int i = 0; i < 30; ++i) {
            int a = pick(keySpace), b = pick(keySpace);
            if (kind.text(a) > kind.text(b))
                std::swap(a, b);
            std::vector<std::int64_t> want;
            // Both bounds are inclusive. An id held by two keys of the range is listed twice here,
            // and rangeSearch has to return it twice as well.
            for (auto it = model.lower_bound(kind.text(a)); it != model.end() && it->first <= kind.text(b); ++it)
                want.insert(want.end(), it->second.begin(), it->second.end());
            auto got = tree->rangeSearch(root, kind.key(a), kind.key(b));
            std::sort(got.begin(), got.end());
            std::sort(want.begin(), want.end());
            ASSERT_EQ(got, want) << "range " << a << ".." << b;
        }

        reopen();
        tree = makeTree(kind.type);
        const TreeDump reopened = inspectTree(data(), *tree, root);
        expectSameContent(reopened, model, kind, numbers);
        if (phase == 3) {
            EXPECT_EQ(reopened.nodes.size(), 1u) << "an emptied tree collapses to its root leaf";
            EXPECT_TRUE(reopened.chains.empty());
        }
    }
}

// The first parameter is an index into kKinds, so a new kind also needs its index here. Two kinds
// with three seeds give six runs, named like integer_seed1.
INSTANTIATE_TEST_SUITE_P(Seeds, IndexTreeModelTest,
                         ::testing::Combine(::testing::Values(0, 1), ::testing::Values(1, 2, 3)), [](const auto &info) {
                             return std::string(kKinds[std::get<0>(info.param)].name) + "_seed" +
                                    std::to_string(std::get<1>(info.param));
                         });

} // namespace
} // namespace graph::query::indexes::testing
