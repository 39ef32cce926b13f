#include "lithograph/core/gesture.h"

#include <cmath>
#include <limits>
#include <utility>

namespace lithograph {

namespace {

// The window layer gives every button beyond left, right and middle this kind
// and tells them apart by number (back, forward, ...).
constexpr std::uint8_t NUMBERED_BUTTON = 3;

bool same_button(const PressState& press, std::uint8_t button, std::uint8_t number) {
    if (press.button != button) return false;
    return button != NUMBERED_BUTTON || press.number == number;
}

void emit(std::vector<AddressedEvent>& events, ControlId control, ControlEvent event) {
    events.push_back(AddressedEvent{control, std::move(event)});
}

}  // namespace

std::optional<ControlId> GestureRecognizer::hit_test(const Layout& layout, float x, float y) const {
    return layout.hit_test_shown(shown_pages_, x, y);
}

void GestureRecognizer::handle(const Layout& layout, const RawInput& input,
                               std::vector<AddressedEvent>& events) {
    const double time = input.time;
    if (const auto* d = std::get_if<raw_kind::Down>(&input.kind)) {
        down(layout, *d, time, events);
    } else if (const auto* u = std::get_if<raw_kind::Up>(&input.kind)) {
        up(layout, *u, time, events);
    } else if (const auto* m = std::get_if<raw_kind::Move>(&input.kind)) {
        move(layout, *m, time, events);
    } else if (std::holds_alternative<raw_kind::Leave>(input.kind)) {
        // While a button is down the pointer may leave and come back; the
        // release settles the hover then.
        if (press_.phase == PressPhase::Idle && hovered_) {
            emit(events, *hovered_, control_event::HoverLeave{});
            hovered_.reset();
            timer_armed_ = false;
        }
    } else if (const auto* w = std::get_if<raw_kind::Wheel>(&input.kind)) {
        // The wheel works whatever the buttons do: it is its own gesture.
        if (const auto id = hit_test(layout, w->x, w->y)) {
            emit(events, *id, control_event::Wheel{w->mods, w->dx, w->dy});
        }
    } else if (const auto* k = std::get_if<raw_kind::Key>(&input.kind)) {
        if (focus_) emit(events, *focus_, control_event::Key{k->key, k->mods, k->down});
    } else if (std::holds_alternative<raw_kind::FocusLost>(input.kind)) {
        // The release of a drag in progress will go to another window, so the
        // drag ends here; the binding must not keep its edit open.
        focus_.reset();
        abandon_press(events);
    } else if (const auto* drop = std::get_if<raw_kind::Drop>(&input.kind)) {
        if (const auto id = hit_test(layout, drop->x, drop->y)) {
            emit(events, *id, control_event::Drop{drop->payload});
        }
    }
}

void GestureRecognizer::down(const Layout& layout, const raw_kind::Down& d, double time,
                             std::vector<AddressedEvent>& events) {
    // A second button during a press would make two gestures at once; the
    // first one keeps the pointer until it ends.
    if (press_.phase != PressPhase::Idle) return;
    // No tooltip pops up under a pressed pointer.
    timer_armed_ = false;
    const auto id = hit_test(layout, d.x, d.y);
    press_ = PressState{};
    press_.button = d.button;
    press_.number = d.number;
    press_.control = id;
    press_.x = d.x;
    press_.y = d.y;
    press_.time = time;
    if (!id) {
        // Pressing the bare faceplate is how the user takes the keyboard
        // away from a control.
        focus_.reset();
        press_.phase = PressPhase::Held;
        return;
    }
    focus_ = id;
    emit(events, *id, control_event::Press{d.mods, d.x, d.y, d.button, d.number});
    press_.phase = d.button == PRIMARY_BUTTON ? PressPhase::Pressed : PressPhase::Held;
}

void GestureRecognizer::up(const Layout& layout, const raw_kind::Up& u, double time,
                           std::vector<AddressedEvent>& events) {
    const control_event::Release release{u.mods, u.x, u.y, u.button, u.number};
    std::optional<ControlId> under;
    switch (press_.phase) {
    case PressPhase::Idle:
        return;
    case PressPhase::Held:
        if (!same_button(press_, u.button, u.number)) return;
        if (press_.control) emit(events, *press_.control, release);
        under = hit_test(layout, u.x, u.y);
        break;
    case PressPhase::Pressed: {
        if (u.button != PRIMARY_BUTTON) return;
        const ControlId id = *press_.control;
        emit(events, id, release);
        // Measured from the press, not the release, so that a slow second
        // click still counts as long as it started in time.
        std::uint8_t count = 1;
        if (chain_valid_ && chain_control_ == id &&
            press_.time - chain_release_ <= settings_.double_click_ms) {
            count = chain_count_ == std::numeric_limits<std::uint8_t>::max()
                        ? chain_count_
                        : static_cast<std::uint8_t>(chain_count_ + 1);
        }
        chain_valid_ = true;
        chain_release_ = time;
        chain_control_ = id;
        chain_count_ = count;
        emit(events, id, control_event::Click{u.mods, count});
        under = hit_test(layout, u.x, u.y);
        break;
    }
    case PressPhase::Dragging:
        if (u.button != PRIMARY_BUTTON) return;
        emit(events, *press_.control, release);
        under = hit_test(layout, u.x, u.y);
        emit(events, *press_.control, control_event::DragEnd{under, u.mods});
        // A drag is not a click, and a click right after it starts afresh.
        chain_valid_ = false;
        break;
    }
    press_ = PressState{};
    // The pointer may have wandered while the button was down; hover catches
    // up with it now.
    set_hover(under.has_value(), under.value_or(0), time, events);
}

void GestureRecognizer::move(const Layout& layout, const raw_kind::Move& m, double time,
                             std::vector<AddressedEvent>& events) {
    switch (press_.phase) {
    case PressPhase::Idle: {
        const auto id = hit_test(layout, m.x, m.y);
        set_hover(id.has_value(), id.value_or(0), time, events);
        if (hovered_) {
            emit(events, *hovered_, control_event::HoverMove{m.x, m.y});
            // Every movement restarts the tooltip's wait: it is for a pointer
            // at rest.
            timer_armed_ = true;
            timer_start_ = time;
        }
        return;
    }
    case PressPhase::Held:
        return;
    case PressPhase::Pressed: {
        const double dx = static_cast<double>(m.x) - press_.x;
        const double dy = static_cast<double>(m.y) - press_.y;
        if (!(std::hypot(dx, dy) > settings_.drag_threshold)) return;
        const ControlId id = *press_.control;
        emit(events, id, control_event::DragStart{m.mods, press_.x, press_.y});
        // The first drag carries all of the movement so far, so that the
        // threshold costs the user no distance.
        emit(events, id,
             control_event::Drag{m.mods, m.x - press_.x, m.y - press_.y, m.x, m.y});
        press_.phase = PressPhase::Dragging;
        press_.x = m.x;
        press_.y = m.y;
        return;
    }
    case PressPhase::Dragging:
        emit(events, *press_.control,
             control_event::Drag{m.mods, m.x - press_.x, m.y - press_.y, m.x, m.y});
        press_.x = m.x;
        press_.y = m.y;
        return;
    }
}

void GestureRecognizer::tick(double now, std::vector<AddressedEvent>& events) {
    if (!timer_armed_ || !hovered_ || press_.phase != PressPhase::Idle) return;
    if (now - timer_start_ < settings_.hover_delay_ms) return;
    emit(events, *hovered_, control_event::HoverHold{});
    // Once per rest: the next movement arms it again.
    timer_armed_ = false;
}

void GestureRecognizer::cancel(std::vector<AddressedEvent>& events) { abandon_press(events); }

void GestureRecognizer::abandon_press(std::vector<AddressedEvent>& events) {
    if (press_.phase == PressPhase::Dragging) {
        emit(events, *press_.control, control_event::DragEnd{std::nullopt, Modifiers{}});
    }
    press_ = PressState{};
}

void GestureRecognizer::set_shown_pages(const Layout& layout,
                                        std::span<const std::uint16_t> pages) {
    shown_pages_.assign(pages.begin(), pages.end());
    if (hovered_ && !layout.control(*hovered_).shown_under(shown_pages_)) {
        hovered_.reset();
        timer_armed_ = false;
    }
    if (focus_ && !layout.control(*focus_).shown_under(shown_pages_)) focus_.reset();
}

void GestureRecognizer::set_hover(bool hit, ControlId control, double time,
                                  std::vector<AddressedEvent>& events) {
    if (hit && hovered_ == control) return;
    if (hovered_) emit(events, *hovered_, control_event::HoverLeave{});
    if (hit) {
        emit(events, control, control_event::HoverEnter{});
        hovered_ = control;
        timer_armed_ = true;
        timer_start_ = time;
    } else {
        hovered_.reset();
        timer_armed_ = false;
    }
}

}  // namespace lithograph
