#include "core/FlatHashMap64.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <random>
#include <string>

namespace graph {
namespace {

// Random assigns, erases and lookups against std::map. Erasing from the
// middle of a probe run is where an open-addressed table goes wrong: an entry
// behind the hole must stay findable. Segment-spaced offsets share their low
// bits; small offsets crowd a few home slots.
TEST(FlatHashMap64Test, AgreesWithAMapThroughRandomChanges) {
    const struct {
        const char *name;
        std::uint64_t first, step, distinct;
    } cases[] = {
        {"segment offsets", 4096, 131200, 3000},
        {"small offsets", 0, 1, 40},
    };
    for (const auto &c : cases) {
        FlatHashMap64<int> index;
        std::map<std::uint64_t, int> expected;
        std::mt19937_64 random(7);
        for (int step = 0; step < 40000; ++step) {
            const std::uint64_t offset = c.first + c.step * (random() % c.distinct);
            switch (random() % 3) {
            case 0:
                ASSERT_EQ(index.assign(offset, step), step);
                expected[offset] = step;
                break;
            case 1:
                index.erase(offset);
                expected.erase(offset);
                break;
            default: {
                const int *found = index.find(offset);
                const auto it = expected.find(offset);
                ASSERT_EQ(found != nullptr, it != expected.end()) << c.name << " step " << step;
                if (found) {
                    ASSERT_EQ(*found, it->second) << c.name << " step " << step;
                }
            }
            }
            ASSERT_EQ(index.size(), expected.size()) << c.name << " step " << step;
        }
        for (const auto &[offset, value] : expected)
            ASSERT_NE(index.find(offset), nullptr) << c.name << " offset " << offset;
        index.clear();
        EXPECT_EQ(index.size(), 0u);
        EXPECT_EQ(index.find(c.first), nullptr);
        index.assign(c.first, 1);
        EXPECT_EQ(*index.find(c.first), 1);
    }
}

} // namespace
} // namespace graph
