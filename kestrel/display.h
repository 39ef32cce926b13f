#pragma once
// The effect's scope: on a dark panel with a logarithmic frequency axis
// (40 Hz to 16 kHz) and a level axis (−78 to +6 dB), the analysed input
// spectrum with a falling peak hold, the spectrum the effect is estimated to
// put out, shaded bands where it boosts or cuts, the detected peaks and a
// dot for every busy voice. Fed with the telemetry frames of the effect's
// observation.
#include <cstdint>
#include <optional>
#include <vector>

#include "kestrel/observe.h"
#include "lithograph/core/plot.h"
#include "lithograph/editor/editor_widget.h"

namespace kestrel {

class ScopeDisplay final : public lithograph::EditorWidget {
public:
    // The plot area inside the widget's rectangle.
    struct Plot {
        float px, py, pw, ph;
        static Plot of(const lithograph::Rect& r) { return {r.x + 4, r.y + 4, r.w - 8, r.h - 8}; }
        float bottom() const { return py + ph; }
        // Frequency (Hz) to x, level (dB) to y.
        float x_of(float frequency) const;
        float y_of(float db) const;
    };

    bool update(lithograph::EditorState& state) override;
    void draw(lithograph::Canvas& canvas, const lithograph::Rect& rect, const lithograph::Transform& t,
              const lithograph::WidgetState& state) const override;
    // The dark panel covers the whole rectangle.
    std::optional<lithograph::Rect> opaque(const lithograph::Rect& rect) const override { return rect; }

    // The held level (dB) at `frequency`, interpolated between the points of
    // the 160-point spectrum.
    float held_level(float frequency) const;
    const std::vector<float>& held() const { return held_; }
    const std::optional<Observation>& observation() const { return observation_; }
    bool live() const { return live_; }

private:
    std::optional<std::uint64_t> last_sequence_;
    std::optional<std::uint64_t> last_time_;
    std::vector<float> held_;
    std::optional<Observation> observation_;
    double received_at_ = 0.0;
    bool live_ = false;

    // Reused from draw to draw: one (x, y-input, y-output) per column.
    struct Point {
        float x, y_in, y_out;
    };
    mutable std::vector<Point> points_;
    mutable std::vector<lithograph::PlotPoint> input_;
    mutable std::vector<lithograph::PlotPoint> output_;
};

}  // namespace kestrel
