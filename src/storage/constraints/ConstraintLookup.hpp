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
// kind's property index when the property has one, keeping only live entities
// that carry the label (a property index serves every label of its kind) and
// still hold an equal value: a build that kept some kinds of values out of its
// trees left their entries behind when it changed or deleted them, and such an
// entry must not refuse a value no entity holds (compaction may since have
// given its id to another entity). An entry met that names an entity gone, or
// one that holds no value or another value, is dropped from the index; lists
// and maps share tree keys, so an unequal one is only passed over. Without an
// index it scans the label's entities. Owned by the ConstraintManager and shared with its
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
    // What an index entry naming id under value is, read against the entity:
    // an equal value under the label or another one, an unequal list or map,
    // or a leftover.
    enum class Entry { Holds, OtherLabel, Differs, Stale };

    std::shared_ptr<DataManager> data() const;
    Entry readEntry(DataManager &data, std::int64_t id, std::int64_t token, const std::string &property,
                    const PropertyValue &value) const;
    // Removes the entry (id under form) from the kind's property index.
    void dropEntry(query::indexes::IndexManager &indexes, std::int64_t id, const std::string &property,
                   const PropertyValue &form) const;

    const Kind kind_;
    const std::weak_ptr<DataManager> dataManager_;
    // Without it (gone, or never given) every lookup scans.
    const std::weak_ptr<query::indexes::IndexManager> indexManager_;
};

} // namespace graph::storage::constraints
