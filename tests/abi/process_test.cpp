// Processing through the built plug-in as careful hosts and validators
// drive it: rates, block sizes, in place and out of place, sentinel-filled
// outputs, malformed buffers and random automation.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>

#include <clap/ext/params.h>

#include "host/block.h"
#include "host/events.h"
#include "host/host.h"

namespace {

using kestrel_host::Host;
using kestrel_host::InputEvents;
using kestrel_host::OutputEvents;
using kestrel_host::PluginInstance;
using kestrel_host::PluginLibrary;
using kestrel_host::StereoBlock;

// A test signal: a few partials and a little noise, different per channel.
void fill_signal(StereoBlock& b, std::uint32_t frames, std::uint64_t& t, double rate) {
    // The caller's t runs on across calls, so the signal continues without a break from one block
    // into the next. It also means each pass starts at sample 0, where every partial is 0.
    for (std::uint32_t i = 0; i < frames; ++i, ++t) {
        // x is the time in seconds of sample t at this rate.
        const double x = static_cast<double>(t) / rate;
        b.input(0)[i] = static_cast<float>(0.3 * std::sin(2 * M_PI * 220 * x) +
                                           0.2 * std::sin(2 * M_PI * 1375 * x));
        b.input(1)[i] = static_cast<float>(0.4 * std::sin(2 * M_PI * 330 * x));
    }
}

// Fills the outputs with NaN so that any sample the plug-in leaves unwritten fails
// output_is_clean. The tests only call it for out-of-place blocks.
void fill_nan(StereoBlock& b, std::uint32_t frames) {
    for (int c = 0; c < 2; ++c)
        std::fill(b.output(c), b.output(c) + frames, std::numeric_limits<float>::quiet_NaN());
}

// The status of a block that went well: the host goes by the tail, unless
// the input was all silence, when a quiet engine may ask to sleep.
::testing::AssertionResult processed(clap_process_status status, StereoBlock& b,
                                     std::uint32_t frames) {
    // Both channels must be all zero for the block to count as silence. For example, a 1-frame
    // block at t = 0 is silent, since every sine is 0 there.
    bool silent = true;
    for (int c = 0; c < 2; ++c)
        silent = silent && std::all_of(b.input(c), b.input(c) + frames, [](float x) { return x == 0.0f; });
    // SLEEP is accepted only for silent input. So the first size-1 block of a pass may sleep, but
    // every later block must report TAIL.
    if (status == CLAP_PROCESS_TAIL || (silent && status == CLAP_PROCESS_SLEEP))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "status " << status << (silent ? " for silence" : " for a signal");
}

// Every output sample written, finite and not subnormal.
::testing::AssertionResult output_is_clean(StereoBlock& b, std::uint32_t frames) {
    for (int c = 0; c < 2; ++c) {
        for (std::uint32_t i = 0; i < frames; ++i) {
            const float v = b.output(c)[i];
            // Subnormals fail as well as NaN and infinities, even though they are finite.
            if (!std::isfinite(v) || std::fpclassify(v) == FP_SUBNORMAL)
                return ::testing::AssertionFailure() << "channel " << c << " sample " << i << " = " << v;
        }
    }
    return ::testing::AssertionSuccess();
}

// Each test gets its own library, host and instance. start must come before run, and the tests
// that activate more than once stop processing and deactivate between passes. in_ and out_ are
// shared by every run, so events stay queued until cleared.
class Processing : public ::testing::Test {
protected:
    void start(double rate, std::uint32_t max_frames) {
        ASSERT_TRUE(instance_.activate(rate, 1, max_frames));
        ASSERT_TRUE(p()->start_processing(p()));
    }
    const clap_plugin_t* p() { return instance_.plugin(); }
    clap_process_status run(StereoBlock& b, std::uint32_t frames) {
        clap_process_t proc = b.make(frames, in_, out_);
        return p()->process(p(), &proc);
    }

