/*
 * Runs queued tasks on worker threads, or on the caller's thread when the pool has no workers.
 * enqueue hands tasks to the worker loops through one shared queue; resize moves target_, and the
 * loops compare it with live_ to decide whether to leave. A worker that leaves this way records
 * its id in left_, from which joinLeftWorkers later joins it. The destructor sets stop_, lets the
 * workers drain the queue and joins them.
 */
#include "core/ThreadPool.hpp"

#include <algorithm>
#include <stdexcept>
#include <thread>

namespace graph::concurrent {

// With 8 hardware threads the cap is max(64, 32) = 64, with 32 it is 128; an unknown count,
// reported as 0, gives 64.
uint64_t ThreadPool::maxThreads() {
    const uint64_t hw = std::thread::hardware_concurrency();
    return std::max<uint64_t>(64, 4 * hw);
}

uint64_t ThreadPool::workersFor(uint64_t numThreads) {
    uint64_t n = numThreads;
    if (n == 0) {
        n = std::thread::hardware_concurrency();
        if (n == 0)
            n = 2;
    }
    n = std::min(n, maxThreads());
    // 0 stands for inline mode, which a request for 1 gets too.
    return n <= 1 ? 0 : n;
}

ThreadPool::ThreadPool(uint64_t numThreads) {
    const uint64_t n = workersFor(numThreads);
    if (n == 0)
        return;
    std::unique_lock<std::mutex> lock(queueMutex_);
    target_ = n;
    try {
        startWorkersLocked();
    } catch (...) {
        // Leave no running worker behind when a thread cannot be started.
        stop_ = true;
        // Workers need the mutex to see stop_ and return, so it is released before joining. The
        // destructor does not run when the constructor throws, so the joining must happen here.
        lock.unlock();
        condition_.notify_all();
        for (auto &w : workers_)
            w.join();
        throw;
    }
    threadCount_.store(n);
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

void ThreadPool::startWorkersLocked() {
    while (live_ < target_) {
        workers_.emplace_back([this] { workerLoop(); });
        // Counted only once the thread exists, so after a throw live_ is still exact for the catch
        // in resize.
        ++live_;
    }
}

void ThreadPool::resize(uint64_t numThreads) {
    const uint64_t n = workersFor(numThreads);
    std::lock_guard<std::mutex> resizing(resizeMutex_);
    {
        std::lock_guard<std::mutex> lock(queueMutex_);
        target_ = n;
        // A worker that cannot be started leaves the pool smaller.
        try {
            startWorkersLocked();
        } catch (...) {
            target_ = live_;
        }
        // Shrinking from 8 workers to 3 publishes 3 at once, though live_ may still be 8; inline
        // mode publishes 1.
        threadCount_.store(live_ <= 1 ? 1 : std::min(live_, std::max<uint64_t>(target_, 1)));
    }
    condition_.notify_all();
    // Workers still busy now record their ids later and are joined by the next resize or the
    // destructor.
    joinLeftWorkers();
}

void ThreadPool::joinLeftWorkers() {
    std::vector<storage::platform::WorkerThread> leaving;
    {
        std::lock_guard<std::mutex> lock(queueMutex_);
        for (const std::uint64_t id : left_) {
            const auto it = std::find_if(workers_.begin(), workers_.end(),
                                         [id](const storage::platform::WorkerThread &w) { return w.id() == id; });
            if (it != workers_.end()) {
                leaving.push_back(std::move(*it));
                workers_.erase(it);
            }
        }
        left_.clear();
    }
    for (auto &w : leaving)
        w.join();
}

void ThreadPool::enqueue(std::function<void()> task) {
    {
        std::lock_guard<std::mutex> lock(queueMutex_);
        if (stop_)
            throw std::runtime_error("Cannot submit to stopped ThreadPool");
        // Checked under the lock a leaving worker also takes, so the last one cannot go between
        // this test and the push.
        if (live_ > 0) {
            tasks_.push_back(std::move(task));
            // A moved-from std::function need not be empty; clearing it marks the task as queued
            // for the test below.
            task = nullptr;
        }
    }
    if (task) {
        task();
        return;
    }
    condition_.notify_one();
}

void ThreadPool::workerLoop() {
    for (;;) {
        std::function<void()> task;
        {
            std::unique_lock<std::mutex> lock(queueMutex_);
            // A surplus worker leaves once the pool keeps some, or once the
            // queue is empty when the pool turns inline: queued tasks still run.
            const auto surplus = [this] { return live_ > target_ && (target_ > 0 || tasks_.empty()); };
            condition_.wait(lock, [&] { return stop_ || !tasks_.empty() || surplus(); });
            if ((stop_ && tasks_.empty()) || (!stop_ && surplus())) {
                // On stop_ no id is recorded, since the destructor joins whatever workers_ still
                // holds.
                if (!stop_) {
                    --live_;
                    left_.push_back(storage::platform::WorkerThread::currentId());
                }
                return;
            }
            task = std::move(tasks_.front());
            tasks_.pop_front();
        }
        task();
    }
}

void ThreadPool::waitAll(std::vector<std::future<void>> &futures, std::exception_ptr earlier) {
    // No exception may leave before every chunk has ended, as running chunks still use the
    // caller's fn. A chunk's failure wins over earlier.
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
