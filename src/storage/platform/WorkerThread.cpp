/*
 * Starts a pthread with a chosen stack size and passes it a callable and an id in a heap-allocated
 * Start. The constructor either leaves a joinable object or throws; on the new thread, run takes
 * over the Start, notes the id in a thread-local and calls the body. started_ alone tells whether
 * a thread is still to be joined, and moving, joining and destruction all turn on it.
 */
#include "storage/platform/WorkerThread.hpp"

#include <atomic>
#include <cerrno>
#include <exception>
#include <memory>
#include <pthread.h>
#include <system_error>
#include <type_traits>
#include <utility>

namespace graph::storage::platform {

static_assert(std::is_same_v<pthread_t, unsigned long>, "the handle is kept as a pthread_t");

namespace {

thread_local std::uint64_t currentThreadId = 0;

struct Start {
    std::function<void()> body;
    std::uint64_t id;
};

// Being noexcept, an exception that escapes the body ends the process.
void *run(void *argument) noexcept {
    const std::unique_ptr<Start> start(static_cast<Start *>(argument));
    currentThreadId = start->id;
    start->body();
    return nullptr;
}

} // namespace

WorkerThread::WorkerThread(std::function<void()> body, std::size_t stackBytes) {
    static std::atomic<std::uint64_t> lastId{0};
    // fetch_add returns the old value, so the first id is 1 and 0 stays free for other threads. A
    // failed start still uses up its id.
    const std::uint64_t id = lastId.fetch_add(1) + 1;
    auto start = std::make_unique<Start>(Start{std::move(body), id});
    pthread_attr_t attributes;
    int failure = pthread_attr_init(&attributes);
    if (failure == 0) {
        failure = pthread_attr_setstacksize(&attributes, stackBytes);
        pthread_t handle{};
        if (failure == 0)
            failure = pthread_create(&handle, &attributes, &run, start.get());
        pthread_attr_destroy(&attributes);
        if (failure == 0) {
            // The new thread owns the Start by now and may already have freed it, so the pointer
            // is given up without being read. On failure start keeps it and frees it.
            start.release();
            handle_ = handle;
            id_ = id;
            started_ = true;
            return;
        }
    }
    throw std::system_error(failure, std::generic_category(), "cannot start a worker thread");
}

WorkerThread::WorkerThread(WorkerThread &&other) noexcept
    : handle_(other.handle_), id_(other.id_), started_(std::exchange(other.started_, false)) {}

WorkerThread &WorkerThread::operator=(WorkerThread &&other) noexcept {
    // Overwriting the handle would lose a thread nobody could join any more.
    if (started_)
        std::terminate();
    handle_ = other.handle_;
    id_ = other.id_;
    started_ = std::exchange(other.started_, false);
    return *this;
}

WorkerThread::~WorkerThread() {
    if (started_)
        std::terminate();
}

void WorkerThread::join() {
    if (!started_)
        throw std::system_error(EINVAL, std::generic_category(), "worker thread not joinable");
    const int failure = pthread_join(handle_, nullptr);
    if (failure != 0)
        throw std::system_error(failure, std::generic_category(), "cannot join a worker thread");
    // Cleared only after success: a failed join leaves the object joinable.
    started_ = false;
}

std::uint64_t WorkerThread::currentId() { return currentThreadId; }

} // namespace graph::storage::platform
