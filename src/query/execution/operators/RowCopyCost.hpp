#pragma once

#include <cstdint>
#include <string>
#include <variant>

#include "query/ExecutionContext.hpp"
#include "query/QueryGuard.hpp"
#include "query/execution/Record.hpp"

namespace graph::query::execution::operators {

// What copying a row into another row duplicates beyond its bindings: lists
// and maps are shared by the copies, but the property maps of its nodes and
// edges (an entry each) and the texts in its values and in those maps (by
// length) are copied. Every operator that makes rows from a row measures the
// row once and charges each copy it makes, so a row carrying a long text
// costs its copies what they build instead of one tick apiece.
struct RowCopyCost {
    uint64_t entries = 0;
    uint64_t textBytes = 0;

    static RowCopyCost of(const Record &row) {
        RowCopyCost cost;
        const auto addEntity = [&cost](const PropertyMap &properties) {
            cost.entries += properties.size();
            for (const auto &[key, value] : properties)
                cost.addText(value);
        };
        for (const auto &[name, node] : row.nodes())
            addEntity(node.getProperties());
        for (const auto &[name, edge] : row.edges())
            addEntity(edge.getProperties());
        for (const auto &[name, value] : row.values())
            cost.addText(value);
        return cost;
    }

    // One copy against the run's limits: a tick, a tick per entry once the
    // maps are large, and the texts' bytes charged once they are (a tick per
    // KiB, and memory checked before the copy is made).
    void charge(const ExecutionContext *context) const {
        QueryGuard *guard = context != nullptr ? context->guard : nullptr;
        if (guard == nullptr)
            return;
        if (textBytes >= 1024)
            guard->chargeBytes(textBytes);
        else
            guard->tick();
        if (entries >= 64)
            guard->tickMany(entries);
    }

private:
    void addText(const PropertyValue &value) {
        if (const auto *text = std::get_if<std::string>(&value.variant()))
            textBytes += text->size();
    }
};

} // namespace graph::query::execution::operators
