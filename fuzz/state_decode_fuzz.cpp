// Fuzz target for the saved-state reader.
//
// A host hands back whatever its project file holds, damaged or foreign, so
// the reader must never read past the data whatever the counts and lengths
// claim. Whatever it accepts must make sense: known parameters only, a zoom
// step, well-formed texts, and the same state again after writing it out.
#include <cstddef>
#include <cstdint>
#include <array>
#include <cstdlib>
#include <cstring>
#include <span>
#include <variant>

#include "kestrel/params.h"
#include "lithograph/clap/param_ids.h"
#include "lithograph/clap/state.h"
#include "lithograph/model/utf8.h"
#include "lithograph/native/zoom.h"

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

const lithograph::ParamIds& ids() {
    static const lithograph::ParamIds table = *lithograph::ParamIds::build(kestrel::PARAMS);
    return table;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace lithograph;
    auto decoded = decode(std::span<const std::uint8_t>(data, size), ids());
    if (std::holds_alternative<DecodeError>(decoded)) {
        check(!std::get<DecodeError>(decoded).message().empty());
        return 0;
    }
    const DecodedState& s = std::get<DecodedState>(decoded);
    std::array<float, kestrel::PARAMS.size()> values{};
    for (std::size_t i = 0; i < values.size(); ++i) values[i] = kestrel::PARAMS[i].default_value;
    for (const auto& [index, v] : s.values) {
        check(index < values.size());
        values[index] = v;
    }
    if (s.zoom) check(nearest_zoom(*s.zoom) == *s.zoom);
    for (const auto& [k, v] : s.pairs) check(valid_utf8(k) && valid_utf8(v));

    // Written out and read again, the state is the same.
    const auto bytes = encode(kestrel::PARAMS, values, s.pairs, s.zoom.value_or(1.0f));
    auto again = decode(bytes, ids());
    check(std::holds_alternative<DecodedState>(again));
    const DecodedState& t = std::get<DecodedState>(again);
    check(t.pairs == s.pairs);
    check(t.values.size() == values.size());
    for (std::size_t i = 0; i < values.size(); ++i) {
        check(t.values[i].first == i);
        check(std::memcmp(&t.values[i].second, &values[i], sizeof(float)) == 0);
    }
    return 0;
}
