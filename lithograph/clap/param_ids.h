#pragma once
// The table from a parameter's stable CLAP id to its index in the product's
// parameter list. Hosts save automation and projects against the ids, so a
// table with a missing or repeated id is refused when an instance is built.
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "lithograph/model/param.h"
#include "lithograph/model/result.h"

namespace lithograph {

class ParamIds {
public:
    static Result<ParamIds> build(std::span<const ParamSpec> specs);

    // Binary search; nothing for an id not in the table.
    std::optional<std::uint32_t> index(std::uint32_t id) const;
    std::size_t size() const { return pairs_.size(); }
    // (id, index) pairs, ascending by id.
    std::span<const std::pair<std::uint32_t, std::uint32_t>> pairs() const { return pairs_; }

private:
    std::vector<std::pair<std::uint32_t, std::uint32_t>> pairs_;
};

}  // namespace lithograph
