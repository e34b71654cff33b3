#pragma once

#include "driver/Errors.hpp"
#include "driver/ResultSet.hpp"

#include <memory>
#include <mutex>
#include <string>

namespace qob {

// A reference resolved against the registry, with its owner's and the text
// holder's mutexes held for as long as the access lives. The owner is kept
// alive by the access, so a result freed on another thread meanwhile is seen
// as unregistered, never as freed memory.
class RefAccess {
public:
    RefAccess(const qob_driver_value_ref &ref, qob_driver_result *holder) {
        if (ref.owner_id == 0 || ref.owner_token == 0 || ref.generation == 0)
            invalidArgument("value reference is invalid");
        owner_ = findRegisteredResult(ref.owner_id);
        if (!owner_)
            invalidArgument("value reference owner is no longer valid");
        // The holder is looked up, not read: another thread may be freeing it.
        holder_ = holder ? findRegisteredHandle(holder) : owner_;
        if (!holder_)
            invalidArgument("holder result is no longer valid");
        if (holder_ == owner_) {
            ownerLock_ = std::unique_lock(owner_->mutex);
        } else {
            ownerLock_ = std::unique_lock(owner_->mutex, std::defer_lock);
            holderLock_ = std::unique_lock(holder_->mutex, std::defer_lock);
            std::lock(ownerLock_, holderLock_);
        }
        if (owner_->id != ref.owner_id)
            invalidArgument("value reference owner is no longer valid");
        if (owner_->token != ref.owner_token || owner_->generation != ref.generation)
            invalidArgument("value reference is stale");
        // A holder freed since the lookup would free the text with this access.
        if (holder_->id == 0)
            invalidArgument("holder result is no longer valid");
        if (ref.slot >= owner_->value_slots.size())
            invalidArgument("value reference slot is invalid");
        value_ = &owner_->value_slots[ref.slot];
    }

    const qob_driver_value &value() const { return *value_; }
    ResultCore &owner() const { return *owner_; }
    const char *store(std::string text) const { return storeString(*holder_, std::move(text)); }
    // A new reference to a copy of value, in the owner's current row.
    qob_driver_value_ref refTo(qob_driver_value value) const {
        return makeValueRef(*owner_, storeValue(*owner_, std::move(value)));
    }

private:
    std::shared_ptr<ResultCore> owner_;
    std::shared_ptr<ResultCore> holder_;
    std::unique_lock<std::mutex> ownerLock_;
    std::unique_lock<std::mutex> holderLock_;
    const qob_driver_value *value_ = nullptr;
};

} // namespace qob
