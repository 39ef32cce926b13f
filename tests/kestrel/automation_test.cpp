// Automation never jumps the output: a parameter switched between the ends
// of its range at random samples gives nothing louder than the two held
// settings give, and no sharper step between samples.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "kestrel/engine.h"
#include "kestrel/params.h"

namespace {

using kestrel::KestrelEngine;
using kestrel::PARAMS;

constexpr float FS = 48000.0f;

struct Stereo {
    std::vector<float> left, right;
};

// Two seconds of different material on each side: partials that come and
// go, a chord, and a burst of noise, so that voices start, glide, hold and
// release while the switches happen.
Stereo material() {
    const std::size_t n = static_cast<std::size_t>(2.0 * FS);
    Stereo m{std::vector<float>(n), std::vector<float>(n)};
    std::mt19937 rng(5);
    std::normal_distribution<float> noise(0.0f, 0.05f);
    for (std::size_t i = 0; i < n; ++i) {
        const double t = static_cast<double>(i) / FS;
        const auto partial = [&](double f, double a, double from, double to) {
            return t >= from && t < to ? a * std::sin(2.0 * std::numbers::pi * f * t) : 0.0;
        };
        const double burst = t >= 1.2 && t < 1.35 ? noise(rng) : 0.0;
        m.left[i] = static_cast<float>(partial(440.0, 0.3, 0.0, 0.8) + partial(660.0, 0.2, 0.3, 1.6) +
                                       partial(1250.0, 0.15, 0.9, 2.0) + burst);
        m.right[i] = static_cast<float>(partial(523.25, 0.3, 0.1, 1.1) + partial(784.0, 0.15, 0.5, 1.9) +
                                        partial(330.0, 0.2, 1.0, 2.0) + burst);
    }
    return m;
}

struct Setting {
    std::uint32_t index;
    float value;
};

// The material through an engine with `base` settings, in blocks of 64,
// with `index` switched between `a` and `b` at the given samples (held at
// `a` when there are none).
Stereo render(const Stereo& in, const std::vector<Setting>& base, std::uint32_t index, float a, float b,
              const std::vector<std::size_t>& switches) {
    KestrelEngine engine(FS);
    for (const Setting& s : base) engine.set_param(s.index, s.value);
    engine.set_param(index, a);
    engine.reset();
    Stereo out = in;
    std::size_t next = 0;
    bool at_a = true;
    for (std::size_t at = 0; at < out.left.size();) {
        std::size_t end = std::min(out.left.size(), at + 64);
        if (next < switches.size() && switches[next] < end) end = std::max(at + 1, switches[next]);
        std::span<float> io[] = {{out.left.data() + at, end - at}, {out.right.data() + at, end - at}};
        engine.process(io);
        at = end;
        if (next < switches.size() && switches[next] <= at) {
            at_a = !at_a;
            engine.set_param(index, at_a ? a : b);
            ++next;
        }
    }
    return out;
}

// The largest magnitude within about ±50 ms of each sample: the maxima of
// 10 ms blocks, over the block and the five on either side.
std::vector<float> envelope(const std::vector<float>& x) {
    const std::size_t w = static_cast<std::size_t>(0.01 * FS);
    std::vector<float> blocks((x.size() + w - 1) / w, 0.0f);
    for (std::size_t i = 0; i < x.size(); ++i) blocks[i / w] = std::max(blocks[i / w], std::fabs(x[i]));
    std::vector<float> e(x.size());
    for (std::size_t i = 0; i < x.size(); ++i) {
        const std::size_t b = i / w;
        float m = 0.0f;
        for (std::size_t j = b > 5 ? b - 5 : 0; j < std::min(blocks.size(), b + 6); ++j) m = std::max(m, blocks[j]);
        e[i] = m;
    }
    return e;
}

float largest_step(const std::vector<float>& x) {
    float s = 0.0f;
    for (std::size_t i = 1; i < x.size(); ++i) s = std::max(s, std::fabs(x[i] - x[i - 1]));
    return s;
}

TEST(Automation, SwitchingAnyParameterBetweenItsEndsStaysWithinTheHeldSettings) {
    const Stereo in = material();
    std::mt19937 rng(17);
    std::uniform_int_distribution<std::size_t> gap(static_cast<std::size_t>(0.02 * FS), static_cast<std::size_t>(0.25 * FS));
    std::vector<std::size_t> switches;
    for (std::size_t at = gap(rng); at < in.left.size(); at += gap(rng)) switches.push_back(at);

    // The defaults, and a setting where the bank follows, holds and rings.
    const std::vector<Setting> bases[] = {
        {},
        {{kestrel::A_AMOUNT, 100.0f}, {kestrel::FOCUS, 60.0f}, {kestrel::RESONANCE, 100.0f}, {kestrel::GRID, 2.0f}},
    };
    for (std::size_t b = 0; b < std::size(bases); ++b) {
        for (std::uint32_t p = 0; p < kestrel::PARAM_COUNT; ++p) {
            const float lo = PARAMS[p].min, hi = PARAMS[p].max;
            SCOPED_TRACE(std::string(PARAMS[p].name) + (b == 0 ? ", defaults" : ", holding"));
            const Stereo held_lo = render(in, bases[b], p, lo, lo, {});
            const Stereo held_hi = render(in, bases[b], p, hi, hi, {});
            const Stereo switched = render(in, bases[b], p, lo, hi, switches);
            for (int c = 0; c < 2; ++c) {
                const auto& y = c == 0 ? switched.left : switched.right;
                const auto& a = c == 0 ? held_lo.left : held_lo.right;
                const auto& h = c == 0 ? held_hi.left : held_hi.right;
                const std::vector<float> ea = envelope(a), eh = envelope(h);
                const float allowed_step = 1.5f * std::max(largest_step(a), largest_step(h));
                // How far over the louder held setting the switched output
                // goes (near silence, above -80 dBFS only).
                double worst_db = -100.0;
                std::size_t worst_at = 0;
                for (std::size_t i = 0; i < y.size(); ++i) {
                    const double over = 20.0 * std::log10((std::fabs(y[i]) + 1e-30) / (std::max(ea[i], eh[i]) + 1e-4));
                    if (over > worst_db) {
                        worst_db = over;
                        worst_at = i;
                    }
                }
                // Mix passes through its middle, where the equal-power law
                // (dry at cos, dry plus rings at sin) is itself up to 3 dB
                // above both ends; parameters that change which voices
                // sound let the rings of both settings overlap for a moment.
                const double allowed_db = p == kestrel::MIX ? 3.1 : 2.0;
                EXPECT_LE(worst_db, allowed_db) << "channel " << c << " at sample " << worst_at;
                EXPECT_LE(largest_step(y), allowed_step + 1e-4f) << "channel " << c;
            }
        }
    }
}

}  // namespace
