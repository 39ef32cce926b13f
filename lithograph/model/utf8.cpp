/*
 * Validates, repairs, trims, lower-cases and converts UTF-8 text by walking the bytes one sequence
 * at a time with one lead-byte table: the lead byte fixes the sequence length and the allowed
 * range of the second byte, and every later byte must be a continuation byte. sequence_at is the
 * shared step for repair, lower-casing and conversion to code points, and decode and append_utf8
 * turn a checked sequence into a code point and back. Case mapping beyond ASCII goes through a
 * private UTF-8 locale made once on first use. escape_controls chains repair, conversion, escaping
 * and re-encoding.
 */
#include "lithograph/model/utf8.h"

#include <locale.h>
#include <wctype.h>

namespace lithograph {

// Answers the offset of the first byte that cannot start or continue a well-formed sequence. For
// example, in "a\xC3" the lead 0xC3 needs 2 bytes but only 1 is left, so the answer is 1.
std::size_t utf8_valid_prefix(std::string_view text) {
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    std::size_t i = 0;
    while (i < n) {
        const unsigned char c = s[i];
        std::size_t len;
        unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
        if (c < 0x80) {
            ++i;
            continue;
        } else if (c >= 0xC2 && c <= 0xDF) {
            len = 2;
        } else if (c >= 0xE0 && c <= 0xEF) {
            len = 3;
            if (c == 0xE0) lo = 0xA0;       // overlong
            if (c == 0xED) hi = 0x9F;       // surrogates
        } else if (c >= 0xF0 && c <= 0xF4) {
            len = 4;
            if (c == 0xF0) lo = 0x90;       // overlong
            if (c == 0xF4) hi = 0x8F;       // above U+10FFFF
        } else {
            return i;
        }
        // i < n holds here, so n - i cannot wrap. A sequence cut off at the end makes the prefix
        // stop before its lead byte.
        if (n - i < len) return i;
        // Only the second byte gets the narrowed range. For example, after 0xE0 it must be at
        // least 0xA0, so the overlong E0 80 80 stops here.
        if (s[i + 1] < lo || s[i + 1] > hi) return i;
        for (std::size_t k = 2; k < len; ++k) {
            if ((s[i + k] & 0xC0) != 0x80) return i;
        }
        i += len;
    }
    return n;
}

bool valid_utf8(std::string_view text) { return utf8_valid_prefix(text) == text.size(); }

namespace {

// The sequence starting at s[i]: its length when it is well-formed, else 0,
// with `taken` set to the length of its maximal well-formed prefix (at least
// one byte), which is what one replacement character stands for.
std::size_t sequence_at(const unsigned char* s, std::size_t n, std::size_t i, std::size_t& taken) {
    const unsigned char c = s[i];
    // taken starts at 1, so a bad lead byte, or a lead with a bad second byte, consumes only
    // itself.
    taken = 1;
    if (c < 0x80) return 1;
    std::size_t len;
    unsigned char lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
        len = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        len = 3;
        if (c == 0xE0) lo = 0xA0;
        if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        len = 4;
        if (c == 0xF0) lo = 0x90;
        if (c == 0xF4) hi = 0x8F;
    } else {
        return 0;
    }
    // Each byte that fits raises taken. For E2 82 followed by 'A', taken ends at 2: those two
    // bytes become one replacement character, and 'A' is read again on the next step.
    for (std::size_t k = 1; k < len; ++k) {
        if (i + k >= n) return 0;
        const unsigned char b = s[i + k];
        const bool fits = k == 1 ? (b >= lo && b <= hi) : ((b & 0xC0) == 0x80);
        if (!fits) return 0;
        taken = k + 1;
    }
    return len;
}

// The byte length of the white-space character at the start of s, or 0.
std::size_t white_space_at(std::string_view s) {
    if (s.empty()) return 0;
    const auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    const unsigned char c = b(0);
    // Space, plus tab, line feed, vertical tab, form feed and carriage return.
    if (c == ' ' || (c >= 0x09 && c <= 0x0D)) return 1;
    if (s.size() >= 2 && c == 0xC2 && (b(1) == 0x85 || b(1) == 0xA0)) return 2;
    if (s.size() < 3) return 0;
    if (c == 0xE1 && b(1) == 0x9A && b(2) == 0x80) return 3;  // U+1680
    if (c == 0xE2 && b(1) == 0x80) {
        const unsigned char t = b(2);
        // U+2000..U+200A, U+2028, U+2029, U+202F
        if ((t >= 0x80 && t <= 0x8A) || t == 0xA8 || t == 0xA9 || t == 0xAF) return 3;
    }
    if (c == 0xE2 && b(1) == 0x81 && b(2) == 0x9F) return 3;  // U+205F
    if (c == 0xE3 && b(1) == 0x80 && b(2) == 0x80) return 3;  // U+3000
    return 0;
}

}  // namespace

std::string utf8_replace_invalid(std::string_view text) {
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    std::string out;
    out.reserve(n);
    std::size_t i = 0;
    while (i < n) {
        std::size_t taken = 0;
        // Zero means ill-formed. One U+FFFD then stands for the taken bytes, which are at least
        // one, so the loop always advances.
        if (const std::size_t len = sequence_at(s, n, i, taken)) {
            out.append(text.substr(i, len));
            i += len;
        } else {
            out.append("\xEF\xBF\xBD");
            i += taken;
        }
    }
    return out;
}

