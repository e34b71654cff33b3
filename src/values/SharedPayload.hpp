#pragma once

#include <atomic>
#include <memory>
#include <utility>

namespace graph {

// The payload of a list or map value, shared by every copy of the value until
// one of them is changed (copy on write). Copying a row, a parameter or a
// collected list is then a reference count, whatever the value holds. An
// empty holder (default-made or moved from) reads as an empty payload.
// Copies on different threads may be read and dropped concurrently; one
// holder is not changed while another thread reads it.
template <typename T>
class SharedPayload {
public:
    SharedPayload() = default;
    explicit SharedPayload(T payload) : ptr_(std::make_shared<T>(std::move(payload))) {}

    const T &get() const { return ptr_ ? *ptr_ : empty(); }

    // The payload, made this holder's own first when others share it.
    T &mutate() {
        if (!ptr_) {
            ptr_ = std::make_shared<T>();
        } else if (ptr_.use_count() != 1) {
            ptr_ = std::make_shared<T>(*ptr_);
        } else {
            // The last other holder may have dropped its copy on another
            // thread; what it read happens before what is written here.
            std::atomic_thread_fence(std::memory_order_acquire);
        }
        return *ptr_;
    }

    // The payload taken out: moved when no other holder shares it, copied
    // when one does. Leaves this holder empty.
    T take() {
        if (!ptr_)
            return T();
        T out = ptr_.use_count() == 1 ? std::move(mutate()) : T(*ptr_);
        ptr_.reset();
        return out;
    }

    // Whether another holder shares the payload.
    bool shared() const { return ptr_ && ptr_.use_count() != 1; }

    // Which payload this is: equal for holders sharing one, null when empty.
    const void *identity() const { return ptr_.get(); }

private:
    static const T &empty() {
        static const T none;
        return none;
    }

    std::shared_ptr<T> ptr_;
};

} // namespace graph
