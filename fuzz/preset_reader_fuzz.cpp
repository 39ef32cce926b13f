// Fuzz target for the preset reader.
//
// Any bytes may arrive as a preset (a dropped file, the clipboard, a library
// entry), so the reader must never crash, and whatever it accepts must
// survive being written and read again: the writer folds every text onto one
// line and drops empty optional texts, so the re-read preset is compared
// with the first one folded the same way, values bit for bit.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "kestrel/params.h"
#include "lithograph/presets/preset.h"
#include "lithograph/model/utf8.h"

namespace {

using lithograph::Preset;

void check(bool ok) {
    if (!ok) std::abort();
}

std::optional<std::string> folded(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    std::string f = lithograph::one_line(*text);
    if (f.empty()) return std::nullopt;
    return f;
}

bool same_bits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const auto first = Preset::parse(input);
    if (!first.ok()) {
        // Messages are shown to the user as they are.
        check(!first.error().empty() && lithograph::valid_utf8(first.error()));
        return 0;
    }
    const Preset& p = first.value();
    check(lithograph::valid_utf8(p.name));

    const std::string text = p.to_text(kestrel::PARAMS);
    check(lithograph::valid_utf8(text));
    const auto second = Preset::parse(text);
    if (!second.ok()) std::abort();
    const Preset& q = second.value();

    check(q.name == lithograph::one_line(p.name));
    check(q.product == folded(p.product));
    check(q.version == folded(p.version));
    check(q.category == folded(p.category));
    check(q.author == folded(p.author));
    check(q.comment == folded(p.comment));
    check(q.values.size() == p.values.size());
    for (std::size_t i = 0; i < p.values.size(); ++i) {
        check(q.values[i].id == p.values[i].id);
        check(same_bits(q.values[i].value, p.values[i].value));
    }
    // Written text is a fixed point of reading and writing.
    check(q.to_text(kestrel::PARAMS) == text);

    // Whatever was read, applying it yields a number in range per parameter.
    const auto values = p.values_for(kestrel::PARAMS);
    check(values.size() == kestrel::PARAMS.size());
    for (std::size_t i = 0; i < values.size(); ++i) {
        const auto& spec = kestrel::PARAMS[i];
        check(values[i] >= spec.min && values[i] <= spec.max);
        if (spec.kind.stepped()) check(values[i] == std::round(values[i]));
    }

    const lithograph::AppVersion app{"Kestrel", "0.3.0"};
    const auto accepted = app.accepts(p.product, p.version);
    check(accepted.ok() || lithograph::valid_utf8(accepted.error()));
    return 0;
}
