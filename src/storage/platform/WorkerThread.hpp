#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

namespace graph::storage::platform {

// A thread the library starts itself, with a stack of its own size rather
// than the process default (which a host may have lowered): pool workers
// evaluate query expressions, which may nest up to the nesting bound. Owned
// by one thread; join before destruction, as with std::thread.
class WorkerThread {
public:
    // Enough for the full nesting bound with room to spare, in every build.
    static constexpr std::size_t kStackBytes = std::size_t{16} << 20;

    WorkerThread() = default;
    // Starts body; throws std::system_error when the thread cannot be made.
    explicit WorkerThread(std::function<void()> body, std::size_t stackBytes = kStackBytes);
    WorkerThread(WorkerThread &&other) noexcept;
    WorkerThread &operator=(WorkerThread &&other) noexcept;
    WorkerThread(const WorkerThread &) = delete;
    WorkerThread &operator=(const WorkerThread &) = delete;
    // A thread still joinable here ends the process, as with std::thread.
    ~WorkerThread();

    bool joinable() const { return started_; }
    void join();
    // Identifies this thread among those started here, never 0.
    std::uint64_t id() const { return id_; }
    // The id of the calling thread, 0 on a thread not started by this class.
    static std::uint64_t currentId();

private:
    unsigned long handle_ = 0;
    std::uint64_t id_ = 0;
    bool started_ = false;
};

} // namespace graph::storage::platform
