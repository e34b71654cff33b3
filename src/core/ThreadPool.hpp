#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "storage/platform/WorkerThread.hpp"

namespace graph::concurrent {

// The shared pool of worker threads of an open database. At size 1 it starts no
// thread and runs everything on the caller's thread. One mutex and condition
// variable guard the FIFO queue and the worker list; tasks run without any pool
// lock held. resize changes the number of workers in place, so callers that
// hold the pool while it is resized keep a working pool. submit/parallelFor,
// resize and the destructor must not be called from a worker of the same pool
// (a worker waiting on its own pool can deadlock it).
class ThreadPool {
public:
    // Requests above this are capped, so a huge setting cannot exhaust the process.
    static uint64_t maxThreads();

    // 0 means one worker per hardware thread (2 when the platform cannot tell).
    explicit ThreadPool(uint64_t numThreads);
    ~ThreadPool();
    ThreadPool(const ThreadPool &) = delete;
    ThreadPool &operator=(const ThreadPool &) = delete;

    // Number of workers, or 1 in inline mode.
    uint64_t getThreadCount() const { return threadCount_.load(std::memory_order_relaxed); }

    // Sets the number of workers as the constructor does. Tasks already queued
    // still run: surplus workers leave once idle, and the last ones drain the
    // queue before the pool turns inline. Joins the workers that left.
    void resize(uint64_t numThreads);

    // Runs f (on a worker, or at once on the caller's thread in inline mode).
    // The future rethrows whatever f threw.
    template <typename F>
    std::future<void> submit(F &&f) {
        if (getThreadCount() <= 1) {
            std::promise<void> promise;
            try {
                f();
                promise.set_value();
            } catch (...) {
                promise.set_exception(std::current_exception());
            }
            return promise.get_future();
        }
        auto task = std::make_shared<std::packaged_task<void()>>(std::forward<F>(f));
        auto future = task->get_future();
        enqueue([task] { (*task)(); });
        return future;
    }

    // Calls fn(i) for every i in [begin, end) in at most threadCount contiguous
    // chunks and waits for all of them. The first failure in chunk order is
    // rethrown, but only after every chunk has finished: fn and the caller's data
    // must outlive every call.
    template <typename F>
    void parallelFor(uint64_t begin, uint64_t end, F &&fn) {
        if (begin >= end)
            return;
        const uint64_t len = end - begin;
        const uint64_t threadCount = getThreadCount();
        if (threadCount < 2 || len == 1) {
            for (uint64_t i = begin; i < end; ++i)
                fn(i);
            return;
        }
        const uint64_t chunks = len < threadCount ? len : threadCount;
        const uint64_t base = len / chunks;
        const uint64_t rem = len % chunks;
        std::vector<std::future<void>> futures;
        futures.reserve(chunks);
        std::exception_ptr submitFailure;
        uint64_t start = begin;
        for (uint64_t c = 0; c < chunks; ++c) {
            const uint64_t stop = start + base + (c < rem ? 1 : 0);
            try {
                futures.push_back(submit([&fn, start, stop] {
                    for (uint64_t i = start; i < stop; ++i)
                        fn(i);
                }));
            } catch (...) {
                submitFailure = std::current_exception();
                break;
            }
            start = stop;
        }
        waitAll(futures, submitFailure);
    }

private:
    static uint64_t workersFor(uint64_t numThreads);
    // Queues task, or runs it on the caller's thread when no worker is left
    // (the pool was shrunk to inline mode after the caller read its size).
    void enqueue(std::function<void()> task);
    void workerLoop();
    // Under queueMutex_: starts workers until target_ run.
    void startWorkersLocked();
    // Joins the workers that left; call without queueMutex_.
    void joinLeftWorkers();
    // Waits for every future, then rethrows the first failure in order
    // (or `earlier` when set).
    static void waitAll(std::vector<std::future<void>> &futures, std::exception_ptr earlier);

    std::atomic<uint64_t> threadCount_{1};
    std::deque<std::function<void()>> tasks_;     // guarded by queueMutex_
    std::vector<storage::platform::WorkerThread> workers_; // guarded by queueMutex_
    std::vector<std::uint64_t> left_;                      // ids of workers that returned; guarded by queueMutex_
    uint64_t target_ = 0;                         // workers wanted; guarded by queueMutex_
    uint64_t live_ = 0;                           // workers running their loop; guarded by queueMutex_
    std::mutex resizeMutex_;                      // one resize at a time; taken before queueMutex_
    std::mutex queueMutex_;
    std::condition_variable condition_;
    bool stop_ = false;
};

} // namespace graph::concurrent
