#pragma once
// One loaded TrueType font: glyph outlines through FreeType, pair kerning
// (which the interface font keeps in its GPOS table) through HarfBuzz.
#include <cstdint>
#include <span>
#include <unordered_map>
#include <utility>

namespace lithograph {

// Bytes the linker placed in the program, between two symbols.
struct EmbeddedBytes {
    const std::uint8_t* begin = nullptr;
    const std::uint8_t* end = nullptr;

    std::span<const std::uint8_t> bytes() const { return {begin, end}; }
};

// The interface font, Jost* Medium (SIL Open Font License 1.1).
extern const EmbeddedBytes JOST_MEDIUM;

class Face {
public:
    // Parses `bytes`, which must outlive the face. A font that does not parse
    // is a fault of the program's own data: throws std::logic_error
    // "embedded font {id} won't parse: {error}".
    Face(std::span<const std::uint8_t> bytes, std::uint32_t id);
    ~Face();
    Face(const Face&) = delete;
    Face& operator=(const Face&) = delete;

    // Tells faces apart in a shared glyph cache (0 for the interface font).
    std::uint32_t id() const { return id_; }
    std::uint16_t units_per_em() const { return units_per_em_; }
    // (ascent, descent) at `size` pixels from the font's horizontal line
    // metrics; (0.8, −0.2) × size for a font without them.
    std::pair<float, float> line_metrics(float size) const;
    // The glyph for a character; 0 (the missing-glyph shape) when the font
    // has none.
    std::uint32_t glyph_index(char32_t c) const;
    // The kerning between two characters, in font units; looked up once per
    // pair and remembered.
    float kerning(char32_t left, char32_t right) const;

    // The FreeType face (an FT_Face), for rasterising.
    void* freetype() const { return face_; }

private:
    std::uint32_t id_;
    void* library_ = nullptr;  // FT_Library
    void* face_ = nullptr;     // FT_Face
    void* hb_font_ = nullptr;  // hb_font_t*
    void* hb_buffer_ = nullptr;  // hb_buffer_t*
    std::uint16_t units_per_em_ = 1000;
    bool has_line_metrics_ = false;
    float ascender_ = 0.0f;
    float descender_ = 0.0f;
    mutable std::unordered_map<std::uint64_t, float> kerning_;
};

}  // namespace lithograph
