#pragma once
// What the window-embedding layer reports about its window: pointer, wheel,
// key, drag-and-drop and window events, in the window's physical pixels.
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace lithograph {

// Modifier keys as the window system reports them.
struct WindowModifiers {
    bool shift = false;
    bool control = false;
    bool alt = false;
    bool meta = false;
    friend constexpr bool operator==(const WindowModifiers&, const WindowModifiers&) = default;
};

// Mouse buttons by meaning; other buttons keep the window system's number.
enum class MouseButton : std::uint8_t { Left, Right, Middle, Back, Forward, Other };

namespace window_event {
struct PointerMoved {
    double x = 0.0;
    double y = 0.0;
    WindowModifiers mods;
};
struct ButtonPressed {
    MouseButton button = MouseButton::Left;
    std::uint8_t number = 0;  // the window system's button number
    WindowModifiers mods;
};
struct ButtonReleased {
    MouseButton button = MouseButton::Left;
    std::uint8_t number = 0;
    WindowModifiers mods;
};
// A wheel turn, in lines (notches) or in pixels.
struct WheelScrolled {
    double dx = 0.0;
    double dy = 0.0;
    bool pixels = false;
    WindowModifiers mods;
};
struct PointerEntered {};
struct PointerLeft {};
// A key: `name` is its W3C key value ("Enter", "ArrowUp", "a", "é").
struct KeyChanged {
    std::string name;
    bool down = true;
    WindowModifiers mods;
};
struct FocusLost {};
struct DragEntered {
    double x = 0.0;
    double y = 0.0;
};
struct DragMoved {
    double x = 0.0;
    double y = 0.0;
};
struct DragLeft {};
struct FilesDropped {
    std::vector<std::string> paths;
    double x = 0.0;
    double y = 0.0;
    // Why the drop was refused as a whole (empty: it was not).
    std::string refused{};
};
// Something other than files was dropped.
struct OtherDropped {};
struct Resized {
    double width = 0.0;
    double height = 0.0;
};
struct Closing {};
}  // namespace window_event

using WindowEvent =
    std::variant<window_event::PointerMoved, window_event::ButtonPressed, window_event::ButtonReleased,
                 window_event::WheelScrolled, window_event::PointerEntered, window_event::PointerLeft,
                 window_event::KeyChanged, window_event::FocusLost, window_event::DragEntered,
                 window_event::DragMoved, window_event::DragLeft, window_event::FilesDropped,
                 window_event::OtherDropped, window_event::Resized, window_event::Closing>;

// What the handler answers to an event.
enum class EventStatus : std::uint8_t {
    // Not used: a key goes back to the host.
    Ignored,
    Captured,
    // A drag over the window may drop here, as a copy.
    AcceptDrop,
};

}  // namespace lithograph
