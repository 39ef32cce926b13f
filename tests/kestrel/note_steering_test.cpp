// Held notes steering the bank: noise rings on the chord's pitch classes
// whatever grid is selected, and the selected grid returns, or Latch keeps
// the chord, when the keys come up.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "kestrel/engine.h"
#include "kestrel/params.h"

namespace {

using kestrel::Bank;
using kestrel::KestrelEngine;
using kestrel::VoiceStatus;
using lithograph::NoteEvent;
using Kind = NoteEvent::Kind;

constexpr float FS = 48000.0f;
constexpr std::uint16_t C = 1u << 0, E = 1u << 4, G = 1u << 7;

// Cents from f to the nearest frequency of the pitch classes (12-TET, A 440,
// moved by `bend` semitones).
double cents_off(double f, std::uint16_t classes, double bend = 0.0) {
    const double semis = 12.0 * std::log2(f / 440.0) + 9.0 - bend;  // from C
    double best = 1e9;
    for (int c = 0; c < 12; ++c) {
        if (!(classes & (1u << c))) continue;
        const double d = semis - c;
        best = std::min(best, std::fabs(d - 12.0 * std::round(d / 12.0)) * 100.0);
    }
    return best;
}

class NoteSteering : public ::testing::Test {
protected:
    // White noise has few peaks that stand 6 dB above their surroundings:
    // at Threshold 0 dB many voices sound, which is what shows where they
    // ring.
    NoteSteering() {
        engine.set_param(kestrel::THRESHOLD, 0.0f);
        engine.set_param(kestrel::SPEED, 100.0f);
    }

    KestrelEngine engine{FS};
    std::mt19937 rng{7};

