#include "support/StackThread.hpp"

#include <pthread.h>

namespace graph::testing {

std::string onThreadWithStack(const std::function<std::string()> &body, std::size_t stackBytes) {
    struct Call {
        const std::function<std::string()> *body;
        std::string report;
    } call{&body, {}};
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, stackBytes);
    pthread_t thread;
    const int started = pthread_create(
        &thread, &attributes,
        [](void *argument) -> void * {
            auto *c = static_cast<Call *>(argument);
            c->report = (*c->body)();
            return nullptr;
        },
        &call);
    pthread_attr_destroy(&attributes);
    if (started != 0)
        return "thread not started";
    pthread_join(thread, nullptr);
    return call.report;
}

} // namespace graph::testing
