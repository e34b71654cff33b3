#pragma once

namespace graph::storage {

// While alive, the pending-change registry skips its automatic flush on the
// calling thread. Index structures hold it while they write many records under
// their own lock (a flush from inside would need that lock again, or re-enter a
// save already running on this thread); they run the flush check once done.
class AutoFlushDeferral {
public:
    AutoFlushDeferral() { ++depth_; }
    ~AutoFlushDeferral() { --depth_; }
    AutoFlushDeferral(const AutoFlushDeferral &) = delete;
    AutoFlushDeferral &operator=(const AutoFlushDeferral &) = delete;

    static bool active() { return depth_ > 0; }

private:
    static thread_local int depth_;
};

} // namespace graph::storage
