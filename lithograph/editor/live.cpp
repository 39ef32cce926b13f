/*
 * Each live widget copies new telemetry from state.live() into a buffer shared with its Meter or
 * Scope, and draw hands off to that object. A remembered sequence number keeps update from
 * reporting a change when the data has not moved on. The first update always takes data.
 */
#include "lithograph/editor/live.h"

#include "lithograph/editor/editor_state.h"

namespace lithograph {

LiveMeter::LiveMeter(ControlId control, const MeterStyle& style)
    : values_(std::make_shared<MeterValues>()), meter_(values_, style), control_(control) {}

bool LiveMeter::update(EditorState& state) {
    for (const MeterReading& r : state.live().readings) {
        if (r.control != control_) continue;
        // Only the first reading addressed to this control is looked at. A repeat of the last
        // sequence, or no reading at all, means no repaint.
        if (taken_ && *taken_ == r.sequence) return false;
        taken_ = r.sequence;
        *values_ = r.shown;
        return true;
    }
    return false;
}

void LiveMeter::draw(Canvas& canvas, const Rect& rect, const Transform& t, const WidgetState& state) const {
    meter_.draw(canvas, rect, t, state);
}

LiveScope::LiveScope(const ScopeStyle& style)
    : samples_(std::make_shared<std::vector<float>>()), scope_(samples_, style) {}

bool LiveScope::update(EditorState& state) {
    const Live& live = state.live();
    if (taken_ && *taken_ == live.scope_sequence) return false;
    taken_ = live.scope_sequence;
    // The whole scope window is copied each time its sequence changes.
    samples_->assign(live.scope_window.begin(), live.scope_window.end());
    return true;
}

void LiveScope::draw(Canvas& canvas, const Rect& rect, const Transform& t, const WidgetState& state) const {
    scope_.draw(canvas, rect, t, state);
}

}  // namespace lithograph
