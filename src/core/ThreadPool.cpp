#include "core/ThreadPool.hpp"

#include <algorithm>
#include <stdexcept>

namespace graph::concurrent {

uint64_t ThreadPool::maxThreads() {
    const uint64_t hw = std::thread::hardware_concurrency();
    return std::max<uint64_t>(64, 4 * hw);
}

ThreadPool::ThreadPool(uint64_t numThreads) {
    uint64_t n = numThreads;
    if (n == 0) {
        n = std::thread::hardware_concurrency();
        if (n == 0)
            n = 2;
    }
    n = std::min(n, maxThreads());
    if (n <= 1)
        return;

    threadCount_ = n;
    workers_.reserve(n);
    try {
        for (uint64_t i = 0; i < n; ++i)
            workers_.emplace_back([this] { workerLoop(); });
    } catch (...) {
        // Leave no running worker behind when a thread cannot be started.
        {
            std::lock_guard<std::mutex> lock(queueMutex_);
            stop_ = true;
        }
        condition_.notify_all();
        for (auto &w : workers_)
            w.join();
        throw;
    }
}

ThreadPool::~ThreadPool() {
    {
        std::lock_guard<std::mutex> lock(queueMutex_);
        stop_ = true;
    }
    condition_.notify_all();
    for (auto &w : workers_) {
        if (w.joinable())
            w.join();
    }
}

void ThreadPool::enqueue(std::function<void()> task) {
    {
        std::lock_guard<std::mutex> lock(queueMutex_);
        if (stop_)
            throw std::runtime_error("Cannot submit to stopped ThreadPool");
        tasks_.push_back(std::move(task));
    }
    condition_.notify_one();
}

void ThreadPool::workerLoop() {
    for (;;) {
        std::function<void()> task;
        {
            std::unique_lock<std::mutex> lock(queueMutex_);
            condition_.wait(lock, [this] { return stop_ || !tasks_.empty(); });
            if (stop_ && tasks_.empty())
                return;
            task = std::move(tasks_.front());
            tasks_.pop_front();
        }
        task();
    }
}

void ThreadPool::waitAll(std::vector<std::future<void>> &futures, std::exception_ptr earlier) {
    for (auto &f : futures)
        f.wait();
    std::exception_ptr first;
    for (auto &f : futures) {
        try {
            f.get();
        } catch (...) {
            if (!first)
                first = std::current_exception();
        }
    }
    if (first)
        std::rethrow_exception(first);
    if (earlier)
        std::rethrow_exception(earlier);
}

} // namespace graph::concurrent
