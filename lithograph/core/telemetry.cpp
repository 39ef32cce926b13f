/*
 * Turns raw telemetry into what meter and scope controls draw, and draws them. Live::refresh polls
 * a TelemetryReader and updates its scope window, engine values, frame and meter readings in a
 * fixed order. Each of these carries a sequence number that is bumped only when the value changed,
 * so a reader can redraw only on change. Ballistics gives meter levels their fall and peak hold.
 * Meter and Scope paint that state with cairo through a Pen.
 */
#include "lithograph/core/telemetry.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace lithograph {

// dt is zero on the first call, so nothing falls yet. The channel count only ever grows and is
// capped at two; a rise counts as a change.
bool Ballistics::update(std::uint32_t n, std::array<float, 2> linear, const MeterStyle& style, double now_ms) {
    const double dt = last_ms ? (now_ms - *last_ms) / 1000.0 : 0.0;
    last_ms = now_ms;
    const std::uint32_t before = channels;
    channels = std::max(channels, std::min<std::uint32_t>(n, 2));
    if (channels == 0) return false;
    bool changed = channels > before;
    const float floor = style.bottom_db - 1.0f;
    for (std::uint32_t c = 0; c < channels; ++c) {
        const float old_level = levels[c], old_peak = peaks[c];
        // A linear value of 0 gives minus infinity, and a negative one gives NaN. A NaN leaves the
        // level falling.
        const float L = 20.0f * std::log10(linear[c]);
        // For example, a level of -10 dB with 20 dB/s fall and dt 0.05 s becomes -11. A new
        // reading of -14 then keeps -11.
        const float fallen = static_cast<float>(levels[c] - style.fall_db_per_s * dt);
        levels[c] = std::isnan(L) ? fallen : std::max(fallen, L);
        if (peaks[c] <= L) {
            peaks[c] = L;
            peak_ms[c] = now_ms;
        } else if (now_ms - peak_ms[c] > style.hold_ms) {
            // Only time past the hold counts on the first fall. With a 1000 ms hold, a peak set at
            // 0 ms and a call at 1030 ms with dt 0.05 s, the peak falls for 0.03 s. It never falls
            // below the level.
            const double e = (now_ms - peak_ms[c] - style.hold_ms) / 1000.0;
            peaks[c] = std::max(levels[c], static_cast<float>(peaks[c] - style.peak_fall_db_per_s * std::min(dt, e)));
        }
        if (levels[c] < floor) levels[c] = NO_LEVEL;
        if (peaks[c] < floor) peaks[c] = NO_LEVEL;
        auto moved = [](float a, float b) {
            // Minus infinity minus itself is NaN, so equal values must be caught before the
            // difference. Any other NaN difference counts as moved.
            if (a == b) return false;  // also both minus infinity
            return !(std::fabs(a - b) < 0.05f);
        };
        changed = changed || moved(old_level, levels[c]) || moved(old_peak, peaks[c]);
    }
    return changed;
}

std::size_t trigger(std::span<const float> s, std::size_t window, float level) {
    // Candidate starts run from 1 to n, so a full window always fits after the start.
    if (s.size() <= window) return 0;
    const std::size_t n = s.size() - window;
    bool armed = false;
    std::optional<std::size_t> found;
    for (std::size_t i = 1; i <= n; ++i) {
        // A rising zero crossing counts only after the signal went below -level. The last such
        // crossing wins, and n (the newest window) is the fallback. For example, with level 0.1
        // and samples -0.5 then 0.2, i=1 is found.
        if (s[i - 1] < -level) armed = true;
        if (armed && s[i - 1] < 0.0f && s[i] >= 0.0f) {
            found = i;
            armed = false;
        }
    }
    return found.value_or(n);
}

