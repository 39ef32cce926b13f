#pragma once
// The gesture recognizer: turns the raw, time-stamped input of the editor
// window into events addressed to controls (press and release, clicks with a
// click count, drags with incremental deltas, wheel turns, hover enter, move,
// leave and hold, key events for the focused control, drops).
//
// It only describes what the pointer and keyboard did; what a control makes
// of it is the business of its binding, so it never touches a value. Events
// are appended to a list the caller owns and drains; apart from those (and a
// dropped payload's copy) nothing is allocated per event, so feeding it input
// costs nothing in the editor's steady state.
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "lithograph/core/input.h"
#include "lithograph/core/layout.h"

namespace lithograph {

// The timing and distance rules of gestures.
struct GestureSettings {
    // A press this soon (milliseconds) after the previous click's release on
    // the same control continues its click count.
    double double_click_ms = 400.0;
    // How long (milliseconds) the pointer rests on a control before its
    // tooltip is due.
    double hover_delay_ms = 500.0;
    // How far (faceplate units) the pointer moves from the press before the
    // press becomes a drag; a hand never presses perfectly still.
    float drag_threshold = 3.0f;

    friend constexpr bool operator==(const GestureSettings&, const GestureSettings&) = default;
};

// Where a button press stands.
enum class PressPhase : std::uint8_t {
    Idle,
    // A non-primary button, or any button over no control: it only brackets
    // the press, so hover stays put until it comes up.
    Held,
    // The primary button went down on a control and has not moved far yet.
    Pressed,
    Dragging,
};

struct PressState {
    PressPhase phase = PressPhase::Idle;
    // The button that went down.
    std::uint8_t button = PRIMARY_BUTTON;
    std::uint8_t number = 0;
    // The control under the press; always set when pressed or dragging, and
    // for a held button only when it went down over a control.
    std::optional<ControlId> control;
    // The press position, then the position of the last drag event.
    float x = 0.0f;
    float y = 0.0f;
    // When the button went down (milliseconds).
    double time = 0.0;

    friend constexpr bool operator==(const PressState&, const PressState&) = default;
};

class GestureRecognizer {
public:
    GestureRecognizer() = default;
    explicit GestureRecognizer(const GestureSettings& settings) : settings_(settings) {}

    // Takes in one raw input and appends the control events it makes.
    void handle(const Layout& layout, const RawInput& input, std::vector<AddressedEvent>& events);

    // Appends the hover hold of the hovered control once the pointer has
    // rested on it for the hover delay with no button down.
    void tick(double now, std::vector<AddressedEvent>& events);

    // Ends whatever the pointer was doing: a running drag ends without a
    // target, and the press state becomes idle.
    void cancel(std::vector<AddressedEvent>& events);

    // Copies the shown pages used by every hit test. A hovered control that
    // is no longer shown stops being hovered without a leave event (nothing
    // is left to redraw it), and a focused one loses the focus.
    void set_shown_pages(const Layout& layout, std::span<const std::uint16_t> pages);

    // Makes `control` (when `hit`) or nothing the hovered control: a leave
    // for the old one and an enter for the new one unless it is unchanged.
    // The hover delay starts over at `time` for a newly hovered control.
    void set_hover(bool hit, ControlId control, double time, std::vector<AddressedEvent>& events);

    const GestureSettings& settings() const { return settings_; }

    bool hovering() const { return hovered_.has_value(); }
    // The hovered control; none while not hovering.
    std::optional<ControlId> hovered() const { return hovered_; }
    bool hover_timer_armed() const { return timer_armed_; }

    const PressState& press() const { return press_; }
    bool dragging() const { return press_.phase == PressPhase::Dragging; }
    // The control that looks pressed: the pressed or dragged control, or the
    // control under a held button; none otherwise.
    std::optional<ControlId> pressed_control() const {
        return press_.phase == PressPhase::Idle ? std::nullopt : press_.control;
    }

    bool has_focus() const { return focus_.has_value(); }
    // The control that receives key events; none without focus.
    std::optional<ControlId> focus() const { return focus_; }

    std::span<const std::uint16_t> shown_pages() const { return shown_pages_; }

private:
    void down(const Layout& layout, const raw_kind::Down& d, double time,
              std::vector<AddressedEvent>& events);
    void up(const Layout& layout, const raw_kind::Up& u, double time,
            std::vector<AddressedEvent>& events);
    void move(const Layout& layout, const raw_kind::Move& m, double time,
              std::vector<AddressedEvent>& events);
    std::optional<ControlId> hit_test(const Layout& layout, float x, float y) const;
    // Appends a drag end without target when a drag is running, then idles.
    void abandon_press(std::vector<AddressedEvent>& events);

    GestureSettings settings_;

    std::optional<ControlId> hovered_;
    bool timer_armed_ = false;
    double timer_start_ = 0.0;

    // The last click, which a quick press on the same control continues.
    bool chain_valid_ = false;
    double chain_release_ = 0.0;
    ControlId chain_control_ = 0;
    std::uint8_t chain_count_ = 0;

    PressState press_;
    std::optional<ControlId> focus_;

    // Kept at its capacity across updates, so that handing the same number
    // of pages every frame does not allocate.
    std::vector<std::uint16_t> shown_pages_;
};

}  // namespace lithograph
