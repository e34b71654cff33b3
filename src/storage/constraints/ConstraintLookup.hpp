#pragma once

#include "storage/constraints/IConstraintLookup.hpp"

#include <functional>
#include <memory>

namespace graph::storage {
class DataManager;
}
namespace graph::query::indexes {
class IndexManager;
}

namespace graph::storage::constraints {

// The uniqueness constraints' lookup for one entity kind. Answers from the
// kind's property index when the property has one (the index manager keeps
// that answer exact), keeping only live entities that carry the label, since
// a property index serves every label of its kind; without an index it scans
// the label's entities. Owned by the ConstraintManager and shared with its
// uniqueness constraints. Holds no lock; reads go through the DataManager's.
class ConstraintLookup final : public IConstraintLookup {
public:
    enum class Kind { Node, Edge };
    // Called with each matching entity's id and property map; false stops the walk.
    using Visit = std::function<bool(std::int64_t id, const PropertyMap &properties)>;

    ConstraintLookup(Kind kind, std::weak_ptr<DataManager> dataManager,
                     std::weak_ptr<query::indexes::IndexManager> indexManager);

    std::vector<std::int64_t> findIds(const std::string &label, const std::string &property,
                                      const PropertyValue &value) override;

    // Every live entity of the kind that carries the label token, in ascending
    // id order, pending ones of the running transaction included.
    void forEachCarrying(std::int64_t token, const Visit &visit) const;

private:
    std::shared_ptr<DataManager> data() const;
    bool carries(DataManager &data, std::int64_t id, std::int64_t token) const;

    const Kind kind_;
    const std::weak_ptr<DataManager> dataManager_;
    // Without it (gone, or never given) every lookup scans.
    const std::weak_ptr<query::indexes::IndexManager> indexManager_;
};

} // namespace graph::storage::constraints