// One reading is made per meter control, in layout order. The scope is polled only when some scope
// control exists.
Live::Live(const Layout& layout) : capture(CAPTURE, 0.0f) {
    scope_window.reserve(WINDOW);
    for (const Control& c : layout.controls) {
        if (std::holds_alternative<control_kind::Scope>(c.kind)) scope_shown_ = true;
        if (std::holds_alternative<control_kind::Meter>(c.kind)) {
            MeterReading r;
            r.control = c.id;
            readings.push_back(r);
        }
    }
}

void Live::refresh(double now_ms, TelemetryReader& reader) {
    // 1. Scope.
    if (scope_shown_ && (!last_capture || now_ms - *last_capture >= scope_style.refresh_ms)) {
        // A capture is taken at most once per refresh_ms, and only when the reader supplies one.
        if (reader.scope(std::span<float, SCOPE_LEN>(capture.data(), SCOPE_LEN))) {
            last_capture = now_ms;
            const std::size_t s = trigger(capture, WINDOW, scope_style.trigger_level);
            const float* w = capture.data() + s;
            bool same = scope_window.size() == WINDOW;
            for (std::size_t i = 0; same && i < WINDOW; ++i) same = scope_window[i] == w[i];
            if (!same) {
                scope_window.assign(w, w + WINDOW);
                ++scope_sequence;
            }
        }
    }
    // 2. Engine values.
    const std::array<float, 16> values = reader.engine_values();
    // The comparison is bitwise, so an identical NaN counts as unchanged while -0 and 0 differ.
    if (std::memcmp(values.data(), engine_values.data(), sizeof values) != 0) {
        engine_values = values;
        ++engine_values_sequence;
    }
    // 3. Frame.
    if (reader.poll_frame()) {
        const std::span<const float> f = reader.frame();
        latest_frame.assign(f.begin(), f.end());
        ++frame_sequence;
    }
    // 4. Peaks.
    const TelemetryReader::Peaks peaks = reader.take_peaks();
    // An engine meter keeps its last pair when the reader has no new peaks for it.
    for (std::uint32_t k = 0; k < 4; ++k)
        if (const auto p = reader.take_engine_peaks(k)) engine_meters[k] = *p;
    // 5. Meters.
    for (MeterReading& r : readings) {
        std::uint32_t n = 2;
        std::array<float, 2> levels{0.0f, 0.0f};
        // Host meters all share the one take_peaks result of this refresh. An engine meter index
        // above 3 stays at linear 0 on two channels.
        if (!r.engine_meter) {
            n = peaks.channels;
            levels = {peaks.peak[0], peaks.peak[1]};
        } else if (*r.engine_meter <= 3) {
            levels = {engine_meters[*r.engine_meter].first, engine_meters[*r.engine_meter].second};
        }
        if (r.ballistics.update(n, levels, meter_style, now_ms)) {
            r.shown = r.ballistics.values();
            ++r.sequence;
        }
    }
}

namespace {

Rgbaf mix(const Rgbaf& a, const Rgbaf& b, float t) {
    return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t, a.a + (b.a - a.a) * t};
}

Rgbaf zone_color(const MeterStyle& s, float m) {
    if (m <= s.zone1_top) return s.zone1;
    // For example, with zone1_top -18 and zone2_top -6, a midpoint of -12 gives an even blend of
    // zone1 and zone2.
    if (m <= s.zone2_top) return mix(s.zone1, s.zone2, (m - s.zone1_top) / (s.zone2_top - s.zone1_top));
    if (m <= s.zone3_top) return mix(s.zone2, s.zone3, (m - s.zone2_top) / (s.zone3_top - s.zone2_top));
    return s.zone3;
}

void set_rgbaf(cairo_t* cr, const Rgbaf& c) { cairo_set_source_rgba(cr, c.r, c.g, c.b, c.a); }

}  // namespace

