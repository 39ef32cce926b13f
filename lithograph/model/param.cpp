#include "lithograph/model/param.h"

#include "lithograph/model/utf8.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <limits>
#include <system_error>

namespace lithograph {
namespace {

constexpr std::array<std::string_view, 2> TOGGLE_LABELS{"Off", "On"};

// Limits that let a NaN through, so that a NaN plain value stays visible as
// NaN instead of silently turning into an end of the range.
double limit(double x, double lo, double hi) {
    if (x < lo) return lo;
    if (x > hi) return hi;
    return x;
}

double limit01(double x) { return limit(x, 0.0, 1.0); }

// The skewed exponential curve through 0, mid and max used by Log scales whose
// range does not suit a pure logarithm, and by Bipolar scales for each half:
// plain = k * (exp(L * n) - 1), with plain(0.5) = mid and plain(1) = max.
struct Skew {
    double k;
    double l;
};

// Only a curve that actually bends is usable: with mid exactly half of max
// the formula degenerates to 0/0, and a mid outside (0, max) has no curve at
// all. Callers fall back to the linear mapping then.
std::optional<Skew> skew(double mid, double max) {
    if (!(mid > 0.0) || !(max > mid)) return std::nullopt;
    const double r = max / mid;
    const Skew s{mid / (r - 2.0), 2.0 * std::log(r - 1.0)};
    if (!std::isfinite(s.k) || !std::isfinite(s.l) || s.l == 0.0) return std::nullopt;
    return s;
}

bool pure_log(double lo, double mid, double hi) { return lo > 0.0 && lo < mid && mid < hi; }

bool bipolar_curve(double mid, double hi) { return mid < 0.5 * hi && hi > 0.0 && mid > 0.0; }


bool starts_with_ascii_nocase(std::string_view s, std::string_view prefix) {
    return s.size() >= prefix.size() && equal_ascii_nocase(s.substr(0, prefix.size()), prefix);
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Fixed-point text with exactly `decimals` digits, correctly rounded from the
// exact binary value (ties to even), keeping the sign of negative zero.
std::string number_text(float x, unsigned decimals) {
    if (std::isnan(x)) return "nan";
    if (std::isinf(x)) return x < 0 ? "-inf" : "inf";
    // Widest case: sign, 39 integer digits of FLT_MAX, point, 255 decimals.
    std::array<char, 320> buf;
    const auto r = std::to_chars(buf.data(), buf.data() + buf.size(), x, std::chars_format::fixed,
                                 static_cast<int>(decimals));
    if (r.ec != std::errc{}) return "nan";  // cannot happen with this buffer
    return std::string(buf.data(), r.ptr);
}

// A run of an optional sign then digits and points, read as a 32-bit float.
// The whole run must be one number ("1.2.3" is not). Overflow is refused as
// an infinite number would be; an underflow reads as zero of its sign.
std::optional<float> read_run(std::string_view run) {
    bool negative = false;
    std::string_view body = run;
    if (!body.empty() && (body.front() == '+' || body.front() == '-')) {
        negative = body.front() == '-';
        body.remove_prefix(1);
    }
    if (body.empty()) return std::nullopt;
    float value = 0.0f;
    const auto r = std::from_chars(body.data(), body.data() + body.size(), value,
                                   std::chars_format::fixed);
    if (r.ptr != body.data() + body.size()) return std::nullopt;
    if (r.ec == std::errc::result_out_of_range) {
        // Below one a float cannot overflow: out of range means too small.
        const std::string_view whole = body.substr(0, body.find('.'));
        for (const char c : whole) {
            if (c != '0') return std::nullopt;
        }
        value = 0.0f;
    } else if (r.ec != std::errc{}) {
        return std::nullopt;
    }
    if (!std::isfinite(value)) return std::nullopt;
    return negative ? -value : value;
}

}  // namespace

float round_half_away(float x) { return std::round(x); }

std::span<const std::string_view> ParamSpec::labels() const {
    switch (kind.tag) {
        case ParamKind::Tag::Choice:
            return kind.labels;
        case ParamKind::Tag::Toggle:
            return kind.labels.empty() ? std::span<const std::string_view>(TOGGLE_LABELS)
                                       : kind.labels;
        case ParamKind::Tag::Continuous:
            break;
    }
    return {};
}

float ParamSpec::clamp(float x) const {
    if (std::isnan(x)) return x;
    float v = x < min ? min : (x > max ? max : x);
    if (kind.stepped()) v = round_half_away(v);
    return v;
}

float ParamSpec::normalize(float x) const {
    const double lo = min;
    const double hi = max;
    if (!(hi - lo > 0.0)) return 0.0f;
    const double v = clamp(x);
    const double mid = scale.mid;
    switch (scale.tag) {
        case ParamScale::Tag::Log:
            if (pure_log(lo, mid, hi)) {
                const double n = v <= mid ? 0.5 * std::log(v / lo) / std::log(mid / lo)
                                          : 0.5 + 0.5 * std::log(v / mid) / std::log(hi / mid);
                return static_cast<float>(limit01(n));
            }
            if (const auto s = skew(mid, hi)) {
                return static_cast<float>(limit01(std::log1p(v / s->k) / s->l));
            }
            break;
        case ParamScale::Tag::Bipolar:
            if (bipolar_curve(mid, hi)) {
                if (const auto s = skew(mid, hi)) {
                    const double u = 0.5 * limit01(std::log1p(std::fabs(v) / s->k) / s->l);
                    return static_cast<float>(v < 0.0 ? 0.5 - u : 0.5 + u);
                }
            }
            break;
        case ParamScale::Tag::Linear:
        case ParamScale::Tag::Centred:
            break;
    }
    return static_cast<float>(limit01((v - lo) / (hi - lo)));
}

float ParamSpec::denormalize(float n) const {
    const double lo = min;
    const double hi = max;
    const double t = limit01(n);
    const double mid = scale.mid;
    double v = lo + (hi - lo) * t;
    switch (scale.tag) {
        case ParamScale::Tag::Log:
            if (pure_log(lo, mid, hi)) {
                v = t <= 0.5 ? lo * std::pow(mid / lo, 2.0 * t)
                             : mid * std::pow(hi / mid, 2.0 * t - 1.0);
            } else if (const auto s = skew(mid, hi)) {
                v = s->k * std::expm1(s->l * t);
            }
            break;
        case ParamScale::Tag::Bipolar:
            if (bipolar_curve(mid, hi)) {
                if (const auto s = skew(mid, hi)) {
                    double a = s->k * std::expm1(s->l * std::fabs(2.0 * t - 1.0));
                    if (!(a <= hi)) a = hi;  // also catches NaN
                    v = t < 0.5 ? -a : a;
                }
            }
            break;
        case ParamScale::Tag::Linear:
        case ParamScale::Tag::Centred:
            break;
    }
    // The float conversion may round a hair past an end; clamp settles it.
    return clamp(static_cast<float>(v));
}

std::string ParamSpec::format(float x) const {
    if (format_text && !std::isnan(x)) return format_text(clamp(x));
    if (kind.stepped()) {
        const float c = clamp(x);
        if (!std::isnan(c)) {
            const auto ls = labels();
            const double i = c < 0.0f ? 0.0 : static_cast<double>(c);
            if (i < static_cast<double>(ls.size())) return std::string(ls[static_cast<std::size_t>(i)]);
        }
    }
    const float shown = to_display ? to_display(clamp(x)) : x;
    std::string text = number_text(shown, decimals);
    if (!unit.empty()) {
        text += ' ';
        text += unit;
    }
    return text;
}

std::optional<float> ParamSpec::parse(std::string_view text) const {
    if (parse_text) {
        const std::optional<float> value = parse_text(text);
        if (!value || std::isnan(*value)) return std::nullopt;
        return clamp(*value);
    }
    if (kind.stepped()) {
        const std::string_view t = trim_white_space(text);
        const auto ls = labels();
        for (std::size_t i = 0; i < ls.size(); ++i) {
            if (equal_ascii_nocase(t, ls[i])) return static_cast<float>(i);
        }
    }

    const std::string_view s = trim_white_space_start(text);
    std::size_t end = 0;
    if (end < s.size() && (s[end] == '+' || s[end] == '-')) ++end;
    const std::size_t body = end;
    while (end < s.size() && (is_digit(s[end]) || s[end] == '.')) ++end;
    const std::string_view run = s.substr(0, end);

    std::optional<float> number;
    // A display mapping can show an end of its range as infinite (a gain of
    // zero as "-inf dB"), so such a spec must read that text back.
    if (to_display && end == body && starts_with_ascii_nocase(s.substr(end), "inf")) {
        const float inf = std::numeric_limits<float>::infinity();
        number = (body == 1 && s[0] == '-') ? -inf : inf;
    } else {
        number = read_run(run);
    }
    if (!number) return std::nullopt;

    float value = *number;
    if (kind.tag == ParamKind::Tag::Continuous && from_display) {
        value = from_display(value);
        if (!std::isfinite(value)) return std::nullopt;
    }
    return clamp(value);
}

}  // namespace lithograph
