// Kestrel's tail and sleep as a host sees them through the plug-in file, in
// the pattern of a validator's sleep check: quiet, a loud chord, then quiet
// again. The tail it reports must cover everything audible, it must ask to
// sleep once nothing rings, the constant mask must tell the truth, and a
// block after a sleep must just work.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <random>
#include <string>

#include <clap/ext/params.h>

#include "host/block.h"
#include "host/events.h"
#include "host/host.h"
#include "host/report.h"

namespace {

using kestrel_host::Host;
using kestrel_host::InputEvents;
using kestrel_host::OutputEvents;
using kestrel_host::PluginInstance;
using kestrel_host::PluginLibrary;
using kestrel_host::StereoBlock;

constexpr double RATE = 48000.0;
constexpr std::uint32_t BLOCK = 512;
constexpr int PHASE_BLOCKS = 10;
constexpr std::uint32_t DECAY_ID = 18;
constexpr double FREEZE = 30.0;
// −60 dBFS: what a host may cut without anyone hearing it.
constexpr float INAUDIBLE = 1e-3f;
// The longest tail this test waits out: a finite Decay's ring is far shorter.
constexpr std::uint32_t LONGEST_TAIL = 60 * 48000;

struct Block {
    clap_process_status status;
    float peak;  // over both channels
    std::uint32_t tail;  // what get answers after the block
};

class Fixture : public ::testing::Test {
protected:
    const clap_plugin_t* p() { return instance_.plugin(); }
    std::uint32_t tail() { return tail_->get(p()); }
    void start() {
        ASSERT_TRUE(instance_.activate(RATE, 1, BLOCK));
        ASSERT_TRUE(p()->start_processing(p()));
    }

    // One block of a loud chord with noise on top, or of silence. The
    // outputs start out as garbage and the mask as all ones, as a careless
    // host hands them over; the mask must then mark exactly the all-zero
    // channels.
    Block run(bool loud) {
        for (int c = 0; c < 2; ++c) {
            float* x = block_.input(c);
            for (std::uint32_t i = 0; i < BLOCK; ++i) {
                const double s = static_cast<double>(t_ + i) / RATE;
                x[i] = loud ? static_cast<float>(0.25 * std::sin(2 * M_PI * 220.0 * s) +
                                                 0.25 * std::sin(2 * M_PI * (c ? 277.18 : 329.63) * s) +
                                                 0.2 * std::sin(2 * M_PI * 440.0 * s) + noise_(rng_))
                            : 0.0f;
            }
            std::fill(block_.output(c), block_.output(c) + BLOCK, std::nanf(""));
        }
        t_ += BLOCK;
        clap_process_t proc = block_.make(BLOCK, in_, out_);
        proc.audio_outputs->constant_mask = ~std::uint64_t{0};
        Block r{p()->process(p(), &proc), 0.0f, 0};
        in_.clear();
        std::uint64_t zero = 0;
        for (int c = 0; c < 2; ++c) {
            const float* y = block_.output(c);
            bool all_zero = true;
            for (std::uint32_t i = 0; i < BLOCK; ++i) {
                EXPECT_TRUE(std::isfinite(y[i])) << "channel " << c << " sample " << i;
                all_zero = all_zero && y[i] == 0.0f;
                r.peak = std::max(r.peak, std::abs(y[i]));
            }
            if (all_zero) zero |= std::uint64_t{1} << c;
        }
        EXPECT_EQ(proc.audio_outputs->constant_mask, zero) << "the constant mask";
        r.tail = tail();
        return r;
    }
    // The output sample of channel c at i, of the last block run.
    float out(int c, std::uint32_t i) { return block_.output(c)[i]; }

