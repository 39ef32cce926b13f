#include "kestrel/layout.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace kestrel {
namespace {

using lithograph::Control;
using lithograph::ControlId;

const std::vector<std::uint16_t> FIRST_PAGES;  // no page groups: nothing to show

std::optional<std::string> hit_svg_id(float x, float y) {
    const auto id = LAYOUT.hit_test_shown(FIRST_PAGES, x, y);
    if (!id) return std::nullopt;
    return lithograph::svg_id(LAYOUT.control(*id));
}

TEST(KestrelLayout, HitsTheControlsAndNotTheArtAroundThem) {
    EXPECT_EQ(hit_svg_id(100, 100), "knob.mix");
    EXPECT_EQ(hit_svg_id(112, 244), "knob.decay");
    // Between the mix and decay knobs, and between the two groups of keys
    // under the screen.
    EXPECT_EQ(hit_svg_id(112, 183), std::nullopt);
    EXPECT_EQ(hit_svg_id(556, 258), std::nullopt);
    EXPECT_EQ(hit_svg_id(527, 258), "button.dry_cut");
    EXPECT_EQ(hit_svg_id(585, 258), "button.grid_lin");
    // The light between TET and the latch key.
    EXPECT_EQ(hit_svg_id(696, 258), "canvas.key_light");
    EXPECT_EQ(hit_svg_id(731, 258), "button.latch");
    // Inside the scope's screen art, but left of the "display" canvas.
    EXPECT_EQ(hit_svg_id(400, 100), std::nullopt);
    EXPECT_EQ(hit_svg_id(500, 100), "canvas.display");
    EXPECT_EQ(hit_svg_id(0, 0), std::nullopt);
    EXPECT_EQ(hit_svg_id(999, 329), std::nullopt);
}

TEST(KestrelLayout, EveryControlIsHitAtItsCentreAndItsCorners) {
    // No control hides part of another, so the edit of every control is
    // reachable everywhere on its face.
    for (const Control& c : CONTROLS) {
        const float x0 = c.rect.x, y0 = c.rect.y;
        const float x1 = c.rect.x + c.rect.w - 0.5f, y1 = c.rect.y + c.rect.h - 0.5f;
        const float points[][2] = {
            {x0 + c.rect.w / 2, y0 + c.rect.h / 2}, {x0, y0}, {x1, y0}, {x0, y1}, {x1, y1}};
        for (const auto& p : points) {
            EXPECT_EQ(LAYOUT.hit_test_shown(FIRST_PAGES, p[0], p[1]), std::optional<ControlId>(c.id))
                << c.name << " at " << p[0] << ", " << p[1];
        }
    }
}

TEST(KestrelLayout, ControlsInBindingOrder) {
    // The bindings follow this order; a reordered table silently drives the
    // wrong parameters.
    const std::vector<std::string> expected = {
        "knob.mix",       "button.mono",     "button.stereo",   "button.dry_cut",
        "knob.a_amount",  "knob.a_mult",     "knob.a_div",      "knob.b_amount",
        "knob.b_mult",    "knob.b_div",      "canvas.display",  "button.grid_lin",
        "button.grid_irr", "button.grid_tet", "knob.resonance", "knob.focus",
        "knob.width",     "knob.speed",      "knob.tone",       "knob.threshold",
        "knob.decay",     "preset.preset",   "button.latch",    "canvas.key_light",
    };
    std::vector<std::string> ids;
    for (const Control& c : LAYOUT.controls) ids.push_back(lithograph::svg_id(c));
    EXPECT_EQ(ids, expected);
}

TEST(KestrelLayout, EveryRectangleHasExactlyItsSkinsSize) {
    for (const Control& c : CONTROLS) {
        if (!c.skin) continue;
        EXPECT_EQ(c.rect.w, c.skin->size.w) << c.name;
        EXPECT_EQ(c.rect.h, c.skin->size.h) << c.name;
        for (const auto& layer : c.skin->layers) {
            EXPECT_EQ(layer.size, c.skin->size) << c.skin->name;
        }
    }
}

TEST(KestrelLayout, KnobsKeysAndTheLightAreSkinnedTheDisplayIsNot) {
    for (const Control& c : CONTROLS) {
        const std::string id = lithograph::svg_id(c);
        if (id.starts_with("knob.")) {
            ASSERT_NE(c.skin, nullptr) << c.name;
            EXPECT_TRUE(c.skin == &KNOB || c.skin == &KNOB_MEDIUM || c.skin == &KNOB_SMALL)
                << c.name;
        } else if (id.starts_with("button.")) {
            EXPECT_EQ(c.skin, &KEY) << c.name;
        } else if (id == "canvas.key_light") {
            EXPECT_EQ(c.skin, &LIGHT) << c.name;
        } else {
            EXPECT_EQ(c.skin, nullptr) << c.name;
        }
    }
}

}  // namespace
}  // namespace kestrel
