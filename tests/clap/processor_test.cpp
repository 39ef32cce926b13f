// The processor's block handling, through the CLAP callback table of an
// in-process instance whose engine records what it is asked.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <xmmintrin.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>

#include <clap/ext/params.h>
#include <clap/ext/state.h>

#include "host/events.h"
#include "host/host.h"
#include "lithograph/clap/instance.h"
#include "lithograph/clap/processor.h"
#include "support/fake_product.h"

namespace {

using kestrel_host::AudioPort;
using kestrel_host::InputEvents;
using kestrel_host::OutputEvents;
using lithograph::Bound;
using test_support::spec;

constexpr std::array PARAMS = {spec(10, "Level", 0, 100, 50), spec(20, "Choice", 0, 7, 1),
                               spec(30, "Gain", -6, 6, 0)};

class Processing : public ::testing::Test {
protected:
    void SetUp() override {
        // PARAMS is copied into the member array so the Choice entry can be given its labels.
        // labels_ is declared before specs_, so it already holds its eight strings when this runs.
        auto specs = PARAMS;
        specs_ = specs;
        specs_[1].kind = lithograph::ParamKind::choice(labels_);
        // The engine log read by log() lives in this product. Every test inspects the engine
        // through it rather than through CLAP.
        product_ = std::make_unique<test_support::FakeProduct>(specs_);
        entry_ = std::make_unique<lithograph::EntryHolder>(*product_);
        const auto* f = static_cast<const clap_plugin_factory_t*>(
            entry_->get_factory(CLAP_PLUGIN_FACTORY_ID));
        plugin_ = f->create_plugin(f, host_.clap(), "labs.marrow.kestrel");
        ASSERT_TRUE(plugin_->init(plugin_));
        // The CLAP activate arguments are the sample rate, then the minimum and maximum frame
        // counts. The sample rate of 48000 is what ActivationSeedsTheEngineWithDefaultsAndResetsIt
        // reads back.
        ASSERT_TRUE(plugin_->activate(plugin_, 48000, 1, 4096));
        ASSERT_TRUE(plugin_->start_processing(plugin_));
    }
    // The plugin is destroyed before the entry is deinitialised, the reverse of how they were made
    // in SetUp.
    void TearDown() override {
        plugin_->destroy(plugin_);
        entry_->deinit();
    }
    test_support::EngineLog& log() { return product_->log(); }
    lithograph::Instance& instance() { return *lithograph::Instance::from(plugin_); }

    // Builds a block with at most one input port and one output port. A null port gives a count of
    // zero and a null array. events_ is not cleared here, so events added earlier are delivered
    // again by every later call until a test clears them.
    clap_process_status run(std::uint32_t frames, AudioPort* in, AudioPort* out) {
        clap_process_t p{};
        p.frames_count = frames;
        p.audio_inputs = in ? in->clap() : nullptr;
        p.audio_inputs_count = in ? 1 : 0;
        p.audio_outputs = out ? out->clap() : nullptr;
        p.audio_outputs_count = out ? 1 : 0;
        p.in_events = events_.clap();
        p.out_events = out_events_.clap();
        return plugin_->process(plugin_, &p);
    }
    // Fresh two-channel ports are made for each call, so no samples carry over between blocks.
    clap_process_status run_stereo(std::uint32_t frames) {
        AudioPort in(2, frames), out(2, frames);
        return run(frames, &in, &out);
    }