// white_space_at answers 0 on empty text or a non-space start, which ends the loop.
std::string_view trim_white_space_start(std::string_view text) {
    while (const std::size_t n = white_space_at(text)) text.remove_prefix(n);
    return text;
}

std::string_view trim_white_space_end(std::string_view text) {
    for (;;) {
        std::size_t n = 0;
        // A character of 1 to 3 bytes ending the text, tried shortest first so
        // that a stray continuation byte is never read as part of one.
        for (std::size_t len = 1; len <= 3 && len <= text.size() && n == 0; ++len) {
            // A match must use exactly len bytes. A 3-byte suffix C2 A0 X makes white_space_at
            // answer 2, not 3, so it is not taken.
            if (white_space_at(text.substr(text.size() - len)) == len) n = len;
        }
        if (n == 0) return text;
        text.remove_suffix(n);
    }
}

std::string_view trim_white_space(std::string_view text) {
    return trim_white_space_end(trim_white_space_start(text));
}

// Only A-Z are folded; bytes from 0x80 up must match exactly.
bool equal_ascii_nocase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

}  // namespace lithograph

namespace lithograph {

namespace {

// Unicode case mapping from the C library, through a UTF-8 locale object
// of our own so that the process's locale is never touched.
locale_t utf8_locale() {
    // Made once, on the first call, by a static initialiser that C++ runs only once even across
    // threads. If neither locale name exists, the null result is kept and only ASCII gets lowered.
    static const locale_t loc = [] {
        locale_t l = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
        if (!l) l = newlocale(LC_CTYPE_MASK, "C.utf8", static_cast<locale_t>(nullptr));
        return l;
    }();
    return loc;
}

char32_t lower_char(char32_t c) {
    // Adding 32 maps A-Z onto a-z.
    if (c < 0x80) return (c >= 'A' && c <= 'Z') ? c + 32 : c;
    const locale_t loc = utf8_locale();
    if (!loc) return c;
    // A character with no lower-case form comes back unchanged.
    return static_cast<char32_t>(towlower_l(static_cast<wint_t>(c), loc));
}

// Picks 1 to 4 bytes by magnitude. For example, U+00E9 is below 0x800, so it becomes 0xC0|0x03 =
// 0xC3 followed by 0x80|0x29 = 0xA9.
void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// The code point of the well-formed sequence of `len` bytes at s.
char32_t decode(const unsigned char* s, std::size_t len) {
    if (len == 1) return s[0];
    // 0xFF >> (len + 1) keeps the lead byte's payload bits: 0x1F for two bytes, 0x0F for three,
    // 0x07 for four. Each continuation byte then adds six bits.
    char32_t c = s[0] & (0xFF >> (len + 1));
    for (std::size_t k = 1; k < len; ++k) c = (c << 6) | (s[k] & 0x3F);
    return c;
}

}  // namespace

std::string lower_unicode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    std::size_t i = 0;
    while (i < n) {
        std::size_t taken = 0;
        const std::size_t len = sequence_at(s, n, i, taken);
        // Ill-formed bytes are copied unchanged, not replaced, so they keep their place in the
        // output.
        if (len == 0) {
            out.append(text.substr(i, taken));
            i += taken;
            continue;
        }
        append_utf8(out, lower_char(decode(s + i, len)));
        i += len;
    }
    return out;
}

std::u32string utf8_to_u32(std::string_view text) {
    std::u32string out;
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    std::size_t i = 0;
    while (i < n) {
        std::size_t taken = 0;
        const std::size_t len = sequence_at(s, n, i, taken);
        if (len == 0) {
            out += U'\uFFFD';
            i += taken;
            continue;
        }
        out += decode(s + i, len);
        i += len;
    }
    return out;
}

std::string u32_to_utf8(std::u32string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char32_t c : text) {
        // Surrogates and values above U+10FFFF cannot be encoded, so they become U+FFFD before
        // append_utf8 sees them.
        if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = U'\uFFFD';
        append_utf8(out, c);
    }
    return out;
}

std::string curly_quoted(std::string_view text) {
    std::string out = "\u201C";
    out += text;
    out += "\u201D";
    return out;
}

std::string_view without_bom(std::string_view text) {
    constexpr std::string_view BOM = "\xEF\xBB\xBF";
    // substr(0, 3) of a shorter text just yields a shorter view, so the comparison fails instead
    // of throwing.
    return text.substr(0, BOM.size()) == BOM ? text.substr(BOM.size()) : text;
}

std::string escape_controls(std::string_view text) {
    // Repairing first gives utf8_to_u32 only well-formed input. Working on code points lets the C1
    // controls U+0080..U+009F, which are two-byte sequences, be recognised.
    const std::u32string chars = utf8_to_u32(utf8_replace_invalid(text));
    std::u32string out;
    out.reserve(chars.size());
    static constexpr char HEX[] = "0123456789ABCDEF";
    for (const char32_t c : chars) {
        if (c < 0x20 || (c >= 0x7F && c < 0xA0)) {
            // For example, ESC (0x1B) becomes the four characters \x1B, using HEX[1] and HEX[11].
            for (const char e : {'\\', 'x', HEX[(c >> 4) & 15], HEX[c & 15]}) out.push_back(static_cast<char32_t>(e));
        } else {
            out.push_back(c);
        }
    }
    return u32_to_utf8(out);
}

}  // namespace lithograph
