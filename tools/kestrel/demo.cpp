#include "demo.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>

namespace kestrel_cli {
namespace {

// The plucked strings fill the first six seconds; the drum loop follows,
// four bars at 128 beats a minute, one chord a bar, and a last hit that
// rings out.
constexpr double STRINGS_END = 6.0;
constexpr double BAR = 4 * 60.0 / 128;
constexpr int BARS = 4;
constexpr double LAST_HIT = STRINGS_END + BARS * BAR;
constexpr double LENGTH = LAST_HIT + 2.0;

// A stereo buffer and its rate, for the instruments below to play into.
struct Track {
    std::vector<float>& left;
    std::vector<float>& right;
    double rate;

    std::size_t sample(double seconds) const { return static_cast<std::size_t>(std::lround(seconds * rate)); }
    // Samples from `start` that fit, of `seconds` asked for.
    std::size_t room(std::size_t start, double seconds) const {
        return start >= left.size() ? 0 : std::min(left.size() - start, sample(seconds));
    }
    // Adds `x` at sample i, panned (0 left, 1 right) at equal power.
    void add(std::size_t i, double x, double pan) {
        left[i] += static_cast<float>(std::cos(pan * M_PI / 2) * x);
        right[i] += static_cast<float>(std::sin(pan * M_PI / 2) * x);
    }
};

// A two-pole filter (the cookbook's band-pass of constant peak gain, or
// high-pass) that shapes white noise into a drum's colour.
class Biquad {
public:
    static Biquad band_pass(double rate, double freq, double q) {
        const double w = omega(rate, freq), alpha = std::sin(w) / (2 * q);
        return Biquad(alpha, 0.0, -alpha, 1 + alpha, -2 * std::cos(w), 1 - alpha);
    }
    static Biquad high_pass(double rate, double freq, double q) {
        const double w = omega(rate, freq), alpha = std::sin(w) / (2 * q), c = std::cos(w);
        return Biquad((1 + c) / 2, -(1 + c), (1 + c) / 2, 1 + alpha, -2 * c, 1 - alpha);
    }
    double operator()(double x) {
        const double y = b0_ * x + b1_ * x1_ + b2_ * x2_ - a1_ * y1_ - a2_ * y2_;
        x2_ = x1_;
        x1_ = x;
        y2_ = y1_;
        y1_ = y;
        return y;
    }

private:
    // Below Nyquist at any rate, so that the filter stays stable.
    static double omega(double rate, double freq) { return 2 * M_PI * std::min(freq, 0.45 * rate) / rate; }
    Biquad(double b0, double b1, double b2, double a0, double a1, double a2)
        : b0_(b0 / a0), b1_(b1 / a0), b2_(b2 / a0), a1_(a1 / a0), a2_(a2 / a0) {}
    double b0_, b1_, b2_, a1_, a2_;
    double x1_ = 0.0, x2_ = 0.0, y1_ = 0.0, y2_ = 0.0;
};

// A plucked string: a delay line of one period, filled with noise and
// averaged on every pass, so the bright attack mellows as it decays.
void pluck(Track& t, std::size_t end, double start_s, double freq, double gain, double pan, std::mt19937& rng) {
    const std::size_t period = static_cast<std::size_t>(std::lround(t.rate / freq));
    std::vector<float> line(period);
    std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
    for (float& x : line) x = noise(rng);
    const std::size_t start = static_cast<std::size_t>(start_s * t.rate);
    const std::size_t length = std::min(end - start, static_cast<std::size_t>(2.5 * t.rate));
    const float gl = static_cast<float>(gain * std::cos(pan * M_PI / 2));
    const float gr = static_cast<float>(gain * std::sin(pan * M_PI / 2));
    // The last 10 ms fade, so a string cut short by the end of its part
    // stops without a click.
    const double fade = 0.01 * t.rate;
    float previous = 0.0f;
    for (std::size_t i = 0; i < length; ++i) {
        const std::size_t k = i % period;
        const float x = line[k];
        line[k] = 0.996f * 0.5f * (x + previous);
        previous = x;
        const float y = x * static_cast<float>(std::min(1.0, static_cast<double>(length - i) / fade));
        t.left[start + i] += gl * y;
        t.right[start + i] += gr * y;
    }
}

// A burst of filtered noise that rises over `attack` and falls with time
// constant `decay`: a snare's wires, a hi-hat, a shaker, a crash.
void noise_hit(Track& t, double at, double gain, double attack, double decay, Biquad filter, double pan,
               std::mt19937& rng) {
    std::uniform_real_distribution<double> noise(-1.0, 1.0);
    const std::size_t start = t.sample(at), length = t.room(start, 6 * decay);
    for (std::size_t i = 0; i < length; ++i) {
        const double s = static_cast<double>(i) / t.rate;
        const double env = std::exp(-s / decay) * std::min(1.0, s / attack);
        t.add(start + i, gain * env * filter(noise(rng)), pan);
    }
}

// A kick: a sine swept down from a knock to a low thump, all of it below
// the rings (its sweep starts under 120 Hz).
void kick(Track& t, double at, double gain) {
    const std::size_t start = t.sample(at), length = t.room(start, 0.96);
    double phase = 0.0;
    for (std::size_t i = 0; i < length; ++i) {
        const double s = static_cast<double>(i) / t.rate;
        phase += 2 * M_PI * (48.0 + 70.0 * std::exp(-s / 0.02)) / t.rate;
        const double env = std::exp(-s / 0.16) * std::min(1.0, s / 0.002);
        t.add(start + i, gain * env * std::sin(phase), 0.5);
    }
}

// A snare: a band of noise centred on 1.2 kHz, where rings sit in the middle
// of the range.
void snare(Track& t, double at, double gain, std::mt19937& rng) {
    noise_hit(t, at, gain, 0.001, 0.11, Biquad::band_pass(t.rate, 1200.0, 0.6), 0.45, rng);
}

// Four bars of a plain beat in swung sixteenths, the fourth ending in a
// fill, then one last hit: noise enough for the resonators to ring on
// throughout, with the kick below them.
void drums(Track& t, std::mt19937& rng) {
    const double sixteenth = BAR / 16;
    for (int bar = 0; bar < BARS; ++bar) {
        const bool fill = bar == BARS - 1;
        for (int e = 0; e < 16; ++e) {
            const double at = STRINGS_END + bar * BAR + e * sixteenth + (e % 2 ? 0.012 : 0.0);
            if (e == 0 || e == 6 || e == 8) kick(t, at, 0.3);
            if (e == 4 || e == 12) snare(t, at, 0.5, rng);
            if (fill && (e == 10 || e == 14 || e == 15)) snare(t, at, 0.3, rng);
            // Hi-hats on the eighths, open before the next bar; a shaker on
            // every sixteenth.
            if (e % 2 == 0) {
                const double decay = e == 14 && !fill ? 0.16 : 0.03;
                noise_hit(t, at, e % 4 == 0 ? 0.2 : 0.13, 0.001, decay, Biquad::high_pass(t.rate, 7000.0, 0.7),
                          0.7, rng);
            }
            noise_hit(t, at, e % 4 == 2 ? 0.1 : 0.06, 0.015, 0.05, Biquad::band_pass(t.rate, 3000.0, 1.0), 0.3,
                      rng);
        }
    }
    kick(t, LAST_HIT, 0.3);
    snare(t, LAST_HIT, 0.35, rng);
    for (const double pan : {0.3, 0.7})
        noise_hit(t, LAST_HIT, 0.16, 0.001, 0.4, Biquad::high_pass(t.rate, 3000.0, 0.7), pan, rng);
}

// The strings, and the drums after them when asked for, in `seconds` of
// audio at `rate`.
Audio demonstration_audio(double rate, double seconds, bool with_drums) {
    Audio a;
    a.rate = rate;
    a.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    a.channels.assign(2, std::vector<float>(static_cast<std::size_t>(seconds * a.rate), 0.0f));
    Track track{a.channels[0], a.channels[1], rate};
    std::mt19937 rng(2026);
    auto hz = [](int midi) { return 440.0 * std::pow(2.0, (midi - 69) / 12.0); };
    // A minor, then F major: an arpeggio, then the chord struck together.
    const std::size_t strings_end = std::min(track.sample(STRINGS_END), a.frames());
    const int chords[2][4] = {{57, 60, 64, 69}, {53, 57, 60, 65}};
    for (int c = 0; c < 2; ++c) {
        const double t0 = 3.0 * c;
        for (int n = 0; n < 4; ++n)
            pluck(track, strings_end, t0 + 0.25 * n, hz(chords[c][n]), 0.22, 0.2 + 0.2 * n, rng);
        for (int n = 0; n < 4; ++n)
            pluck(track, strings_end, t0 + 1.5, hz(chords[c][n] + 12), 0.12, 0.8 - 0.2 * n, rng);
    }
    // The drums have noise of their own, so the strings sound the same
    // with them or without.
    if (with_drums) {
        std::mt19937 sticks(808);
        drums(track, sticks);
    }
    return a;
}

}  // namespace

Audio demo_audio(double rate) { return demonstration_audio(rate, STRINGS_END, false); }

Audio demonstration(double rate) { return demonstration_audio(rate, LENGTH, true); }

std::vector<DemoChord> demo_chords() {
    // F, where the strings left off, then C, G and A minor, a bar each, the
    // last held through the last hit; a bass note under each triad.
    const std::vector<std::vector<int>> keys = {
        {41, 53, 57, 60}, {48, 52, 55, 60}, {43, 55, 59, 62}, {45, 57, 60, 64}};
    std::vector<DemoChord> chords;
    for (std::size_t i = 0; i < keys.size(); ++i) {
        const double start = STRINGS_END + static_cast<double>(i) * BAR;
        chords.push_back({start, i + 1 < keys.size() ? start + BAR : LENGTH, keys[i]});
    }
    return chords;
}

std::vector<DemoSetting> demo_settings() {
    // Peaks of noise 0 dB above the mean count, the rings last a second
    // once the hit is gone, and both transpositions sound louder.
    return {{STRINGS_END, "Threshold=0"},
            {STRINGS_END, "Decay=1 s"},
            {STRINGS_END, "A Amount=50"},
            {STRINGS_END, "B Amount=50"}};
}

std::string dry_path(const std::string& out) {
    const auto slash = out.find_last_of('/');
    const auto dot = out.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return out + ".dry.wav";
    return out.substr(0, dot) + ".dry" + out.substr(dot);
}

}  // namespace kestrel_cli
