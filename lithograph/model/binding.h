#pragma once
// What connects a faceplate control to the parameter model: a binding turns
// the control's events into edits, says what the control shows, lists the
// parameters it touches and checks, when the editor is built, that it suits
// its control.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "lithograph/core/cursor.h"
#include "lithograph/core/input.h"
#include "lithograph/core/layout.h"
#include "lithograph/core/widget.h"
#include "lithograph/model/model.h"

namespace lithograph {

class Binding {
public:
    virtual ~Binding() = default;
    virtual void on_event(const ControlEvent& event, Edit& edit) = 0;
    // Value, origin and steps; every flag cleared.
    virtual WidgetState display(const Model& model) const = 0;
    virtual std::span<const std::uint32_t> params() const = 0;
    virtual std::optional<std::string> describe(const Model&) const { return std::nullopt; }
    // The pointer shape over the control; nothing leaves it to the
    // control's kind.
    virtual std::optional<CursorKind> cursor() const { return std::nullopt; }
    // Nothing when the binding suits the control and its parameters, else
    // the problem as a sentence without a subject.
    virtual std::optional<std::string> attach(const Control&, std::span<const ParamSpec>) {
        return std::nullopt;
    }
};

// The ParamSpec of a bound parameter, or the out-of-range problem.
const ParamSpec* spec_of(std::span<const ParamSpec> specs, std::uint32_t index,
                         std::optional<std::string>& problem);
// Nothing when the control is of the expected kind, else the mismatch problem.
std::optional<std::string> control_is(std::string_view binding, const Control& control,
                                      const ControlKind& expected);

class ParamKnob final : public Binding {
public:
    ParamKnob(std::uint32_t param, float sensitivity, float fine, float wheel_step)
        : param_(param), sensitivity_(sensitivity), fine_(fine), wheel_step_(wheel_step) {}

    void on_event(const ControlEvent& event, Edit& edit) override;
    WidgetState display(const Model& model) const override;
    std::span<const std::uint32_t> params() const override { return {&param_, 1}; }
    std::optional<std::string> attach(const Control& control, std::span<const ParamSpec> specs) override;

    std::uint16_t steps() const { return steps_; }

private:
    std::uint32_t param_;
    float sensitivity_;  // drag distance in faceplate units for the whole range
    float fine_;         // factor while Shift is held
    float wheel_step_;   // normalised change per wheel line
    std::uint16_t steps_ = 0;
    bool dragging_ = false;
    float last_ = 0.0f;  // normalised value at the last drag update
};

class ParamToggle final : public Binding {
public:
    explicit ParamToggle(std::uint32_t param) : param_(param) {}

    void on_event(const ControlEvent& event, Edit& edit) override;
    WidgetState display(const Model& model) const override;
    std::span<const std::uint32_t> params() const override { return {&param_, 1}; }
    std::optional<std::string> attach(const Control& control, std::span<const ParamSpec> specs) override;

private:
    std::uint32_t param_;
};

// For display-only controls.
class Unbound final : public Binding {
public:
    void on_event(const ControlEvent&, Edit&) override {}
    WidgetState display(const Model&) const override { return {}; }
    std::span<const std::uint32_t> params() const override { return {}; }
    std::optional<std::string> attach(const Control& control, std::span<const ParamSpec>) override;
};

// The preset field: a press on its left arrow steps to the previous preset,
// on its right arrow to the next, anywhere else opens the preset browser.
class PresetFieldBinding final : public Binding {
public:
    // How far in from each end of a field of width `w` its arrow's span
    // reaches: a quarter of the field, at most 16 units.
    static constexpr float arrow_span(float w) { return w / 4.0f < 16.0f ? w / 4.0f : 16.0f; }

    void on_event(const ControlEvent& event, Edit& edit) override;
    WidgetState display(const Model&) const override { return {}; }
    std::span<const std::uint32_t> params() const override { return {}; }
    // Keeps the field's rectangle, where the arrows are told apart.
    std::optional<std::string> attach(const Control& control, std::span<const ParamSpec>) override;

private:
    Rect rect_;
};

// A product's own binding, made of two functions.
class FnBinding final : public Binding {
public:
    using EventFn = std::function<void(const ControlEvent&, Edit&)>;
    using DisplayFn = std::function<WidgetState(const Model&)>;

    FnBinding(std::vector<std::uint32_t> params, EventFn on_event, DisplayFn display)
        : params_(std::move(params)), on_event_(std::move(on_event)), display_(std::move(display)) {}

    void on_event(const ControlEvent& event, Edit& edit) override { on_event_(event, edit); }
    WidgetState display(const Model& model) const override { return display_(model); }
    std::span<const std::uint32_t> params() const override { return params_; }

private:
    std::vector<std::uint32_t> params_;
    EventFn on_event_;
    DisplayFn display_;
};

}  // namespace lithograph
