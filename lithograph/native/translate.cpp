/*
 * Maps the window's events into the editor's raw input records. Pointer positions arrive in device
 * pixels and leave in faceplate units, divided by the effective scale (window scale times zoom).
 * Buttons and the wheel carry no position of their own and reuse the last one a move stored, so a
 * move must come before them. Events with no editor record, and keys the editor cannot name, give
 * none.
 */
#include "lithograph/native/translate.h"

namespace lithograph {

Modifiers editor_modifiers(const WindowModifiers& m) {
    // The window's meta flag has no counterpart here and is dropped.
    return Modifiers{.shift = m.shift, .alt = m.alt, .ctrl = m.control, .command = m.control};
}

void Translator::set_scale(double effective_scale, double window_scale) {
    effective_scale_ = effective_scale;
    window_scale_ = window_scale;
    // A position stored under the old scale would be in the wrong units, so it goes back to -1, -1
    // until the next move.
    last_x_ = -1.0f;
    last_y_ = -1.0f;
}

namespace {

// Left, right and middle are kinds 0, 1 and 2; every other button is kind 3
// with its number: 3 for back, 4 for forward, the system's own otherwise.
std::pair<std::uint8_t, std::uint8_t> button_of(MouseButton b, std::uint8_t number) {
    switch (b) {
        case MouseButton::Left: return {0, 0};
        case MouseButton::Right: return {1, 0};
        case MouseButton::Middle: return {2, 0};
        case MouseButton::Back: return {3, 3};
        case MouseButton::Forward: return {3, 4};
        case MouseButton::Other: return {3, number};
    }
    return {3, number};
}

}  // namespace

std::optional<RawKind> Translator::translate(const WindowEvent& event) {
    namespace we = window_event;
    if (const auto* e = std::get_if<we::PointerMoved>(&event)) {
        // With scale 2 and zoom 1.5 the effective scale is 3, so a move to device x 300 gives
        // faceplate x 100.
        last_x_ = static_cast<float>(e->x / effective_scale_);
        last_y_ = static_cast<float>(e->y / effective_scale_);
        return raw_kind::Move{editor_modifiers(e->mods), last_x_, last_y_};
    }
    if (const auto* e = std::get_if<we::ButtonPressed>(&event)) {
        const auto [kind, number] = button_of(e->button, e->number);
        return raw_kind::Down{editor_modifiers(e->mods), last_x_, last_y_, kind, number};
    }
    if (const auto* e = std::get_if<we::ButtonReleased>(&event)) {
        const auto [kind, number] = button_of(e->button, e->number);
        return raw_kind::Up{editor_modifiers(e->mods), last_x_, last_y_, kind, number};
    }
    if (const auto* e = std::get_if<we::WheelScrolled>(&event)) {
        // 16 pixels make one line.
        const double k = e->pixels ? 1.0 / (16.0 * window_scale_) : 1.0;
        return raw_kind::Wheel{editor_modifiers(e->mods), last_x_, last_y_, static_cast<float>(e->dx * k),
                               static_cast<float>(e->dy * k)};
    }
    if (std::holds_alternative<we::PointerLeft>(event)) return raw_kind::Leave{};
    if (const auto* e = std::get_if<we::FilesDropped>(&event)) {
        return raw_kind::Drop{drop_payload::Files{e->paths, e->refused}, static_cast<float>(e->x / effective_scale_),
                              static_cast<float>(e->y / effective_scale_)};
    }
    if (const auto* e = std::get_if<we::KeyChanged>(&event)) {
        const Key key = Key::from_name(e->name);
        // Bare modifier keys reach the editor only as flags on other events.
        if (key.code == Key::Modifier || key.code == Key::Other) return std::nullopt;
        return raw_kind::Key{key, editor_modifiers(e->mods), e->down};
    }
    if (std::holds_alternative<we::FocusLost>(event)) return raw_kind::FocusLost{};
    return std::nullopt;
}

}  // namespace lithograph
