/*
 * Implements the built-in bindings and the two checks their attach methods share. When the editor
 * is built, attach confirms that the bound parameter index exists in the spec table and that the
 * control has the right kind, then caches what later calls need: the step count for ParamKnob and
 * the rectangle for PresetFieldBinding. After that, on_event turns control events into Edit calls,
 * each change wrapped in begin/end for its parameter. display reads the model's current value,
 * normalised, for drawing.
 */
#include "lithograph/model/binding.h"

#include <algorithm>
#include <cmath>

namespace lithograph {
namespace {

// Collects several lambdas into one callable so that std::visit can pick the overload matching the
// event's alternative.
template <class... F>
struct Visit : F... {
    using F::operator()...;
};

std::string kind_of(const Control& c) { return std::string(kind_name(c.kind)); }

}  // namespace

// Returns a pointer into `specs`, or fills `problem` and returns null. For example, index 5
// against a three-entry table gives "is bound to param 5 but the param table has only 3 entries".
const ParamSpec* spec_of(std::span<const ParamSpec> specs, std::uint32_t index,
                         std::optional<std::string>& problem) {
    if (index < specs.size()) return &specs[index];
    problem = "is bound to param " + std::to_string(index) + " but the param table has only " +
              std::to_string(specs.size()) + " entries";
    return nullptr;
}

std::optional<std::string> control_is(std::string_view binding, const Control& control,
                                      const ControlKind& expected) {
    // Radio and tab controls must also match the choice or page they stand for.
    const bool carries_data = std::holds_alternative<control_kind::Radio>(expected) ||
                              std::holds_alternative<control_kind::Tab>(expected);
    // Radio and Tab must equal the expected value in full, including the choice or page they
    // carry. Every other kind is compared only by variant index, so any Knob matches Knob{}.
    if (carries_data ? control.kind == expected : control.kind.index() == expected.index())
        return std::nullopt;
    const std::string kind = kind_of(control);
    return "is a " + kind + " but is bound with " + std::string(binding) + ", which drives " +
           std::string(kind_name(expected)) + "s. Use the " + kind + "'s own binding";
}

// ---- ParamKnob --------------------------------------------------------------

void ParamKnob::on_event(const ControlEvent& event, Edit& edit) {
    // Indexes the spec table directly; a successful attach is what guarantees param_ is in range.
    const Model& model = edit.model();
    const std::uint32_t p = param_;
    const ParamSpec& spec = model.specs()[p];
    std::visit(Visit{
                   [&](const control_event::Click& c) {
                       // A double click, or a click with Command held, returns the parameter to
                       // its default.
                       if (c.count >= 2 || c.mods.command) edit.reset(p);
                   },
                   [&](const control_event::DragStart&) {
                       edit.begin(p);
                       // The drag then accumulates in last_ from this starting point instead of
                       // re-reading the model on each Drag.
                       last_ = spec.normalize(model.value(p));
                       dragging_ = true;
                   },
                   [&](const control_event::Drag& d) {
                       // Drag and DragEnd without a preceding DragStart are ignored, so edit.end
                       // is never called without a matching begin.
                       if (!dragging_) return;
                       const float scale = d.mods.shift ? fine_ : 1.0f;
                       // Dragging up (negative dy) raises the value.
                       last_ = std::clamp(last_ - d.dy / sensitivity_ * scale, 0.0f, 1.0f);
                       edit.set_normalized(p, last_);
                   },
                   [&](const control_event::DragEnd&) {
                       if (!dragging_) return;
                       dragging_ = false;
                       edit.end(p);
                   },
                   [&](const control_event::Wheel& w) {
                       // Each wheel event is its own begin/end gesture.
                       if (w.dy == 0.0f) return;
                       edit.begin(p);
                       // A continuous knob moves by wheel_step_ per line in normalised units:
                       // wheel_step 0.05 and dy 2 give +0.1. A stepped knob moves exactly one
                       // plain unit per event, whatever the size of dy.
                       if (steps_ < 2) {
                           const float scale = w.mods.shift ? fine_ : 1.0f;
                           edit.set_normalized(p, spec.normalize(model.value(p)) + scale * w.dy * wheel_step_);
                       } else {
                           edit.set(p, model.value(p) + (w.dy > 0 ? 1.0f : -1.0f));
                       }
                       edit.end(p);
                   },
                   [](const auto&) {},
               },
               event);
}

WidgetState ParamKnob::display(const Model& model) const {
    WidgetState s;
    const ParamSpec& spec = model.specs()[param_];
    s.value = spec.normalize(model.value(param_));
    // steps_ of 0 marks a continuous knob; a Centred scale draws its arc from the middle.
    if (steps_ == 0) {
        s.origin = spec.scale.tag == ParamScale::Tag::Centred ? 0.5f : 0.0f;
    } else {
        s.origin = 0.0f;
        s.steps = steps_;
    }
    return s;
}

std::optional<std::string> ParamKnob::attach(const Control& control, std::span<const ParamSpec> specs) {
    std::optional<std::string> problem;
    const ParamSpec* spec = spec_of(specs, param_, problem);
    if (!spec) return problem;
    if (auto p = control_is("ParamKnob", control, control_kind::Knob{})) return p;
    switch (spec->kind.tag) {
        case ParamKind::Tag::Continuous:
            steps_ = 0;
            return std::nullopt;
        case ParamKind::Tag::Choice:
            // Choice params step once per label; the count is capped at 65535 to fit the uint16_t
            // field.
            steps_ = static_cast<std::uint16_t>(std::min<std::size_t>(spec->kind.labels.size(), 65535));
            return std::nullopt;
        // Toggle params fall through to the refusal below.
        case ParamKind::Tag::Toggle:
            break;
    }
    return "uses ParamKnob on param \"" + std::string(spec->name) +
           "\", which is discrete (a toggle). ParamKnob needs a continuous param; use a selector, "
           "toggle or radio control for discrete ones";
}

// ---- ParamToggle ------------------------------------------------------------

void ParamToggle::on_event(const ControlEvent& event, Edit& edit) {
    if (!std::holds_alternative<control_event::Click>(event)) return;
    const Model& model = edit.model();
    // Rounds the current normalised value, then inverts it: 0.3 becomes 1, and 0.7 becomes 0.
    const float n = 1.0f - round_half_away(model.specs()[param_].normalize(model.value(param_)));
    edit.begin(param_);
    edit.set_normalized(param_, n);
    edit.end(param_);
}

WidgetState ParamToggle::display(const Model& model) const {
    WidgetState s;
    s.value = model.specs()[param_].normalize(model.value(param_));
    s.steps = 2;
    return s;
}

std::optional<std::string> ParamToggle::attach(const Control& control, std::span<const ParamSpec> specs) {
    std::optional<std::string> problem;
    const ParamSpec* spec = spec_of(specs, param_, problem);
    if (!spec) return problem;
    const bool switchable = std::holds_alternative<control_kind::Toggle>(control.kind) ||
                            std::holds_alternative<control_kind::Button>(control.kind);
    if (!switchable) {
        const std::string kind = kind_of(control);
        return "is a " + kind + " but is bound with ParamToggle, which drives toggles and buttons. Use the " +
               kind + "'s own binding";
    }
    // Only a skin with exactly two layers fits a two-way flip; a control without a skin passes
    // this check.
    if (control.skin && control.skin->layers.size() != 2) {
        const std::string frames = std::to_string(control.skin->layers.size());
        return "has skin \"" + std::string(control.skin->name) + "\" of " + frames + " frames, a " + frames +
               "-way switch, but is bound with ParamToggle, which flips between two. Bind it with "
               "ParamSelector to a stepped param";
    }
    // The control kind and skin are checked before the parameter kind, so a wrong control is
    // reported first.
    if (spec->kind.tag != ParamKind::Tag::Toggle) {
        return "uses ParamToggle on param \"" + std::string(spec->name) +
               "\", which is not a toggle. Make it ParamSpec::toggle(..)";
    }
    return std::nullopt;
}

// ---- Unbound ----------------------------------------------------------------

std::optional<std::string> Unbound::attach(const Control& control, std::span<const ParamSpec>) {
    const bool display_only = std::holds_alternative<control_kind::Scope>(control.kind) ||
                              std::holds_alternative<control_kind::Meter>(control.kind) ||
                              std::holds_alternative<control_kind::Canvas>(control.kind);
    // Scope, meter and canvas are the only kinds accepted.
    if (display_only) return std::nullopt;
    const std::string kind = kind_of(control);
    return "is a " + kind + " but is bound with Unbound, which binds only display controls (scope, "
           "meter, canvas). Use the " + kind + "'s own binding";
}

void PresetFieldBinding::on_event(const ControlEvent& event, Edit& edit) {
    const auto* press = std::get_if<control_event::Press>(&event);
    if (!press) return;
    // The arrow span is a quarter of the width, capped at 16: a 40-unit field gives 10 and a
    // 100-unit field gives 16. It is measured from rect_, which attach sets.
    const float a = arrow_span(rect_.w);
    if (press->x < rect_.x + a) {
        edit.request({.kind = EditorRequest::Kind::StepPreset, .forward = false});
    } else if (press->x >= rect_.x + rect_.w - a) {
        edit.request({.kind = EditorRequest::Kind::StepPreset, .forward = true});
    } else {
        edit.request({.kind = EditorRequest::Kind::OpenBrowser});
    }
}

std::optional<std::string> PresetFieldBinding::attach(const Control& control, std::span<const ParamSpec>) {
    if (auto p = control_is("PresetFieldBinding", control, control_kind::Preset{})) return p;
    // The rectangle is stored only after the kind check passes.
    rect_ = control.rect;
    return std::nullopt;
}

}  // namespace lithograph