    PluginLibrary lib_{KESTREL_CLAP_PATH};
    Host host_;
    PluginInstance instance_{lib_, host_, "labs.marrow.kestrel"};
    InputEvents in_;
    OutputEvents out_;
};

struct RateCase {
    double rate;
    std::vector<std::uint32_t> blocks;
};

TEST_F(Processing, EveryRateAndBlockSizeGivesCleanOutput) {
    // The fixed sizes cover a single frame, odd and prime counts, non-powers of two, and the full
    // maximum of 16384 that start declares.
    const std::vector<std::uint32_t> sizes = {1, 10, 17, 256, 1024, 1536, 2027, 4096, 16384};
    std::mt19937 rng(1);
    // rng is seeded and never reseeded, so each of the 14 passes gets its own reproducible set of
    // 40 random sizes.
    std::uniform_int_distribution<std::uint32_t> random_size(1, 2048);
    // The rates include a non-integer one and one far above the usual.
    for (double rate : {8000.0, 1234.5678, 44100.0, 48000.0, 96000.0, 192000.0, 768000.0}) {
        for (bool in_place : {true, false}) {
            SCOPED_TRACE(::testing::Message() << rate << " Hz, in place " << in_place);
            start(rate, 16384);
            StereoBlock b(16384, in_place);
            std::uint64_t t = 0;
            // That makes 9 fixed plus 40 random sizes, so 49 blocks per rate and mode.
            std::vector<std::uint32_t> blocks = sizes;
            for (int k = 0; k < 40; ++k) blocks.push_back(random_size(rng));
            for (std::uint32_t n : blocks) {
                fill_signal(b, n, t, rate);
                if (!in_place) fill_nan(b, n);
                // Only channel 0's input is kept, to check afterwards that out-of-place processing
                // leaves it unwritten.
                std::vector<float> before(b.input(0), b.input(0) + n);
                const clap_process_status status = run(b, n);
                ASSERT_TRUE(processed(status, b, n)) << n;
                ASSERT_TRUE(output_is_clean(b, n)) << n;
                if (!in_place) {
                    ASSERT_EQ(std::memcmp(before.data(), b.input(0), n * sizeof(float)), 0)
                        << "the input was written";
                }
            }
            // Each pass is stopped and deactivated so the next start can activate again at a new
            // rate.
            p()->stop_processing(p());
            instance_.deactivate();
        }
    }
    // The logs are checked once, after all 14 passes.
    EXPECT_TRUE(host_.logs().empty());
}

TEST_F(Processing, RandomAutomationKeepsTheOutputFinite) {
    const auto* params = instance_.extension<clap_plugin_params_t>(CLAP_EXT_PARAMS);
    std::vector<clap_param_info_t> infos(params->count(p()));
    for (std::uint32_t i = 0; i < infos.size(); ++i) ASSERT_TRUE(params->get_info(p(), i, &infos[i]));
    start(48000, 2048);
    StereoBlock b(2048, true);
    std::mt19937 rng(2);
    std::uint64_t t = 0;
    // With 2048-frame blocks, an event every 10, 100 or 1000 frames gives 205, 21 or 3 events per
    // block (times 0..2040, 0..2000 and 0, 1000, 2000).
    for (std::uint32_t every : {10u, 100u, 1000u}) {
        for (int block = 0; block < 40; ++block) {
            const std::uint32_t n = 2048;
            // Events are cleared each block; otherwise the previous block's events would be sent
            // again.
            in_.clear();
            for (std::uint32_t at = 0; at < n; at += every) {
                const clap_param_info_t& info = infos[rng() % infos.size()];
                // Extremes and beyond as well as values inside the range.
                const double choices[] = {info.min_value, info.max_value, info.min_value - 1e6,
                                          info.max_value + 1e6,
                                          info.min_value + (info.max_value - info.min_value) *
                                                               std::uniform_real_distribution<>(0, 1)(rng)};
                // Each event picks one of the five values at random; only index 4 is strictly
                // inside the range.
                in_.add_param(at, info.id, choices[rng() % 5]);
            }
            fill_signal(b, n, t, 48000);
            ASSERT_EQ(run(b, n), CLAP_PROCESS_TAIL);
            ASSERT_TRUE(output_is_clean(b, n)) << "every " << every << ", block " << block;
        }
    }
}

// data32 stays null from the zero initialisation, and the inputs and outputs share the same zeroed
// arrays. The result is in-place 64-bit silence.
TEST_F(Processing, SixtyFourBitOnlyBuffersAreProcessed) {
    start(48000, 64);
    std::vector<double> d[2] = {std::vector<double>(64), std::vector<double>(64)};
    double* ptrs[2] = {d[0].data(), d[1].data()};
    clap_audio_buffer_t in{}, out{};
    in.data64 = ptrs;
    in.channel_count = 2;
    out.data64 = ptrs;
    out.channel_count = 2;
    // Zero initialisation also leaves the transport and steady time empty.
    clap_process_t proc{};
    proc.frames_count = 64;
    proc.audio_inputs = &in;
    proc.audio_inputs_count = 1;
    proc.audio_outputs = &out;
    proc.audio_outputs_count = 1;
    proc.in_events = in_.clap();
    proc.out_events = out_.clap();
    // Silence into the fresh, quiet engine: it may sleep.
    EXPECT_EQ(p()->process(p(), &proc), CLAP_PROCESS_SLEEP);
    EXPECT_TRUE(host_.logs().empty());

    // A 32-bit block after it processes as ever.
    StereoBlock b(64, true);
    std::uint64_t t = 0;
    fill_signal(b, 64, t, 48000);
    EXPECT_EQ(run(b, 64), CLAP_PROCESS_TAIL);
}

// render concatenates channel 0 then channel 1 for each 512-frame block, 20 × 1024 = 20480 samples
// in all. It restarts t at 0 each time, so every render is fed the same input.
TEST_F(Processing, ResetAndReactivationMatchAFreshInstance) {
    auto render = [&](PluginInstance& inst, int blocks) {
        StereoBlock b(512, false);
        std::vector<float> all;
        std::uint64_t t = 0;
        for (int k = 0; k < blocks; ++k) {
            fill_signal(b, 512, t, 48000);
            clap_process_t proc = b.make(512, in_, out_);
            EXPECT_NE(inst.plugin()->process(inst.plugin(), &proc), CLAP_PROCESS_ERROR);
            all.insert(all.end(), b.output(0), b.output(0) + 512);
            all.insert(all.end(), b.output(1), b.output(1) + 512);
        }
        return all;
    };
    start(48000, 512);
    // The first render's output is thrown away; it only fills the engine with state for reset and
    // reactivation to clear.
    render(instance_, 20);
    p()->reset(p());
    p()->stop_processing(p());
    instance_.deactivate();
    start(48000, 512);
    const auto again = render(instance_, 20);

    PluginInstance fresh(lib_, host_, "labs.marrow.kestrel");
    ASSERT_TRUE(fresh.activate(48000, 1, 512));
    ASSERT_TRUE(fresh.plugin()->start_processing(fresh.plugin()));
    // The comparison is exact: every float must be identical to the fresh instance's output.
    EXPECT_EQ(again, render(fresh, 20));
}

// Events out of time order, or at or past the block's end: each applies at
// the sample the block has reached (after the last sample, for those past
// the end), and every sample goes through the effect exactly once. A host
// that sends the same events at those clamped times (the ones past the end
// at the start of the next block) hears exactly the same output, in these
// blocks and in the ones after them.
TEST_F(Processing, EventsOutOfTimeOrderApplyAtTheSampleReached) {
    constexpr std::uint32_t MIX = 10, WIDTH = 7, RESONANCE = 8, N = 256;
    struct Event {
        std::uint32_t time, id;
        double value;
    };
    struct Block {
        std::vector<Event> sent, clamped;
    };
    // Each entry pairs what is sent with what the reference is sent at clamped times. In block 0,
    // the event at 40 comes after one at 100, so it applies at 100. In block 1, the event at 300
    // is past N = 256, and so is the Resonance event after it; both move to time 0 of block 2.
    // Likewise, in block 3 the event at N and the one at 3 after it move to block 4.
    const Block blocks[] = {
        {{{100, MIX, 0}, {40, MIX, 100}, {200, WIDTH, 150}},
         {{100, MIX, 0}, {100, MIX, 100}, {200, WIDTH, 150}}},
        {{{50, MIX, 20}, {300, MIX, 80}, {10, RESONANCE, 90}}, {{50, MIX, 20}}},
        {{{128, MIX, 50}}, {{0, MIX, 80}, {0, RESONANCE, 90}, {128, MIX, 50}}},
        {{{255, MIX, 10}, {N, MIX, 90}, {3, MIX, 30}}, {{255, MIX, 10}}},
        {{}, {{0, MIX, 90}, {0, MIX, 30}}},
    };
    // The reference instance only ever gets the clamped events.
    PluginInstance reference(lib_, host_, "labs.marrow.kestrel");
    ASSERT_TRUE(reference.activate(48000, 1, N));
    ASSERT_TRUE(reference.plugin()->start_processing(reference.plugin()));
    start(48000, N);
    StereoBlock b(N, false), r(N, false);
    InputEvents ref_in;
    // Separate time counters feed both instances identical input.
    std::uint64_t t = 0, rt = 0;
    // Only the first five blocks carry events. The other 35 check that later output still matches.
    for (std::size_t k = 0; k < 40; ++k) {
        in_.clear();
        ref_in.clear();
        if (k < std::size(blocks)) {
            for (const Event& e : blocks[k].sent) in_.add_param(e.time, e.id, e.value);
            for (const Event& e : blocks[k].clamped) ref_in.add_param(e.time, e.id, e.value);
        }
        fill_signal(b, N, t, 48000);
        fill_signal(r, N, rt, 48000);
        fill_nan(b, N);
        fill_nan(r, N);
        ASSERT_EQ(run(b, N), CLAP_PROCESS_TAIL) << k;
        clap_process_t proc = r.make(N, ref_in, out_);
        ASSERT_EQ(reference.plugin()->process(reference.plugin(), &proc), CLAP_PROCESS_TAIL) << k;
        for (int c = 0; c < 2; ++c) {
            ASSERT_TRUE(std::equal(b.output(c), b.output(c) + N, r.output(c))) << "block " << k << ", channel " << c;
        }
    }
    EXPECT_TRUE(host_.logs().empty());
}

}  // namespace