    void note(Kind kind, int key = 0, bool down = false, std::uint32_t bend = 8192) {
        engine.note(NoteEvent{.kind = kind, .key = static_cast<std::uint8_t>(key), .down = down, .velocity = 0.8,
                              .bend = bend});
    }
    void triad() {
        for (int key : {60, 64, 67}) note(Kind::On, key);
    }
    void release_triad() {
        for (int key : {60, 64, 67}) note(Kind::Off, key);
    }
    // White noise through the engine, with `each` after every 256 samples.
    void noise(double seconds, const std::function<void()>& each = {}) {
        std::uniform_real_distribution<float> u(-0.3f, 0.3f);
        std::vector<float> x(256);
        for (std::size_t done = 0; done < static_cast<std::size_t>(seconds * FS); done += x.size()) {
            for (float& v : x) v = u(rng);
            std::span<float> ch[1] = {x};
            engine.process(ch);
            if (each) each();
        }
    }
    std::vector<double> sounding() const {
        std::vector<double> f;
        for (std::size_t v = 0; v < Bank::VOICES; ++v)
            if (engine.bank().voice(v).status == VoiceStatus::Sounding) f.push_back(engine.bank().voice(v).frequency.value);
        return f;
    }
    // The largest distance of a sounding voice from the classes, over the
    // blocks of `seconds` of noise; and how many voices were seen.
    std::pair<double, std::size_t> worst_over(double seconds, std::uint16_t classes, double bend = 0.0) {
        double worst = 0.0;
        std::size_t seen = 0;
        noise(seconds, [&] {
            for (double f : sounding()) {
                worst = std::max(worst, cents_off(f, classes, bend));
                ++seen;
            }
        });
        return {worst, seen};
    }
};

TEST_F(NoteSteering, AHeldTriadRingsOnlyOnItsClassesWhateverTheGrid) {
    for (const float grid : {1.0f, 2.0f}) {  // IRR, TET
        SCOPED_TRACE(grid);
        engine.reset();
        engine.set_param(kestrel::GRID, grid);
        triad();
        noise(0.3);  // the first frames
        const auto [worst, seen] = worst_over(1.5, C | E | G);
        EXPECT_GT(seen, 1000u);
        EXPECT_LT(worst, 5.0);
        EXPECT_EQ(engine.steering_classes(), C | E | G);
        EXPECT_EQ(engine.observation().note_classes, 0);  // no telemetry frame taken yet
        release_triad();
        noise(0.5);
    }
}

TEST_F(NoteSteering, ReleasingReturnsToTheSelectedGridAndLatchKeepsTheChord) {
    struct Case {
        std::string what;
        float latch;
        bool chord_stays;
    };
    for (const Case& c : {Case{"latch off", 0.0f, false}, Case{"latch on", 1.0f, true}}) {
        SCOPED_TRACE(c.what);
        engine.reset();
        engine.set_param(kestrel::GRID, 2.0f);  // TET
        engine.set_param(kestrel::LATCH, c.latch);
        triad();
        noise(1.0);
        release_triad();
        // One frame and a control block later the selected grid (or the
        // latched chord) steers.
        noise(512.0 * 2 / FS);
        EXPECT_EQ(engine.steering_classes(), c.chord_stays ? (C | E | G) : 0);
        const auto [worst, seen] = worst_over(2.0, C | E | G);
        EXPECT_GT(seen, 0u);
        if (c.chord_stays) {
            EXPECT_LT(worst, 5.0);
        } else {
            EXPECT_GT(worst, 50.0);  // voices on the other semitones
        }
        note(Kind::AllOff);
        noise(0.1);
        EXPECT_EQ(engine.steering_classes(), 0);
    }
}

TEST_F(NoteSteering, ThePedalSustainsAndAllNotesOffClears) {
    engine.set_param(kestrel::GRID, 2.0f);
    note(Kind::Sustain, 0, true);
    triad();
    release_triad();
    noise(0.5);
    EXPECT_EQ(engine.steering_classes(), C | E | G);
    EXPECT_LT(worst_over(1.0, C | E | G).first, 5.0);
    note(Kind::Sustain, 0, false);
    noise(0.05);
    EXPECT_EQ(engine.steering_classes(), 0);

    note(Kind::Sustain, 0, true);
    triad();
    noise(0.1);
    EXPECT_EQ(engine.steering_classes(), C | E | G);
    note(Kind::AllOff);
    noise(0.05);
    EXPECT_EQ(engine.steering_classes(), 0);
}

TEST_F(NoteSteering, PitchBendMovesTheRingsByTheBend) {
    const struct {
        std::uint32_t value;
        double semitones;
    } cases[] = {{12288, 1.0}, {4096, -1.0}, {10240, 0.5}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.semitones);
        engine.reset();
        note(Kind::Bend, 0, false, c.value);
        triad();
        noise(0.3);
        EXPECT_DOUBLE_EQ(engine.steering_bend(), c.semitones);
        const auto [worst, seen] = worst_over(1.0, C | E | G, c.semitones);
        EXPECT_GT(seen, 0u);
        EXPECT_LT(worst, 5.0);
        // Unbent, the same voices would be far off the chord.
        EXPECT_GT(worst_over(0.05, C | E | G).first, 40.0);
        note(Kind::AllOff);
        note(Kind::Bend, 0, false, 8192);
    }
}

TEST_F(NoteSteering, WithoutNotesTheEngineIsUntouchedByTheNoteInput) {
    // Notes that do nothing (offs for keys never held, a bend with nothing
    // held, the pedal) leave the output bit for bit as without them.
    KestrelEngine plain(FS);
    plain.set_param(kestrel::THRESHOLD, 0.0f);
    plain.set_param(kestrel::SPEED, 100.0f);
    std::mt19937 same(7);
    note(Kind::Off, 61);
    note(Kind::Bend, 0, false, 16000);
    note(Kind::Sustain, 0, true);
    note(Kind::Sustain, 0, false);
    std::uniform_real_distribution<float> u(-0.3f, 0.3f);
    std::vector<float> a(256), b(256);
    for (int block = 0; block < 400; ++block) {
        for (std::size_t i = 0; i < a.size(); ++i) a[i] = b[i] = u(same);
        std::span<float> ca[1] = {a}, cb[1] = {b};
        engine.process(ca);
        plain.process(cb);
        ASSERT_EQ(a, b) << block;
    }
}

}  // namespace
