// Kestrel's editor changing its zoom: the pictures it shows afterwards, the
// art it shares with other editors of the process, and what it keeps.
#include <gtest/gtest.h>

#include <memory>

#include "lithograph/core/raster.h"
#include "support/effect_editor.h"

namespace {

using lithograph::ArtCache;
using lithograph::Pixmap;
using test_support::EffectEditor;

// Pixels that differ, for a message that says how much.
std::size_t differing(const Pixmap& a, const Pixmap& b) {
    if (a.width() != b.width() || a.height() != b.height()) return SIZE_MAX;
    std::size_t n = 0;
    for (std::size_t i = 0; i < a.size(); ++i) n += a.data()[i] != b.data()[i];
    return n;
}

// The same telemetry, the same edits: what an editor shows at `scale`.
void drive(EffectEditor& e) {
    e.publish();
    e.set(kestrel::MIX, 37.0f);
    e.set(kestrel::GRID, 2.0f);
    e.set(kestrel::RESONANCE, 81.0f);
}

// After a zoom the picture is the one an editor opened at that scale
// shows, made from art decoded afresh (nothing the cache kept from the
// zoomed editor's own making), pixel for pixel.
TEST(EditorZoom, APictureAfterAZoomIsTheOneAFreshEditorShows) {
    const struct {
        float from, to;
    } cases[] = {{1.0f, 1.25f}, {1.0f, 2.0f}, {2.0f, 1.5f}, {1.25f, 0.75f}, {1.5f, 1.75f}, {2.0f, 1.0f}};
    for (const auto& c : cases) {
        Pixmap zoomed;
        {
            EffectEditor a(c.from);
            a.render();
            a.set_scale(c.to);
            drive(a);
            a.render();
            zoomed = a.picture;
        }
        ArtCache::process().trim();
        ASSERT_EQ(ArtCache::process().alive(), 0u) << "every picture went with its editor";
        EffectEditor fresh(c.to);
        drive(fresh);
        fresh.render();
        EXPECT_EQ(differing(zoomed, fresh.picture), 0u) << c.from << " to " << c.to;
    }
}

// Two editors at one scale: the second decodes and resizes nothing, shows
// the same picture, and keeps showing it once the first has gone.
TEST(EditorZoom, TwoEditorsShareTheArtAndEitherMayCloseFirst) {
    ArtCache& art = ArtCache::process();
    auto first = std::make_unique<EffectEditor>(1.25f);
    drive(*first);
    first->render();
    const std::uint64_t decodes = art.decodes(), resizes = art.resizes();
    EffectEditor second(1.25f);
    drive(second);
    second.render();
    EXPECT_EQ(art.decodes(), decodes);
    EXPECT_EQ(art.resizes(), resizes);
    EXPECT_EQ(differing(first->picture, second.picture), 0u);
    const Pixmap shown = second.picture;
    first.reset();
    art.trim();
    second.view->compositor().damage_all();
    second.render();
    EXPECT_EQ(differing(second.picture, shown), 0u);
    second.set_scale(2.0f);
    second.render();
    second.set_scale(1.25f);
    second.render();
    EXPECT_EQ(differing(second.picture, shown), 0u);
}

// Pictures made only when first drawn (a knob's body at a new angle, a lit
// key) come at the editor's scale of the moment.
TEST(EditorZoom, ArtFirstDrawnAfterAZoomIsAtTheNewScale) {
    EffectEditor zoomed(1.0f);
    zoomed.render();
    zoomed.set_scale(1.25f);
    zoomed.render();
    drive(zoomed);
    zoomed.set(kestrel::MIX, 63.0f);
    zoomed.set(kestrel::LATCH, 1.0f);
    zoomed.render();
    EffectEditor fresh(1.25f);
    drive(fresh);
    fresh.set(kestrel::MIX, 63.0f);
    fresh.set(kestrel::LATCH, 1.0f);
    fresh.render();
    EXPECT_EQ(differing(zoomed.picture, fresh.picture), 0u);
}

// Zooming back and forth through many scales: the cache keeps no more than
// its budget, and once the editor has gone and the cache lets go, no
// picture is left.
TEST(EditorZoom, ZoomingBackAndForthKeepsMemoryBounded) {
    ArtCache& art = ArtCache::process();
    {
        EffectEditor e(1.0f);
        e.render();
        for (int round = 0; round < 3; ++round) {
            for (int step = 0; step <= 10; ++step) {
                const int k = round % 2 == 0 ? step : 10 - step;
                e.set_scale(1.0f + 0.1f * static_cast<float>(k));
                e.render();
                EXPECT_LE(art.kept_bytes(), ArtCache::PROCESS_BUDGET);
            }
        }
    }
    art.trim();
    EXPECT_EQ(art.alive(), 0u);
}

}  // namespace
