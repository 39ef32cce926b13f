#pragma once
// The faceplate field that shows the current preset: its name (or "Init"),
// a "*" while it has unsaved changes, a flash message in place of the name
// for a moment after a preset operation, and the two step arrows.
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "lithograph/core/raster.h"
#include "lithograph/editor/editor_widget.h"
#include "lithograph/editor/theme.h"
#include "lithograph/text/text.h"

namespace lithograph {

class PresetField final : public EditorWidget {
public:
    static constexpr float TEXT_SIZE = 11.0f;

    PresetField() : lettering_(Lettering::shared()) {}

    bool update(EditorState& state) override;
    void draw(Canvas& canvas, const Rect& rect, const Transform& t, const WidgetState& state) const override;

    // The text shown: the flash, else the name, else "Init".
    std::string_view shown() const;
    // Whether the "*" is drawn.
    bool starred() const { return !flash_ && modified_; }

private:
    // The field's box and arrows, painted once per size and kept: painting
    // them with the vector painter allocates every time, and the field is
    // repainted whenever the faceplate under it is.
    struct Frame {
        Transform t;
        Rect rect;
        Theme theme;
        std::int32_t x = 0, y = 0;  // device pixels of the pictures' corner
        std::unique_ptr<Rendition> plain, hovered;
    };
    static void paint_frame(cairo_t* cr, const Rect& rect, bool hovered);
    // Draws the frame from the kept pictures; false when the transform
    // turns or shears the field, which the pictures cannot follow.
    bool draw_kept_frame(Canvas& canvas, const Rect& rect, const Transform& t, bool hovered) const;

    mutable Frame frame_;
    Lettering lettering_;
    std::optional<std::string> name_;
    std::optional<std::string> flash_;
    bool modified_ = false;
};

}  // namespace lithograph
