// The tooltip's place beside its control and its picture; the close button.
#include "lithograph/editor/tooltip.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "lithograph/editor/theme.h"

namespace {

using namespace lithograph;

constexpr float W = 400, H = 300;

struct Metrics {
    float ascent, descent;
};

Metrics metrics() {
    const auto [a, d] = Lettering::shared().face->line_metrics(11);
    return {a, d};
}

float text_width(const std::string& text, float scale = 1.0f) {
    const Lettering l = Lettering::shared();
    return l.text->width(*l.face, text, 11, scale);
}

Tip tip(const std::string& text, const Rect& control, float w = W, float h = H, float scale = 1.0f) {
    return Tip(text, control, Lettering::shared(), w, h, scale);
}

TEST(TipPlacement, SitsCentredBelowItsControlWithRoomForTheText) {
    const Metrics m = metrics();
    const Tip t = tip("Mix 50 %", {100, 100, 40, 40});
    const Rect r = t.rect();
    EXPECT_FLOAT_EQ(r.w, text_width("Mix 50 %") + 12);
    EXPECT_FLOAT_EQ(r.h, m.ascent - m.descent + 6);
    EXPECT_FLOAT_EQ(r.y, 144);
    EXPECT_FLOAT_EQ(r.x + r.w / 2, 120);
    EXPECT_FLOAT_EQ(t.origin().first, r.x + 6);
    EXPECT_FLOAT_EQ(t.origin().second, r.y + 3 + m.ascent);
}

TEST(TipPlacement, KeepsInsideTheFaceplate) {
    const std::string text = "Resonance 0.50";
    const float w = text_width(text) + 12;
    const float h = metrics().ascent - metrics().descent + 6;
    const struct {
        const char* what;
        Rect control;
        float x, y;
    } cases[] = {
        // Below would cross H − 2: above the control instead.
        {"at the bottom edge", {100, 270, 40, 20}, 120 - w / 2, 270 - 4 - h},
        // One unit to spare below the tip: it stays below; one unit short:
        // it goes above.
        {"with room below", {100, 100, 40, H - 3 - h - 4 - 100}, 120 - w / 2, H - 3 - h},
        {"a unit short below", {100, 100, 40, H - 1 - h - 4 - 100}, 120 - w / 2, 100 - 4 - h},
        // No room above either: pinned to the top.
        {"as tall as the faceplate", {100, 0, 40, H}, 120 - w / 2, 2},
        {"at the left edge", {0, 100, 10, 10}, 2, 114},
        {"at the right edge", {W - 10, 100, 10, 10}, W - 2 - w, 114},
    };
    for (const auto& c : cases) {
        const Rect r = tip(text, c.control).rect();
        EXPECT_FLOAT_EQ(r.x, c.x) << c.what;
        EXPECT_FLOAT_EQ(r.y, c.y) << c.what;
    }
}

TEST(TipPlacement, StartsAtTheLeftMarginWhenWiderThanTheFaceplate) {
    const std::string text = "A description far longer than this narrow faceplate is wide";
    ASSERT_GT(text_width(text) + 12, 100.0f);
    for (const float cx : {0.0f, 45.0f, 90.0f}) {
        const Rect r = tip(text, {cx, 10, 10, 10}, 100, 60).rect();
        EXPECT_FLOAT_EQ(r.x, 2) << cx;
    }
}

TEST(TipPlacement, MeasuresTheTextAtTheDrawingScale) {
    const std::string text = "Frequency 1.20 kHz";
    EXPECT_FLOAT_EQ(tip(text, {100, 100, 40, 40}, W, H, 2.0f).rect().w, text_width(text, 2.0f) + 12);
}

// ---- drawing ------------------------------------------------------------------

Theme vivid() {
    Theme t;
    t.panel_fill = {10, 20, 30, 255};
    t.outline = {200, 0, 0, 255};
    t.text = {0, 255, 0, 255};
    t.muted_text = {0, 0, 255, 255};
    t.hover_fill = {0, 0, 0, 255};
    return t;
}

TEST(TipDrawing, FillsItsBoxOutlinesItAndWritesTheText) {
    Tip t = tip("Wwww", {20, 0, 40, 10});
    Pixmap p(120, 60);
    Canvas canvas(p.view());
    theme::with(vivid(), [&] { t.draw(canvas, Transform{}); });
    const Rect r = t.rect();
    ASSERT_EQ(r.y, 14.0f);
    // Whole pixels inside the box, and the first ones outside it.
    const int x0 = static_cast<int>(std::ceil(r.x)), y0 = 14;
    const int x1 = static_cast<int>(std::floor(r.x + r.w)) - 1, y1 = static_cast<int>(std::floor(r.y + r.h)) - 1;
    const int left = static_cast<int>(std::floor(r.x)) - 1, right = static_cast<int>(std::ceil(r.x + r.w));
    const int below = static_cast<int>(std::ceil(r.y + r.h));

    // The top edge lies on whole pixels: pure outline colour there; inside,
    // before the text starts, the panel fill; nothing outside.
    const int mid_y = (y0 + y1) / 2;
    EXPECT_EQ(p.at(x0 + 2, mid_y), pixel(10, 20, 30, 255));
    EXPECT_EQ(p.at((x0 + x1) / 2, y0), pixel(200, 0, 0, 255)) << "top edge";
    EXPECT_EQ(alpha_of(p.at(left, mid_y)), 0);
    EXPECT_EQ(alpha_of(p.at(right, mid_y)), 0);
    EXPECT_EQ(alpha_of(p.at((x0 + x1) / 2, below)), 0);
    EXPECT_EQ(alpha_of(p.at((x0 + x1) / 2, y0 - 1)), 0);

    int green = 0;
    for (int y = y0; y <= y1; ++y)
        for (int x = x0; x <= x1; ++x)
            if (green_of(p.at(x, y)) > 200) ++green;
    EXPECT_GT(green, 10) << "the text, in the theme's text colour";
}

// ---- the close button ---------------------------------------------------------------

// Draws the close button over a transparent picture.
Pixmap close_button(const Rect& rect, bool hovered, float scale) {
    Pixmap p(static_cast<std::uint32_t>(40 * scale), static_cast<std::uint32_t>(40 * scale));
    Canvas canvas(p.view());
    theme::with(vivid(), [&] { theme::draw_close(canvas, rect, hovered, Transform::scale_translate(scale, 0, 0)); });
    return p;
}

TEST(CloseButton, ShowsItsHoverSquareAndBrightCrossOnlyWhenHovered) {
    // The arms cross in the middle of pixel (9, 9).
    const Rect r{0, 0, 19, 19};
    const Pixmap hovered = close_button(r, true, 1), plain = close_button(r, false, 1);
    EXPECT_EQ(hovered.at(2, 9), pixel(0, 0, 0, 255)) << "hover square";
    EXPECT_EQ(alpha_of(plain.at(2, 9)), 0);
    EXPECT_GT(green_of(hovered.at(9, 9)), 200) << "text colour";
    EXPECT_EQ(red_of(hovered.at(9, 9)), 0);
    EXPECT_GT(blue_of(plain.at(9, 9)), 200) << "muted colour";
    EXPECT_EQ(green_of(plain.at(9, 9)), 0);
    EXPECT_EQ(alpha_of(hovered.at(25, 25)), 0) << "nothing outside the button";
}

TEST(CloseButton, KeepsArmsOfAtLeastTwoAndAHalfUnits) {
    // A 6-unit button would get 1.2-unit arms by its size alone; drawn at
    // 10 device pixels per unit, the arm's end at 2.2 units from the centre
    // shows only with the minimum.
    const Pixmap p = close_button({0, 0, 6, 6}, false, 10);
    EXPECT_GT(blue_of(p.at(8, 8)), 100);
    EXPECT_GT(blue_of(p.at(51, 8)), 100);
    EXPECT_EQ(alpha_of(p.at(30, 8)), 0) << "between the arms";
}

}  // namespace
