#include "lithograph/presets/preset.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <limits>
#include <system_error>

#include "lithograph/model/utf8.h"

namespace lithograph {
namespace {

constexpr std::string_view HEADER = "# lithograph preset";

bool is_digit(char c) { return c >= '0' && c <= '9'; }


// An unsigned 32-bit number: an optional "+", then one or more ASCII digits
// (leading zeros allowed), refusing anything that overflows.
std::optional<std::uint32_t> read_u32(std::string_view s) {
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    if (s.empty()) return std::nullopt;
    std::uint64_t v = 0;
    for (const char c : s) {
        if (!is_digit(c)) return std::nullopt;
        v = v * 10 + static_cast<std::uint64_t>(c - '0');
        if (v > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
    }
    return static_cast<std::uint32_t>(v);
}

// One or more ASCII digits forming an unsigned 64-bit number.
std::optional<std::uint64_t> read_u64_digits(std::string_view s) {
    if (s.empty()) return std::nullopt;
    std::uint64_t v = 0;
    constexpr std::uint64_t MAX = std::numeric_limits<std::uint64_t>::max();
    for (const char c : s) {
        if (!is_digit(c)) return std::nullopt;
        const auto d = static_cast<std::uint64_t>(c - '0');
        if (v > (MAX - d) / 10) return std::nullopt;
        v = v * 10 + d;
    }
    return v;
}

// Whether a decimal number that does not fit a float is too large (rather
// than too small): the power of ten of its leading non-zero digit is not
// negative. The library reports both cases alike.
bool decimal_overflows(std::string_view mantissa, std::string_view exponent) {
    const std::size_t point = mantissa.find('.');
    const std::size_t int_digits = point == std::string_view::npos ? mantissa.size() : point;
    std::int64_t magnitude = 0;
    bool found = false;
    for (std::size_t i = 0; i < mantissa.size() && !found; ++i) {
        if (mantissa[i] == '.' || mantissa[i] == '0') continue;
        found = true;
        magnitude = i < int_digits ? static_cast<std::int64_t>(int_digits - i - 1)
                                   : -static_cast<std::int64_t>(i - int_digits);
    }
    if (!found) return false;
    // The exponent saturates: anything past a few thousand decides alone.
    bool negative = false;
    if (!exponent.empty() && (exponent.front() == '+' || exponent.front() == '-')) {
        negative = exponent.front() == '-';
        exponent.remove_prefix(1);
    }
    std::int64_t e = 0;
    for (const char c : exponent) {
        e = e * 10 + (c - '0');
        if (e > 1'000'000'000) e = 1'000'000'000;
    }
    return magnitude + (negative ? -e : e) >= 0;
}

// A 32-bit float: an optional sign, then either the words "inf", "infinity"
// or "nan" in any letter case, or decimal digits with an optional fraction
// (at least one digit in all) and an optional exponent. Numbers too large
// for a float read as an infinity, too small ones as a zero, both keeping
// their sign, as IEEE rounding has it.
std::optional<float> read_float(std::string_view s) {
    bool negative = false;
    if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
        negative = s.front() == '-';
        s.remove_prefix(1);
    }
    float value = 0.0f;
    if (equal_ascii_nocase(s, "inf") || equal_ascii_nocase(s, "infinity")) {
        value = std::numeric_limits<float>::infinity();
    } else if (equal_ascii_nocase(s, "nan")) {
        value = std::numeric_limits<float>::quiet_NaN();
    } else {
        // The grammar is checked here because the library reader accepts more
        // than a preset may hold ("nan(...)", a partial exponent left unread).
        std::size_t i = 0;
        std::size_t digits = 0;
        while (i < s.size() && is_digit(s[i])) ++i, ++digits;
        if (i < s.size() && s[i] == '.') {
            ++i;
            while (i < s.size() && is_digit(s[i])) ++i, ++digits;
        }
        if (digits == 0) return std::nullopt;
        const std::size_t mantissa_end = i;
        std::string_view exponent;
        if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
            ++i;
            const std::size_t exp_start = i;
            if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
            const std::size_t exp_digits = i;
            while (i < s.size() && is_digit(s[i])) ++i;
            if (i == exp_digits) return std::nullopt;
            exponent = s.substr(exp_start, i - exp_start);
        }
        if (i != s.size()) return std::nullopt;
        const auto r = std::from_chars(s.data(), s.data() + s.size(), value,
                                       std::chars_format::general);
        if (r.ptr != s.data() + s.size()) return std::nullopt;
        if (r.ec == std::errc::result_out_of_range) {
            value = decimal_overflows(s.substr(0, mantissa_end), exponent)
                        ? std::numeric_limits<float>::infinity()
                        : 0.0f;
        } else if (r.ec != std::errc{}) {
            return std::nullopt;
        }
    }
    return negative ? -value : value;
}

// The shortest decimal text that reads back to the same float, in plain
// positional notation (1e20 is a 1 and twenty zeros) so that a hand editor
// sees ordinary numbers. Whole numbers get no fraction.
std::string value_text(float x) {
    if (std::isnan(x)) return std::signbit(x) ? "-nan" : "nan";
    if (std::isinf(x)) return x < 0 ? "-inf" : "inf";
    // The library's shortest form may pick an exponent; it is only used for
    // its digits and the power of ten, then laid out without one.
    std::array<char, 64> buf;
    const auto r = std::to_chars(buf.data(), buf.data() + buf.size(), x,
                                 std::chars_format::scientific);
    std::string_view sci(buf.data(), static_cast<std::size_t>(r.ptr - buf.data()));
    std::string out;
    if (!sci.empty() && sci.front() == '-') {
        out += '-';
        sci.remove_prefix(1);
    }
    const std::size_t e = sci.find('e');
    std::string digits;
    for (const char c : sci.substr(0, e)) {
        if (c != '.') digits += c;
    }
    int exponent = 0;
    if (e != std::string_view::npos) {
        std::string_view exp = sci.substr(e + 1);
        bool negative = false;
        if (!exp.empty() && (exp.front() == '+' || exp.front() == '-')) {
            negative = exp.front() == '-';
            exp.remove_prefix(1);
        }
        std::from_chars(exp.data(), exp.data() + exp.size(), exponent);
        if (negative) exponent = -exponent;
    }
    // The digits read d.ddd × 10^exponent: `point` digits stand before the point.
    const int point = exponent + 1;
    const int count = static_cast<int>(digits.size());
    if (point <= 0) {
        out += "0.";
        out.append(static_cast<std::size_t>(-point), '0');
        out += digits;
    } else if (point >= count) {
        out += digits;
        out.append(static_cast<std::size_t>(point - count), '0');
    } else {
        out.append(digits, 0, static_cast<std::size_t>(point));
        out += '.';
        out.append(digits, static_cast<std::size_t>(point), std::string::npos);
    }
    return out;
}

std::string line_message(std::size_t line, std::string_view what) {
    std::string m = "line ";
    m += std::to_string(line);
    m += ": ";
    m += what;
    return m;
}

std::string quoted(std::string_view text) {
    std::string q = "\"";
    q += text;
    q += '"';
    return q;
}

const ParamSpec* spec_with_id(std::span<const ParamSpec> specs, std::uint32_t id) {
    for (const ParamSpec& s : specs) {
        if (s.id == id) return &s;
    }
    return nullptr;
}

void append_optional_line(std::string& out, std::string_view key,
                          const std::optional<std::string>& text) {
    if (!text) return;
    const std::string folded = one_line(*text);
    if (folded.empty()) return;
    out += key;
    out += " = ";
    out += folded;
    out += '\n';
}

}  // namespace

Preset Preset::capture(std::string name, std::span<const ParamSpec> specs,
                       std::span<const float> plain) {
    Preset p;
    p.name = std::move(name);
    p.values.reserve(specs.size());
    for (std::size_t i = 0; i < specs.size(); ++i) {
        p.values.push_back({specs[i].id, i < plain.size() ? plain[i] : specs[i].default_value});
    }
    return p;
}

std::string Preset::to_text(std::span<const ParamSpec> specs) const {
    std::string out;
    out += HEADER;
    out += '\n';
    out += "format = ";
    out += std::to_string(PRESET_FORMAT);
    out += '\n';
    append_optional_line(out, "product", product);
    append_optional_line(out, "version", version);
    out += "name = ";
    out += one_line(name);
    out += '\n';
    append_optional_line(out, "category", category);
    append_optional_line(out, "author", author);
    append_optional_line(out, "comment", comment);
    for (const PresetValue& v : values) {
        out += 'p';
        out += std::to_string(v.id);
        out += " = ";
        out += value_text(v.value);
        if (const ParamSpec* spec = spec_with_id(specs, v.id)) {
            // The note is only for the reader's eyes; folding it keeps a
            // stray line break in a table text from breaking the file.
            out += "  # ";
            out += one_line(spec->name);
            if (spec->kind.stepped()) {
                out += ": ";
                out += one_line(spec->format(v.value));
            }
        }
        out += '\n';
    }
    return out;
}

Result<Preset> Preset::parse(std::string_view raw) {
    raw = without_bom(raw);
    // Work on well-formed text only, so that every stored text and every
    // quoted fragment of a message is valid UTF-8.
    std::string repaired;
    std::string_view text = raw;
    if (!valid_utf8(raw)) {
        repaired = utf8_replace_invalid(raw);
        text = repaired;
    }

    Preset p;
    bool named = false;
    std::size_t line_no = 0;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::string_view line;
        const std::size_t lf = text.find('\n', pos);
        if (lf == std::string_view::npos) {
            line = text.substr(pos);
            pos = text.size();
        } else {
            line = text.substr(pos, lf - pos);
            pos = lf + 1;
            if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        }
        ++line_no;

        const std::string_view head = trim_white_space(line.substr(0, line.find('#')));
        if (head.empty()) continue;
        const std::size_t eq = head.find('=');
        if (eq == std::string_view::npos) {
            return Result<Preset>::fail(
                line_message(line_no, "expected `key = value`, found " + quoted(head)));
        }
        const std::string_view key = trim_white_space(head.substr(0, eq));
        const std::string_view short_value = trim_white_space(head.substr(eq + 1));

        // Free texts may hold "#" ("Lead #2"), so they are taken from the
        // whole line, not from the part before the comment.
        std::optional<std::string>* text_field = nullptr;
        if (key == "product") text_field = &p.product;
        else if (key == "version") text_field = &p.version;
        else if (key == "category") text_field = &p.category;
        else if (key == "author") text_field = &p.author;
        else if (key == "comment") text_field = &p.comment;

        if (key == "format") {
            const auto format = read_u32(short_value);
            if (!format || *format != PRESET_FORMAT) {
                return Result<Preset>::fail(line_message(
                    line_no, "preset format " + quoted(short_value) +
                                 " is not supported (this build reads format " +
                                 std::to_string(PRESET_FORMAT) + ")"));
            }
        } else if (key == "name" || text_field) {
            const std::string whole(trim_white_space(line.substr(line.find('=') + 1)));
            if (text_field) {
                *text_field = whole;
            } else {
                p.name = whole;
                named = true;
            }
        } else if (const auto id = key.starts_with('p') ? read_u32(key.substr(1)) : std::nullopt) {
            const auto value = read_float(short_value);
            if (!value) {
                return Result<Preset>::fail(
                    line_message(line_no, quoted(short_value) + " is not a number"));
            }
            p.values.push_back({*id, *value});
        } else {
            return Result<Preset>::fail(line_message(
                line_no, "unknown key " + quoted(key) +
                             " (expected `format`, `product`, `version`, `name`, `category`, "
                             "`author`, `comment` or `p<id>`)"));
        }
    }
    if (!named) return Result<Preset>::fail("no `name = ...` line");
    return p;
}

