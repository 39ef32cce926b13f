#pragma once
// The asset store: PNG bytes by name, for pictures of the asset form. One per
// thread. Nothing in this program fills it, so asset-form pictures show their
// best available fallback; whoever fills it must advance the generation so
// that provisional renditions and page crops are redone.
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace lithograph {

class Store {
public:
    // This thread's store.
    static Store& current();

    // The bytes of an asset, empty when the store does not hold it.
    std::span<const std::uint8_t> find(std::string_view name) const;
    bool has(std::string_view name) const;
    // Records that `name` was asked for, once, in the order first asked.
    void wanted(std::string_view name);
    const std::vector<std::string>& wanted_names() const { return wanted_; }
    // Adds or replaces an asset and advances the generation.
    void insert(std::string name, std::vector<std::uint8_t> png);
    std::uint64_t generation() const { return generation_; }

private:
    std::map<std::string, std::vector<std::uint8_t>, std::less<>> assets_;
    std::vector<std::string> wanted_;
    std::set<std::string, std::less<>> wanted_set_;
    std::uint64_t generation_ = 0;
};

}  // namespace lithograph
