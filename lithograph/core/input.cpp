#include "lithograph/core/input.h"

#include <array>
#include <utility>

namespace lithograph {

namespace {

constexpr std::array<std::pair<std::string_view, Key::Code>, 20> NAMED_KEYS = {{
    {"Enter", Key::Enter},
    {"Escape", Key::Escape},
    {"Backspace", Key::Backspace},
    {"Delete", Key::Delete},
    {"Tab", Key::Tab},
    {"ArrowUp", Key::ArrowUp},
    {"ArrowDown", Key::ArrowDown},
    {"ArrowLeft", Key::ArrowLeft},
    {"ArrowRight", Key::ArrowRight},
    {"Home", Key::Home},
    {"End", Key::End},
    {"PageUp", Key::PageUp},
    {"PageDown", Key::PageDown},
    {"Shift", Key::Modifier},
    {"Control", Key::Modifier},
    {"Alt", Key::Modifier},
    {"AltGraph", Key::Modifier},
    {"Meta", Key::Modifier},
    {"Fn", Key::Modifier},
    {"CapsLock", Key::Modifier},
}};

// The scalar value when `text` is exactly one well-formed UTF-8 sequence:
// no overlong forms, no surrogates, nothing above U+10FFFF, no trailing bytes.
std::optional<char32_t> single_scalar(std::string_view text) {
    if (text.empty()) return std::nullopt;
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    const unsigned char lead = s[0];
    std::size_t len;
    char32_t value;
    unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
    if (lead < 0x80) {
        len = 1;
        value = lead;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
        len = 2;
        value = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        len = 3;
        value = lead & 0x0F;
        if (lead == 0xE0) lo = 0xA0;  // overlong
        if (lead == 0xED) hi = 0x9F;  // surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        len = 4;
        value = lead & 0x07;
        if (lead == 0xF0) lo = 0x90;  // overlong
        if (lead == 0xF4) hi = 0x8F;  // above U+10FFFF
    } else {
        return std::nullopt;  // a continuation byte, or a lead that is never valid
    }
    if (text.size() != len) return std::nullopt;
    if (len > 1 && (s[1] < lo || s[1] > hi)) return std::nullopt;
    for (std::size_t i = 1; i < len; ++i) {
        if ((s[i] & 0xC0) != 0x80) return std::nullopt;
        value = (value << 6) | (s[i] & 0x3F);
    }
    return value;
}

}  // namespace

Key Key::from_name(std::string_view name) {
    for (const auto& [known, code] : NAMED_KEYS) {
        if (name == known) return Key{code};
    }
    if (const auto c = single_scalar(name)) return Key::character(*c);
    return Key{Key::Other};
}

}  // namespace lithograph
