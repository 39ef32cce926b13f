// 64-bit audio through the built plug-in, as hosts that mix in double
// precision send it: the engine runs in float, so a 64-bit block must sound
// exactly like the same block in 32-bit, whichever side is 64-bit, in place
// or not, and however long the block.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <ostream>
#include <random>
#include <vector>

#include <clap/ext/audio-ports.h>
#include <clap/ext/params.h>

#include "host/events.h"
#include "host/host.h"
#include "support/wide_block.h"

namespace {

using kestrel_host::Host;
using kestrel_host::InputEvents;
using kestrel_host::OutputEvents;
using kestrel_host::PluginInstance;
using kestrel_host::PluginLibrary;
using test_support::WideBlock;
using test_support::WideLayout;
using test_support::Width;

constexpr double RATE = 48000;

TEST(AudioPorts, BothPortsTake64BitBuffersWithoutPreferringThem) {
    PluginLibrary lib(KESTREL_CLAP_PATH);
    Host host;
    PluginInstance instance(lib, host, "labs.marrow.kestrel");
    const auto* ports = instance.extension<clap_plugin_audio_ports_t>(CLAP_EXT_AUDIO_PORTS);
    ASSERT_NE(ports, nullptr);
    for (bool is_input : {true, false}) {
        SCOPED_TRACE(is_input ? "input" : "output");
        ASSERT_EQ(ports->count(instance.plugin(), is_input), 1u);
        clap_audio_port_info_t info{};
        ASSERT_TRUE(ports->get(instance.plugin(), 0, is_input, &info));
        EXPECT_EQ(info.flags, CLAP_AUDIO_PORT_IS_MAIN | CLAP_AUDIO_PORT_SUPPORTS_64BITS);
    }
}

// One instance, activated for blocks of up to `max_frames`, and the buffers
// it is fed, room for `room` frames (more than that, for a host that breaks
// its word).
struct Rendering {
    Rendering(PluginLibrary& lib, Host& host, std::uint32_t max_frames, WideLayout layout,
              std::uint32_t room = 0)
        : instance(lib, host, "labs.marrow.kestrel"), block(std::max(max_frames, room), layout) {
        EXPECT_TRUE(instance.activate(RATE, 1, max_frames));
        EXPECT_TRUE(instance.plugin()->start_processing(instance.plugin()));
    }
    clap_process_status run(std::uint32_t frames, const InputEvents& in) {
        clap_process_t proc = block.make(frames, in, out);
        return instance.plugin()->process(instance.plugin(), &proc);
    }

