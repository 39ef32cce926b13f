/*
 * Builds and searches the sorted table from stable id to parameter index. build refuses the first
 * spec without an id, collects (id, index) pairs, sorts them and refuses the first adjacent pair
 * that shares an id; index then binary-searches that sorted vector. Failure messages name the
 * parameters involved.
 */
#include "lithograph/clap/param_ids.h"

#include <algorithm>
#include <string>

namespace lithograph {

Result<ParamIds> ParamIds::build(std::span<const ParamSpec> specs) {
    ParamIds table;
    table.pairs_.reserve(specs.size());
    for (std::size_t i = 0; i < specs.size(); ++i) {
        if (specs[i].id == NO_PARAM_ID) {
            return Result<ParamIds>::fail(
                "param " + std::to_string(i) + " (\"" + std::string(specs[i].name) +
                "\") has no id. Give every ParamSpec a stable `.id(n)`; hosts save automation "
                "and projects against it");
        }
        // The table grows only after the id check above, so a returned table holds a pair for
        // every spec.
        table.pairs_.emplace_back(specs[i].id, static_cast<std::uint32_t>(i));
    }
    // By id, then index, so that two specs sharing an id are named in table order.
    std::sort(table.pairs_.begin(), table.pairs_.end());
    // Sorting puts equal ids next to each other, so one pass over neighbours finds any duplicate;
    // with pairs (5,0) and (5,2) the message names spec 0, then spec 2.
    for (std::size_t k = 1; k < table.pairs_.size(); ++k) {
        if (table.pairs_[k - 1].first == table.pairs_[k].first) {
            const auto& first = specs[table.pairs_[k - 1].second];
            const auto& second = specs[table.pairs_[k].second];
            return Result<ParamIds>::fail("params \"" + std::string(first.name) + "\" and \"" +
                                          std::string(second.name) + "\" share id " +
                                          std::to_string(first.id) +
                                          ". Param ids must be unique");
        }
    }
    return table;
}

std::optional<std::uint32_t> ParamIds::index(std::uint32_t id) const {
    // lower_bound stops at the first pair whose id is not less than the one sought; an absent id
    // lands on a larger id or on the end, and both give nothing.
    auto it = std::lower_bound(pairs_.begin(), pairs_.end(), id,
                               [](const auto& p, std::uint32_t v) { return p.first < v; });
    if (it == pairs_.end() || it->first != id) return std::nullopt;
    return it->second;
}

}  // namespace lithograph
