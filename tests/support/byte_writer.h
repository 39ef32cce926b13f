#pragma once
// Builds little-endian byte strings by hand, to stage saved states that are
// valid, damaged or foreign.
#include <bit>
#include <cstdint>
#include <string_view>
#include <vector>

namespace test_support {

struct ByteWriter {
    std::vector<std::uint8_t> b;
    ByteWriter& raw(std::string_view s) {
        b.insert(b.end(), s.begin(), s.end());
        return *this;
    }
    ByteWriter& u32(std::uint32_t v) {
        for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
        return *this;
    }
    ByteWriter& f32(float v) { return u32(std::bit_cast<std::uint32_t>(v)); }
    // A text as the state stores it: a 16-bit length, then the bytes.
    ByteWriter& text(std::string_view s) {
        b.push_back(static_cast<std::uint8_t>(s.size()));
        b.push_back(static_cast<std::uint8_t>(s.size() >> 8));
        return raw(s);
    }
};

}  // namespace test_support
