#include "kestrel/display.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <numbers>

#include "lithograph/core/plot.h"
#include "lithograph/editor/editor_state.h"

namespace kestrel {

using lithograph::Rgba8;

namespace {

// ln 400, as the 32-bit float the axis is defined with.
constexpr float LN_400 = 5.9914646f;
constexpr std::uint64_t WRAP = 16777216;  // the frame's time counts 24 bits

constexpr Rgba8 BACKGROUND{11, 13, 16, 255};
constexpr Rgba8 GRID_MAJOR{42, 47, 55, 255};
constexpr Rgba8 GRID_MINOR{26, 30, 36, 255};
constexpr Rgba8 PEAK_LINE{127, 156, 191, 255};
constexpr Rgba8 INPUT{210, 58, 44, 255};
constexpr Rgba8 OUTPUT{242, 163, 58, 255};
constexpr Rgba8 CUT{138, 36, 28, 255};
constexpr Rgba8 HOLDING{255, 236, 200, 255};
// The held notes' grid: the key light's warm yellow, dimmed to sit behind
// the analysis.
constexpr Rgba8 NOTE_LINE{214, 170, 88, 255};

// An element's opacity after the fade, in whole 255ths, at most 1.
double opacity(double o, double fade) { return std::round(std::min(1.0, o * fade) * 255.0) / 255.0; }

float spectrum_position(float f) { return std::clamp(std::log(f / 40.0f) / LN_400, 0.0f, 1.0f) * 159.0f; }

}  // namespace

float ScopeDisplay::Plot::x_of(float f) const { return px + std::clamp(std::log(f / 40.0f) / LN_400, 0.0f, 1.0f) * pw; }

float ScopeDisplay::Plot::y_of(float db) const { return bottom() - std::clamp((db + 78.0f) / 84.0f, 0.0f, 1.0f) * ph; }

namespace {

// The held level at spectrum position q (as spectrum_position gives it).
float level_at(const std::vector<float>& held, float q) {
    if (held.size() < 2) return -120.0f;
    const std::size_t j = std::min<std::size_t>(static_cast<std::size_t>(std::floor(q)), held.size() - 2);
    return held[j] + (held[j + 1] - held[j]) * (q - static_cast<float>(j));
}

}  // namespace

float ScopeDisplay::held_level(float f) const {
    if (held_.size() < 2) return -120.0f;
    return level_at(held_, spectrum_position(f));
}

namespace {

bool same_bits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Whether two observations give the same note grid: the bend moves nothing
// while no notes steer.
bool same_notes(const Observation& a, std::uint16_t classes, float bend) {
    return a.note_classes == classes && (classes == 0 || same_bits(a.note_bend, bend));
}

// Whether two observations draw the same picture (the held spectrum aside):
// the peaks shown, the voices and everything the response depends on.
bool same_picture(const Observation& a, const Observation& b) {
    if (!same_notes(a, b.note_classes, b.note_bend)) return false;
    if (a.peak_count != b.peak_count || !same_bits(a.sample_rate, b.sample_rate) ||
        !same_bits(a.dry_coefficient, b.dry_coefficient) || !same_bits(a.wet_gain, b.wet_gain) ||
        !same_bits(a.bank_damping, b.bank_damping))
        return false;
    for (std::size_t i = 0; i < std::min<std::size_t>(a.peak_count, a.peaks.size()); ++i)
        if (!same_bits(a.peaks[i].frequency, b.peaks[i].frequency) || !same_bits(a.peaks[i].strength, b.peaks[i].strength))
            return false;
    for (std::size_t v = 0; v < a.voices.size(); ++v) {
        const VoiceRecord &x = a.voices[v], &y = b.voices[v];
        if (x.state != y.state) return false;
        if (x.state == VOICE_IDLE) continue;  // an idle voice draws nothing and adds nothing
        if (!same_bits(x.frequency, y.frequency) || !same_bits(x.gain_quarter, y.gain_quarter) ||
            !same_bits(x.damping, y.damping))
            return false;
    }
    return true;
}

}  // namespace

bool ScopeDisplay::update(lithograph::EditorState& state) {
    const lithograph::Live& live = state.live();
    const double now = state.now_ms;
    bool changed = false;
    if (live.frame_sequence != 0 && last_sequence_ != live.frame_sequence) {
        last_sequence_ = live.frame_sequence;
        if (auto ob = Observation::from_frame(live.latest_frame)) {
            const std::uint64_t t = ob->time;
            const std::span<const float> fresh(ob->spectrum);
            // An earlier time within half the count's range is the engine
            // starting again, not the count wrapping: the hold restarts.
            const bool restart = !last_time_ || (t < *last_time_ && *last_time_ - t <= WRAP / 2);
            if (restart || held_.size() != fresh.size()) {
                changed = held_.size() != fresh.size() ||
                          !std::equal(held_.begin(), held_.end(), fresh.begin(), same_bits);
                held_.assign(fresh.begin(), fresh.end());
            } else {
                const std::uint64_t elapsed = t >= *last_time_ ? t - *last_time_ : t + WRAP - *last_time_;
                const float fall = static_cast<float>(static_cast<double>(elapsed) /
                                                      std::max(static_cast<double>(ob->sample_rate), 1.0) * 60.0);
                for (std::size_t i = 0; i < held_.size(); ++i) {
                    const float fallen = held_[i] - fall;
                    const float next = std::isnan(fresh[i]) ? fallen : std::max(fallen, fresh[i]);
                    changed = changed || !same_bits(next, held_[i]);
                    held_[i] = next;
                }
            }
            last_time_ = t;
            if (!same_notes(*ob, note_classes_, note_bend_)) build_note_lines(ob->note_classes, ob->note_bend);
            // A frame that draws what is already shown (silence, a held
            // note that has settled) repaints nothing.
            changed = changed || !observation_ || !same_picture(*ob, *observation_);
            observation_ = std::move(ob);
            received_at_ = now;
        }
    }
    const bool was = live_;
    live_ = observation_.has_value() && now - received_at_ < LIVE_MS;
    return changed || live_ != was;
}

void ScopeDisplay::build_note_lines(std::uint16_t classes, float bend) {
    note_classes_ = classes;
    note_bend_ = bend;
    note_line_count_ = 0;
    ++note_generation_;
    if (classes == 0) return;
    std::array<double, NOTE_GRID_CAPACITY> grid;
    const std::size_t count = note_grid(classes, bend, grid);
    const int lowest = std::countr_zero(classes);
    for (std::size_t i = 0; i < count; ++i) {
        const auto f = static_cast<float>(grid[i]);
        if (!(f >= 40.0f && f <= 16000.0f)) continue;
        // A line's class: its distance in semitones from A (class 9) at
        // 440 Hz, less the bend.
        const long semitones = std::lround(12.0 * std::log2(grid[i] / 440.0) - bend);
        const auto cls = static_cast<int>(((semitones + 9) % 12 + 12) % 12);
        note_lines_[note_line_count_++] = {f, cls == lowest};
    }
}

namespace {

// The whole device pixels between two edges, as plot_bar counts its wholly
// covered columns and rows.
lithograph::PixelRect whole_pixels(float x0, float x1, float y0, float y1) {
    const auto c0 = static_cast<std::int32_t>(std::ceil(x0)), c1 = static_cast<std::int32_t>(std::floor(x1));
    const auto r0 = static_cast<std::int32_t>(std::ceil(y0)), r1 = static_cast<std::int32_t>(std::floor(y1));
    if (c1 <= c0 || r1 <= r0) return {};
    return {c0, r0, static_cast<std::uint32_t>(c1 - c0), static_cast<std::uint32_t>(r1 - r0)};
}


}  // namespace

void ScopeDisplay::draw_backdrop(lithograph::Canvas& canvas, const lithograph::Rect& rect,
                                 const lithograph::Transform& t) const {
    using lithograph::plot_bar;
    const Plot p = Plot::of(rect);
    auto upright = [&](float x, Rgba8 c, double o) {
        plot_bar(canvas, t, x - 0.5f, x + 0.5f, p.py, p.bottom(), c, static_cast<float>(o), static_cast<float>(o));
    };
    auto level = [&](float y, Rgba8 c) { plot_bar(canvas, t, p.px, p.px + p.pw, y - 0.5f, y + 0.5f, c, 1.0f, 1.0f); };

    // 1. The panel.
    plot_bar(canvas, t, rect.x, rect.x + rect.w, rect.y, rect.y + rect.h, BACKGROUND, 1.0f, 1.0f);

    // 2. Frequency lines: decades brighter than their 2s and 5s.
    for (const float decade : {10.0f, 100.0f, 1000.0f, 10000.0f}) {
        for (const float m : {1.0f, 2.0f, 5.0f}) {
            const float f = m * decade;
            if (f >= 40.0f && f <= 16000.0f) upright(p.x_of(f), m == 1.0f ? GRID_MAJOR : GRID_MINOR, 1.0);
        }
    }
    // 3. Level lines: 0 dB, then every 12 dB below it.
    level(p.y_of(0.0f), GRID_MAJOR);
    for (int db = -12; db >= -72; db -= 12) level(p.y_of(static_cast<float>(db)), GRID_MINOR);

    // 4. The held notes' grid, under everything the analysis shows, once
    // there is an analysis.
    if (!observation_) return;
    const double a = live_ ? 1.0 : 0.45;
    for (const NoteLine& line : note_lines())
        upright(p.x_of(line.frequency), NOTE_LINE, opacity(line.lowest ? 0.38 : 0.2, a));
}

void ScopeDisplay::draw(lithograph::Canvas& canvas, const lithograph::Rect& rect, const lithograph::Transform& t,
                        const lithograph::WidgetState&) const {
    using lithograph::plot_bar;
    const Plot p = Plot::of(rect);
    // Lines one unit wide, as bars (every line here is upright or level).
    auto upright = [&](float x, Rgba8 c, double o) {
        plot_bar(canvas, t, x - 0.5f, x + 0.5f, p.py, p.bottom(), c, static_cast<float>(o), static_cast<float>(o));
    };

    // 1–5. The backdrop. Kept as pixels where the transform only scales: a
    // copy drawn at an offset of whole pixels is then exact.
    const lithograph::PixelRect whole =
        t.kx == 0.0f && t.ky == 0.0f && t.tx == 0.0f && t.ty == 0.0f && keep_backdrop_
            ? whole_pixels(rect.x * t.sx, (rect.x + rect.w) * t.sx, rect.y * t.sy, (rect.y + rect.h) * t.sy)
            : lithograph::PixelRect{};
    if (whole.empty()) {
        draw_backdrop(canvas, rect, t);
    } else {
        Backdrop& b = backdrop_;
        const bool observed = observation_.has_value();
        const std::uint64_t notes = observed ? note_generation_ : 0;
        if (!b.valid || !(b.area == whole) || !(b.rect == rect) || !(b.t == t) || b.observed != observed ||
            b.live != live_ || b.notes != notes) {
            if (b.pixels.width() != whole.w || b.pixels.height() != whole.h || !b.canvas) {
                b.canvas.reset();
                b.pixels.resize(whole.w, whole.h);
                b.canvas = std::make_unique<lithograph::Canvas>(b.pixels.view());
            }
            b.area = whole;
            b.rect = rect;
            b.t = t;
            b.observed = observed;
            b.live = live_;
            b.notes = notes;
            draw_backdrop(*b.canvas, rect,
                          lithograph::Transform{t.sx, 0.0f, 0.0f, t.sy, -static_cast<float>(whole.x),
                                                -static_cast<float>(whole.y)});
            b.valid = true;
        }
        const lithograph::PixelRect bounds = canvas.bounds();
        const lithograph::PixelView to = canvas.pixels();
        const lithograph::PixelRect copy = lithograph::intersect(bounds, whole);
        for (std::uint32_t y = 0; y < copy.h; ++y)
            std::memcpy(to.pixels(static_cast<std::uint32_t>(copy.y) + y) + copy.x,
                        b.pixels.data() + std::size_t{static_cast<std::uint32_t>(copy.y - whole.y) + y} * whole.w +
                            static_cast<std::uint32_t>(copy.x - whole.x),
                        std::size_t{copy.w} * 4);
        canvas.touched();
        // The panel's edge pixels, where it blends with what lies beneath:
        // the strips around the whole pixels, each drawn alone.
        const lithograph::PixelRect outer = lithograph::intersect(
            bounds, lithograph::PixelRect{whole.x - 1, whole.y - 1, whole.w + 2, whole.h + 2});
        const lithograph::PixelRect strips[] = {
            {outer.x, outer.y, outer.w, static_cast<std::uint32_t>(std::max(0, whole.y - outer.y))},
            {outer.x, whole.y + static_cast<std::int32_t>(whole.h), outer.w, outer.h},
            {outer.x, whole.y, static_cast<std::uint32_t>(std::max(0, whole.x - outer.x)), whole.h},
            {whole.x + static_cast<std::int32_t>(whole.w), whole.y, outer.w, whole.h},
        };
        const lithograph::PixelRect clip = canvas.clip();
        for (const lithograph::PixelRect& strip : strips) {
            const lithograph::PixelRect part = lithograph::intersect(lithograph::intersect(strip, outer), bounds);
            if (part.empty()) continue;
            canvas.clip_to(part);
            draw_backdrop(canvas, rect, t);
        }
        canvas.clip_to(clip);
    }

    // Nothing more before the first observation.
    if (!observation_) return;
    const Observation& ob = *observation_;
    const double a = live_ ? 1.0 : 0.45;

    // 6. Peak lines.
    for (std::size_t i = 0; i < std::min<std::size_t>(ob.peak_count, ob.peaks.size()); ++i) {
        const PeakRecord& pk = ob.peaks[i];
        if (pk.frequency >= 40.0f && pk.frequency <= 16000.0f)
            upright(p.x_of(pk.frequency), PEAK_LINE, opacity(0.15 + 0.45 * std::clamp(pk.strength, 0.0f, 1.0f), a));
    }

    // 7. Curve points, one per faceplate unit across the plot.
    const std::size_t N = static_cast<std::size_t>(std::max(std::ceil(p.pw), 1.0f));
    const Observation::Response response(ob);
    if (columns_.size() != N + 1 || !same_bits(columns_px_, p.px) || !same_bits(columns_pw_, p.pw)) {
        tangents_.clear();
        columns_.resize(N + 1);
        for (std::size_t i = 0; i <= N; ++i) {
            const float x = p.px + std::min(p.pw, static_cast<float>(i));
            const float f = 40.0f * std::pow(400.0f, (x - p.px) / p.pw);
            columns_[i] = {x, f, spectrum_position(f)};
        }
        columns_px_ = p.px;
        columns_pw_ = p.pw;
    }
    if (tangents_.size() != N + 1 || tangents_rate_ != response.sample_rate()) {
        tangents_.resize(N + 1);
        for (std::size_t i = 0; i <= N; ++i) tangents_[i] = response.tangent(columns_[i].frequency);
        tangents_rate_ = response.sample_rate();
        gains_response_.reset();
    }
    if (!gains_response_ || !gains_response_->same(response)) {
        magnitudes_.resize(N + 1);
        response.at_tangents(tangents_, magnitudes_);
        gains_.resize(N + 1);
        for (std::size_t i = 0; i <= N; ++i)
            gains_[i] = 20.0f * static_cast<float>(std::log10(std::max(magnitudes_[i], 1e-6)));
        gains_response_ = response;
    }
    points_.resize(N + 1);
    input_.resize(N + 1);
    for (std::size_t i = 0; i <= N; ++i) {
        const Column& c = columns_[i];
        const float in = level_at(held_, c.position);
        const float out = in + gains_[i];
        points_[i] = {c.x, p.y_of(in), p.y_of(out)};
        input_[i] = {c.x, points_[i].y_in};
    }

    // The curves, the fill and the bands are graphs of the frequency: they
    // are painted column by column (lithograph/core/plot.h), which is many
    // times faster than stroking a long zig-zag line.

    // 8. Fill under the input spectrum.
    lithograph::plot_fill_below(canvas, t, input_, p.bottom(), INPUT, static_cast<float>(opacity(0.07, a)));

    // 9. Boost and cut bands, column by column, shaded from one curve to the
    // other.
    const auto boost_top = static_cast<float>(opacity(1.0, a)), boost_bottom = static_cast<float>(opacity(0.2, a));
    const auto cut_top = static_cast<float>(opacity(0.4, a)), cut_bottom = static_cast<float>(opacity(0.05, a));
    bands_.clear();
    for (std::size_t i = 0; i + 1 < points_.size(); ++i) {
        const Point& pt = points_[i];
        const float x0 = pt.x, x1 = points_[i + 1].x;
        if (pt.y_in - pt.y_out > 0.5f) {
            bands_.push_back({x0, x1, pt.y_out, pt.y_in, OUTPUT, boost_top, boost_bottom});
        } else if (pt.y_out - pt.y_in > 0.5f) {
            bands_.push_back({x0, x1, pt.y_in, pt.y_out, CUT, cut_top, cut_bottom});
        }
    }
    lithograph::plot_bars(canvas, t, bands_);

    // 10. The input spectrum.
    lithograph::plot_line(canvas, t, input_, 1.0f, INPUT, static_cast<float>(opacity(0.9, a)));

    // 11. The output spectrum, only where it differs visibly from the input
    // (half a decibel) at a point or either neighbour; the pen lifts
    // elsewhere.
    const float visible = p.ph / 168.0f;
    auto differs = [&](std::size_t i) { return std::fabs(points_[i].y_in - points_[i].y_out) > visible; };
    const auto out_opacity = static_cast<float>(opacity(1.0, a));
    output_.clear();
    for (std::size_t i = 0; i <= points_.size(); ++i) {
        const bool drawn = i < points_.size() &&
                           (differs(i) || (i > 0 && differs(i - 1)) || (i + 1 < points_.size() && differs(i + 1)));
        if (drawn) {
            output_.push_back({points_[i].x, points_[i].y_out});
            continue;
        }
        if (output_.size() >= 2) lithograph::plot_line(canvas, t, output_, 1.5f, OUTPUT, out_opacity);
        output_.clear();
    }

    // 12. The voices, their responses worked out together.
    auto shown = [](const VoiceRecord& v) {
        return v.state >= VOICE_SOUNDING && v.state <= VOICE_FADING && v.frequency >= 40.0f && v.frequency <= 16000.0f;
    };
    std::array<double, Observation::VOICES> voice_tangents, voice_magnitudes;
    std::size_t count = 0;
    for (const VoiceRecord& v : ob.voices)
        if (shown(v)) voice_tangents[count++] = response.tangent(v.frequency);
    response.at_tangents(std::span(voice_tangents).first(count), voice_magnitudes);
    count = 0;
    for (const VoiceRecord& v : ob.voices) {
        if (!shown(v)) continue;
        const float g = std::clamp(v.gain_quarter, 0.0f, 1.0f);
        const float in = held_level(v.frequency);
        const float out = in + 20.0f * static_cast<float>(std::log10(std::max(voice_magnitudes[count++], 1e-6)));
        float radius = 1.5f;
        Rgba8 color = OUTPUT;
        double o = 0.2 + 0.4 * g;
        if (v.state == VOICE_SOUNDING) {
            radius = 1.5f + g;
            o = 0.35 + 0.65 * g;
        } else if (v.state == VOICE_HOLDING) {
            radius = 2.5f + g;
            color = HOLDING;
            o = 0.7 + 0.3 * g;
        }
        lithograph::plot_disc(canvas, t, p.x_of(v.frequency), p.y_of(out), radius, color,
                              static_cast<float>(opacity(o, a)));
    }
}

}  // namespace kestrel
