/*
 * Finds the editor's scale from desktop settings. It fetches the X resource database from the
 * first screen's root window over a short-lived XCB connection and looks for Xft.dpi, falling back
 * to the GDK_SCALE environment variable. The two parsers take plain text and never touch the
 * display. desktop_scale joins them and never answers below 1.
 */
#include "lithograph/native/desktop_scale.h"

#include <xcb/xcb.h>

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>

namespace lithograph {

namespace {

// Only space, tab and carriage return are stripped; an all-blank text gives an empty view.
std::string_view trimmed(std::string_view s) {
    const auto first = s.find_first_not_of(" \t\r");
    if (first == std::string_view::npos) return {};
    const auto last = s.find_last_not_of(" \t\r");
    return s.substr(first, last - first + 1);
}

std::optional<double> positive_number(std::string_view text) {
    double v = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    // The whole text must parse as a finite number above zero. Trailing characters, zero,
    // negatives and infinities all give none.
    if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(v) || !(v > 0)) return std::nullopt;
    return v;
}

// The resource database as the desktop's settings daemon left it on the
// first screen's root window.
std::string read_resources() {
    // xcb_connect reports failure through the connection's error state, so that is checked as well
    // as null. The unique_ptr disconnects on every return.
    std::unique_ptr<xcb_connection_t, decltype(&xcb_disconnect)> conn(xcb_connect(nullptr, nullptr),
                                                                       &xcb_disconnect);
    if (!conn || xcb_connection_has_error(conn.get())) return {};
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(conn.get())).data;
    if (!screen) return {};
    std::string text;
    // 16 MB at most: a resource database is a few kilobytes.
    const auto cookie =
        xcb_get_property(conn.get(), 0, screen->root, XCB_ATOM_RESOURCE_MANAGER, XCB_ATOM_STRING, 0, 4u << 20);
    // XCB allocates the reply with malloc, so it is released with std::free. A null reply leaves
    // the text empty.
    std::unique_ptr<xcb_get_property_reply_t, decltype(&std::free)> reply(
        xcb_get_property_reply(conn.get(), cookie, nullptr), &std::free);
    // Only 8-bit property data is read as text.
    if (reply && reply->format == 8) {
        const int n = xcb_get_property_value_length(reply.get());
        if (n > 0) text.assign(static_cast<const char*>(xcb_get_property_value(reply.get())), static_cast<std::size_t>(n));
    }
    return text;
}

}  // namespace

std::optional<double> scale_from_resources(std::string_view resources) {
    std::optional<double> found;
    while (!resources.empty()) {
        const auto end = resources.find('\n');
        const std::string_view line = resources.substr(0, end);
        resources = end == std::string_view::npos ? std::string_view{} : resources.substr(end + 1);
        const auto colon = line.find(':');
        if (colon == std::string_view::npos || trimmed(line.substr(0, colon)) != "Xft.dpi") continue;
        // The last setting wins, as it does when the database is loaded.
        const auto dpi = positive_number(trimmed(line.substr(colon + 1)));
        // For example, "Xft.dpi: 144" gives 1.5. A later unparsable Xft.dpi line resets the answer
        // to none.
        found = dpi ? std::optional<double>(*dpi / 96.0) : std::nullopt;
    }
    return found;
}

std::optional<double> scale_from_gdk(const char* value) {
    if (!value) return std::nullopt;
    const std::string_view text = trimmed(value);
    unsigned n = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
    // from_chars for unsigned accepts no sign, and the trailing-character check rejects "1.5",
    // since ".5" is left over. "2" gives 2.0.
    if (text.empty() || ec != std::errc() || end != text.data() + text.size() || n == 0) return std::nullopt;
    return static_cast<double>(n);
}

double desktop_scale() {
    std::optional<double> scale = scale_from_resources(read_resources());
    if (!scale) scale = scale_from_gdk(std::getenv("GDK_SCALE"));
    // A resources answer, even 0.75 from 72 dpi, stops the GDK_SCALE fallback, and is then raised
    // to 1. Only a missing or unparsable Xft.dpi reaches GDK_SCALE.
    return scale && *scale > 1.0 ? *scale : 1.0;
}

}  // namespace lithograph
