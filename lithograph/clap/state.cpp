/*
 * Serialises the plug-in state into a little-endian byte layout and reads it back. encode writes
 * the magic, the version, a count, then (CLAP id, value) pairs, the zoom, and the settings pairs
 * as length-prefixed text. decode checks the magic and the version, checks the parameter count
 * against the buffer's length before reading, and maps ids to parameter indices through ParamIds.
 * It reads the zoom only from version 2 on, and the settings pairs, through decode_ui, only at
 * version 3. Failures come back as a DecodeError in the returned variant.
 */
#include "lithograph/clap/state.h"

#include <bit>
#include <cmath>
#include <algorithm>
#include <cstring>

#include "lithograph/model/utf8.h"
#include "lithograph/native/zoom.h"

namespace lithograph {
namespace {

// Least significant byte first: 0x01020304 is written as 04 03 02 01.
void put_u32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
// The float goes out as its raw bit pattern, so any value, NaN included, survives the trip; decode
// filters the zoom itself.
void put_f32(std::vector<std::uint8_t>& out, float v) { put_u32(out, std::bit_cast<std::uint32_t>(v)); }
void put_text(std::vector<std::uint8_t>& out, std::string_view text) {
    // Cut to 0xFFFF bytes so the length fits the two-byte prefix; cutting on a character boundary
    // keeps a valid UTF-8 text valid.
    const std::string_view t = cut_utf8(text, 0xFFFF);
    out.push_back(static_cast<std::uint8_t>(t.size()));
    out.push_back(static_cast<std::uint8_t>(t.size() >> 8));
    out.insert(out.end(), t.begin(), t.end());
}

// Reads four bytes at `at` with no length check of its own; every caller checks the remaining
// length before calling.
std::uint32_t get_u32(std::span<const std::uint8_t> b, std::size_t at) {
    return std::uint32_t{b[at]} | std::uint32_t{b[at + 1]} << 8 | std::uint32_t{b[at + 2]} << 16 |
           std::uint32_t{b[at + 3]} << 24;
}
float get_f32(std::span<const std::uint8_t> b, std::size_t at) {
    return std::bit_cast<float>(get_u32(b, at));
}

}  // namespace

std::string DecodeError::message() const {
    switch (kind) {
        case Kind::BadMagic: return "not lithograph state (bad magic)";
        case Kind::UnsupportedVersion:
            // Versions count from 1: a 0 is damage, not the future.
            if (version == 0) return "state version 0 does not exist (the state is damaged)";
            return "state version " + std::to_string(version) +
                   " is newer than this build supports (" + std::to_string(STATE_VERSION) + ")";
        case Kind::Truncated: return "state is truncated";
    }
    // Reached only when `kind` holds a value outside the enumeration.
    return "state is damaged";
}

// Example: "aé" is 61 C3 A9; with max 2, text[2] is the continuation byte A9, so n backs off to 1
// and the result is "a". text[n] is in range because the size exceeds max.
std::string_view cut_utf8(std::string_view text, std::size_t max) {
    if (text.size() <= max) return text;
    std::size_t n = max;
    // Back off over continuation bytes so the cut never splits a character.
    while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
    return text.substr(0, n);
}

// Only the first min(specs, values) parameters are written. The reservation counts 20 fixed bytes
// (magic, version, count, zoom, pair count) and 8 per parameter; the settings text grows the
// vector as needed.
std::vector<std::uint8_t> encode(std::span<const ParamSpec> specs, std::span<const float> values,
                                 std::span<const SettingPair> pairs, float zoom) {
    std::vector<std::uint8_t> out;
    const std::size_t n = std::min(specs.size(), values.size());
    out.reserve(20 + 8 * n);
    for (char c : STATE_MAGIC) out.push_back(static_cast<std::uint8_t>(c));
    put_u32(out, STATE_VERSION);
    put_u32(out, static_cast<std::uint32_t>(n));
    for (std::size_t i = 0; i < n; ++i) {
        put_u32(out, specs[i].id);
        put_f32(out, values[i]);
    }
    put_f32(out, zoom);
    put_u32(out, static_cast<std::uint32_t>(pairs.size()));
    for (const SettingPair& p : pairs) {
        put_text(out, p.first);
        put_text(out, p.second);
    }
    return out;
}

// Every failure here is Truncated; invalid UTF-8 in a text is replaced rather than rejected, and
// bytes after the last pair are ignored.
std::variant<std::vector<SettingPair>, DecodeError> decode_ui(std::span<const std::uint8_t> bytes,
                                                              std::size_t offset) {
    const DecodeError truncated{DecodeError::Kind::Truncated};
    // Yields 0 instead of wrapping when `at` lies past the end, so an offset beyond the buffer
    // reads as truncated.
    auto remaining = [&](std::size_t at) { return at <= bytes.size() ? bytes.size() - at : 0; };
    if (remaining(offset) < 4) return truncated;
    const std::uint32_t m = get_u32(bytes, offset);
    std::size_t at = offset + 4;
    std::vector<SettingPair> pairs;
    // Never trust the count for a reservation: each pair needs 4 bytes at least.
    pairs.reserve(std::min<std::size_t>(m, remaining(at) / 4));
    auto text = [&](std::string& out) {
        if (remaining(at) < 2) return false;
        const std::size_t len = std::size_t{bytes[at]} | std::size_t{bytes[at + 1]} << 8;
        at += 2;
        if (remaining(at) < len) return false;
        out = utf8_replace_invalid(std::string_view(reinterpret_cast<const char*>(bytes.data() + at), len));
        at += len;
        return true;
    };
    for (std::uint32_t k = 0; k < m; ++k) {
        SettingPair p;
        if (!text(p.first) || !text(p.second)) return truncated;
        pairs.push_back(std::move(p));
    }
    return pairs;
}

// The magic is checked before any length, so short foreign data reports BadMagic rather than
// Truncated.
std::variant<DecodedState, DecodeError> decode(std::span<const std::uint8_t> bytes,
                                               const ParamIds& ids) {
    if (bytes.size() < 4 || std::memcmp(bytes.data(), STATE_MAGIC, 4) != 0)
        return DecodeError{DecodeError::Kind::BadMagic};
    // 12 bytes hold the magic, the version and the parameter count.
    if (bytes.size() < 12) return DecodeError{DecodeError::Kind::Truncated};
    const std::uint32_t version = get_u32(bytes, 4);
    if (version < 1 || version > STATE_VERSION)
        return DecodeError{DecodeError::Kind::UnsupportedVersion, version};
    // Kept in 64 bits so that 12 + 8 * n below cannot wrap.
    const std::uint64_t n = get_u32(bytes, 8);
    const std::size_t zoom_bytes = version >= 2 ? 4 : 0;
    // Dividing the room by 8 avoids multiplying a hostile n. Example: 30 bytes at version 1 leave
    // (30 − 12) / 8 = 2, so n may be at most 2; from version 2 on, the zoom's 4 bytes are set
    // aside first.
    if (bytes.size() < 12 + zoom_bytes || (bytes.size() - 12 - zoom_bytes) / 8 < n)
        return DecodeError{DecodeError::Kind::Truncated};

    DecodedState state;
    state.values.reserve(n);
    for (std::uint64_t k = 0; k < n; ++k) {
        const std::size_t at = 12 + 8 * k;
        // Ids this build does not know are skipped, so `values` may hold fewer than n entries.
        if (const auto index = ids.index(get_u32(bytes, at)))
            state.values.emplace_back(*index, get_f32(bytes, at + 4));
    }
    const std::size_t after = 12 + 8 * n;
    if (version >= 2) {
        const float z = get_f32(bytes, after);
        // A non-finite zoom leaves `zoom` empty; any other value is snapped to a zoom step.
        if (std::isfinite(z)) state.zoom = nearest_zoom(z);
    }
    if (version == 3) {
        // The pairs start right after the zoom; their failure discards the whole state, parameter
        // values included.
        auto pairs = decode_ui(bytes, after + 4);
        if (auto* e = std::get_if<DecodeError>(&pairs)) return *e;
        state.pairs = std::move(std::get<std::vector<SettingPair>>(pairs));
    }
    return state;
}

}  // namespace lithograph
