/*
 * Turns the editor's queued messages into engine parameter changes and host events. ui_to_host
 * first checks two flags on the engine end: after a state load every editor value is replayed into
 * the engine without telling the host, and after an overflow every value is replayed and also sent
 * to the host. It then drains the queue, updating the last-known values, pushing value events and
 * pairing gesture begin and end through the per-parameter gestures_ flags. When a replay happened,
 * any gesture still open is closed.
 */
#include "lithograph/clap/link.h"

#include <utility>

#include <clap/ext/params.h>

namespace lithograph {
namespace {

// A null list, or a list without try_push, gets nothing.
void push(const clap_output_events_t* out, const clap_event_header_t* event) {
    if (out && out->try_push) out->try_push(out, event);
}

// Gesture events carry only a header and the parameter's CLAP id, stamped at time 0 so they land
// at the start of the block.
void push_gesture(const clap_output_events_t* out, std::uint16_t type, std::uint32_t id) {
    clap_event_param_gesture_t ev{};
    ev.header.size = sizeof ev;
    ev.header.time = 0;
    ev.header.space_id = CLAP_CORE_EVENT_SPACE_ID;
    ev.header.type = type;
    ev.header.flags = 0;
    ev.param_id = id;
    push(out, &ev.header);
}

}  // namespace

// gestures_ gets one zeroed flag per engine parameter, so queue indices are checked against the
// engine's count, which need not equal specs.size().
Link::Link(EngineEnd end) : end_(std::move(end)), gestures_(end_.param_count(), 0) {}

void Link::value(std::span<const ParamSpec> specs, const clap_output_events_t* out,
                 Engine* engine, std::uint32_t index, float v) {
    // The engine is set before the bounds check, so an index past the spec table still reaches the
    // engine but produces no host event.
    if (engine) engine->set_param(index, v);
    if (index >= specs.size()) return;
    clap_event_param_value_t ev{};
    ev.header.size = sizeof ev;
    ev.header.time = 0;
    ev.header.space_id = CLAP_CORE_EVENT_SPACE_ID;
    ev.header.type = CLAP_EVENT_PARAM_VALUE;
    ev.header.flags = 0;
    // The host hears the stable id, not the index; -1 in note_id, port, channel and key marks the
    // value as global rather than per note.
    ev.param_id = specs[index].id;
    ev.cookie = nullptr;
    ev.note_id = -1;
    ev.port_index = -1;
    ev.channel = -1;
    ev.key = -1;
    ev.value = v;
    push(out, &ev.header);
}

void Link::resend_all(std::span<const ParamSpec> specs, const clap_output_events_t* out,
                      Engine* engine, bool tell_host) {
    // Queued messages are dropped first, since the snapshot taken from the shared words replaces
    // them.
    end_.discard_all();
    const BridgeShared& shared = end_.shared();
    auto last = end_.last();
    // The engine end's last-values array sets how many parameters are replayed, and each entry is
    // overwritten so later comparisons start from the replayed state.
    for (std::uint32_t i = 0; i < last.size(); ++i) {
        const float v = shared.ui_value(i);
        last[i] = v;
        if (tell_host) {
            value(specs, out, engine, i, v);
        } else if (engine) {
            engine->set_param(i, v);
        }
    }
}

void Link::ui_to_host(std::span<const ParamSpec> specs, const clap_output_events_t* out,
                      Engine* engine) {
    bool replaced = false;
    // A state load: the host already has these values, so it is not told.
    if (end_.take_loaded()) {
        resend_all(specs, out, engine, false);
        replaced = true;
    }
    // A lost message: every value is sent again from the editor's words.
    if (end_.take_overflow()) {
        // Both replays can run in one call; only the overflow replay sends values to the host.
        resend_all(specs, out, engine, true);
        replaced = true;
    }

    LinkMessage m;
    // Messages left after a replay are applied on top of the snapshot.
    while (end_.pop(m)) {
        const std::uint32_t i = m.index;
        switch (static_cast<MessageKind>(m.kind)) {
            case MessageKind::Value:
                // A value for an index beyond the engine's parameter count is dropped whole, so
                // last() is never written out of range.
                if (i >= gestures_.size()) break;
                end_.last()[i] = m.as_float();
                value(specs, out, engine, i, m.as_float());
                break;
            case MessageKind::GestureBegin:
                // A repeated begin, or an end without a begin, is ignored: for index 3, begin,
                // begin, end sends one begin and one end.
                if (i < gestures_.size() && !gestures_[i]) {
                    gestures_[i] = 1;
                    if (i < specs.size())
                        push_gesture(out, CLAP_EVENT_PARAM_GESTURE_BEGIN, specs[i].id);
                }
                break;
            case MessageKind::GestureEnd:
                if (i < gestures_.size() && gestures_[i]) {
                    gestures_[i] = 0;
                    if (i < specs.size())
                        push_gesture(out, CLAP_EVENT_PARAM_GESTURE_END, specs[i].id);
                }
                break;
            default:
                break;  // page and preset notices mean nothing to the engine
        }
    }

    // Messages were discarded above, possibly a gesture's end among them:
    // close every open gesture so none stays open at the host.
    if (replaced) {
        for (std::uint32_t i = 0; i < gestures_.size(); ++i) {
            if (!gestures_[i]) continue;
            gestures_[i] = 0;
            if (i < specs.size()) push_gesture(out, CLAP_EVENT_PARAM_GESTURE_END, specs[i].id);
        }
    }
}

}  // namespace lithograph