std::vector<float> Preset::values_for(std::span<const ParamSpec> specs) const {
    std::vector<float> out;
    out.reserve(specs.size());
    for (const ParamSpec& spec : specs) {
        float v = spec.default_value;
        for (const PresetValue& entry : values) {
            if (entry.id != spec.id) continue;
            // A "nan" typed into a file must not reach the engine; the rest of
            // the system relies on every value being a number in range.
            if (!std::isnan(entry.value)) v = spec.clamp(entry.value);
            break;
        }
        out.push_back(v);
    }
    return out;
}

Status AppVersion::accepts(std::optional<std::string_view> product,
                           std::optional<std::string_view> preset_version) const {
    if (product) {
        const std::string_view p = trim_white_space(*product);
        if (!equal_ascii_nocase(p, name)) {
            return Status::fail("it is a " + std::string(p) + " preset, not " + name);
        }
    }
    // Presets from before version lines were written came from 0.1.
    const std::string theirs_text(preset_version ? trim_white_space(*preset_version) : "0.1.0");
    const auto theirs = major_minor(theirs_text);
    if (!theirs) {
        return Status::fail("its version \u201C" + theirs_text + "\u201D isn't major.minor.patch");
    }
    const auto ours = major_minor(version);
    if (ours && *ours == *theirs) return ok_status();
    std::string m = "it was made by " + name + " " + theirs_text + "; this is " + version;
    // Only a build with a malformed version of its own lacks the clause.
    if (ours) {
        m += ", which reads " + std::to_string(ours->first) + "." + std::to_string(ours->second) +
             ".x";
    }
    return Status::fail(std::move(m));
}

std::optional<std::pair<std::uint64_t, std::uint64_t>> major_minor(std::string_view text) {
    const std::string_view t = trim_white_space(text);
    std::array<std::uint64_t, 3> numbers{};
    std::size_t count = 0;
    std::size_t start = 0;
    while (count < numbers.size()) {
        const std::size_t end = t.find_first_of(".-+", start);
        const auto n = read_u64_digits(
            t.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (!n) return std::nullopt;
        numbers[count++] = *n;
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    if (count < numbers.size()) return std::nullopt;
    return std::pair{numbers[0], numbers[1]};
}

std::string one_line(std::string_view text) {
    std::string repaired;
    if (!valid_utf8(text)) {
        repaired = utf8_replace_invalid(text);
        text = repaired;
    }
    std::string out;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find_first_of("\n\r", start);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view piece = trim_white_space(text.substr(start, end - start));
        if (!piece.empty()) {
            if (!out.empty()) out += ' ';
            out += piece;
        }
        start = end + 1;
    }
    return out;
}

}  // namespace lithograph
