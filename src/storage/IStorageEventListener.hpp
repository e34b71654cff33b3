#pragma once

namespace graph::storage {

// Implemented by components that must put their in-memory state into entities
// before a flush saves (the index layer persists its roots). FileStorage calls
// onStorageFlush on the flushing thread, at the start of every flush, with its
// listener mutex held: a listener must not register listeners from inside it.
class IStorageEventListener {
public:
    virtual ~IStorageEventListener() = default;
    virtual void onStorageFlush() = 0;
};

} // namespace graph::storage
