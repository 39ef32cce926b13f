// The effect's scope display: its axes, its peak hold, its fading, its look,
// the held notes' grid on it, and the key light beside the grid keys that
// follows the same frames.
#include "kestrel/display.h"

#include <cairo.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>

#include "kestrel/grids.h"
#include "kestrel/key_light.h"
#include "kestrel/layout.h"
#include "support/effect_editor.h"

namespace kestrel {
namespace {

using lithograph::Rect;
using test_support::EffectEditor;

constexpr lithograph::ControlId DISPLAY = 10, KEY_LIGHT = 23;

template <class W>
W& widget_of(EffectEditor& e, lithograph::ControlId id) {
    auto& drawn = dynamic_cast<lithograph::widget::Drawn&>(e.view->compositor().widget(id));
    return dynamic_cast<W&>(*drawn.inner());
}
ScopeDisplay& display_of(EffectEditor& e) { return widget_of<ScopeDisplay>(e, DISPLAY); }
KeyLight& light_of(EffectEditor& e) { return widget_of<KeyLight>(e, KEY_LIGHT); }

// Pitch-class masks (bit c for class c, C = 0).
constexpr std::uint16_t C_MAJOR = 1u << 0 | 1u << 4 | 1u << 7;     // C E G
constexpr std::uint16_t A_MINOR = 1u << 9 | 1u << 0 | 1u << 4;     // A C E

// `frame` with the notes steering it replaced.
std::vector<float> with_notes(std::vector<float> frame, std::uint16_t classes, float bend = 0.0f) {
    auto ob = Observation::from_frame(frame);
    EXPECT_TRUE(ob);
    ob->note_classes = classes;
    ob->note_bend = bend;
    ob->to_frame(std::span<float, Observation::FRAME_SIZE>(frame.data(), frame.size()));
    return frame;
}

// A frame at engine time `time` whose spectrum is `level` dB everywhere,
// steered by the pitch classes `classes`, if any.
std::vector<float> flat_frame(std::uint64_t time, float level, bool voices = false, std::uint16_t classes = 0,
                              float bend = 0.0f) {
    Observation ob;
    ob.time = time;
    ob.sample_rate = 48000;
    ob.dry_coefficient = 1.0f;
    ob.wet_gain = 1.0f;
    ob.bank_damping = 0.01f;
    ob.spectrum.fill(level);
    if (voices) ob.voices[0] = {1000.0f, 1.0f, 0.01f, VOICE_SOUNDING};
    ob.note_classes = classes;
    ob.note_bend = bend;
    std::vector<float> frame(Observation::FRAME_SIZE);
    ob.to_frame(std::span<float, Observation::FRAME_SIZE>(frame.data(), frame.size()));
    return frame;
}

// Equal-tempered frequency of MIDI key `key` (A4 = 69 = 440 Hz).
float key_frequency(int key, float bend = 0.0f) {
    return 440.0f * std::pow(2.0f, (static_cast<float>(key - 69) + bend) / 12.0f);
}

// Writes the editor as drawn to $KESTREL_SHOT_DIR/{name}.png, when set.
void shoot(lithograph::Pixmap& p, const std::string& name) {
    const char* dir = std::getenv("KESTREL_SHOT_DIR");
    if (!dir || !*dir) return;
    cairo_surface_t* s = cairo_image_surface_create_for_data(reinterpret_cast<unsigned char*>(p.data()),
                                                             CAIRO_FORMAT_ARGB32, static_cast<int>(p.width()),
                                                             static_cast<int>(p.height()), static_cast<int>(p.width() * 4));
    EXPECT_EQ(cairo_surface_write_to_png(s, (std::string(dir) + "/" + name + ".png").c_str()), CAIRO_STATUS_SUCCESS);
    cairo_surface_destroy(s);
}

TEST(ScopeAxes, MapFrequencyLogarithmicallyAndLevelLinearly) {
    const auto p = ScopeDisplay::Plot::of(Rect{434, 30, 312, 198});
    EXPECT_FLOAT_EQ(p.px, 438);
    EXPECT_FLOAT_EQ(p.pw, 304);
    EXPECT_FLOAT_EQ(p.bottom(), 224);
    EXPECT_FLOAT_EQ(p.x_of(40), 438);
    EXPECT_NEAR(p.x_of(16000), 742, 1e-3);
    EXPECT_NEAR(p.x_of(400), 438 + 304 * std::log(10.0) / std::log(400.0), 1e-3);
    EXPECT_FLOAT_EQ(p.x_of(20), 438) << "below the axis: at its start";
    EXPECT_NEAR(p.x_of(20000), 742, 1e-3);
    EXPECT_FLOAT_EQ(p.y_of(6), 34);
    EXPECT_FLOAT_EQ(p.y_of(-78), 224);
    EXPECT_FLOAT_EQ(p.y_of(-36), 129);
    EXPECT_FLOAT_EQ(p.y_of(-200), 224);
}

TEST(ScopeHold, FallsSixtyDecibelsPerSecondOfEngineTime) {
    EffectEditor e;
    ScopeDisplay& d = display_of(e);
    EXPECT_FALSE(d.update(*e.state)) << "no frame yet";
    auto send = [&](std::uint64_t time, float level) {
        e.engine->tap().write_frame(flat_frame(time, level));
        e.tick();
    };
    send(1000, -20.0f);
    EXPECT_THAT(d.held(), ::testing::Each(-20.0f));
    send(1000 + 4800, -90.0f);  // a tenth of a second on: 6 dB lower
    EXPECT_THAT(d.held(), ::testing::Each(::testing::FloatNear(-26.0f, 1e-3f)));
    send(1000 + 9600, -10.0f);  // louder comes through at once
    EXPECT_THAT(d.held(), ::testing::Each(-10.0f));
    // The 24-bit count wraps: still 0.1 s later.
    send(16777216 - 2400, -10.0f);
    send(2400, -90.0f);
    EXPECT_THAT(d.held(), ::testing::Each(::testing::FloatNear(-16.0f, 1e-3f)));
    // The engine started again (time back near 0): the hold restarts.
    send(100, -90.0f);
    EXPECT_THAT(d.held(), ::testing::Each(-90.0f));
}

TEST(ScopeFade, DimsOnceWhenFramesStopAndSkipsBadFrames) {
    EffectEditor e;
    ScopeDisplay& d = display_of(e);
    e.engine->tap().write_frame(flat_frame(10, -30.0f));
    e.tick();  // the view's own update already took the frame
    EXPECT_TRUE(d.live());
    EXPECT_FALSE(d.update(*e.state));
    e.state->now_ms += 300;
    EXPECT_TRUE(d.update(*e.state)) << "live turned off";
    EXPECT_FALSE(d.live());
    EXPECT_FALSE(d.update(*e.state));
    // A frame of the wrong length: recorded, never parsed.
    e.state->live().latest_frame.assign(12, 0.0f);
    ++e.state->live().frame_sequence;
    EXPECT_FALSE(d.update(*e.state));
    EXPECT_FLOAT_EQ(d.held().front(), -30.0f);
}

// Counts the display's pixels that pass a test of their colour.
template <class F>
std::size_t pixels_where(const lithograph::Pixmap& p, F&& test) {
    std::size_t n = 0;
    for (std::uint32_t y = 30; y < 228; ++y)
        for (std::uint32_t x = 434; x < 746; ++x) {
            const std::uint32_t w = p.at(x, y);
            n += test(lithograph::red_of(w), lithograph::green_of(w), lithograph::blue_of(w));
        }
    return n;
}

bool panel(int r, int g, int b) { return r == 11 && g == 13 && b == 16; }
bool major_line(int r, int g, int b) { return r == 42 && g == 47 && b == 55; }
// The panel, its lines and their anti-aliased edges: dark blue-greys.
bool grid_grey(int r, int g, int b) { return r >= 11 && r <= 42 && g >= 13 && g <= 47 && b >= 16 && b <= 55; }
bool red(int r, int g, int) { return r > 120 && g < 90; }
bool orange(int r, int g, int b) { return r > 150 && g > 100 && b < 120; }

TEST(ScopeLook, ShowsOnlyItsPanelAndGridBeforeTheFirstFrame) {
    EffectEditor e;
    e.render();
    EXPECT_GT(pixels_where(e.picture, panel), 40000u);
    EXPECT_GT(pixels_where(e.picture, major_line), 100u) << "100 Hz, 1 kHz, 10 kHz and 0 dB";
    EXPECT_EQ(pixels_where(e.picture, grid_grey), 312u * 198u) << "nothing but the panel and its lines";
}

TEST(ScopeLook, DrawsNoOutputLineOrBandsWhereTheEffectChangesNothing) {
    EffectEditor e;
    e.engine->tap().write_frame(flat_frame(10, -30.0f));
    e.tick();
    e.render();
    EXPECT_EQ(pixels_where(e.picture, orange), 0u) << "no output line or boost band";
    EXPECT_GT(pixels_where(e.picture, red), 250u) << "the input line";
    // A sounding voice changes the response: the output line and a dot.
    e.engine->tap().write_frame(flat_frame(20, -30.0f, true));
    e.tick();
    e.render();
    EXPECT_GT(pixels_where(e.picture, orange), 20u);
}

// ---- the backdrop kept as pixels ----------------------------------------------

// Drawing the scope with its backdrop kept must give, pixel for pixel, what
// drawing everything afresh gives: through every change that alters the
// backdrop (the first frame, notes coming and changing, the fade, a zoom
// change) and at scales where the panel's edges fall between pixels.
TEST(ScopeBackdrop, KeptPixelsDrawWhatDrawingAfreshDraws) {
    struct Step {
        const char* what;
        std::function<void(EffectEditor&)> apply;
    };
    const std::vector<Step> steps = {
        {"before any frame", [](EffectEditor&) {}},
        {"a frame", [](EffectEditor& e) { e.publish(); }},
        {"a chord", [](EffectEditor& e) {
             e.engine->tap().write_frame(with_notes(test_support::observation_frame(e.time += 8192), C_MAJOR));
             e.tick();
         }},
        {"another chord, bent", [](EffectEditor& e) {
             e.engine->tap().write_frame(with_notes(test_support::observation_frame(e.time += 8192), A_MINOR, 0.5f));
             e.tick();
         }},
        {"faded", [](EffectEditor& e) { e.tick(400.0); }},
        {"live again, notes gone", [](EffectEditor& e) { e.publish(3.0f); }},
        {"zoom 1.25", [](EffectEditor& e) { e.set_scale(1.25f); }},
        {"zoom 2", [](EffectEditor& e) { e.set_scale(2.0f); }},
        {"a chord at zoom 2", [](EffectEditor& e) {
             e.engine->tap().write_frame(with_notes(test_support::observation_frame(e.time += 8192), C_MAJOR));
             e.tick();
         }},
    };
    for (const float scale : {1.0f, 1.25f, 1.5f, 1.75f, 3.0f}) {
        SCOPED_TRACE(scale);
        EffectEditor kept(scale), fresh(scale);
        display_of(fresh).keep_backdrop(false);
        for (const Step& step : steps) {
            SCOPED_TRACE(step.what);
            step.apply(kept);
            step.apply(fresh);
            kept.view->compositor().damage_all();
            fresh.view->compositor().damage_all();
            kept.render();
            fresh.render();
            ASSERT_TRUE(kept.picture == fresh.picture);
        }
    }
}

// The scope keeps, from draw to draw, what the curves take from the sample
// rate and the voices (the columns' tangents, the response's gain at each
// column). A scope that drew every frame must show, pixel for pixel, what
// one that saw the same frames but draws only now shows: through frames
// whose spectrum moves under still voices, voices changing, the sample
// rate changing and a zoom change.
TEST(ScopeCurves, DrawingEveryFrameShowsWhatDrawingOnlyTheLastShows) {
    auto edited = [](std::uint64_t time, float lift, auto&& edit) {
        std::vector<float> frame = test_support::observation_frame(time, lift);
        auto ob = Observation::from_frame(frame);
        edit(*ob);
        ob->to_frame(std::span<float, Observation::FRAME_SIZE>(frame.data(), frame.size()));
        return frame;
    };
    const std::vector<std::function<std::vector<float>(std::uint64_t)>> frames = {
        [&](std::uint64_t t) { return edited(t, 0.0f, [](Observation&) {}); },
        [&](std::uint64_t t) { return edited(t, 6.0f, [](Observation&) {}); },  // the spectrum moves
        [&](std::uint64_t t) { return edited(t, 6.0f, [](Observation& ob) { ob.voices[2].gain_quarter = 0.1f; }); },
        [&](std::uint64_t t) { return edited(t, 2.0f, [](Observation& ob) { ob.voices[5].frequency = 3000.0f; }); },
        [&](std::uint64_t t) { return edited(t, 2.0f, [](Observation& ob) { ob.sample_rate = 44100.0f; }); },
        [&](std::uint64_t t) { return edited(t, -4.0f, [](Observation& ob) { ob.sample_rate = 44100.0f; }); },
    };
    for (const float scale : {1.0f, 1.5f}) {
        SCOPED_TRACE(scale);
        EffectEditor every(scale);
        for (std::size_t n = 1; n <= frames.size() + 1; ++n) {
            SCOPED_TRACE(n);
            // The last step replays the frames at another zoom.
            const std::size_t count = std::min(n, frames.size());
            const float zoom = n > frames.size() ? scale + 0.5f : scale;
            if (n > frames.size()) {
                every.set_scale(zoom);
            } else {
                every.engine->tap().write_frame(frames[n - 1](8192 * n));
                every.tick();
            }
            every.view->compositor().damage_all();
            every.render();
            EffectEditor last(scale);
            for (std::size_t i = 0; i < count; ++i) {
                last.engine->tap().write_frame(frames[i](8192 * (i + 1)));
                last.tick();
            }
            last.set_scale(zoom);
            last.render();
            ASSERT_TRUE(every.picture == last.picture);
        }
    }
}

// Drawn under a clip, the kept backdrop gives what it gives unclipped
// within the clip, and leaves everything outside alone: clips that cut the
// panel's edge pixels (at 1.25 they blend with what lies beneath) and its
// inside.
TEST(ScopeBackdrop, DrawsOnlyWithinTheClipAndBlendsItsEdgesWithWhatLiesBeneath) {
    constexpr float S = 1.25f;
    EffectEditor e(S);
    e.publish();
    ScopeDisplay& d = display_of(e);
    const Rect rect = LAYOUT.control(DISPLAY).rect;
    const auto t = lithograph::Transform::scale_translate(S, 0.0f, 0.0f);
    const auto [w, h] = e.view->frame_size();
    auto beneath = [&] {
        lithograph::Pixmap p(w, h);
        for (std::uint32_t y = 0; y < h; ++y)
            for (std::uint32_t x = 0; x < w; ++x)
                p.data()[std::size_t{y} * w + x] = lithograph::pixel(static_cast<std::uint8_t>(x * 7),
                                                                      static_cast<std::uint8_t>(y * 5), 90, 255);
        return p;
    };
    auto drawn = [&](bool keep, const lithograph::PixelRect& clip) {
        lithograph::Pixmap p = beneath();
        lithograph::Canvas canvas(p.view());
        canvas.clip_to(clip);
        d.keep_backdrop(keep);
        d.draw(canvas, rect, t, {});
        return p;
    };
    const lithograph::PixelRect whole = rect.to_physical(S);
    const lithograph::PixelRect clips[] = {
        {},                                                   // unclipped
        whole,                                                // the panel exactly
        {whole.x, whole.y, 3, whole.h},                       // its left edge
        {whole.x + 10, whole.y - 2, 40, 6},                   // across its top edge
        {whole.x + 100, whole.y + 50, 200, 100},              // inside only
        {whole.x + static_cast<std::int32_t>(whole.w) - 2, whole.y + 20, 10, 10},  // its right edge
    };
    const lithograph::Pixmap afresh_whole = drawn(false, {});
    for (const auto& clip : clips) {
        SCOPED_TRACE(testing::Message() << clip.x << "," << clip.y << " " << clip.w << "x" << clip.h);
        const lithograph::Pixmap kept = drawn(true, clip), afresh = drawn(false, clip);
        EXPECT_TRUE(kept == afresh);
        // Within the clip, what the unclipped drawing made; outside it, what
        // lay beneath.
        const lithograph::Pixmap under = beneath();
        std::size_t wrong = 0;
        for (std::uint32_t y = 0; y < h; ++y)
            for (std::uint32_t x = 0; x < w; ++x) {
                const bool in = clip.empty() || (static_cast<std::int64_t>(x) >= clip.x && x < clip.x + clip.w &&
                                                 static_cast<std::int64_t>(y) >= clip.y && y < clip.y + clip.h);
                wrong += kept.at(x, y) != (in ? afresh_whole : under).at(x, y);
            }
        EXPECT_EQ(wrong, 0u);
    }
}

// ---- the held notes' grid ------------------------------------------------------

TEST(ScopeNoteGrid, KeepsTheLinesOfTheHeldClassesWithinThePlot) {
    EffectEditor e;
    ScopeDisplay& d = display_of(e);
    e.engine->tap().write_frame(flat_frame(10, -30.0f, false, C_MAJOR));
    e.tick();
    // C, E and G in every octave on the plot: from E1 (41.2 Hz) to G9
    // (12.5 kHz); C1 (32.7 Hz) and C10 (16.7 kHz) are off it.
    std::vector<float> expected;
    for (int key = 0; key < 140; ++key) {
        const int cls = key % 12;
        const float f = key_frequency(key);
        if ((cls == 0 || cls == 4 || cls == 7) && f >= 40.0f && f <= 16000.0f) expected.push_back(f);
    }
    ASSERT_EQ(d.note_lines().size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_NEAR(d.note_lines()[i].frequency, expected[i], expected[i] * 1e-5) << i;
        // C is the lowest class held: its lines mark each octave.
        const bool is_c = std::fabs(std::remainder(std::log2(expected[i] / key_frequency(60)), 1.0)) < 1e-4;
        EXPECT_EQ(d.note_lines()[i].lowest, is_c) << expected[i];
    }
    EXPECT_NEAR(d.note_lines().front().frequency, key_frequency(28), 1e-3) << "E1, the first above 40 Hz";

    // A bend moves every line; no notes, no lines, whatever the bend.
    e.engine->tap().write_frame(flat_frame(20, -30.0f, false, C_MAJOR, 1.0f));
    e.tick();
    ASSERT_FALSE(d.note_lines().empty());
    EXPECT_NEAR(d.note_lines().front().frequency, key_frequency(28, 1.0f), 1e-3);
    EXPECT_FALSE(d.note_lines().front().lowest);
    e.engine->tap().write_frame(flat_frame(30, -30.0f, false, 0, 1.0f));
    e.tick();
    EXPECT_TRUE(d.note_lines().empty());
}

TEST(ScopeNoteGrid, DrawsALineAtEveryGridFrequencyAndNoneWithoutNotes) {
    for (const float scale : {1.0f, 2.0f}) {
        SCOPED_TRACE(scale);
        EffectEditor e(scale);
        // Below the plot's floor the spectrum lies on the bottom edge, so the
        // middle of the plot shows only the grid and the note lines.
        e.engine->tap().write_frame(flat_frame(10, -90.0f));
        e.tick();
        e.render();
        const lithograph::Pixmap plain = e.picture;

        e.engine->tap().write_frame(flat_frame(20, -90.0f, false, C_MAJOR));
        e.tick();
        e.render();
        const auto p = ScopeDisplay::Plot::of(LAYOUT.control(DISPLAY).rect);
        const auto y = static_cast<std::uint32_t>((p.py + p.ph / 2) * scale);
        auto column = [&](float f) { return static_cast<std::uint32_t>(std::floor(p.x_of(f) * scale)); };
        auto held = [](int key) { return C_MAJOR >> (key % 12) & 1; };
        std::size_t lines = 0, clear = 0;
        for (int key = 12; key < 140; ++key) {
            const float f = key_frequency(key);
            if (f < 40.0f || f > 16000.0f) continue;
            const bool drawn = e.picture.at(column(f), y) != plain.at(column(f), y);
            if (held(key)) {
                EXPECT_TRUE(drawn) << "no line at key " << key;
                ++lines;
            } else if (!held(key - 1) && !held(key + 1)) {
                // A semitone is under 3 units: a held neighbour's line may
                // reach into this column, but no farther one.
                EXPECT_FALSE(drawn) << "a line at key " << key;
                ++clear;
            }
        }
        EXPECT_EQ(lines, display_of(e).note_lines().size());
        EXPECT_GT(clear, 20u) << "D, A and B flat in every octave";
        // C's lines are the stronger ones: more red across the columns a
        // line can reach.
        auto redness = [&](float f) {
            int sum = 0;
            for (std::uint32_t x = column(f) - 1; x <= column(f) + 2; ++x)
                sum += lithograph::red_of(e.picture.at(x, y));
            return sum;
        };
        EXPECT_GT(redness(key_frequency(60)), redness(key_frequency(67)) + 10);

        // The notes stop steering: the lines go, whatever the bend says.
        e.engine->tap().write_frame(flat_frame(30, -90.0f, false, 0, 1.5f));
        e.tick();
        e.render();
        EXPECT_TRUE(e.picture == plain);
    }
}

// ---- the key light ---------------------------------------------------------------

TEST(KeyLight, FollowsTheFramesAndGoesOutWhenTheyStop) {
    constexpr float S = 2.0f;
    EffectEditor e(S);
    KeyLight& light = light_of(e);
    e.render();
    const lithograph::Rect r = LAYOUT.control(KEY_LIGHT).rect;
    const lithograph::PixelRect light_pixels{static_cast<std::int32_t>(r.x * S), static_cast<std::int32_t>(r.y * S),
                                             static_cast<std::uint32_t>(r.w * S), static_cast<std::uint32_t>(r.h * S)};
    auto lamp = [&] {
        return e.picture.at(static_cast<std::uint32_t>((r.x + r.w / 2) * S), static_cast<std::uint32_t>((r.y + r.h / 2) * S));
    };
    const std::uint32_t unlit = lamp();
    EXPECT_FALSE(light.lit()) << "no frame yet";

    struct Step {
        const char* what;
        std::uint16_t classes;
        bool lit;
    };
    const Step steps[] = {
        {"a frame without notes", 0, false},
        {"notes steer", A_MINOR, true},
        {"another chord", C_MAJOR, true},
        {"the notes stop", 0, false},
        {"they steer again", C_MAJOR, true},
    };
    std::uint64_t time = 0;
    std::optional<std::uint32_t> lit_pixel;
    bool was = false;
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        e.engine->tap().write_frame(with_notes(test_support::observation_frame(time += 8192), s.classes));
        e.tick();
        EXPECT_EQ(light.lit(), s.lit);
        // The light repaints only when it turns on or off.
        const auto damaged = e.render();
        EXPECT_EQ(std::count(damaged.begin(), damaged.end(), light_pixels), s.lit != was ? 1 : 0);
        was = s.lit;
        if (s.lit) {
            EXPECT_NE(lamp(), unlit);
            if (lit_pixel) {
                EXPECT_EQ(lamp(), *lit_pixel);
            }
            lit_pixel = lamp();
        } else {
            EXPECT_EQ(lamp(), unlit);
        }
    }
    // A frame that does not parse changes nothing.
    e.state->live().latest_frame.assign(12, 0.0f);
    ++e.state->live().frame_sequence;
    EXPECT_FALSE(light.update(*e.state));
    EXPECT_TRUE(light.lit());
    // No frame for a while: the light goes out as the scope dims, once.
    e.tick(100);
    EXPECT_TRUE(light.lit());
    e.tick(200);
    EXPECT_FALSE(light.lit());
    EXPECT_FALSE(display_of(e).live());
    EXPECT_FALSE(light.update(*e.state));
    e.render();
    EXPECT_EQ(lamp(), unlit);
}

TEST(KeyLight, AFrameThatChangesNothingRepaintsNothing) {
    EffectEditor e;
    e.render();
    for (std::uint64_t t : {10u, 20u, 30u}) {
        e.engine->tap().write_frame(flat_frame(t, -30.0f, false, C_MAJOR));
        e.tick();
        if (t == 10u) {
            EXPECT_FALSE(e.render().empty()) << "the notes begin";
        } else {
            EXPECT_TRUE(e.render().empty()) << "the same notes again at " << t;
        }
    }
}

// The editor while a chord steers, at both stored scales, as pictures to
// look at (with KESTREL_SHOT_DIR set).
TEST(KeyLight, ShowsWithTheNoteGridWhileAChordSteers) {
    for (const float scale : {1.0f, 2.0f}) {
        EffectEditor e(scale);
        e.engine->tap().write_frame(with_notes(test_support::observation_frame(8192), A_MINOR));
        e.tick();
        e.render();
        EXPECT_TRUE(light_of(e).lit());
        EXPECT_FALSE(display_of(e).note_lines().empty());
        shoot(e.picture, "kestrel-notes@" + std::to_string(static_cast<int>(scale * 100)));
    }
}

}  // namespace
}  // namespace kestrel
