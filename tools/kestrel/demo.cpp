#include "demo.h"

#include <cmath>
#include <cstdint>
#include <random>

namespace kestrel_cli {
namespace {

// A plucked string: a delay line of one period, filled with noise and
// averaged on every pass, so the bright attack mellows as it decays.
void pluck(std::vector<float>& left, std::vector<float>& right, double rate, double start_s,
           double freq, double gain, double pan, std::mt19937& rng) {
    const std::size_t period = static_cast<std::size_t>(std::lround(rate / freq));
    std::vector<float> line(period);
    std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
    for (float& x : line) x = noise(rng);
    const std::size_t start = static_cast<std::size_t>(start_s * rate);
    const std::size_t length = std::min(left.size() - start, static_cast<std::size_t>(2.5 * rate));
    const float gl = static_cast<float>(gain * std::cos(pan * M_PI / 2));
    const float gr = static_cast<float>(gain * std::sin(pan * M_PI / 2));
    float previous = 0.0f;
    for (std::size_t i = 0; i < length; ++i) {
        const std::size_t k = i % period;
        const float x = line[k];
        line[k] = 0.996f * 0.5f * (x + previous);
        previous = x;
        left[start + i] += gl * x;
        right[start + i] += gr * x;
    }
}

}  // namespace

Audio demo_audio(double rate) {
    Audio a;
    a.rate = rate;
    a.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    const std::size_t frames = static_cast<std::size_t>(6.0 * a.rate);
    a.channels.assign(2, std::vector<float>(frames, 0.0f));
    std::mt19937 rng(2026);
    auto hz = [](int midi) { return 440.0 * std::pow(2.0, (midi - 69) / 12.0); };
    // A minor, then F major: an arpeggio, then the chord struck together.
    const int chords[2][4] = {{57, 60, 64, 69}, {53, 57, 60, 65}};
    for (int c = 0; c < 2; ++c) {
        const double t0 = 3.0 * c;
        for (int n = 0; n < 4; ++n)
            pluck(a.channels[0], a.channels[1], a.rate, t0 + 0.25 * n, hz(chords[c][n]), 0.22,
                  0.2 + 0.2 * n, rng);
        for (int n = 0; n < 4; ++n)
            pluck(a.channels[0], a.channels[1], a.rate, t0 + 1.5, hz(chords[c][n] + 12), 0.12,
                  0.8 - 0.2 * n, rng);
    }
    return a;
}

std::string dry_path(const std::string& out) {
    const auto slash = out.find_last_of('/');
    const auto dot = out.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return out + ".dry.wav";
    return out.substr(0, dot) + ".dry" + out.substr(dot);
}

}  // namespace kestrel_cli
