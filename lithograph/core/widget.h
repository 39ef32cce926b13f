#pragma once
// Widgets: what paints one control. A widget gets the control's rectangle
// (faceplate units), the transform to device pixels and the control's
// `WidgetState`, and keeps nothing that changes with the value. Sprite
// widgets draw a control from its skin's pictures; vector widgets draw
// unskinned controls with simple shapes.
#include <cairo.h>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "lithograph/core/canvas.h"
#include "lithograph/core/geom.h"
#include "lithograph/core/layout.h"
#include "lithograph/core/pixmap.h"
#include "lithograph/core/raster.h"

namespace lithograph {

// What a widget needs to know about its control for one paint.
struct WidgetState {
    // Normalised value, 0 to 1.
    float value = 0.0f;
    // The normalised value a knob's value arc starts from: 0.5 for a bipolar
    // parameter, 0 otherwise.
    float origin = 0.0f;
    // Discrete positions of the control, 0 for a continuous one (toggles and
    // choices report 2).
    std::uint16_t steps = 0;
    // The pointer is over the control.
    bool hovered = false;
    // The control is being pressed or dragged.
    bool pressed = false;
    // The control holds the keyboard focus.
    bool focused = false;
    // A tab whose page is the shown page of its group.
    bool selected = false;
    // Inactive: drawn faded.
    bool dimmed = false;

    friend constexpr bool operator==(const WidgetState&, const WidgetState&) = default;
};


class Widget {
public:
    virtual ~Widget() = default;
    // Paints the control; draws only inside `rect`.
    virtual void draw(Canvas& canvas, const Rect& rect, const Transform& t, const WidgetState& state) = 0;
    // True when the widget draws the dimmed look itself; otherwise the
    // compositor fades it.
    virtual bool draws_dimmed() const { return false; }
    // A part of `rect` that the widget always paints with opaque pixels, so
    // that nothing need be laid beneath it there.
    virtual std::optional<Rect> opaque(const Rect& rect) const { return std::nullopt; }
};

// The accent colour of every widget.
inline constexpr Rgba8 ACCENT{255, 154, 46, 255};

// The outline of a rectangle with corners of radius r (limited to half the
// width and height, and to 0 from below): each corner a quadratic curve
// whose control point is the rectangle's corner; starts at (x + r, y), runs
// clockwise, closed. Leaves the path in the context.
void rounded_rect(cairo_t* cr, const Rect& r, float radius);
// Fills rounded_rect(r, radius) in `color` through `t`, anti-aliased with
// non-zero winding (the rasteriser's defaults, set afresh). The widgets' own
// corners have widget_radius; the preset dialogs' have dialog::RADIUS.
void fill_rounded(Canvas& canvas, Rgba8 color, const Rect& r, const Transform& t, float radius);
// The same inside a drawing already in faceplate units (a Pen's context),
// with that context's settings.
void fill_rounded(cairo_t* cr, Rgba8 color, const Rect& r, float radius);
// The corner radius of a widget's rounded shapes: min(0.3 × min(w, h), 4).
float widget_radius(const Rect& r);

// Common geometry of a widget's rectangle.
struct Disc {
    float cx, cy, radius;
    static Disc of(const Rect& r);
};
// Values are clamped to 0..1 (NaN to 0) before use.
float clamp_value(float v);
// The knob angle of a value: v × 270 − 135 degrees, 0 at twelve o'clock.
float knob_angle(float v);

class Knob final : public Widget {
public:
    struct Colors {
        Rgba8 track{70, 70, 74};
        Rgba8 accent = ACCENT;
        Rgba8 cap{38, 38, 42};
        Rgba8 cap_lit{52, 52, 58};
        Rgba8 pointer{236, 236, 236};
    };
    Knob() = default;
    explicit Knob(Colors c) : colors_(c) {}
    void draw(Canvas& canvas, const Rect& rect, const Transform& t, const WidgetState& state) override;