Rgbaf Meter::segment_color(const MeterStyle& style, const MeterValues& v, std::size_t column, std::size_t i) {
    const std::size_t E = std::max<std::size_t>(style.segments, 1);
    // With bottom -60, top 0 and 20 segments, d is 3, and segment 19 spans -3 to 0 with midpoint
    // -1.5.
    const float d = (style.top_db - style.bottom_db) / static_cast<float>(E);
    const float b = style.bottom_db + d * static_cast<float>(i);
    const float m = (b + (b + d)) / 2;
    // A mono reading lights both columns from channel 0.
    const std::size_t ch = v.channels == 1 ? 0 : column;
    const bool exists = ch < v.channels;
    // A segment is lit when the level is above its bottom, or when the peak falls within (b, b+d].
    const bool lit = exists && (b < v.levels[ch] || (b < v.peaks[ch] && v.peaks[ch] <= b + d));
    const Rgbaf zone = zone_color(style, m);
    if (lit) return zone;
    return mix(style.off, zone, std::clamp(style.unlit, 0.0f, 1.0f));
}

void Meter::draw(Canvas& canvas, const Rect& rect, const Transform& t, const WidgetState&) {
    const MeterStyle& s = style_;
    const std::size_t E = std::max<std::size_t>(s.segments, 1);
    // Segments fill the height after the gaps. For example, a height of 100 with 10 segments and
    // gap 2 gives H = 8.2. Segment 0 sits at the bottom.
    const float H = (rect.h - static_cast<float>(E - 1) * s.gap) / static_cast<float>(E);
    const float c = (rect.w - s.gap) * 0.5f;
    Pen cr(canvas, t);
    for (std::size_t k = 0; k < 2; ++k) {
        const float x = k == 0 ? rect.x : rect.x + s.gap + c;
        for (std::size_t i = 0; i < E; ++i) {
            set_rgbaf(*cr, segment_color(s, *values_, k, i));
            cairo_rectangle(*cr, x, rect.y + rect.h - static_cast<float>(i + 1) * H - static_cast<float>(i) * s.gap, c, H);
            cairo_fill(*cr);
        }
    }
}

float Scope::sample_y(const Rect& rect, const ScopeStyle& style, float sample) {
    const float yc = rect.y + rect.h / 2;
    // The trace's width is kept out of the half height, so a clamped sample stays inside the rect.
    // With h 40, trace width 2 and range 1, k is 18, and a sample of 0.5 is drawn 9 units above
    // the centre.
    const float k = std::max(rect.h / 2 - style.trace_width, 0.0f) / style.range;
    return yc - std::clamp(sample, -style.range, style.range) * k;
}

void Scope::draw(Canvas& canvas, const Rect& rect, const Transform& t, const WidgetState&) {
    const std::vector<float>& s = *samples_;
    const float yc = rect.y + rect.h / 2;
    Pen cr(canvas, t);
    if (s.empty()) {
        cairo_move_to(*cr, rect.x, yc);
        cairo_line_to(*cr, rect.x + rect.w, yc);
    } else {
        // A single sample divides by 1 rather than 0 and sits at rect.x.
        const float step = rect.w / static_cast<float>(std::max<std::size_t>(s.size() - 1, 1));
        for (std::size_t j = 0; j < s.size(); ++j) {
            const float x = rect.x + static_cast<float>(j) * step, y = sample_y(rect, style_, s[j]);
            if (j == 0)
                cairo_move_to(*cr, x, y);
            else
                cairo_line_to(*cr, x, y);
        }
    }
    cairo_set_line_width(*cr, style_.trace_width);
    cairo_set_miter_limit(*cr, 4);
    set_rgbaf(*cr, style_.trace);
    cairo_stroke(*cr);
    // The centre line is stroked after the trace, so it lies on top of it.
    if (style_.centre_line) {
        cairo_move_to(*cr, rect.x, yc);
        cairo_line_to(*cr, rect.x + rect.w, yc);
        cairo_set_line_width(*cr, style_.centre_line->width);
        cairo_set_line_cap(*cr, CAIRO_LINE_CAP_BUTT);
        set_rgbaf(*cr, style_.centre_line->color);
        cairo_stroke(*cr);
    }
}

}  // namespace lithograph
