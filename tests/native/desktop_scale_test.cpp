// Reading the desktop's scale from the X resources and GDK_SCALE.
#include "lithograph/native/desktop_scale.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

using lithograph::scale_from_gdk;
using lithograph::scale_from_resources;

// The scale is Xft.dpi over 96, so 144 gives 1.5 and 120 gives 1.25. Only the exact key counts,
// blanks around the key and the colon are allowed, the last setting wins, and zero, negative or
// non-numeric values give no scale.
TEST(DesktopScale, XftDpiOver96) {
    struct Case {
        std::string resources;
        std::optional<double> scale;
    };
    const Case cases[] = {
        {"Xft.dpi:\t96\n", 1.0},
        {"Xft.dpi:\t144\n", 1.5},
        {"Xft.antialias:\t1\nXft.dpi:\t192\nXft.hinting:\t1\n", 2.0},
        {"Xft.dpi: 120", 1.25},                          // no final line feed
        {"  Xft.dpi :\t144\r\n", 1.5},                   // blanks and a carriage return
        {"Xft.dpi:\t96\nXft.dpi:\t192\n", 2.0},          // the last setting wins
        {"*dpi:\t192\nXft.dpix:\t192\n", std::nullopt},  // other resources
        {"Xft.dpi:\t0\n", std::nullopt},
        {"Xft.dpi:\t-96\n", std::nullopt},
        {"Xft.dpi:\tlarge\n", std::nullopt},
        {"Xft.dpi:\tnan\n", std::nullopt},
        {"Xft.dpi\t144\n", std::nullopt},  // no colon
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.resources);
        EXPECT_EQ(scale_from_resources(c.resources), c.scale);
    }
}

// GDK_SCALE must be a whole number above zero, with blanks around it allowed; unset, empty or
// anything else gives no scale.
TEST(DesktopScale, GdkScaleIsAPositiveWholeNumber) {
    struct Case {
        const char* value;
        std::optional<double> scale;
    };
    const Case cases[] = {
        {"2", 2.0}, {"1", 1.0}, {" 3 ", 3.0}, {nullptr, std::nullopt}, {"", std::nullopt},
        {"0", std::nullopt}, {"1.5", std::nullopt}, {"-2", std::nullopt}, {"two", std::nullopt},
    };
    for (const Case& c : cases) {
        // SCOPED_TRACE needs text, so an unset variable is shown by a fixed label.
        SCOPED_TRACE(c.value ? c.value : "(unset)");
        EXPECT_EQ(scale_from_gdk(c.value), c.scale);
    }
}

}  // namespace
