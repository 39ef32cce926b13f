/*
 * Lights a two-state sprite while the newest analysis frame says held notes are steering and that
 * frame is recent. update reads each new frame once, by its sequence number, and returns whether
 * the light changed so the caller knows to redraw; draw only shows the state update left.
 */
#include "kestrel/key_light.h"

#include <memory>

#include "kestrel/display.h"
#include "kestrel/observe.h"
#include "lithograph/editor/editor_state.h"

namespace kestrel {

KeyLight::KeyLight(const lithograph::Skin& skin) : sprite_(std::make_shared<lithograph::SkinRaster>(skin)) {}

bool KeyLight::update(lithograph::EditorState& state) {
    const lithograph::Live& live = state.live();
    const double now = state.now_ms;
    if (live.frame_sequence != 0 && last_sequence_ != live.frame_sequence) {
        last_sequence_ = live.frame_sequence;
        // A frame that does not parse changes nothing, as on the scope.
        if (const auto classes = Observation::note_classes_of(live.latest_frame)) {
            steering_ = *classes != 0;
            received_at_ = now;
        }
    }
    const bool was = lit_;
    // The light also goes out once LIVE_MS pass without a parsed frame, so frames that stop
    // arriving cannot leave it lit.
    lit_ = steering_ && now - received_at_ < ScopeDisplay::LIVE_MS;
    return lit_ != was;
}

void KeyLight::draw(lithograph::Canvas& canvas, const lithograph::Rect& rect, const lithograph::Transform& t,
                    const lithograph::WidgetState&) const {
    sprite_.draw(canvas, rect, t, lithograph::WidgetState{.value = lit_ ? 1.0f : 0.0f, .steps = 2});
}

}  // namespace kestrel
