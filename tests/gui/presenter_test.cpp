// The presenter on a real X server: what the server shows from the surface,
// whole and by damage.
#include <xcb/xcb.h>

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <cstring>

#include "lithograph/native/present.h"

namespace {

using lithograph::PixelRect;
using lithograph::Presenter;

struct Window {
    xcb_connection_t* conn = xcb_connect(nullptr, nullptr);
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(conn)).data;
    xcb_window_t id = xcb_generate_id(conn);
    Window() {
        xcb_create_window(conn, XCB_COPY_FROM_PARENT, id, screen->root, 0, 0, 16, 16, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                          screen->root_visual, 0, nullptr);
        xcb_map_window(conn, id);
        xcb_flush(conn);
    }
    ~Window() { xcb_disconnect(conn); }
};

// What the server shows at (x, y) of the window, as 0x00RRGGBB.
std::uint32_t shown_at(const Window& w, std::int16_t x, std::int16_t y) {
    xcb_get_image_reply_t* r =
        xcb_get_image_reply(w.conn, xcb_get_image(w.conn, XCB_IMAGE_FORMAT_Z_PIXMAP, w.id, x, y, 1, 1, ~0u), nullptr);
    if (!r) return 0xDEADBEEFu;
    std::uint32_t px = 0;
    std::memcpy(&px, xcb_get_image_data(r), 4);
    std::free(r);
    // Above depth 24 the word's top byte is padding, whatever it holds.
    return px & 0x00FFFFFFu;
}

void fill(lithograph::PixelView s, std::uint32_t word) {
    for (std::uint32_t y = 0; y < s.height; ++y)
        for (std::uint32_t x = 0; x < s.width; ++x) s.pixels(y)[x] = word;
}

TEST(Presenter, ShowsTheSurfaceAndThenOnlyTheDamage) {
    Window w;
    auto made = Presenter::create(w.conn, w.id, w.screen->root_depth);
    ASSERT_TRUE(made.ok()) << made.error();
    Presenter& p = **made;
    EXPECT_FALSE(p.present({}, true, false).ok()) << "nothing to show before the first resize";
    ASSERT_TRUE(p.resize(4, 3, 1.0).ok());
    ASSERT_TRUE(p.ready().ok());
    lithograph::PixelView s = p.surface();
    ASSERT_EQ(s.width, 4u);
    ASSERT_EQ(s.height, 3u);
    fill(s, 0x80123456u);  // a 0x80, r 0x12, g 0x34, b 0x56
    const std::array<PixelRect, 1> some = {PixelRect{0, 0, 1, 1}};
    // The first frame after a resize is shown whole, whatever the damage.
    auto shown = p.present(some, false, false);
    ASSERT_TRUE(shown.ok()) << shown.error();
    EXPECT_EQ(*shown, Presenter::Shown::Everything);
    EXPECT_EQ(shown_at(w, 1, 1), 0x123456u);
    EXPECT_EQ(shown_at(w, 3, 2), 0x123456u);

    // From then on only the damage is sent: what was drawn outside it stays
    // unseen until a later frame sends it.
    ASSERT_TRUE(p.ready().ok());
    s = p.surface();
    s.pixels(0)[0] = 0xFFAABBCCu;
    s.pixels(0)[1] = 0xFFAABBCCu;
    shown = p.present(some, false, false);
    EXPECT_EQ(*shown, Presenter::Shown::Damage);
    EXPECT_EQ(shown_at(w, 0, 0), 0xAABBCCu);
    EXPECT_EQ(shown_at(w, 1, 0), 0x123456u) << "outside the damage";
    // Empty rectangles send nothing.
    const std::array<PixelRect, 2> empty = {PixelRect{1, 0, 0, 3}, PixelRect{1, 0, 3, 0}};
    EXPECT_EQ(*p.present(empty, false, false), Presenter::Shown::Damage);
    EXPECT_EQ(shown_at(w, 1, 0), 0x123456u);
    // The whole surface on request, and everything always takes the full path.
    EXPECT_EQ(*p.present(empty, false, true), Presenter::Shown::Damage);
    EXPECT_EQ(shown_at(w, 1, 0), 0xAABBCCu);
    ASSERT_TRUE(p.ready().ok());
    p.surface().pixels(2)[3] = 0xFF010203u;
    EXPECT_EQ(*p.present(some, true, false), Presenter::Shown::Everything);
    EXPECT_EQ(shown_at(w, 3, 2), 0x010203u);

    // A new size starts again from a whole frame.
    ASSERT_TRUE(p.resize(2, 2, 1.0).ok());
    ASSERT_TRUE(p.ready().ok());
    fill(p.surface(), 0xFF00FF00u);
    EXPECT_EQ(*p.present(some, false, false), Presenter::Shown::Everything);
    EXPECT_EQ(shown_at(w, 1, 1), 0x00FF00u);
}

}  // namespace
