#pragma once
// Live signal data on the faceplate: `Live`, the editor's copy of the
// telemetry (refreshed once per editor tick), the level ballistics of a
// meter, the trigger that steadies a scope trace, and the drawings of a
// segmented two-column meter and of a waveform.
#include <array>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "lithograph/bridge/telemetry.h"
#include "lithograph/core/layout.h"
#include "lithograph/core/pixmap.h"
#include "lithograph/core/widget.h"

namespace lithograph {

struct MeterStyle {
    Rgbaf off{20.0f / 255, 18.0f / 255, 19.0f / 255, 1.0f};
    double hold_ms = 1500.0;
    float bottom_db = -48.0f;
    float top_db = 6.0f;
    float gap = 1.0f;
    float zone1_top = -18.0f;
    Rgbaf zone1{47.0f / 255, 196.0f / 255, 75.0f / 255, 1.0f};
    float zone2_top = -6.0f;
    Rgbaf zone2{242.0f / 255, 165.0f / 255, 26.0f / 255, 1.0f};
    float zone3_top = 0.0f;
    Rgbaf zone3{226.0f / 255, 38.0f / 255, 46.0f / 255, 1.0f};
    float unlit = 0.18f;
    float fall_db_per_s = 24.0f;
    float peak_fall_db_per_s = 24.0f;
    std::uint16_t segments = 27;
};

struct ScopeStyle {
    struct Line {
        Rgbaf color;
        float width = 1.0f;
    };
    std::optional<Line> centre_line;
    Rgbaf trace{226.0f / 255, 38.0f / 255, 46.0f / 255, 1.0f};
    double refresh_ms = 0.0;
    // The sample value at the top edge; never negative.
    float range = 1.0f;
    float trigger_level = 0.01f;
    // Also the vertical margin.
    float trace_width = 1.0f;
};

inline constexpr float NO_LEVEL = -std::numeric_limits<float>::infinity();

// What a meter shows: levels and held peaks in dB per channel.
struct MeterValues {
    std::uint32_t channels = 0;
    std::array<float, 2> levels{NO_LEVEL, NO_LEVEL};
    std::array<float, 2> peaks{NO_LEVEL, NO_LEVEL};

    friend bool operator==(const MeterValues&, const MeterValues&) = default;
};

// Turns raw linear levels into displayed levels that fall back slowly, with
// held peaks.
struct Ballistics {
    std::optional<double> last_ms;
    std::uint32_t channels = 0;
    std::array<float, 2> levels{NO_LEVEL, NO_LEVEL};
    std::array<float, 2> peaks{NO_LEVEL, NO_LEVEL};
    std::array<double, 2> peak_ms{0.0, 0.0};

    // Takes `n` channels of linear levels at editor time `now_ms`; true when
    // the display changed (more channels, or a level or peak moved by
    // 0.05 dB or more).
    bool update(std::uint32_t n, std::array<float, 2> linear, const MeterStyle& style, double now_ms);
    MeterValues values() const { return {channels, levels, peaks}; }
};

// The start of a stable window of `window` samples in `s`: the last rising
// zero crossing after a dip below −level, or the latest possible start
// (s.size() − window) when there is none.
std::size_t trigger(std::span<const float> s, std::size_t window, float level);

struct MeterReading {
    // Output channel peaks, or engine meter `engine_meter` (0..3; a larger
    // index reads silence).
    std::optional<std::uint32_t> engine_meter;
    Ballistics ballistics;
    MeterValues shown;
    std::uint64_t sequence = 0;
    ControlId control = 0;
};

class Live {
public:
    static constexpr std::size_t CAPTURE = SCOPE_LEN;
    static constexpr std::size_t WINDOW = 1024;

    explicit Live(const Layout& layout);

    // Takes in what the audio thread published since the last tick.
    void refresh(double now_ms, TelemetryReader& reader);

    std::optional<double> last_capture;
    std::vector<float> scope_window;
    std::vector<MeterReading> readings;
    std::vector<float> latest_frame;
    std::uint64_t frame_sequence = 0;
    ScopeStyle scope_style;
    std::vector<float> capture;
    MeterStyle meter_style;
    std::uint64_t scope_sequence = 0;
    std::array<std::pair<float, float>, 4> engine_meters{};
    std::array<float, 16> engine_values{};
    std::uint64_t engine_values_sequence = 0;

private:
    // Whether the layout has a scope to show the window: without one the
    // capture and its trigger search would be work for nobody, every tick.
    bool scope_shown_ = false;
};

// A segmented meter of two columns.
class Meter final : public Widget {
public:
    Meter() : values_(std::make_shared<MeterValues>()) {}
    Meter(std::shared_ptr<MeterValues> values, MeterStyle style) : values_(std::move(values)), style_(style) {}
    void draw(Canvas& canvas, const Rect& rect, const Transform& t, const WidgetState& state) override;

    // Segment i's colour (0 at the bottom) in column k, for these values.
    static Rgbaf segment_color(const MeterStyle& style, const MeterValues& v, std::size_t column, std::size_t i);
    MeterValues& values() { return *values_; }

private:
    std::shared_ptr<MeterValues> values_;
    MeterStyle style_;
};

// A waveform trace.
class Scope final : public Widget {
public:
    Scope() : samples_(std::make_shared<std::vector<float>>()) {}
    Scope(std::shared_ptr<std::vector<float>> samples, ScopeStyle style)
        : samples_(std::move(samples)), style_(style) {}
    void draw(Canvas& canvas, const Rect& rect, const Transform& t, const WidgetState& state) override;

    // The trace's y for a sample, in `rect`.
    static float sample_y(const Rect& rect, const ScopeStyle& style, float sample);
    std::vector<float>& samples() { return *samples_; }

private:
    std::shared_ptr<std::vector<float>> samples_;
    ScopeStyle style_;
};

}  // namespace lithograph
