// The processor's block handling, through the CLAP callback table of an
// in-process instance whose engine records what it is asked.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <xmmintrin.h>

#include <cmath>
#include <limits>

#include <clap/ext/params.h>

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
        auto specs = PARAMS;
        specs_ = specs;
        specs_[1].kind = lithograph::ParamKind::choice(labels_);
        product_ = std::make_unique<test_support::FakeProduct>(specs_);
        entry_ = std::make_unique<lithograph::EntryHolder>(*product_);
        const auto* f = static_cast<const clap_plugin_factory_t*>(
            entry_->get_factory(CLAP_PLUGIN_FACTORY_ID));
        plugin_ = f->create_plugin(f, host_.clap(), "labs.marrow.kestrel");
        ASSERT_TRUE(plugin_->init(plugin_));
        ASSERT_TRUE(plugin_->activate(plugin_, 48000, 1, 4096));
        ASSERT_TRUE(plugin_->start_processing(plugin_));
    }
    void TearDown() override {
        plugin_->destroy(plugin_);
        entry_->deinit();
    }
    test_support::EngineLog& log() { return product_->log(); }
    lithograph::Instance& instance() { return *lithograph::Instance::from(plugin_); }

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

TEST_F(Processing, ActivationSeedsTheEngineWithDefaultsAndResetsIt) {
    EXPECT_EQ(log().sample_rate, 48000.0f);
    EXPECT_EQ(log().resets, 1);
    ASSERT_EQ(run_stereo(8), CLAP_PROCESS_CONTINUE_IF_NOT_QUIET);
    ASSERT_EQ(log().calls.size(), 1u);
    EXPECT_THAT(log().calls[0].params, ::testing::ElementsAre(50, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                                              0, 0, 0, 0, 0));
}

struct SplitCase {
    const char* name;
    std::uint32_t frames;
    std::vector<std::pair<std::uint32_t, double>> events;  // (time, Level value)
    std::vector<std::pair<std::uint32_t, float>> calls;    // (frames, Level seen)
};

class Splitting : public Processing, public ::testing::WithParamInterface<SplitCase> {};

TEST_P(Splitting, EventsTakeEffectAtTheirSample) {
    const SplitCase& c = GetParam();
    for (auto [t, v] : c.events) events_.add_param(t, 10, v);
    ASSERT_EQ(run_stereo(c.frames), CLAP_PROCESS_CONTINUE_IF_NOT_QUIET);
    std::vector<std::pair<std::uint32_t, float>> seen;
    for (const auto& call : log().calls) seen.emplace_back(call.frames, call.params[0]);
    EXPECT_EQ(seen, c.calls);
}

