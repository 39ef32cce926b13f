#pragma once
// The effect's scope: on a dark panel with a logarithmic frequency axis
// (40 Hz to 16 kHz) and a level axis (−78 to +6 dB), the analysed input
// spectrum with a falling peak hold, the spectrum the effect is estimated to
// put out, shaded bands where it boosts or cuts, the detected peaks and a
// dot for every busy voice; while held notes steer the tuning, the lines of
// their grid under it all. Fed with the telemetry frames of the effect's
// observation.
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "kestrel/grids.h"
#include "kestrel/observe.h"
#include "lithograph/core/canvas.h"
#include "lithograph/core/plot.h"
#include "lithograph/editor/editor_widget.h"

namespace kestrel {

class ScopeDisplay final : public lithograph::EditorWidget {
public:
    // How long after its last frame the display counts as live; then it
    // fades (and the key light goes out).
    static constexpr double LIVE_MS = 250.0;

    // A line of the held notes' grid: a frequency within the plot's range,
    // and whether it is of the lowest held pitch class, whose lines are
    // drawn a little stronger to mark where the pattern repeats.
    struct NoteLine {
        float frequency = 0.0f;
        bool lowest = false;
    };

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
    // The note grid as last drawn; empty while notes do not steer.
    std::span<const NoteLine> note_lines() const { return {note_lines_.data(), note_line_count_}; }

    // Whether the panel, its lines and the note grid are kept as pixels
    // between draws (they are unless told otherwise); drawing them afresh
    // every time gives the same picture, slower.
    void keep_backdrop(bool keep) { keep_backdrop_ = keep; }

private:
    // Rebuilds the note grid's lines for these classes and bend.
    void build_note_lines(std::uint16_t classes, float bend);

    std::optional<std::uint64_t> last_sequence_;
    std::optional<std::uint64_t> last_time_;
    std::vector<float> held_;
    std::optional<Observation> observation_;
    double received_at_ = 0.0;
    bool live_ = false;
    // Kept from frame to frame and rebuilt only when the notes or the bend
    // change.
    std::array<NoteLine, NOTE_GRID_CAPACITY> note_lines_{};
    std::size_t note_line_count_ = 0;
    std::uint16_t note_classes_ = 0;
    float note_bend_ = 0.0f;

    // What lies under the analysis: the panel, its level and frequency
    // lines and, once frames come, the note grid's lines at the live or
    // faded opacity. Only the notes and the fade change it, so it is drawn
    // once into pixels of its own and copied from there.
    void draw_backdrop(lithograph::Canvas& canvas, const lithograph::Rect& rect, const lithograph::Transform& t) const;
    struct Backdrop {
        // The device pixels the panel covers wholly (the panel's edges,
        // where it blends with what lies beneath, are drawn each time).
        lithograph::PixelRect area{};
        lithograph::Rect rect{};
        lithograph::Transform t{};
        bool observed = false;
        bool live = false;
        std::uint64_t notes = 0;
        bool valid = false;
        lithograph::Pixmap pixels;
        std::unique_ptr<lithograph::Canvas> canvas;
    };
    mutable Backdrop backdrop_;
    bool keep_backdrop_ = true;
    // Counts the changes of the note grid's lines.
    std::uint64_t note_generation_ = 0;

    // Reused from draw to draw: one (x, y-input, y-output) per column.
    struct Point {
        float x, y_in, y_out;
    };
    // The columns' places, frequencies and positions in the spectrum, kept
    // while the plot keeps its size.
    struct Column {
        float x, frequency, position;
    };
    mutable std::vector<Column> columns_;
    mutable float columns_px_ = 0.0f, columns_pw_ = -1.0f;
    // The columns' tangents for the response (Observation::Response::
    // tangent), kept while the columns and the sample rate stay; and the
    // response's gain (dB) at each column, kept while the response stays
    // the same (the voices often hold still while the spectrum moves).
    mutable std::vector<double> tangents_;
    mutable double tangents_rate_ = 0.0;
    mutable std::vector<double> magnitudes_;
    mutable std::vector<float> gains_;
    mutable std::optional<Observation::Response> gains_response_;
    mutable std::vector<Point> points_;
    mutable std::vector<lithograph::PlotPoint> input_;
    mutable std::vector<lithograph::PlotPoint> output_;
    mutable std::vector<lithograph::PlotBar> bands_;
};

}  // namespace kestrel
