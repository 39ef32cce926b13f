// The presenter on a real X server: the pixel format, and the full and
// partial paths.
#include <xcb/xcb.h>

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>

#include "lithograph/native/present.h"

namespace {

using lithograph::PixelRect;
using lithograph::Pixmap;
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

TEST(Presenter, ShowsRedGreenBlueAndDropsAlpha) {
    Window w;
    auto made = Presenter::create(w.conn, w.id, w.screen->root_depth);
    ASSERT_TRUE(made.ok()) << made.error();
    Presenter& p = **made;
    ASSERT_TRUE(p.resize(4, 3, 1.0).ok());
    Pixmap canvas(4, 3);
    for (std::size_t i = 0; i < canvas.size(); ++i) canvas.data()[i] = 0x80123456u;  // a 0x80, r 0x12, g 0x34, b 0x56
    const std::array<PixelRect, 1> some = {PixelRect{0, 0, 1, 1}};
    // The first frame after a resize is shown whole, whatever the damage.
    auto shown = p.present(canvas, some, false, false);
    ASSERT_TRUE(shown.ok());
    EXPECT_EQ(*shown, Presenter::Shown::Everything);
    EXPECT_EQ(p.buffer()[5], 0x00123456u);

    // From then on only the damage is converted.
    canvas.data()[0] = 0xFFAABBCCu;
    canvas.data()[1] = 0xFFAABBCCu;
    shown = p.present(canvas, some, false, false);
    EXPECT_EQ(*shown, Presenter::Shown::Damage);
    EXPECT_EQ(p.buffer()[0], 0x00AABBCCu);
    EXPECT_EQ(p.buffer()[1], 0x00123456u) << "outside the damage";
    // Empty rectangles convert nothing.
    const std::array<PixelRect, 2> empty = {PixelRect{1, 0, 0, 3}, PixelRect{1, 0, 3, 0}};
    EXPECT_EQ(*p.present(canvas, empty, false, false), Presenter::Shown::Damage);
    EXPECT_EQ(p.buffer()[1], 0x00123456u);
    // Everything always takes the full path.
    EXPECT_EQ(*p.present(canvas, some, true, false), Presenter::Shown::Everything);
    EXPECT_EQ(p.buffer()[1], 0x00AABBCCu);
    // A canvas of another size is refused, not read out of bounds.
    Pixmap other(2, 2);
    EXPECT_FALSE(p.present(other, some, true, false).ok());
}

}  // namespace