INSTANTIATE_TEST_SUITE_P(
    Blocks, Splitting,
    ::testing::Values(
        SplitCase{"TwoTimesTwoEvents", 128, {{0, 1}, {0, 2}, {64, 3}, {64, 4}}, {{64, 2}, {64, 4}}},
        SplitCase{"OneEventMidBlock", 256, {{100, 7}}, {{100, 50}, {156, 7}}},
        SplitCase{"EventAtTheEnd", 64, {{64, 9}, {200, 8}}, {{64, 50}}},
        SplitCase{"NoEvents", 32, {}, {{32, 50}}},
        SplitCase{"EmptyBlock", 0, {{0, 5}}, {}},
        SplitCase{"ClampedToRange", 16, {{0, 1000}, {8, -5}}, {{8, 100}, {8, 0}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Processing, ForeignEventsAndUnknownIdsAreIgnored) {
    events_.add_param(0, 10, 70, /*space=*/7);
    events_.add_param(0, 11, 70);
    events_.add_param(0, 10, std::nan(""));
    clap_event_param_gesture_t g{{sizeof g, 0, CLAP_CORE_EVENT_SPACE_ID,
                                  CLAP_EVENT_PARAM_GESTURE_BEGIN, 0}, 10};
    events_.add_raw(&g.header);
    ASSERT_EQ(run_stereo(16), CLAP_PROCESS_CONTINUE_IF_NOT_QUIET);
    ASSERT_EQ(log().calls.size(), 1u);
    EXPECT_EQ(log().calls[0].params[0], 50.0f);
}

TEST_F(Processing, SteppedValuesAreRoundedAndTheEditorLearnsOfThem) {
    events_.add_param(0, 20, 2.6);
    events_.add_param(0, 10, 1000);
    ASSERT_EQ(run_stereo(16), CLAP_PROCESS_CONTINUE_IF_NOT_QUIET);
    EXPECT_EQ(log().calls[0].params[1], 3.0f);
    // The host's value reaches the editor as the clamped value.
    auto editor = instance().main()->editor.try_borrow();
    EXPECT_EQ(editor->pump(), 2u);
    EXPECT_EQ(editor->value(0), 100.0f);
    EXPECT_EQ(editor->value(1), 3.0f);
}

TEST_F(Processing, ChannelsArePreparedFromTheInput) {
    // Out of place: the input is copied; an output without input is zeroed.
    AudioPort in(1, 8), out(2, 8);
    std::fill(in.channels[0].begin(), in.channels[0].end(), 0.25f);
    std::fill(out.channels[1].begin(), out.channels[1].end(), std::nanf(""));
    ASSERT_EQ(run(8, &in, &out), CLAP_PROCESS_CONTINUE_IF_NOT_QUIET);
    EXPECT_THAT(out.channels[0], ::testing::Each(0.25f));
    EXPECT_THAT(out.channels[1], ::testing::Each(0.0f));
    EXPECT_EQ(log().calls.back().channels, 2u);

    // Input only: the engine gets no channels but the call succeeds.
    AudioPort only_in(2, 8);
    ASSERT_EQ(run(8, &only_in, nullptr), CLAP_PROCESS_CONTINUE_IF_NOT_QUIET);

    // A mono host gives the engine one channel.
    AudioPort mono_in(1, 8), mono_out(1, 8);
    ASSERT_EQ(run(8, &mono_in, &mono_out), CLAP_PROCESS_CONTINUE_IF_NOT_QUIET);
    EXPECT_EQ(log().calls.back().channels, 1u);
}

TEST_F(Processing, WithoutAudioPortsEventsStillApply) {
    events_.add_param(5, 30, 3.5);
    ASSERT_EQ(run(64, nullptr, nullptr), CLAP_PROCESS_CONTINUE);
    EXPECT_TRUE(log().calls.empty());
    EXPECT_EQ(log().frames, 0);
    auto editor = instance().main()->editor.try_borrow();
    editor->pump();
    EXPECT_EQ(editor->value(2), 3.5f);
}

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
    double* d64[2] = {d.data(), d.data()};
    clap_audio_buffer_t* bi = in.clap();
    clap_audio_buffer_t* bo = out.clap();
    if (!b.in32) bi->data32 = nullptr;
    if (b.in64) bi->data64 = d64;
    if (!b.out32) bo->data32 = nullptr;
    if (b.out64) bo->data64 = d64;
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
    ASSERT_EQ(run_stereo(16), CLAP_PROCESS_CONTINUE_IF_NOT_QUIET);
    EXPECT_EQ(log().calls.back().params[0], 50.0f);
}

INSTANTIATE_TEST_SUITE_P(
    Buffers, MalformedBlock,
    ::testing::Values(
        BadBuffers{"Only64", false, true, false, true, "expected f32 audio"},
        BadBuffers{"Mismatched", true, false, false, true,
                   "mismatched audio buffers: one side 32-bit, the other 64-bit"},
        BadBuffers{"NoBuffers", false, false, true, false, "audio port has channels but no buffers"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Processing, DenormalModeIsRestoredAfterTheBlock) {
    const unsigned before = _mm_getcsr();
    run_stereo(32);
    EXPECT_EQ(_mm_getcsr(), before);
}

TEST_F(Processing, FlushWhileActiveMatchesProcess) {
    const auto* params = static_cast<const clap_plugin_params_t*>(
        plugin_->get_extension(plugin_, CLAP_EXT_PARAMS));
    events_.add_param(0, 10, 12);
    params->flush(plugin_, events_.clap(), out_events_.clap());
    events_.clear();
    run_stereo(8);
    EXPECT_EQ(log().calls.back().params[0], 12.0f);
}

TEST(BatchRange, BoundsAreLimitedToTheBlock) {
    using K = Bound::Kind;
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
