// The engine against a plain scalar version of its audio path: the vector
// loops for trackers and voices, the control-period scheduling and the
// glides in logarithms may change the output by rounding only.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "kestrel/engine.h"
#include "kestrel/params.h"
#include "reference_engine.h"
#include "tools/kestrel/demo.h"

namespace {

using kestrel::Bank;
using kestrel::KestrelEngine;
using kestrel::ReferenceEngine;

// Two input channels of equal length, fed block by block to both engines.
struct Material {
    std::vector<float> left, right;
};

// Takes the first two channels of the demo audio at the given rate as left and right.
Material demonstration(double rate) {
    const kestrel_cli::Audio audio = kestrel_cli::demo_audio(rate);
    return {audio.channels[0], audio.channels[1]};
}

// Three seconds of white noise, louder on the left.
Material noise(double rate) {
    // The fixed seed 11 makes every run feed the same noise. The left channel is scaled by 1.5, so
    // its deviation is 0.15 against 0.1 on the right.
    std::mt19937 rng(11);
    std::normal_distribution<float> n(0.0f, 0.1f);
    // Each channel holds 3.0 * rate samples, e.g. 132300 at 44100 Hz; right is then sized to
    // match.
    Material m{std::vector<float>(static_cast<std::size_t>(3.0 * rate)), {}};
    m.right.resize(m.left.size());
    for (std::size_t i = 0; i < m.left.size(); ++i) {
        m.left[i] = 1.5f * n(rng);
        m.right[i] = n(rng);
    }
    return m;
}

// One parameter setting under test; with stereo_half_way the loop sets MODE to 1 at the middle
// block boundary.
struct Mode {
    const char* name;
    float focus, resonance, stereo;
    bool stereo_half_way = false;  // then switched to stereo
};

// Gives either engine type identical settings, so any output difference comes from processing
// alone.
template <class Engine>
void configure(Engine& engine, const Mode& mode, bool noise) {
    using namespace kestrel;
    // Noise has no partials standing 6 dB above its mean; at 0 dB its
    // chance peaks start, glide and steal voices all the time.
    if (noise) engine.set_param(THRESHOLD, 0.0f);
    engine.set_param(A_AMOUNT, 100.0f);
    engine.set_param(B_AMOUNT, 60.0f);
    engine.set_param(GRID, 2.0f);  // TET
    engine.set_param(FOCUS, mode.focus);
    engine.set_param(RESONANCE, mode.resonance);
    engine.set_param(MODE, mode.stereo);
}

TEST(ReferenceEngine, TheEngineDiffersFromThePlainScalarPathByRoundingOnly) {
    const Mode modes[] = {{"grid", 0.0f, 0.0f, 1.0f},
                          {"focus", 60.0f, 0.0f, 1.0f},
                          {"hold", 100.0f, 100.0f, 1.0f},
                          {"focus, mono", 60.0f, 40.0f, 0.0f},
                          {"hold, mono, then stereo", 100.0f, 100.0f, 0.0f, true}};
    // Only whole blocks are compared: at 44100 Hz the 132300 noise samples give 516 blocks, and
    // the last 204 samples are never processed.
    constexpr std::size_t BLOCK = 256;
    for (const double rate : {44100.0, 48000.0, 96000.0}) {
        for (const bool demo : {true, false}) {
            const Material material = demo ? demonstration(rate) : noise(rate);
            for (const Mode& mode : modes) {
                const std::string where = std::string(demo ? "demonstration" : "noise") + " at " +
                                          std::to_string(static_cast<int>(rate)) + " Hz, " + mode.name;
                SCOPED_TRACE(where);
                KestrelEngine fast(static_cast<float>(rate));
                ReferenceEngine plain(static_cast<float>(rate));
                configure(fast, mode, !demo);
                configure(plain, mode, !demo);
                fast.reset();
                // largest is the greatest difference over both channels and all blocks so far;
                // loudest is the peak of the reference output.
                double largest = 0.0, loudest = 0.0;
                std::size_t glides = 0, tracked = 0;
                for (std::size_t at = 0; at + BLOCK <= material.left.size(); at += BLOCK) {
                    // Integer division lands the switch on a block start: 132300 / 256 = 516, / 2
                    // = 258, * 256 = 66048, which at reaches exactly.
                    if (mode.stereo_half_way && at == material.left.size() / BLOCK / 2 * BLOCK) {
                        fast.set_param(kestrel::MODE, 1.0f);
                        plain.set_param(kestrel::MODE, 1.0f);
                    }
                    std::vector<float> fl(material.left.begin() + at, material.left.begin() + at + BLOCK);
                    std::vector<float> fr(material.right.begin() + at, material.right.begin() + at + BLOCK);
                    // process works in place, so each engine gets its own copy of the same input
                    // block.
                    std::vector<float> pl = fl, pr = fr;
                    const std::span<float> fast_io[] = {fl, fr};
                    const std::span<float> plain_io[] = {pl, pr};
                    fast.process(fast_io);
                    plain.process(plain_io);
                    for (std::size_t i = 0; i < BLOCK; ++i) {
                        // The difference is taken in double so the subtraction adds no float
                        // rounding of its own.
                        largest = std::max({largest, std::fabs(static_cast<double>(fl[i]) - pl[i]),
                                            std::fabs(static_cast<double>(fr[i]) - pr[i])});
                        loudest = std::max(loudest, std::fabs(static_cast<double>(pl[i])));
                    }
                    // Because largest is cumulative, this stops the case at the first block whose
                    // error exceeds 1e-4.
                    ASSERT_LE(largest, 1e-4) << "by sample " << at + BLOCK;
                    // The voices and trackers follow the same frequencies.
                    const Bank& a = fast.bank();
                    const Bank& b = plain.bank();
                    for (std::size_t v = 0; v < Bank::VOICES; ++v) {
                        // Voice states must agree exactly, while frequencies may differ only by a
                        // relative 1e-9.
                        ASSERT_EQ(a.voice(v).status, b.voice(v).status) << "voice " << v << " by " << at + BLOCK;
                        if (a.voice(v).status == kestrel::VoiceStatus::Idle) continue;
                        const double f = b.voice(v).frequency.value;
                        ASSERT_NEAR(a.voice(v).frequency.value, f, 1e-9 * f) << "voice " << v << " by " << at + BLOCK;
                        // A voice not yet at its target frequency counts as gliding, once for each
                        // block.
                        glides += f != b.voice(v).target_frequency.value;
                    }
                    for (std::size_t t = 0; t < Bank::TRACKERS; ++t) {
                        ASSERT_EQ(a.tracker(t).active(), b.tracker(t).active()) << "tracker " << t;
                        if (!a.tracker(t).active()) continue;
                        // Active trackers must report identical frequencies, with no tolerance.
                        ASSERT_EQ(a.tracker(t).frequency(), b.tracker(t).frequency()) << "tracker " << t;
                        // Counts trackers past 5 crossings, once per block, as evidence that a
                        // partial was followed.
                        tracked += a.tracker(t).crossing_count() > 5;
                    }
                }
                // The comparison was about something: sound, and in the
                // modes that follow partials, trackers and glides.
                EXPECT_GT(loudest, 0.05);
                // Only the modes with focus above 0 must show tracking and glides.
                if (mode.focus > 0.0f) {
                    EXPECT_GT(tracked, 0u);
                    EXPECT_GT(glides, 0u);
                }
                char text[32];
                // The final largest difference, to three significant digits, is recorded under the
                // case's description.
                std::snprintf(text, sizeof text, "%.3g", largest);
                RecordProperty(where, text);
            }
        }
    }
}

}  // namespace
