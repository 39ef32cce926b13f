/*
 * Converts the Decay parameter between seconds and display text, in both directions. decay_text
 * writes two decimals below a second and one from a second up, and writes "Freeze" from DECAY_MAX
 * up. parse_decay accepts "freeze", "inf" or "infinite" as DECAY_MAX. Otherwise it takes an
 * optional '+', digits and dots, and an optional unit of ms, s, sec or secs in any case. The two
 * are the pair that the Decay entry of PARAMS uses as its format_text and parse_text.
 */
#include "kestrel/params.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <system_error>

#include "lithograph/model/utf8.h"

namespace kestrel {

namespace {

std::string fixed(double x, int decimals) {
    std::array<char, 64> buf;
    const auto r = std::to_chars(buf.data(), buf.data() + buf.size(), x, std::chars_format::fixed, decimals);
    // If to_chars fails, for example because the 64 characters are too few, the text is "0".
    return r.ec == std::errc{} ? std::string(buf.data(), r.ptr) : std::string("0");
}

bool is_number_char(char c) { return (c >= '0' && c <= '9') || c == '.'; }

}  // namespace

std::string decay_text(float seconds) {
    if (std::isnan(seconds)) return "nan";
    if (seconds >= DECAY_MAX) return "Freeze";
    // Two decimals below a second, one above: "0.15 s", "2.5 s", "12.0 s".
    const int decimals = seconds < 1.0f ? 2 : 1;
    std::string number = fixed(seconds, decimals);
    // A time just short of the top must not read as a time that would be
    // read back as the top (Freeze): it shows one step lower instead.
    if (std::strtod(number.c_str(), nullptr) >= DECAY_MAX) number = fixed(DECAY_MAX - 0.1, 1);
    return number + " s";
}

std::optional<float> parse_decay(std::string_view text) {
    const std::string_view t = lithograph::trim_white_space(text);
    if (lithograph::equal_ascii_nocase(t, "freeze") || lithograph::equal_ascii_nocase(t, "inf") ||
        lithograph::equal_ascii_nocase(t, "infinite")) {
        return DECAY_MAX;
    }
    // Only '+' is skipped, so "-1" finds no digits and fails.
    const std::size_t start = !t.empty() && t[0] == '+' ? 1 : 0;
    std::size_t end = start;
    while (end < t.size() && is_number_char(t[end])) ++end;
    const std::string_view number = t.substr(start, end - start);
    if (number.empty()) return std::nullopt;
    double value = 0.0;
    const auto r = std::from_chars(number.data(), number.data() + number.size(), value, std::chars_format::fixed);
    // A second dot stops from_chars early: "1.2.3" leaves ".3" unread, so the text is rejected.
    if (r.ec != std::errc{} || r.ptr != number.data() + number.size() || !std::isfinite(value)) return std::nullopt;
    // Whitespace between the number and its unit is allowed, so "2500ms" and "2500 ms" both give
    // 2.5.
    const std::string_view unit = lithograph::trim_white_space(t.substr(end));
    if (lithograph::equal_ascii_nocase(unit, "ms")) {
        value /= 1000.0;
    } else if (!(unit.empty() || lithograph::equal_ascii_nocase(unit, "s") || lithograph::equal_ascii_nocase(unit, "sec") ||
                 lithograph::equal_ascii_nocase(unit, "secs"))) {
        return std::nullopt;
    }
    // The value is not clamped to DECAY_MIN..DECAY_MAX here.
    return static_cast<float>(value);
}

}  // namespace kestrel
