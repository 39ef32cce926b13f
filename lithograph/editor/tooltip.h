#pragma once
// The tooltip: a small box of text below (or, without room, above) the
// control it describes, kept inside the faceplate.
#include <string>
#include <utility>

#include "lithograph/core/compositor.h"
#include "lithograph/core/geom.h"
#include "lithograph/text/text.h"

namespace lithograph {

class Tip final : public Overlay {
public:
    // The text size of every tooltip, faceplate units.
    static constexpr float TEXT_SIZE = 11.0f;

    // Places the tip for a control at `control` on a faceplate `width` ×
    // `height` units drawn at `scale` device pixels per unit (text widths
    // depend on the scale).
    Tip(std::string text, const Rect& control, Lettering lettering, float width, float height, float scale);

    Rect rect() const override { return rect_; }
    void draw(Canvas& canvas, const Transform& t) override;

    const std::string& text() const { return text_; }
    // Where the text starts: x and the baseline's y.
    std::pair<float, float> origin() const { return origin_; }

private:
    std::string text_;
    Lettering lettering_;
    Rect rect_;
    std::pair<float, float> origin_;
};

}  // namespace lithograph
