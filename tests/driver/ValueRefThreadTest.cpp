#include "DriverTestSupport.hpp"

#include <atomic>
#include <mutex>
#include <thread>

namespace qob::testing {
namespace {

using graph::PropertyList;
using graph::PropertyMap;
using graph::PropertyValue;

// Host threads walk their own results at once while the registry hands out
// and retires ids.
TEST(ValueRefThreadTest, ThreadsWalkTheirOwnResultsAtOnce) {
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&failures, t] {
            for (int round = 0; round < 200; ++round) {
                ResultPtr result = makeResult(
                    {"v"},
                    {Row{{"v", PropertyValue(PropertyList{PropertyValue(std::int64_t{t}), PropertyValue("x")})}}});
                if (qob_driver_result_next(result.get(), nullptr) != QOB_DRIVER_ROW)
                    ++failures;
                qob_driver_value_ref ref{};
                std::int64_t value = -1;
                if (qob_driver_result_get_value(result.get(), 0, &ref, nullptr) != 0 ||
                    qob_driver_value_ref_list_get_int64(ref, 0, &value, nullptr) != 0 || value != t)
                    ++failures;
            }
        });
    for (auto &thread : threads)
        thread.join();
    EXPECT_EQ(failures.load(), 0);
}

// A reference used on one thread while another frees its result or moves it
// to its next row: every answer is a value or a clear refusal, never a read
// of freed memory (the sanitizers watch this test).
TEST(ValueRefThreadTest, AReferenceRacingItsResultsFreeAnswersCleanly) {
    constexpr int kReaders = 3;
    for (int round = 0; round < 150; ++round) {
        qob_driver_result *result =
            makeResult({"v"},
                       {Row{{"v", PropertyValue(PropertyMap{{"k", PropertyValue("v")}})}}, Row{{"v", PropertyValue()}}})
                .release();
        ASSERT_EQ(qob_driver_result_next(result, nullptr), QOB_DRIVER_ROW);
        const qob_driver_value_ref ref = refToCell(result);
        std::atomic<int> ready{0};
        std::mutex unexpectedMutex;
        std::vector<std::string> unexpected;
        std::vector<std::thread> readers;
        for (int r = 0; r < kReaders; ++r)
            readers.emplace_back([&] {
                ++ready;
                for (;;) {
                    const char *text = nullptr;
                    qob_driver_error *error = nullptr;
                    const int status = qob_driver_value_ref_map_get_string(nullptr, ref, "k", &text, &error);
                    const std::string message = qob_driver_error_message(error);
                    qob_driver_error_free(error);
                    if (status == 0)
                        continue;
                    const bool refused = status == 100 && (message == "value reference owner is no longer valid" ||
                                                           message == "value reference is stale");
                    if (!refused) {
                        const std::lock_guard lock(unexpectedMutex);
                        unexpected.push_back(std::to_string(status) + " " + message);
                    }
                    if (!refused || message == "value reference owner is no longer valid")
                        return;
                }
            });
        while (ready.load() < kReaders) {
        }
        qob_driver_result_next(result, nullptr);
        qob_driver_result_free(result);
        for (auto &reader : readers)
            reader.join();
        ASSERT_TRUE(unexpected.empty()) << unexpected.front();
    }
}

// Text read into a holder result that another thread frees meanwhile: the
// call either answers with text that lives in the holder, or refuses because
// the holder is gone; it never hands out text freed with the holder.
TEST(ValueRefThreadTest, AHolderFreedDuringTheCallIsRefused) {
    ResultPtr owner = cellResult(PropertyValue("text"));
    const qob_driver_value_ref ref = refToCell(owner.get());
    for (int round = 0; round < 200; ++round) {
        qob_driver_result *holder = makeResult({"v"}, {}).release();
        std::atomic<bool> go{false};
        std::string unexpected;
        std::thread reader([&] {
            while (!go) {
            }
            for (int i = 0; i < 20; ++i) {
                const char *text = nullptr;
                qob_driver_error *error = nullptr;
                const int status = qob_driver_value_ref_get_string(holder, ref, &text, &error);
                const std::string message = qob_driver_error_message(error);
                qob_driver_error_free(error);
                if (status != 0) {
                    if (status != 100 || message != "holder result is no longer valid")
                        unexpected = std::to_string(status) + " " + message;
                    return;
                }
            }
        });
        go = true;
        std::this_thread::yield();
        qob_driver_result_free(holder);
        reader.join();
        ASSERT_EQ(unexpected, "");
    }
}

} // namespace
} // namespace qob::testing