    // An open polyline from `start` to `end` degrees (0 at twelve o'clock,
    // clockwise) at radius r round (cx, cy), in segments about 3 device
    // pixels long (2 to 512 of them).
    static std::vector<std::pair<float, float>> arc(float cx, float cy, float r, float start, float end,
                                                    float device_scale);
    static std::size_t arc_segments(float r, float start, float end, float device_scale);
    // The value arc's angles, running clockwise; none when the value sits
    // at its origin.
    static std::optional<std::pair<float, float>> value_arc(const WidgetState& state);

private:
    Colors colors_;
};

struct FaderColors {
    Rgba8 slot{70, 70, 74};
    Rgba8 accent = ACCENT;
    Rgba8 thumb{58, 58, 64};
    Rgba8 thumb_lit{74, 74, 82};
    Rgba8 thumb_line{236, 236, 236};
    Rgba8 marks{150, 150, 158};
};

// The travel of a vertical fader or selector in `rect`.
struct FaderGeometry {
    float g;          // thumb height
    float travel;     // T
    float thumb_top;  // for the value
    static FaderGeometry of(const Rect& r, float value);
};

class Fader final : public Widget {
public:
    Fader() = default;
    explicit Fader(FaderColors c) : colors_(c) {}
    void draw(Canvas& canvas, const Rect& rect, const Transform& t, const WidgetState& state) override;
    static void draw_slot(Canvas& canvas, const Rect& rect, const Transform& t, float value, const FaderColors& c);

private:
    FaderColors colors_;
};

class Selector final : public Widget {
public:
    Selector() = default;
    explicit Selector(FaderColors c) : colors_(c) {}
    void draw(Canvas& canvas, const Rect& rect, const Transform& t, const WidgetState& state) override;
    static void draw_slot(Canvas& canvas, const Rect& rect, const Transform& t, std::uint16_t steps,
                          const FaderColors& c);
    // The centres of the marks for `steps` positions (at least two marks).
    static std::vector<float> mark_centres(const Rect& rect, std::uint16_t steps);

private:
    FaderColors colors_;
};

class Bat final : public Widget {
public:
    struct Colors {
        Rgba8 base{70, 70, 74};
        Rgba8 lever{236, 236, 236};
        Rgba8 lever_pressed = ACCENT;
    };
    enum class Lever { Down, Middle, Up };
    Bat() = default;
    explicit Bat(Colors c) : colors_(c) {}
    void draw(Canvas& canvas, const Rect& rect, const Transform& t, const WidgetState& state) override;
    static Lever lever(const WidgetState& state);

private:
    Colors colors_;
};

class Lamp final : public Widget {
public:
    struct Colors {
        Rgba8 off{70, 70, 76};
        Rgba8 off_lit{88, 88, 96};
        Rgba8 on = ACCENT;
    };
    Lamp() = default;
    explicit Lamp(Colors c) : colors_(c) {}
    void draw(Canvas& canvas, const Rect& rect, const Transform& t, const WidgetState& state) override;

private:
    Colors colors_;
};

class Push final : public Widget {
public:
    struct Colors {
        Rgba8 hover{255, 255, 255, 22};
        Rgba8 pressed{255, 255, 255, 48};
    };
    Push() = default;
    explicit Push(Colors c) : colors_(c) {}
    void draw(Canvas& canvas, const Rect& rect, const Transform& t, const WidgetState& state) override;

private:
    Colors colors_;
};

class Field final : public Widget {
public:
    struct Colors {
        Rgba8 fill{24, 24, 27};
        Rgba8 fill_lit{36, 36, 40};
        Rgba8 outline{220, 220, 220, 90};
        Rgba8 chevron{237, 237, 237};
    };
    Field() = default;
    explicit Field(Colors c) : colors_(c) {}
    void draw(Canvas& canvas, const Rect& rect, const Transform& t, const WidgetState& state) override;

private:
    Colors colors_;
};

class Tab final : public Widget {
public:
    struct Colors {
        Rgba8 fill{24, 24, 27};
        Rgba8 fill_selected{58, 58, 64};
        Rgba8 outline{220, 220, 220, 90};
        Rgba8 dot_off{70, 70, 76};
        Rgba8 dot_on = ACCENT;
    };
    Tab() = default;
    explicit Tab(Colors c) : colors_(c) {}
    void draw(Canvas& canvas, const Rect& rect, const Transform& t, const WidgetState& state) override;

private:
    Colors colors_;
};

class Blank final : public Widget {
public:
    void draw(Canvas&, const Rect&, const Transform&, const WidgetState&) override {}
};

// Draws one layer's rendition at device scale s with its top-left corner at
// (x, y) faceplate units, turned by `degrees` about (cx, cy) when non-zero,
// bilinear, source-over, never outside `clip` (faceplate units).
void draw_layer(Canvas& canvas, Rendition& layer, const Transform& t, float x, float y, float degrees, float cx,
                float cy, const Rect& clip);

class SpriteKnob final : public Widget {
public:
    SpriteKnob(std::shared_ptr<SkinRaster> skin, float sweep, float period)
        : skin_(std::move(skin)), sweep_(sweep), period_(period) {}
    void draw(Canvas& canvas, const Rect& rect, const Transform& t, const WidgetState& state) override;

    // Which layers a knob shows at value v: the body (or film-strip frame)
    // layer drawn unrotated, and the layer turned by `degrees` (none for a
    // film strip).
    struct Pose {
        std::size_t still;
        std::optional<std::size_t> turned;
        float degrees;
    };
    static Pose pose(std::size_t layers, float sweep, float period, float value);

private:
    std::shared_ptr<SkinRaster> skin_;
    float sweep_;
    float period_;
};

class SpriteSwitch final : public Widget {
public:
    explicit SpriteSwitch(std::shared_ptr<SkinRaster> skin) : skin_(std::move(skin)) {}
    void draw(Canvas& canvas, const Rect& rect, const Transform& t, const WidgetState& state) override;
    static std::size_t layer(std::size_t layers, float value);

private:
    std::shared_ptr<SkinRaster> skin_;
};

class SpriteTab final : public Widget {
public:
    explicit SpriteTab(std::shared_ptr<SkinRaster> skin) : skin_(std::move(skin)) {}
    void draw(Canvas& canvas, const Rect& rect, const Transform& t, const WidgetState& state) override;
    static std::size_t layer(std::size_t layers, const WidgetState& state);

private:
    std::shared_ptr<SkinRaster> skin_;
};

class SpriteFader final : public Widget {
public:
    SpriteFader(std::shared_ptr<SkinRaster> skin, bool selector, FaderColors colors = {})
        : skin_(std::move(skin)), selector_(selector), colors_(colors) {}
    void draw(Canvas& canvas, const Rect& rect, const Transform& t, const WidgetState& state) override;
    bool draws_dimmed() const override;

private:
    std::shared_ptr<SkinRaster> skin_;
    bool selector_;
    FaderColors colors_;
};

// The widget for a control of this kind without a skin.
std::unique_ptr<Widget> default_widget(const ControlKind& kind);
// The widget for a control when nothing else claims it: the sprite widget
// for its kind when it has a skin (and its kind draws from one), otherwise
// default_widget.
std::unique_ptr<Widget> widget_for(const Control& control, SkinCache& skins);

}  // namespace lithograph
