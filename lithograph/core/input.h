#pragma once
// The editor's input records: raw pointer, wheel, key and drop input as the
// window layer delivers it (in faceplate units, time-stamped), and the
// per-control events the gesture recognizer makes of it.
//
// Each family is a std::variant of small aggregates, so a record is written
// the way it reads, e.g.
//     ControlEvent{control_event::Drag{mods, dx, dy, x, y}}
// and tested with std::get_if / std::holds_alternative or compared with ==.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "lithograph/core/layout.h"

namespace lithograph {

// The identity of a key, from the window layer's key name.
struct Key {
    enum Code : std::uint8_t {
        Char,  // one character, in `ch`
        Enter,
        Escape,
        Backspace,
        Delete,
        Tab,
        ArrowUp,
        ArrowDown,
        ArrowLeft,
        ArrowRight,
        Home,
        End,
        PageUp,
        PageDown,
        Other,     // any key the editor has no use for
        Modifier,  // Shift, Control, Alt and the like, pressed alone
    };

    Code code = Other;
    // The character of a Char key (a Unicode scalar value); 0 for every
    // other code, so that equal keys compare equal.
    char32_t ch = 0;

    constexpr Key() = default;
    // Any code but Char; `Key{Key::Enter}`, or `key == Key::Escape`.
    constexpr Key(Code c) : code(c) {}
    static constexpr Key character(char32_t c) {
        Key k{Char};
        k.ch = c;
        return k;
    }

    // Maps a W3C UI Events key value ("Enter", "ArrowUp", "Shift", "a", "é")
    // by exact, case-sensitive comparison. A name of exactly one character (one
    // Unicode scalar value in well-formed UTF-8, whatever its length in bytes)
    // that is not a named key gives Char of it; anything else, the empty name
    // and malformed UTF-8 included, gives Other.
    static Key from_name(std::string_view name);

    friend constexpr bool operator==(const Key&, const Key&) = default;
};

// Modifier keys held during an event. On Linux the window layer sets both
// `ctrl` and `command` for Control; shortcuts test `command`.
struct Modifiers {
    bool shift = false;
    bool alt = false;
    bool ctrl = false;
    bool command = false;

    friend constexpr bool operator==(const Modifiers&, const Modifiers&) = default;
};

// The button kind of a pointer event: 0 is the primary button, other values
// stand for the other buttons (numbered extra buttons carry their number).
inline constexpr std::uint8_t PRIMARY_BUTTON = 0;

// What was dropped onto the editor; the preset session interprets it.
namespace drop_payload {
// Paths of dropped files, as the platform gave them.
struct Files {
    std::vector<std::string> paths;
    // Why the platform refused the whole drop (empty: it did not); the
    // editor shows it instead of importing anything.
    std::string refused{};
    friend bool operator==(const Files&, const Files&) = default;
};
// Platform-defined item numbers.
struct Items {
    std::vector<std::uint32_t> items;
    friend bool operator==(const Items&, const Items&) = default;
};
}  // namespace drop_payload

using DropPayload = std::variant<drop_payload::Files, drop_payload::Items>;

// Raw input. Positions are in faceplate units; wheel deltas in lines.
namespace raw_kind {
struct Down {
    Modifiers mods;
    float x = 0.0f;
    float y = 0.0f;
    std::uint8_t button = PRIMARY_BUTTON;
    std::uint8_t number = 0;
    friend constexpr bool operator==(const Down&, const Down&) = default;
};
struct Up {
    Modifiers mods;
    float x = 0.0f;
    float y = 0.0f;
    std::uint8_t button = PRIMARY_BUTTON;
    std::uint8_t number = 0;
    friend constexpr bool operator==(const Up&, const Up&) = default;
};
struct Move {
    Modifiers mods;
    float x = 0.0f;
    float y = 0.0f;
    friend constexpr bool operator==(const Move&, const Move&) = default;
};
// The pointer left the editor.
struct Leave {
    friend constexpr bool operator==(const Leave&, const Leave&) = default;
};
struct Wheel {
    Modifiers mods;
    float x = 0.0f;
    float y = 0.0f;
    float dx = 0.0f;
    float dy = 0.0f;
    friend constexpr bool operator==(const Wheel&, const Wheel&) = default;
};
struct Key {
    lithograph::Key key;
    Modifiers mods;
    // True for a press, false for a release.
    bool down = true;
    friend constexpr bool operator==(const Key&, const Key&) = default;
};
// The editor window lost the keyboard focus.
struct FocusLost {
    friend constexpr bool operator==(const FocusLost&, const FocusLost&) = default;
};
struct Drop {
    DropPayload payload;
    float x = 0.0f;
    float y = 0.0f;
    friend bool operator==(const Drop&, const Drop&) = default;
};
}  // namespace raw_kind

using RawKind = std::variant<raw_kind::Down, raw_kind::Up, raw_kind::Move, raw_kind::Leave,
                             raw_kind::Wheel, raw_kind::Key, raw_kind::FocusLost,
                             raw_kind::Drop>;

// One raw input with its time in milliseconds on the editor's clock.
struct RawInput {
    RawKind kind;
    double time = 0.0;

