/*
 * Holds PNG bytes by name, one store per thread; insert advances a generation counter that users
 * compare to notice stale derived images, and wanted keeps each requested name once, in
 * first-asked order.
 */
#include "lithograph/core/assets.h"

namespace lithograph {

Store& Store::current() {
    thread_local Store store;
    return store;
}

std::span<const std::uint8_t> Store::find(std::string_view name) const {
    const auto it = assets_.find(name);
    if (it == assets_.end()) return {};
    return it->second;
}

bool Store::has(std::string_view name) const { return assets_.find(name) != assets_.end(); }

void Store::wanted(std::string_view name) {
    if (wanted_set_.find(name) != wanted_set_.end()) return;
    wanted_set_.emplace(name);
    wanted_.emplace_back(name);
}

void Store::insert(std::string name, std::vector<std::uint8_t> png) {
    assets_[std::move(name)] = std::move(png);
    ++generation_;
}

}  // namespace lithograph