    PluginLibrary lib_{KESTREL_CLAP_PATH};
    Host host_;
    PluginInstance instance_{lib_, host_, "labs.marrow.kestrel"};
    const clap_plugin_tail_t* tail_ = instance_.extension<clap_plugin_tail_t>(CLAP_EXT_TAIL);
    StereoBlock block_{BLOCK, false};
    InputEvents in_;
    OutputEvents out_;
    std::uint64_t t_ = 0;
    std::mt19937 rng_{7};
    std::uniform_real_distribution<float> noise_{-0.1f, 0.1f};
};

struct DecayCase {
    const char* name;
    std::optional<double> decay;  // seconds; the default when none
};

class QuietActiveQuiet : public Fixture, public ::testing::WithParamInterface<DecayCase> {};

TEST_P(QuietActiveQuiet, TheTailCoversTheRingAndThePluginSleepsAfterIt) {
    ASSERT_NE(tail_, nullptr) << "no clap.tail";
    start();
    if (GetParam().decay) in_.add_param(0, DECAY_ID, *GetParam().decay);

    // Quiet: a fresh engine has nothing to ring with.
    for (int k = 0; k < PHASE_BLOCKS; ++k) {
        const Block r = run(false);
        EXPECT_EQ(r.status, CLAP_PROCESS_SLEEP) << "quiet block " << k;
        EXPECT_EQ(r.peak, 0.0f) << "quiet block " << k;
    }
    if (GetParam().decay) {
        EXPECT_GE(host_.tail_changes(), 1) << "a new Decay is a new tail";
    }

    // Active.
    float loudest = 0.0f;
    for (int k = 0; k < PHASE_BLOCKS; ++k) {
        const Block r = run(true);
        EXPECT_EQ(r.status, CLAP_PROCESS_TAIL) << "loud block " << k;
        loudest = std::max(loudest, r.peak);
    }
    EXPECT_GT(loudest, 0.05f) << "the chord is heard";

    // Quiet again, until well past the tail. A host counts the silence from
    // its start and may cut the output once that is longer than the tail
    // (the longest it was told, should the tail grow meanwhile). By twice
    // the tail, a ring that fell to −60 dBFS in it has fallen as far again:
    // nothing rings, and the plug-in asks to sleep.
    std::uint32_t longest = tail();
    ASSERT_LT(longest, LONGEST_TAIL) << "a finite Decay rings for a finite time";
    std::uint64_t silent_for = 0;
    std::optional<int> slept;
    const int blocks = static_cast<int>(2 * std::uint64_t{longest} / BLOCK) + 2 * PHASE_BLOCKS;
    for (int k = 0; k < blocks; ++k) {
        const Block r = run(false);
        longest = std::max(longest, r.tail);
        ASSERT_LT(longest, LONGEST_TAIL);
        for (std::uint32_t i = 0; i < BLOCK; ++i, ++silent_for) {
            if (silent_for < longest) continue;
            for (int c = 0; c < 2; ++c) {
                ASSERT_LT(std::abs(out(c, i)), INAUDIBLE)
                    << "channel " << c << ", " << silent_for << " samples into the silence, "
                    << "past the tail of " << longest;
            }
        }
        if (slept) {
            // Quiet stays quiet while the input is silent.
            EXPECT_EQ(r.status, CLAP_PROCESS_SLEEP) << "quiet block " << k << " after sleeping at " << *slept;
            EXPECT_LT(r.peak, INAUDIBLE) << "quiet block " << k;
        } else if (r.status == CLAP_PROCESS_SLEEP) {
            slept = k;
        } else {
            EXPECT_EQ(r.status, CLAP_PROCESS_TAIL) << "quiet block " << k;
        }
    }
    ASSERT_TRUE(slept) << "no sleep " << blocks << " blocks into the silence (tail " << longest << ")";
    RecordProperty("tail", static_cast<int>(longest));
    RecordProperty("asleep_after", *slept * static_cast<int>(BLOCK));
    EXPECT_TRUE(host_.logs().empty());
}

INSTANTIATE_TEST_SUITE_P(Decay, QuietActiveQuiet,
                         ::testing::Values(DecayCase{"Default", std::nullopt},
                                           DecayCase{"TwoSeconds", 2.0}),
                         [](const auto& info) { return std::string(info.param.name); });

// Freeze rings without end: the tail says so, in the form CLAP reads as
// infinite, however the host sets it; and a frozen ring never sleeps.
struct FreezeWay {
    const char* name;
    bool while_active;  // an event in a block, else a flush before activation
};

class Freeze : public Fixture, public ::testing::WithParamInterface<FreezeWay> {};

TEST_P(Freeze, IsAnInfiniteTailAndNeverSleeps) {
    ASSERT_NE(tail_, nullptr);
    if (GetParam().while_active) {
        start();
        in_.add_param(0, DECAY_ID, FREEZE);
        run(false);
        EXPECT_GE(host_.tail_changes(), 1);
    } else {
        const auto* params = instance_.extension<clap_plugin_params_t>(CLAP_EXT_PARAMS);
        in_.add_param(0, DECAY_ID, FREEZE);
        params->flush(p(), in_.clap(), out_.clap());
        in_.clear();
        start();
    }
    EXPECT_EQ(tail(), static_cast<std::uint32_t>(INT32_MAX));

    for (int k = 0; k < PHASE_BLOCKS; ++k) run(true);
    for (int k = 0; k < 4 * PHASE_BLOCKS; ++k) {
        const Block r = run(false);
        EXPECT_EQ(r.status, CLAP_PROCESS_TAIL) << "quiet block " << k;
        EXPECT_EQ(r.tail, static_cast<std::uint32_t>(INT32_MAX)) << "quiet block " << k;
    }
}

INSTANTIATE_TEST_SUITE_P(Ways, Freeze,
                         ::testing::Values(FreezeWay{"EventWhileActive", true},
                                           FreezeWay{"FlushBeforeActivation", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// What a host may do after a sleep: nothing for a while, then call process
// again, with or without stopping and starting processing in between, or
// only to hand over an event.
struct WakeCase {
    const char* name;
    bool stop_and_start;
    bool loud;  // woken by input, else by a Decay event alone
};

class Wake : public Fixture, public ::testing::WithParamInterface<WakeCase> {};

TEST_P(Wake, TheBlockAfterASleepJustWorks) {
    const WakeCase& c = GetParam();
    ASSERT_NE(tail_, nullptr);
    start();
    for (int k = 0; k < PHASE_BLOCKS; ++k) run(true);
    const int limit = static_cast<int>(2 * std::min(tail(), LONGEST_TAIL) / BLOCK) + 2 * PHASE_BLOCKS;
    int k = 0;
    while (k < limit && run(false).status != CLAP_PROCESS_SLEEP) ++k;
    ASSERT_LT(k, limit) << "never slept";

    // Asleep: the host calls nothing for a second.
    t_ += static_cast<std::uint64_t>(RATE);
    if (c.stop_and_start) {
        p()->stop_processing(p());
        ASSERT_TRUE(p()->start_processing(p()));
    }
    const int told = host_.tail_changes();
    const std::uint32_t before = tail();
    if (c.loud) {
        const Block r = run(true);
        EXPECT_EQ(r.status, CLAP_PROCESS_TAIL);
        EXPECT_GT(r.peak, 0.05f) << "the input is heard at once";
        EXPECT_LE(r.peak, 2.0f);
    } else {
        in_.add_param(0, DECAY_ID, 2.0);
        const Block r = run(false);
        EXPECT_EQ(r.status, CLAP_PROCESS_SLEEP) << "still nothing to ring with";
        EXPECT_EQ(r.peak, 0.0f);
        EXPECT_NE(r.tail, before) << "the event was applied";
        EXPECT_EQ(host_.tail_changes(), told + 1) << "and the host told";
    }
    EXPECT_TRUE(host_.logs().empty());
}

INSTANTIATE_TEST_SUITE_P(Hosts, Wake,
                         ::testing::Values(WakeCase{"CalledAgainWithInput", false, true},
                                           WakeCase{"StoppedStartedWithInput", true, true},
                                           WakeCase{"CalledAgainWithAnEvent", false, false},
                                           WakeCase{"StoppedStartedWithAnEvent", true, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// What `kestrel info` reports: the extension among the others, and the tail
// of an instance active at the given rate.
TEST(TailReport, ListsTheExtensionAndTheTailOfAnActiveInstance) {
    PluginLibrary lib(KESTREL_CLAP_PATH);
    Host host;
    const kestrel_host::PluginReport r = kestrel_host::describe(lib, host, RATE);
    EXPECT_NE(std::find(r.extensions.begin(), r.extensions.end(), "clap.tail"), r.extensions.end());
    ASSERT_TRUE(r.tail);
    EXPECT_EQ(r.tail_rate, RATE);

    PluginInstance instance(lib, host, r.id);
    ASSERT_TRUE(instance.activate(RATE, 1, BLOCK));
    EXPECT_EQ(instance.extension<clap_plugin_tail_t>(CLAP_EXT_TAIL)->get(instance.plugin()), *r.tail);

    EXPECT_FALSE(kestrel_host::describe(lib, host).tail) << "not asked for: nothing activated";
}

}  // namespace