    friend bool operator==(const RawInput&, const RawInput&) = default;
};

// Events addressed to one control. Positions are in faceplate units.
namespace control_event {
// A drop landed on the control.
struct Drop {
    DropPayload payload;
    friend bool operator==(const Drop&, const Drop&) = default;
};
// A button went down on the control.
struct Press {
    Modifiers mods;
    float x = 0.0f;
    float y = 0.0f;
    std::uint8_t button = PRIMARY_BUTTON;
    std::uint8_t number = 0;
    friend constexpr bool operator==(const Press&, const Press&) = default;
};
// The pressed button came up (wherever the pointer is).
struct Release {
    Modifiers mods;
    float x = 0.0f;
    float y = 0.0f;
    std::uint8_t button = PRIMARY_BUTTON;
    std::uint8_t number = 0;
    friend constexpr bool operator==(const Release&, const Release&) = default;
};
// The primary button came up without a drag; `count` is 1 for a single click,
// 2 for a double click, and so on.
struct Click {
    Modifiers mods;
    std::uint8_t count = 1;
    friend constexpr bool operator==(const Click&, const Click&) = default;
};
// The pointer first moved beyond the drag threshold; (x, y) is where the
// press was.
struct DragStart {
    Modifiers mods;
    float x = 0.0f;
    float y = 0.0f;
    friend constexpr bool operator==(const DragStart&, const DragStart&) = default;
};
// A move while dragging: (dx, dy) since the previous drag event, so the deltas
// of one drag add up to its whole movement; (x, y) is the pointer now.
struct Drag {
    Modifiers mods;
    float dx = 0.0f;
    float dy = 0.0f;
    float x = 0.0f;
    float y = 0.0f;
    friend constexpr bool operator==(const Drag&, const Drag&) = default;
};
// The drag ended, over `target` (none when over no control, or when the drag
// was cut short).
struct DragEnd {
    std::optional<ControlId> target;
    Modifiers mods;
    friend constexpr bool operator==(const DragEnd&, const DragEnd&) = default;
};
// The wheel turned over the control, by (dx, dy) lines.
struct Wheel {
    Modifiers mods;
    float dx = 0.0f;
    float dy = 0.0f;
    friend constexpr bool operator==(const Wheel&, const Wheel&) = default;
};
struct HoverEnter {
    friend constexpr bool operator==(const HoverEnter&, const HoverEnter&) = default;
};
// The pointer moved over the control with no button held.
struct HoverMove {
    float x = 0.0f;
    float y = 0.0f;
    friend constexpr bool operator==(const HoverMove&, const HoverMove&) = default;
};
struct HoverLeave {
    friend constexpr bool operator==(const HoverLeave&, const HoverLeave&) = default;
};
// The pointer rested on the control for the hover delay (time for a tooltip).
struct HoverHold {
    friend constexpr bool operator==(const HoverHold&, const HoverHold&) = default;
};
// A key event for the control that has the keyboard focus.
struct Key {
    lithograph::Key key;
    Modifiers mods;
    bool down = true;
    friend constexpr bool operator==(const Key&, const Key&) = default;
};
}  // namespace control_event

using ControlEvent =
    std::variant<control_event::Drop, control_event::Press, control_event::Release,
                 control_event::Click, control_event::DragStart, control_event::Drag,
                 control_event::DragEnd, control_event::Wheel, control_event::HoverEnter,
                 control_event::HoverMove, control_event::HoverLeave, control_event::HoverHold,
                 control_event::Key>;

// A control event with the control it is addressed to.
struct AddressedEvent {
    ControlId control = 0;
    ControlEvent event;

    friend bool operator==(const AddressedEvent&, const AddressedEvent&) = default;
};

}  // namespace lithograph