    PluginInstance instance;
    WideBlock block;
    OutputEvents out;
};

struct WideCase {
    const char* name;
    WideLayout layout;
    std::uint32_t max_frames;
    std::vector<std::uint32_t> blocks;
};
void PrintTo(const WideCase& c, std::ostream* os) { *os << c.name; }

class SixtyFourBit : public ::testing::TestWithParam<WideCase> {
protected:
    PluginLibrary lib_{KESTREL_CLAP_PATH};
    Host host_;
};

// The same signal and the same automation (unsorted, some of it past the
// block's end) through a 64-bit layout and through plain 32-bit buffers:
// every output sample is the 32-bit one as a double, and the status and
// constant mask agree.
TEST_P(SixtyFourBit, SoundsExactlyLikeThe32BitPath) {
    const WideCase& c = GetParam();
    const std::uint32_t room = *std::max_element(c.blocks.begin(), c.blocks.end());
    Rendering wide(lib_, host_, c.max_frames, c.layout, room);
    Rendering narrow(lib_, host_, c.max_frames,
                     {.in_channels = c.layout.in_channels, .out_channels = c.layout.out_channels}, room);
    const auto* params = wide.instance.extension<clap_plugin_params_t>(CLAP_EXT_PARAMS);
    std::vector<clap_param_info_t> infos(params->count(wide.instance.plugin()));
    for (std::uint32_t i = 0; i < infos.size(); ++i) ASSERT_TRUE(params->get_info(wide.instance.plugin(), i, &infos[i]));

    std::mt19937 rng(7);
    InputEvents events;
    std::uint64_t t = 0;
    for (std::size_t k = 0; k < c.blocks.size(); ++k) {
        const std::uint32_t n = c.blocks[k];
        events.clear();
        for (int e = 0; e < 6; ++e) {
            const clap_param_info_t& info = infos[rng() % infos.size()];
            const double at = std::uniform_real_distribution<>(0, 1)(rng);
            events.add_param(static_cast<std::uint32_t>(rng() % (n + 16)), info.id,
                             info.min_value + at * (info.max_value - info.min_value));
        }
        // Full double precision in, so the 64-bit side is rounded on the way
        // in rather than handed floats; a silent stretch lets the engine sleep.
        const bool silent = k % 4 == 3;
        for (std::uint32_t i = 0; i < n; ++i, ++t) {
            const double x = static_cast<double>(t) / RATE;
            for (std::uint32_t ch = 0; ch < c.layout.in_channels; ++ch) {
                const double v = silent ? 0.0 : 0.3 * std::sin(2 * M_PI * (220 + 110 * ch) * x) + 1e-9 * std::sin(x);
                wide.block.set_input(ch, i, v);
                narrow.block.set_input(ch, i, v);
            }
        }
        wide.block.spoil_output(n, std::numeric_limits<double>::quiet_NaN());
        narrow.block.spoil_output(n, std::numeric_limits<double>::quiet_NaN());
        const clap_process_status status = wide.run(n, events);
        ASSERT_EQ(status, narrow.run(n, events)) << "block " << k;
        ASSERT_NE(status, CLAP_PROCESS_ERROR) << "block " << k;
        ASSERT_EQ(wide.block.constant_mask(), narrow.block.constant_mask()) << "block " << k;
        for (std::uint32_t ch = 0; ch < c.layout.out_channels; ++ch) {
            for (std::uint32_t i = 0; i < n; ++i) {
                const double want = narrow.block.output(ch, i);
                ASSERT_EQ(std::bit_cast<std::uint64_t>(wide.block.output(ch, i)), std::bit_cast<std::uint64_t>(want))
                    << "block " << k << ", channel " << ch << ", sample " << i << ": " << wide.block.output(ch, i)
                    << " for " << want;
            }
        }
    }
    EXPECT_TRUE(host_.logs().empty());
}

const std::vector<std::uint32_t> SIZES = {512, 1, 100, 511, 512, 37, 512, 512, 256, 512, 3, 512};

INSTANTIATE_TEST_SUITE_P(
    Layouts, SixtyFourBit,
    ::testing::Values(
        WideCase{"Both64", {.in = Width::F64, .out = Width::F64}, 512, SIZES},
        WideCase{"Both64InPlace", {.in = Width::F64, .out = Width::F64, .in_place = true}, 512, SIZES},
        WideCase{"In32Out64", {.in = Width::F32, .out = Width::F64}, 512, SIZES},
        WideCase{"In64Out32", {.in = Width::F64, .out = Width::F32}, 512, SIZES},
        // A side with both widths is read and written in 32-bit.
        WideCase{"InBothOut64", {.in = Width::Both, .out = Width::F64}, 512, SIZES},
        WideCase{"In64OutBoth", {.in = Width::F64, .out = Width::Both}, 512, SIZES},
        WideCase{"Mono64InPlace",
                 {.in = Width::F64, .out = Width::F64, .in_place = true, .in_channels = 1, .out_channels = 1},
                 512, SIZES},
        // The third channel is silence, as in 32-bit.
        WideCase{"ThreeOutputChannels", {.in = Width::F64, .out = Width::F64, .out_channels = 3}, 512, SIZES},
        // Blocks far longer than the float channels a 64-bit output goes
        // through, with events on either side of where the pieces meet.
        WideCase{"LongBlocksInPlace",
                 {.in = Width::F64, .out = Width::F64, .in_place = true},
                 32768,
                 {32768, 4097, 4095, 12289, 32768, 8192, 1}},
        // A host that sends more than it activated for is answered as in
        // 32-bit, not refused.
        WideCase{"BeyondTheActivationsMaximum", {.in = Width::F64, .out = Width::F64}, 64, {64, 1000, 65, 64}}),
    [](const auto& info) { return std::string(info.param.name); });

struct SilenceCase {
    const char* name;
    bool in_place;
    double everywhere;          // every sample of both channels
    std::uint32_t channel, at;  // then one sample set
    double value;
    clap_process_status status;
    std::uint64_t mask;
};
void PrintTo(const SilenceCase& c, std::ostream* os) { *os << c.name; }

class SixtyFourBitSilence : public ::testing::TestWithParam<SilenceCase> {};

// Silence is read from the host's own 64-bit samples: a sample that rounds
// to a float zero is still no silence, while negative zeros are. The fresh
// engine is quiet, so a silent block may sleep.
TEST_P(SixtyFourBitSilence, IsJudgedOnTheDoubles) {
    const SilenceCase& c = GetParam();
    PluginLibrary lib(KESTREL_CLAP_PATH);
    Host host;
    Rendering r(lib, host, 256, {.in = Width::F64, .out = Width::F64, .in_place = c.in_place});
    for (std::uint32_t ch = 0; ch < 2; ++ch)
        for (std::uint32_t i = 0; i < 256; ++i)
            r.block.set_input(ch, i, ch == c.channel && i == c.at ? c.value : c.everywhere);
    r.block.spoil_output(256, 0.5);
    EXPECT_EQ(r.run(256, InputEvents()), c.status);
    EXPECT_EQ(r.block.constant_mask(), c.mask);
    for (std::uint32_t ch = 0; ch < 2; ++ch) {
        bool zeros = true;
        for (std::uint32_t i = 0; i < 256; ++i) zeros = zeros && r.block.output(ch, i) == 0.0;
        EXPECT_EQ(zeros, ((c.mask >> ch) & 1) != 0) << "channel " << ch;
    }
    EXPECT_TRUE(host.logs().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Blocks, SixtyFourBitSilence,
    ::testing::Values(
        SilenceCase{"Zeros", false, 0.0, 0, 0, 0.0, CLAP_PROCESS_SLEEP, 0b11},
        SilenceCase{"ZerosInPlace", true, 0.0, 0, 0, 0.0, CLAP_PROCESS_SLEEP, 0b11},
        SilenceCase{"NegativeZeros", false, -0.0, 0, 0, -0.0, CLAP_PROCESS_SLEEP, 0b11},
        // Below the smallest float: the engine hears zeros, the host does not.
        SilenceCase{"ADoubleTooSmallForAFloat", false, 0.0, 1, 255, 1e-300, CLAP_PROCESS_TAIL, 0b11},
        SilenceCase{"ADenormalDoubleInPlace", true, 0.0, 0, 17, std::numeric_limits<double>::denorm_min(),
                    CLAP_PROCESS_TAIL, 0b11},
        SilenceCase{"ASignal", false, 0.25, 1, 3, 0.5, CLAP_PROCESS_TAIL, 0b00}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