    std::array<std::string_view, 8> labels_ = {"1", "2", "3", "4", "5", "6", "7", "8"};
    std::array<lithograph::ParamSpec, 3> specs_;
    std::unique_ptr<test_support::FakeProduct> product_;
    std::unique_ptr<lithograph::EntryHolder> entry_;
    kestrel_host::Host host_;
    const clap_plugin_t* plugin_ = nullptr;
    InputEvents events_;
    OutputEvents out_events_;
};

// Activation alone must have set the sample rate and reset the engine once, before any block runs.
TEST_F(Processing, ActivationSeedsTheEngineWithDefaultsAndResetsIt) {
    EXPECT_EQ(log().sample_rate, 48000.0f);
    EXPECT_EQ(log().resets, 1);
    ASSERT_EQ(run_stereo(8), CLAP_PROCESS_TAIL);
    ASSERT_EQ(log().calls.size(), 1u);
    // The engine's parameter array has sixteen slots. Only the first three belong to PARAMS and
    // hold its defaults: Level 50, Choice 1 and Gain 0. The other thirteen stay at zero.
    EXPECT_THAT(log().calls[0].params, ::testing::ElementsAre(50, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                                              0, 0, 0, 0, 0));
}

// Each case gives the events sent to Level (id 10) and the engine calls expected, as frames and
// the Level seen in each call. An event at time t splits the block at t, unless the block has
// already passed t.
struct SplitCase {
    const char* name;
    std::uint32_t frames;
    std::vector<std::pair<std::uint32_t, double>> events;  // (time, Level value)
    std::vector<std::pair<std::uint32_t, float>> calls;    // (frames, Level seen)
};

class Splitting : public Processing, public ::testing::WithParamInterface<SplitCase> {};

TEST_P(Splitting, EventsTakeEffectAtTheirSample) {
    const SplitCase& c = GetParam();
    // Events are queued in the order listed, which is not always time order. Several cases depend
    // on that order.
    for (auto [t, v] : c.events) events_.add_param(t, 10, v);
    ASSERT_EQ(run_stereo(c.frames), CLAP_PROCESS_TAIL);
    std::vector<std::pair<std::uint32_t, float>> seen;
    for (const auto& call : log().calls) seen.emplace_back(call.frames, call.params[0]);
    EXPECT_EQ(seen, c.calls);
}

// Worked examples. OneEventMidBlock renders 100 frames at the default 50, then 156 at 7. In
// TwoTimesTwoEvents both events at time 0 apply before the first call, and the later one wins (2).
// EventAtTheEnd sees nothing change, because time 64 is past the last sample of a 64-frame block.
// BackToZeroAndForward applies 1, then 2, then 3, all at sample 64, so only 3 is seen.
INSTANTIATE_TEST_SUITE_P(
    Blocks, Splitting,
    ::testing::Values(
        SplitCase{"TwoTimesTwoEvents", 128, {{0, 1}, {0, 2}, {64, 3}, {64, 4}}, {{64, 2}, {64, 4}}},
        SplitCase{"OneEventMidBlock", 256, {{100, 7}}, {{100, 50}, {156, 7}}},
        SplitCase{"EventAtTheEnd", 64, {{64, 9}, {200, 8}}, {{64, 50}}},
        SplitCase{"NoEvents", 32, {}, {{32, 50}}},
        SplitCase{"EmptyBlock", 0, {{0, 5}}, {}},
        SplitCase{"ClampedToRange", 16, {{0, 1000}, {8, -5}}, {{8, 100}, {8, 0}}},
        // Out of time order: an event earlier than the sample reached
        // applies there, so no sample is processed twice.
        SplitCase{"EarlierEventAppliesWhereTheBlockIs", 256, {{100, 7}, {40, 9}}, {{100, 50}, {156, 9}}},
        SplitCase{"BackToZeroAndForward", 128, {{64, 1}, {0, 2}, {64, 3}}, {{64, 50}, {64, 3}}},
        SplitCase{"PastTheEndThenEarlier", 64, {{80, 3}, {10, 4}}, {{64, 50}}}),
    [](const auto& info) { return std::string(info.param.name); });

// Four events must all be dropped. One is from another event space (7), one names an unknown id
// (11), one carries a NaN value, and one is a gesture event rather than a value. Level must stay
// at its default.
TEST_F(Processing, ForeignEventsAndUnknownIdsAreIgnored) {
    events_.add_param(0, 10, 70, /*space=*/7);
    events_.add_param(0, 11, 70);
    events_.add_param(0, 10, std::nan(""));
    // The header fields are size, time 0, core space, the gesture-begin type and flags 0. They are
    // followed by param_id 10.
    clap_event_param_gesture_t g{{sizeof g, 0, CLAP_CORE_EVENT_SPACE_ID,
                                  CLAP_EVENT_PARAM_GESTURE_BEGIN, 0}, 10};
    events_.add_raw(&g.header);
    ASSERT_EQ(run_stereo(16), CLAP_PROCESS_TAIL);
    ASSERT_EQ(log().calls.size(), 1u);
    EXPECT_EQ(log().calls[0].params[0], 50.0f);
}

TEST_F(Processing, SteppedValuesAreRoundedAndTheEditorLearnsOfThem) {
    // Choice (id 20) is stepped, so 2.6 rounds to 3. Level gets 1000, which lies above its range
    // and is clamped to 100.
    events_.add_param(0, 20, 2.6);
    events_.add_param(0, 10, 1000);
    ASSERT_EQ(run_stereo(16), CLAP_PROCESS_TAIL);
    EXPECT_EQ(log().calls[0].params[1], 3.0f);
    // The host's value reaches the editor as the clamped value.
    auto editor = instance().main()->editor.try_borrow();
    // pump returns 2 because the two host values reached the editor as two updates. value() is
    // indexed by position in the spec array, not by parameter id.
    EXPECT_EQ(editor->pump(), 2u);
    EXPECT_EQ(editor->value(0), 100.0f);
    EXPECT_EQ(editor->value(1), 3.0f);
}

TEST_F(Processing, ChannelsArePreparedFromTheInput) {
    // Out of place: the input is copied; an output without input is zeroed.
    AudioPort in(1, 8), out(2, 8);
    std::fill(in.channels[0].begin(), in.channels[0].end(), 0.25f);
    std::fill(out.channels[1].begin(), out.channels[1].end(), std::nanf(""));
    ASSERT_EQ(run(8, &in, &out), CLAP_PROCESS_TAIL);
    EXPECT_THAT(out.channels[0], ::testing::Each(0.25f));
    EXPECT_THAT(out.channels[1], ::testing::Each(0.0f));
    EXPECT_EQ(log().calls.back().channels, 2u);

    // Input only: the engine gets no channels but the call succeeds.
    AudioPort only_in(2, 8);
    // Only the result is checked here. The engine log is not read after this call.
    ASSERT_EQ(run(8, &only_in, nullptr), CLAP_PROCESS_TAIL);

    // A mono host gives the engine one channel.
    AudioPort mono_in(1, 8), mono_out(1, 8);
    ASSERT_EQ(run(8, &mono_in, &mono_out), CLAP_PROCESS_TAIL);
    EXPECT_EQ(log().calls.back().channels, 1u);
}

TEST_F(Processing, WithoutAudioPortsEventsStillApply) {
    // Gain (id 30) at 3.5 is not rounded, unlike Choice. With no ports the engine is never called
    // and no frames are counted, yet the value still reaches the editor.
    events_.add_param(5, 30, 3.5);
    ASSERT_EQ(run(64, nullptr, nullptr), CLAP_PROCESS_TAIL);
    EXPECT_TRUE(log().calls.empty());
    EXPECT_EQ(log().frames, 0);
    auto editor = instance().main()->editor.try_borrow();
    editor->pump();
    EXPECT_EQ(editor->value(2), 3.5f);
}

// The flags say which sample widths each side keeps. A false 32-bit flag nulls data32, and a true
// 64-bit flag installs data64. message is the exact text the host must log once.
struct BadBuffers {
    const char* name;
    bool in32, in64, out32, out64;
    const char* message;
};

class MalformedBlock : public Processing, public ::testing::WithParamInterface<BadBuffers> {};

TEST_P(MalformedBlock, FailsThatBlockOnly) {
    const BadBuffers& b = GetParam();
    AudioPort in(2, 16), out(2, 16);
    std::vector<double> d(16);
    // Both 64-bit channel pointers point at the same vector. That is enough here, because the
    // block is rejected before any sample is read.
    double* d64[2] = {d.data(), d.data()};
    clap_audio_buffer_t* bi = in.clap();
    clap_audio_buffer_t* bo = out.clap();
    if (!b.in32) bi->data32 = nullptr;
    if (b.in64) bi->data64 = d64;
    if (!b.out32) bo->data32 = nullptr;
    if (b.out64) bo->data64 = d64;
    // This event must not survive the rejected block. The block after it checks that Level is
    // still 50, not 99.
    events_.add_param(0, 10, 99);

    clap_process_t p{};
    p.frames_count = 16;
    p.audio_inputs = bi;
    p.audio_inputs_count = 1;
    p.audio_outputs = bo;
    p.audio_outputs_count = 1;
    p.in_events = events_.clap();
    p.out_events = out_events_.clap();
    EXPECT_EQ(plugin_->process(plugin_, &p), CLAP_PROCESS_ERROR);
    EXPECT_TRUE(log().calls.empty());
    ASSERT_EQ(host_.logs().size(), 1u);
    EXPECT_EQ(host_.logs()[0].message, b.message);

    // The events of the failed block were not applied; the next block works.
    events_.clear();
    ASSERT_EQ(run_stereo(16), CLAP_PROCESS_TAIL);
    // Level is still at its default, so the rejected block applied none of its events.
    EXPECT_EQ(log().calls.back().params[0], 50.0f);
}

// NoBuffers gives the input neither width while the output keeps 32-bit. NoOutputBuffers gives the
// input both widths while the output keeps neither. Both cases must produce the same logged
// message.
INSTANTIATE_TEST_SUITE_P(
    Buffers, MalformedBlock,
    ::testing::Values(
        BadBuffers{"NoBuffers", false, false, true, false, "audio port has channels but no buffers"},
        BadBuffers{"NoOutputBuffers", true, true, false, false, "audio port has channels but no buffers"}),
    [](const auto& info) { return std::string(info.param.name); });

// Which buffers each side of a block carries.
struct WidthCase {
    const char* name;
    bool in32, in64, out32, out64;
};

class Widths : public Processing, public ::testing::WithParamInterface<WidthCase> {};

// A side is read or written in 32-bit when it has 32-bit buffers, else in
// 64-bit: the engine gets floats and the block's events either way. The
// input's two widths hold different samples, so the one read shows.
TEST_P(Widths, EveryMixIsRenderedInFloat) {
    const WidthCase& w = GetParam();
    constexpr std::uint32_t N = 16;
    AudioPort in(2, N), out(2, N);
    // The input's 64-bit channels hold 0.75 and its 32-bit channels hold 0.25. The first sample
    // the engine sees therefore shows which width was read. Both output widths start at -1 so that
    // unwritten samples stand out.
    std::vector<double> in64[2] = {std::vector<double>(N, 0.75), std::vector<double>(N, 0.75)};
    std::vector<double> out64[2] = {std::vector<double>(N, -1.0), std::vector<double>(N, -1.0)};
    double* in_ptrs[2] = {in64[0].data(), in64[1].data()};
    double* out_ptrs[2] = {out64[0].data(), out64[1].data()};
    for (auto& c : in.channels) std::fill(c.begin(), c.end(), 0.25f);
    for (auto& c : out.channels) std::fill(c.begin(), c.end(), -1.0f);
    clap_audio_buffer_t* bi = in.clap();
    clap_audio_buffer_t* bo = out.clap();
    if (!w.in32) bi->data32 = nullptr;
    if (w.in64) bi->data64 = in_ptrs;
    if (!w.out32) bo->data32 = nullptr;
    if (w.out64) bo->data64 = out_ptrs;
    events_.add_param(0, 10, 99);

    clap_process_t p{};
    p.frames_count = N;
    p.audio_inputs = bi;
    p.audio_inputs_count = 1;
    p.audio_outputs = bo;
    p.audio_outputs_count = 1;
    p.in_events = events_.clap();
    p.out_events = out_events_.clap();
    ASSERT_EQ(plugin_->process(plugin_, &p), CLAP_PROCESS_TAIL);
    EXPECT_TRUE(host_.logs().empty());
    // The 32-bit input wins whenever it is present. So InBothOut64 hears 0.25, and only Only64,
    // In64Out32 and In64OutBoth hear 0.75.
    const float heard = w.in32 ? 0.25f : 0.75f;
    ASSERT_EQ(log().calls.size(), 1u);
    EXPECT_EQ(log().calls[0].frames, N);
    EXPECT_EQ(log().calls[0].channels, 2u);
    // The Level event at time 0 is applied whichever widths are used.
    EXPECT_EQ(log().calls[0].params[0], 99.0f);
    EXPECT_EQ(log().calls[0].first_sample, heard);
    // The engine leaves the samples alone: the output is what it heard, in
    // the width written (a side with both is written in 32-bit only).
    for (int c = 0; c < 2; ++c) {
        // When the output has 32-bit buffers, the 64-bit buffers must keep their -1 values, even
        // in In64OutBoth and BothWidthsEachSide.
        if (w.out32) {
            EXPECT_THAT(out.channels[c], ::testing::Each(heard)) << "channel " << c;
            EXPECT_THAT(out64[c], ::testing::Each(-1.0)) << "channel " << c;
        } else {
            // A 64-bit-only output receives the heard float widened to double. 0.25 and 0.75 are
            // exact in both widths, so equality holds.
            EXPECT_THAT(out64[c], ::testing::Each(static_cast<double>(heard))) << "channel " << c;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Buffers, Widths,
    ::testing::Values(WidthCase{"Only32", true, false, true, false}, WidthCase{"Only64", false, true, false, true},
                      WidthCase{"In32Out64", true, false, false, true}, WidthCase{"In64Out32", false, true, true, false},
                      WidthCase{"InBothOut64", true, true, false, true}, WidthCase{"In64OutBoth", false, true, true, true},
                      WidthCase{"BothWidthsEachSide", true, true, true, true}),
    [](const auto& info) { return std::string(info.param.name); });

// A 64-bit output goes through float channels of at most 4096 samples: a
// longer block is rendered in pieces, each engine call starting at its own
// sample, with the events still applied where they would be in one piece
// (the one out of time order where the block has got to).
TEST_F(Processing, LongSixtyFourBitBlocksGoThroughInPieces) {
    constexpr std::uint32_t N = 10000;
    std::vector<double> in64[2] = {std::vector<double>(N), std::vector<double>(N)};
    std::vector<double> out64[2] = {std::vector<double>(N, -1.0), std::vector<double>(N, -1.0)};
    // Each input sample equals its index, so first_sample tells where each engine call starts.
    // Integers up to 9999 are exact in float, so the copy round trip is exact.
    for (auto& c : in64)
        for (std::uint32_t i = 0; i < N; ++i) c[i] = i;
    double* in_ptrs[2] = {in64[0].data(), in64[1].data()};
    double* out_ptrs[2] = {out64[0].data(), out64[1].data()};
    // These buffers have only data64, since value-initialisation leaves data32 null. That forces
    // the float piece path.
    clap_audio_buffer_t bi{}, bo{};
    bi.data64 = in_ptrs;
    bi.channel_count = 2;
    bo.data64 = out_ptrs;
    bo.channel_count = 2;
    // The queue order is 5000, then 100, then 9000. The event at time 100 arrives after the block
    // has reached 5000, so it applies there.
    events_.add_param(5000, 10, 7);
    events_.add_param(100, 10, 9);
    events_.add_param(9000, 10, 3);

    clap_process_t p{};
    p.frames_count = N;
    p.audio_inputs = &bi;
    p.audio_inputs_count = 1;
    p.audio_outputs = &bo;
    p.audio_outputs_count = 1;
    p.in_events = events_.clap();
    p.out_events = out_events_.clap();
    ASSERT_EQ(plugin_->process(plugin_, &p), CLAP_PROCESS_TAIL);
    struct Seen {
        std::uint32_t frames;
        float level, first;
        bool operator==(const Seen&) const = default;
    };
    std::vector<Seen> seen;
    for (const auto& call : log().calls) seen.push_back({call.frames, call.params[0], call.first_sample});
    // Traced: the block renders 0 to 5000 as pieces at 0 (4096 frames) and 4096 (904 frames).
    // Level then becomes 7 and at once 9, both at 5000. Rendering 5000 to 9000 breaks at 8192, the
    // next multiple of 4096, giving 3192 and 808 frames. Level 3 then covers the last 1000 frames.
    // So pieces break at multiples of 4096 of the block, not 4096 frames after each event.
    const std::vector<Seen> want = {
        {4096, 50, 0}, {904, 50, 4096}, {3192, 9, 5000}, {808, 9, 8192}, {1000, 3, 9000}};
    EXPECT_EQ(seen, want);
    for (int c = 0; c < 2; ++c) EXPECT_EQ(out64[c], in64[c]) << "channel " << c;
}

TEST_F(Processing, DenormalModeIsRestoredAfterTheBlock) {
    // _mm_getcsr reads the SSE control and status register, which holds the flush-to-zero and
    // denormals-are-zero bits. The block may change it, but must hand it back unchanged.
    const unsigned before = _mm_getcsr();
    run_stereo(32);
    EXPECT_EQ(_mm_getcsr(), before);
}

TEST_F(Processing, FlushWhileActiveMatchesProcess) {
    const auto* params = static_cast<const clap_plugin_params_t*>(
        plugin_->get_extension(plugin_, CLAP_EXT_PARAMS));
    // The flush carries the event, and the queue is then cleared. The block that follows brings no
    // event, so the 12 the engine sees can only have come from the flush.
    events_.add_param(0, 10, 12);
    params->flush(plugin_, events_.clap(), out_events_.clap());
    events_.clear();
    run_stereo(8);
    EXPECT_EQ(log().calls.back().params[0], 12.0f);
}

// ---- tail, sleep and the constant mask --------------------------------------

// What the stub engine is made to answer, and what it was asked; shared
// between the test and whichever engine the instance holds.
struct StubState {
    // tail is what the engine reports, and set_param overwrites it. Tests may also write it
    // directly, to model a change made by the engine itself.
    std::uint32_t tail = 0;
    // quiet is what the engine reports between blocks. Only rings_at_decay can override it.
    bool quiet = true;
    float ring = 0.0f;  // added to every sample of the first channel
    bool mute = false;  // the output is zeros whatever the input
    // The engine rings once Decay is set to this.
    float rings_at_decay = -1.0f;
    // Runs inside process, as if the main thread acted while the block runs.
    std::function<void()> during;
};

// This is Decay's maximum. At or above it, the stub reports an endless tail.
constexpr float DECAY_FREEZE = 30.0f;

// The tail follows parameter 0, "Decay" in seconds, at 100 samples a second;
// its top position rings without end.
class StubEngine final : public lithograph::Engine {
public:
    explicit StubEngine(std::shared_ptr<StubState> s) : s_(std::move(s)) {}
    // Only index 0 (Decay, the first of STUB_PARAMS) matters. For example, Decay 2 gives a tail of
    // 200 samples, and 30 gives UINT32_MAX. The tail tests show the host reading that back as
    // INT32_MAX.
    void set_param(std::uint32_t i, float v) override {
        if (i != 0) return;
        decay_ = v;
        s_->tail = v >= DECAY_FREEZE ? UINT32_MAX : static_cast<std::uint32_t>(v * 100.0f);
    }
    void reset() override {}
    void process(std::span<const std::span<float>> ch) override {
        // Samples are left alone unless asked for: any arithmetic would
        // flush a denormal input to zero.
        for (std::size_t c = 0; c < ch.size(); ++c) {
            // Muting runs before the ring is added. A muted first channel with a ring therefore
            // ends up holding the ring value.
            if (s_->mute) std::fill(ch[c].begin(), ch[c].end(), 0.0f);
            if (c == 0 && s_->ring != 0.0f)
                for (float& x : ch[c]) x += s_->ring;
        }
        // The hook runs after the samples are written, still inside the engine's process call.
        if (s_->during) s_->during();
    }
    void frame(lithograph::FrameSink&) override {}
    std::uint32_t tail() const override { return s_->tail; }
    // quiet turns false while decay_ equals rings_at_decay. The default of -1 lies below Decay's
    // range of 0 to 30, so it never matches.
    bool quiet() const override { return s_->quiet && decay_ != s_->rings_at_decay; }

private:
    std::shared_ptr<StubState> s_;
    float decay_ = 0.0f;
};

// Decay (id 18) defaults to 1, so an engine seeded with defaults reports a tail of 100 samples.
constexpr std::array STUB_PARAMS = {spec(18, "Decay", 0, DECAY_FREEZE, 1), spec(10, "Level", 0, 100, 50)};

class StubProduct final : public lithograph::LithographPlugin {
public:
    explicit StubProduct(std::shared_ptr<StubState> s) : s_(std::move(s)) {}
    const lithograph::PluginInfo& info() const override {
        static constexpr const char* features[] = {"audio-effect", nullptr};
        static const lithograph::PluginInfo i = {"labs.marrow.kestrel", "Kestrel", "Marrow Labs",
                                                 "0.3.0", features, 16, 4};
        return i;
    }
    std::span<const lithograph::ParamSpec> params() const override { return STUB_PARAMS; }
    // The sample-rate argument is ignored. Every engine made here shares the one StubState,
    // including those made on a later reactivation.
    std::unique_ptr<lithograph::Engine> make_engine(float) const override {
        return std::make_unique<StubEngine>(s_);
    }
    std::unique_ptr<lithograph::EditorState> state(
        std::unique_ptr<lithograph::EngineLink> link) const override {
        static const lithograph::Layout layout{{}, {}, {100, 100}};
        // The editor state has no bindings. Tests reach it only through its link and its values.
        return std::make_unique<lithograph::EditorState>(
            layout, STUB_PARAMS, std::vector<std::unique_ptr<lithograph::Binding>>{}, std::move(link));
    }
    std::unique_ptr<lithograph::RasterSource> raster() const override {
        static constexpr lithograph::RasterSpec blank{lithograph::RasterForm::Embedded, {}, {100, 100}};
        return std::make_unique<lithograph::EmbeddedRaster>(blank, lithograph::Rgbaf{0, 0, 0, 1});
    }

private:
    std::shared_ptr<StubState> s_;
};

// The ports of one block: any channel count, in place or not.
struct Ports {
    std::uint32_t in = 2, out = 2;
    bool in_place = false;
};

class Stubbed : public ::testing::Test {
protected:
    // SetUp only creates and initialises the plugin. Activation is left to start(), so tests can
    // read the tail before activation or create the plugin for another host first.
    void SetUp() override { create(host_); }
    void TearDown() override {
        plugin_->destroy(plugin_);
        entry_.deinit();
    }
    // A test may call create again with another host, after destroying the current plugin.
    // TearDown then destroys whichever plugin was made last.
    void create(kestrel_host::Host& host) {
        const auto* f = static_cast<const clap_plugin_factory_t*>(entry_.get_factory(CLAP_PLUGIN_FACTORY_ID));
        plugin_ = f->create_plugin(f, host.clap(), "labs.marrow.kestrel");
        ASSERT_TRUE(plugin_->init(plugin_));
        tail_ = static_cast<const clap_plugin_tail_t*>(plugin_->get_extension(plugin_, CLAP_EXT_TAIL));
        ASSERT_NE(tail_, nullptr);
    }
    void start() {
        ASSERT_TRUE(plugin_->activate(plugin_, 48000, 1, 4096));
        ASSERT_TRUE(plugin_->start_processing(plugin_));
    }
    lithograph::Instance& instance() { return *lithograph::Instance::from(plugin_); }
    std::uint32_t tail() { return tail_->get(plugin_); }

    // One block; `fill(channel, samples)` writes the host's input. The
    // outputs hold garbage and the mask all ones, as a careless host leaves them.
    clap_process_status block(std::uint32_t frames, Ports ports,
                              const std::function<void(std::uint32_t, std::vector<float>&)>& fill = {}) {
        // Both ports are rebuilt for every block. out_ stays readable afterwards, so tests can
        // check its samples and constant mask.
        in_ = AudioPort(ports.in, frames);
        out_ = AudioPort(ports.out, frames);
        for (std::uint32_t c = 0; c < ports.in; ++c) {
            if (fill) fill(c, in_.channels[c]);
            // In place, the filled input is copied into the output channel first. The shared
            // memory set up below then already holds the input the plugin must read.
            if (ports.in_place && c < ports.out) out_.channels[c] = in_.channels[c];
        }
        // Output channels that got no copied input are filled with NaN. For example, {2, 3, false}
        // fills all three, so any channel the plugin fails to write shows up.
        for (std::uint32_t c = ports.in_place ? ports.in : 0; c < ports.out; ++c)
            std::fill(out_.channels[c].begin(), out_.channels[c].end(), std::nanf(""));
        clap_process_t p{};
        p.frames_count = frames;
        if (ports.in) {
            p.audio_inputs = in_.clap();
            p.audio_inputs_count = 1;
        }
        if (ports.out) {
            p.audio_outputs = out_.clap();
            p.audio_outputs_count = 1;
            // Every mask bit starts set. The plugin must clear the bits of channels that are not
            // all zero, not merely set the others.
            out_.buffer.constant_mask = ~std::uint64_t{0};
        }
        // From here the input's channel pointers are the output's, so both ports name the same
        // samples.
        if (ports.in_place)
            for (std::uint32_t c = 0; c < std::min(ports.in, ports.out); ++c) in_.pointers[c] = out_.pointers[c];
        p.in_events = events_.clap();
        p.out_events = out_events_.clap();
        const clap_process_status status = plugin_->process(plugin_, &p);
        // The queue is cleared after each block, so events apply to one block only. This differs
        // from Processing::run.
        events_.clear();
        return status;
    }
    // The input is left as AudioPort creates it, with no fill, which the Status cases treat as
    // silence.
    clap_process_status silent_block() { return block(64, {}); }

    // Declaration order matters here. stub_ must exist before product_ copies it, and product_
    // before entry_ refers to it.
    std::shared_ptr<StubState> stub_ = std::make_shared<StubState>();
    StubProduct product_{stub_};
    lithograph::EntryHolder entry_{product_};
    kestrel_host::Host host_;
    const clap_plugin_t* plugin_ = nullptr;
    const clap_plugin_tail_t* tail_ = nullptr;
    AudioPort in_{0, 0}, out_{0, 0};
    InputEvents events_;
    OutputEvents out_events_;
};

// A whole-block input, or one sample of it, set to a value.
std::function<void(std::uint32_t, std::vector<float>&)> sample(std::uint32_t channel, std::uint32_t at,
                                                               float v) {
    // Only the named channel is touched. An index past the block's end is ignored rather than
    // written.
    return [=](std::uint32_t c, std::vector<float>& x) {
        if (c == channel && at < x.size()) x[at] = v;
    };
}
std::function<void(std::uint32_t, std::vector<float>&)> everywhere(float v) {
    return [=](std::uint32_t, std::vector<float>& x) { std::fill(x.begin(), x.end(), v); };
}

struct StatusCase {
    const char* name;
    Ports ports;
    std::function<void(std::uint32_t, std::vector<float>&)> input;
    bool quiet;
    bool mute;  // the engine silences the output, even of a loud input
    clap_process_status expected;
};

class Status : public Stubbed, public ::testing::WithParamInterface<StatusCase> {};

// The 37-frame block puts OneLateSampleOfTheSecondChannel on its very last sample, index 36.
TEST_P(Status, SleepsOnlyOnSilentInputAndAQuietEngine) {
    const StatusCase& c = GetParam();
    start();
    stub_->quiet = c.quiet;
    stub_->mute = c.mute;
    EXPECT_EQ(block(37, c.ports, c.input), c.expected);
}

// This is the smallest positive subnormal float. The stub engine does no arithmetic on untouched
// samples, so it survives to the silence and mask checks.
const float TINY = std::numeric_limits<float>::denorm_min();

// The status is SLEEP only when every input channel is all zeros and the engine reports quiet.
// Input channels the engine does not take still count, as in the 3-in, 2-out case. So does an
// input that is later overwritten in place. Negative zeros count as silence, while a subnormal or
// a NaN does not. Without an input port, the engine's quiet alone decides.
INSTANTIATE_TEST_SUITE_P(
    Blocks, Status,
    ::testing::Values(
        StatusCase{"SilenceQuietEngine", {}, {}, true, false, CLAP_PROCESS_SLEEP},
        StatusCase{"SilenceRingingEngine", {}, {}, false, false, CLAP_PROCESS_TAIL},
        StatusCase{"SignalQuietEngine", {}, everywhere(0.5f), true, false, CLAP_PROCESS_TAIL},
        StatusCase{"SignalRingingEngine", {}, everywhere(0.5f), false, false, CLAP_PROCESS_TAIL},
        StatusCase{"NegativeZerosAreSilence", {}, everywhere(-0.0f), true, false, CLAP_PROCESS_SLEEP},
        StatusCase{"ADenormalIsNoSilence", {}, sample(0, 3, TINY), true, false, CLAP_PROCESS_TAIL},
        StatusCase{"NaNIsNoSilence", {}, sample(1, 0, std::nanf("")), true, false, CLAP_PROCESS_TAIL},
        StatusCase{"OneLateSampleOfTheSecondChannel", {}, sample(1, 36, 1e-3f), true, false,
                   CLAP_PROCESS_TAIL},
        StatusCase{"AnInputChannelTheEngineDoesNotTake", {3, 2, false}, sample(2, 5, 0.5f), true,
                   false, CLAP_PROCESS_TAIL},
        // In place the engine overwrites the input: it is looked at before.
        StatusCase{"InPlaceSignalSilencedByTheEngine", {2, 2, true}, everywhere(0.5f), true, true,
                   CLAP_PROCESS_TAIL},
        StatusCase{"InPlaceSilence", {2, 2, true}, {}, true, false, CLAP_PROCESS_SLEEP},
        StatusCase{"NoInputPort", {0, 2, false}, {}, true, false, CLAP_PROCESS_SLEEP},
        StatusCase{"NoInputPortRinging", {0, 2, false}, {}, false, false, CLAP_PROCESS_TAIL},
        StatusCase{"InputOnlySignal", {2, 0, false}, everywhere(0.5f), true, false, CLAP_PROCESS_TAIL},
        StatusCase{"NoPortsQuiet", {0, 0, false}, {}, true, false, CLAP_PROCESS_SLEEP},
        StatusCase{"NoPortsRinging", {0, 0, false}, {}, false, false, CLAP_PROCESS_TAIL}),
    [](const auto& info) { return std::string(info.param.name); });

struct MaskCase {
    const char* name;
    Ports ports;
    std::function<void(std::uint32_t, std::vector<float>&)> input;
    float ring;
    std::uint64_t expected;
};

class ConstantMask : public Stubbed, public ::testing::WithParamInterface<MaskCase> {};

TEST_P(ConstantMask, MarksExactlyTheAllZeroOutputChannels) {
    const MaskCase& c = GetParam();
    start();
    stub_->ring = c.ring;
    // A ringing engine writes to channel 0 and also reports itself not quiet, which keeps the two
    // consistent.
    stub_->quiet = c.ring == 0.0f;
    block(37, c.ports, c.input);
    EXPECT_EQ(out_.buffer.constant_mask, c.expected);
    // The mask tells the truth about the samples the host reads.
    for (std::uint32_t ch = 0; ch < c.ports.out; ++ch) {
        const bool zero = std::all_of(out_.channels[ch].begin(), out_.channels[ch].end(),
                                      [](float x) { return x == 0.0f; });
        // Bit n of the mask must be set exactly when output channel n compares equal to zero
        // throughout. That is why -0.0f counts as zero and a subnormal does not.
        EXPECT_EQ(zero, ((c.expected >> ch) & 1) != 0) << "channel " << ch;
    }
}

// Worked masks. SignalOnTheFirst leaves only channel 1 zero, giving 0b10. ARingOnSilentInput makes
// channel 0 nonzero, also 0b10. In AChannelBeyondTheEngines both inputs are loud, so channels 0
// and 1 are nonzero while the NaN-filled channel 2 is zeroed, giving 0b100.
INSTANTIATE_TEST_SUITE_P(
    Blocks, ConstantMask,
    ::testing::Values(
        MaskCase{"Silence", {}, {}, 0.0f, 0b11},
        MaskCase{"SignalOnTheFirst", {}, sample(0, 36, 0.25f), 0.0f, 0b10},
        MaskCase{"SignalOnBoth", {}, everywhere(0.25f), 0.0f, 0b00},
        MaskCase{"ARingOnSilentInput", {}, {}, 1e-3f, 0b10},
        MaskCase{"ADenormalIsNotZero", {}, sample(1, 20, TINY), 0.0f, 0b01},
        MaskCase{"NegativeZerosAreZero", {}, everywhere(-0.0f), 0.0f, 0b11},
        MaskCase{"InPlace", {2, 2, true}, sample(1, 0, 0.5f), 0.0f, 0b01},
        MaskCase{"MonoLeavesNoBitAboveItsChannel", {1, 1, false}, {}, 0.0f, 0b1},
        MaskCase{"NoInputPort", {0, 2, false}, {}, 0.0f, 0b11},
        // A third channel the engine does not take is written as silence.
        MaskCase{"AChannelBeyondTheEngines", {2, 3, false}, everywhere(0.25f), 0.0f, 0b100}),
    [](const auto& info) { return std::string(info.param.name); });

// A port with no channels must get a mask of 0, not the all-ones value the host left in it. With
// no input port and a quiet engine, the block sleeps.
TEST_F(Stubbed, ZeroChannelOutputPortGetsAnEmptyMask) {
    start();
    AudioPort out(0, 0);
    clap_process_t p{};
    p.frames_count = 16;
    p.audio_outputs = out.clap();
    p.audio_outputs_count = 1;
    out.buffer.constant_mask = ~std::uint64_t{0};
    p.in_events = events_.clap();
    p.out_events = out_events_.clap();
    EXPECT_EQ(plugin_->process(plugin_, &p), CLAP_PROCESS_SLEEP);
    EXPECT_EQ(out.buffer.constant_mask, 0u);
}

// The tail the host reads and the notices it gets, step by step: a notice
// exactly when what get answers changes, and only on the audio thread.
TEST_F(Stubbed, TheHostIsToldExactlyWhenTheTailChanges) {
    const auto* params = static_cast<const clap_plugin_params_t*>(
        plugin_->get_extension(plugin_, CLAP_EXT_PARAMS));
    // decay sends Decay (id 18) as a host event, which reaches the engine at the next block or
    // flush. edit sends it from the editor by its index, 0.
    auto decay = [&](double seconds) { events_.add_param(0, 18, seconds); };
    auto edit = [&](float seconds) {
        instance().main()->editor.try_borrow()->link().send(
            lithograph::LinkMessage::param_value(0, seconds));
    };
    struct Step {
        const char* what;
        std::function<void()> act;
        std::uint32_t get;
        int notices;
    };
    // Each step runs its action, then compares the tail the host reads and the running count of
    // notices. The 100 on activation comes from Decay's default of 1. Setting stub_->tail to
    // INT32_MAX after Freeze changes nothing the host reads, since UINT32_MAX was already reported
    // as INT32_MAX, so no notice follows. Reactivation seeds a new engine with the last Decay, the
    // Freeze.
    const Step steps[] = {
        {"before activation", [] {}, 0, 0},
        {"activation: the seeded engine's, untold", [&] { start(); }, 100, 0},
        {"a block leaving it", [&] { silent_block(); }, 100, 0},
        {"a Decay event", [&] { decay(2); silent_block(); }, 200, 1},
        {"the same value again", [&] { decay(2); silent_block(); }, 200, 1},
        {"a flush while active", [&] { decay(3); params->flush(plugin_, events_.clap(), out_events_.clap()); events_.clear(); }, 300, 2},
        {"an editor edit", [&] { edit(4); silent_block(); }, 400, 3},
        {"Freeze: without end", [&] { decay(DECAY_FREEZE); silent_block(); }, INT32_MAX, 4},
        {"the engine's own change, still without end", [&] { stub_->tail = INT32_MAX; silent_block(); }, INT32_MAX, 4},
        {"a reset", [&] { stub_->tail = 50; plugin_->reset(plugin_); }, 50, 5},
        {"deactivated: the last one kept", [&] { plugin_->stop_processing(plugin_); plugin_->deactivate(plugin_); }, 50, 5},
        {"reactivated: the seeded engine's (Freeze, the host's last), untold", [&] { start(); }, INT32_MAX, 5},
    };
    for (const Step& step : steps) {
        step.act();
        EXPECT_EQ(tail(), step.get) << step.what;
        EXPECT_EQ(host_.tail_changes(), step.notices) << step.what;
    }
    // No step, including the reset and the reactivation, may cause a host log entry.
    EXPECT_TRUE(host_.logs().empty());
}

TEST_F(Stubbed, AHostWithoutTheTailExtensionStillReadsTheTail) {
    // This host offers no tail extension. The plugin is recreated for it, while the plugin's own
    // tail extension must keep answering.
    kestrel_host::Host bare({.tail = false});
    plugin_->destroy(plugin_);
    create(bare);
    start();
    events_.add_param(0, 18, 5);
    // Decay 5 gives a 500-sample tail. The block can still sleep, because the stub stays quiet and
    // the input is silent.
    ASSERT_EQ(silent_block(), CLAP_PROCESS_SLEEP);
    EXPECT_EQ(tail(), 500u);
    EXPECT_TRUE(bare.logs().empty());
}

// After a sleep the host may stop calling process, so the processing flag
// comes down: the editor's edits are then announced with a flush request
// instead of waiting for a block that may never come.
TEST_F(Stubbed, ASleepLowersTheProcessingFlagUntilTheNextBlock) {
    start();
    // The flag rises when processing starts, falls after a block that returns SLEEP, and rises
    // again with the next block that does not. stop_processing also lowers it.
    const std::atomic<bool>& processing = instance().shared()->processing;
    struct Step {
        const char* what;
        std::function<void()> act;
        bool processing;
    } const steps[] = {
        {"started", [] {}, true},
        {"a ringing block", [&] { stub_->quiet = false; silent_block(); }, true},
        {"asleep", [&] { stub_->quiet = true; silent_block(); }, false},
        {"woken by input", [&] { block(64, {}, everywhere(0.5f)); }, true},
        {"asleep again", [&] { silent_block(); }, false},
        {"stopped", [&] { plugin_->stop_processing(plugin_); }, false},
        {"restarted", [&] { ASSERT_TRUE(plugin_->start_processing(plugin_)); }, true},
        {"a silent block", [&] { silent_block(); }, false},
    };
    for (const auto& step : steps) {
        step.act();
        EXPECT_EQ(processing.load(), step.processing) << step.what;
    }
}

// A state load while asleep reaches the engine only through a block or a
// flush, so the host is asked for one; while processing the next block takes it.
TEST_F(Stubbed, AStateLoadWhileAsleepAsksForAFlush) {
    const auto* state = static_cast<const clap_plugin_state_t*>(
        plugin_->get_extension(plugin_, CLAP_EXT_STATE));
    std::vector<std::uint8_t> bytes;
    // The save stream appends every byte it is given and reports them all as written.
    clap_ostream_t out{&bytes, [](const clap_ostream_t* s, const void* data, std::uint64_t n) -> std::int64_t {
                           auto* b = static_cast<std::vector<std::uint8_t>*>(s->ctx);
                           b->insert(b->end(), static_cast<const std::uint8_t*>(data),
                                     static_cast<const std::uint8_t*>(data) + n);
                           return static_cast<std::int64_t>(n);
                       }};
    ASSERT_TRUE(state->save(plugin_, &out));
    auto load = [&] {
        struct Reader {
            const std::vector<std::uint8_t>* bytes;
            std::size_t at = 0;
        } reader{&bytes};
        clap_istream_t in{&reader, [](const clap_istream_t* s, void* data, std::uint64_t n) -> std::int64_t {
                              auto* r = static_cast<Reader*>(s->ctx);
                              // The read stream returns at most the bytes that remain, and zero
                              // once the saved state has been read to its end.
                              const std::size_t k = std::min<std::size_t>(n, r->bytes->size() - r->at);
                              std::memcpy(data, r->bytes->data() + r->at, k);
                              r->at += k;
                              return static_cast<std::int64_t>(k);
                          }};
        ASSERT_TRUE(state->load(plugin_, &in));
    };
    start();
    // A ringing engine keeps the processing flag up, so a load made then is left for the next
    // block.
    stub_->quiet = false;
    silent_block();
    load();
    EXPECT_EQ(host_.flush_requests(), 0) << "processing: the next block takes it";
    stub_->quiet = true;
    ASSERT_EQ(silent_block(), CLAP_PROCESS_SLEEP);
    load();
    EXPECT_EQ(host_.flush_requests(), 1) << "asleep";
}

// An edit that lands while the block that ends in sleep runs was made with
// the flag still up, so nobody asked for a flush: that block collects it.
TEST_F(Stubbed, AnEditDuringTheLastBlockBeforeSleepIsCollected) {
    start();
    lithograph::EngineLink& link = instance().main()->editor.try_borrow()->link();
    // The hook sends Decay 7 from inside the engine's process and then removes itself. Only the
    // first block sends it, and it arrives while the processing flag is still up.
    stub_->during = [&] {
        link.send(lithograph::LinkMessage::param_value(0, 7.0f));
        stub_->during = nullptr;
    };
    ASSERT_EQ(silent_block(), CLAP_PROCESS_SLEEP);
    // The collected edit reaches the host as one parameter-value event for Decay (id 18) with
    // value 7. It also reaches the engine, whose tail becomes 700, and one tail notice follows.
    ASSERT_EQ(out_events_.size(), 1u);
    const auto* ev = reinterpret_cast<const clap_event_param_value_t*>(out_events_.at(0));
    EXPECT_EQ(ev->param_id, 18u);
    EXPECT_EQ(ev->value, 7.0);
    EXPECT_EQ(tail(), 700u) << "and the engine has it";
    EXPECT_EQ(host_.tail_changes(), 1);
}

// An edit collected there can leave the engine ringing: then no sleep.
TEST_F(Stubbed, AnEditCollectedAtTheEndCanKeepTheHostProcessing) {
    start();
    lithograph::EngineLink& link = instance().main()->editor.try_borrow()->link();
    // Once the engine is given Decay 7 it stops reporting quiet. So collecting the edit at the end
    // of the block turns what would be a sleep into TAIL, and the processing flag stays up.
    stub_->rings_at_decay = 7.0f;
    stub_->during = [&] {
        link.send(lithograph::LinkMessage::param_value(0, 7.0f));
        stub_->during = nullptr;
    };
    EXPECT_EQ(silent_block(), CLAP_PROCESS_TAIL);
    EXPECT_TRUE(instance().shared()->processing.load());
}

TEST(BatchRange, BoundsAreLimitedToTheBlock) {
    using K = Bound::Kind;
    // Each case lists the start and end bounds and the block length, then the expected start and
    // end. The range is half-open: an excluded start and an included end both move up by one, so
    // (3, 9] gives 4 to 10. Both results are limited to the block, so bounds past it give 16 to
    // 16. An included 0xFFFFFFFF, whose plus-one would wrap to 0, still gives 16.
    struct Case {
        Bound start, end;
        std::uint32_t frames, s, e;
    } cases[] = {
        {{K::Included, 3}, {K::Excluded, 9}, 16, 3, 9},
        {{K::Excluded, 3}, {K::Included, 9}, 16, 4, 10},
        {{K::Unbounded, 0}, {K::Unbounded, 0}, 16, 0, 16},
        {{K::Included, 20}, {K::Excluded, 30}, 16, 16, 16},
        {{K::Included, 0xFFFFFFFFu}, {K::Included, 0xFFFFFFFFu}, 16, 16, 16},
    };
    for (const Case& c : cases) {
        const auto r = lithograph::batch_range(c.start, c.end, c.frames);
        EXPECT_EQ(r.start, c.s);
        EXPECT_EQ(r.end, c.e);
    }
}

}  // namespace
