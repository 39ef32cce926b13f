// Real-time safety of the audio path. Thousands of blocks of random sizes,
// with random (also out-of-range) parameter and note events, editor edits arriving
// through the bridge, flushes and resets, stretches of silence and a ring
// left to die away into sleep, in 32-bit and 64-bit buffers (and long
// 64-bit blocks, which go through the engine in pieces), while the audio
// thread is watched:
// in the normal build by the allocation trap, in the RealtimeSanitizer build
// by the sanitizer (which also catches locks and blocking system calls).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <random>
#include <vector>

#include <clap/ext/params.h>

#include "audio_thread_trap.h"
#include "host/events.h"
#include "host/host.h"
#include "kestrel/params.h"
#include "kestrel/plugin.h"
#include "lithograph/bridge/bridge.h"
#include "lithograph/clap/entry.h"
#include "lithograph/clap/instance.h"
#include "support/wide_block.h"

namespace {

using kestrel_host::InputEvents;
using kestrel_host::OutputEvents;
using lithograph::LinkMessage;
using test_support::WideBlock;
using test_support::WideLayout;
using test_support::Width;

constexpr std::uint32_t MAX_FRAMES = 2048;
constexpr int BLOCKS = 3000;

struct Counts {
    int blocks = 0;
    int events = 0;
    int notes = 0;
    int edits = 0;
    int flushes = 0;
    int resets = 0;
    int sleeps = 0;
};

// Drives one instance on the calling thread, which plays the audio thread
// inside process, flush and reset, and the main thread everywhere else. Each
// block goes through one of the layouts, picked at random, in blocks of up
// to `max_frames` (what the instance was activated for).
class Driver {
public:
    Driver(const clap_plugin_t* plugin, std::uint32_t seed,
           const std::vector<WideLayout>& layouts = {{.in_place = true}},
           std::uint32_t max_frames = MAX_FRAMES)
        : p_(plugin), rng_(seed), max_frames_(max_frames) {
        for (const WideLayout& layout : layouts) blocks_.push_back(std::make_unique<WideBlock>(max_frames, layout));
        params_ = static_cast<const clap_plugin_params_t*>(p_->get_extension(p_, CLAP_EXT_PARAMS));
        infos_.resize(params_->count(p_));
        for (std::uint32_t i = 0; i < infos_.size(); ++i) params_->get_info(p_, i, &infos_[i]);
        // Room for the most the plug-in can push in one call, so the host's
        // side of the event list never allocates either.
        out_.reserve(4096);
    }

    // `edit` runs on the main thread before some blocks: the editor's part.
    void run(int blocks, const std::function<void(std::mt19937&, Counts&)>& edit) {
        std::uniform_int_distribution<std::uint32_t> size(1, max_frames_);
        int silent_blocks = 0;
        for (int k = 0; k < blocks; ++k) {
            if (edit && rng_() % 4 == 0) edit(rng_, counts_);
            const std::uint32_t n = rng_() % 50 == 0 ? 0 : size(rng_);
            add_events(n);
            if (silent_blocks == 0 && rng_() % 100 == 0) silent_blocks = 1 + static_cast<int>(rng_() % 100);
            WideBlock& block = pick();
            fill(block, n, silent_blocks > 0);
            if (silent_blocks > 0) --silent_blocks;
            clap_process_t proc = block.make(n, in_, out_, static_cast<std::int64_t>(t_));
            out_.clear();
            clap_process_status status;
            {
                realtime_trap::AudioThread audio;
                status = p_->process(p_, &proc);
                if (rng_() % 10 == 0) {
                    out_.clear();
                    params_->flush(p_, in_.clap(), out_.clap());
                    ++counts_.flushes;
                }
                if (rng_() % 200 == 0) {
                    p_->reset(p_);
                    ++counts_.resets;
                }
            }
            count(status);
        }
    }

    // Every parameter back to its default, then silence until the plug-in
    // asks to sleep (or `blocks` have gone), and a few blocks more as a
    // host that keeps calling gives them.
    void settle(int blocks) {
        in_.clear();
        for (const clap_param_info_t& info : infos_) in_.add_param(0, info.id, info.default_value);
        int asleep = 0;
        for (int k = 0; k < blocks && asleep < 8; ++k) {
            WideBlock& block = pick();
            fill(block, max_frames_, true);
            clap_process_t proc = block.make(max_frames_, in_, out_, static_cast<std::int64_t>(t_));
            out_.clear();
            clap_process_status status;
            {
                realtime_trap::AudioThread audio;
                status = p_->process(p_, &proc);
            }
            in_.clear();
            count(status);
            if (status == CLAP_PROCESS_SLEEP) ++asleep;
        }
    }
    const Counts& counts() const { return counts_; }

private:
    // One layout's block; with only one, no random number is drawn.
    WideBlock& pick() { return *blocks_[blocks_.size() > 1 ? rng_() % blocks_.size() : 0]; }
    void fill(WideBlock& block, std::uint32_t frames, bool silent) {
        for (std::uint32_t i = 0; i < frames; ++i, ++t_) {
            const double t = static_cast<double>(t_);
            block.set_input(0, i, silent ? 0.0 : 0.5 * std::sin(0.01 * t));
            block.set_input(1, i, silent ? 0.0 : 0.3 * std::sin(0.023 * t));
        }
    }
    void count(clap_process_status status) {
        EXPECT_NE(status, CLAP_PROCESS_ERROR);
        if (status == CLAP_PROCESS_SLEEP) ++counts_.sleeps;
        ++counts_.blocks;
    }

    void add_events(std::uint32_t frames) {
        in_.clear();
        const int n = static_cast<int>(rng_() % 9);
        std::vector<std::uint32_t> times;
        for (int i = 0; i < n; ++i) times.push_back(frames ? rng_() % (frames + 8) : 0);
        std::sort(times.begin(), times.end());
        for (std::uint32_t time : times) {
            if (rng_() % 3 == 0) {
                add_note(time);
                continue;
            }
            const clap_param_info_t& info = infos_[rng_() % infos_.size()];
            const double span = info.max_value - info.min_value;
            const double v = info.min_value + span * (static_cast<double>(rng_() % 1400) / 1000.0 - 0.2);
            // Now and then an id the plug-in does not have, or another event space.
            const std::uint32_t id = rng_() % 30 == 0 ? 11 : info.id;
            in_.add_param(time, id, v, rng_() % 40 == 0 ? 5 : CLAP_CORE_EVENT_SPACE_ID);
            ++counts_.events;
        }
    }

    // A note in either dialect: mostly keys a player sends, now and then a
    // key, channel or port the note input does not have, the pedal, all
    // notes off, a bend or bytes that are no message at all.
    void add_note(std::uint32_t time) {
        ++counts_.notes;
        if (rng_() % 2) {
            static constexpr std::uint16_t TYPES[] = {CLAP_EVENT_NOTE_ON, CLAP_EVENT_NOTE_ON, CLAP_EVENT_NOTE_OFF,
                                                      CLAP_EVENT_NOTE_CHOKE};
            const auto port = static_cast<std::int16_t>(rng_() % 20 == 0 ? 1 : 0);
            const auto channel = static_cast<std::int16_t>(rng_() % 20 == 0 ? 16 : rng_() % 16);
            const auto key = static_cast<std::int16_t>(rng_() % 20 == 0 ? -1 : 36 + rng_() % 60);
            in_.add_note(time, TYPES[rng_() % 4], port, channel, key, static_cast<double>(rng_() % 128) / 127.0);
        } else {
            static constexpr std::uint8_t STATUS[] = {0x90, 0x80, 0xB0, 0xE0, 0xC0, 0x7F};
            const std::uint8_t controllers[] = {64, 123, 7};
            const auto status = static_cast<std::uint8_t>(STATUS[rng_() % 6] | rng_() % 16);
            const auto data1 = static_cast<std::uint8_t>(status >> 4 == 0xB ? controllers[rng_() % 3] : rng_() % 256);
            in_.add_midi(time, 0, status, data1, static_cast<std::uint8_t>(rng_() % 128));
        }
    }

    const clap_plugin_t* p_;
    const clap_plugin_params_t* params_ = nullptr;
    std::vector<clap_param_info_t> infos_;
    std::mt19937 rng_;
    std::uint32_t max_frames_;
    std::vector<std::unique_ptr<WideBlock>> blocks_;
    InputEvents in_;
    OutputEvents out_;
    Counts counts_;
    std::uint64_t t_ = 0;
};

void report(const char* what, const Counts& c, const kestrel_host::Host& host) {
    std::printf("%s: %d blocks, %d parameter events, %d note events, %d editor edits, %d flushes, %d resets, "
                "%d sleeps, %d tail changes\n",
                what, c.blocks, c.events, c.notes, c.edits, c.flushes, c.resets, c.sleeps, host.tail_changes());
}

TEST(AudioThreadTrap, CatchesAllocationsOnTheMarkedThreadOnly) {
    if (!realtime_trap::armed()) GTEST_SKIP() << "a sanitizer checks this build instead";
    realtime_trap::take_violations();
    void* outside = std::malloc(16);
    EXPECT_EQ(realtime_trap::take_violations(), 0u);
    {
        realtime_trap::AudioThread audio;
        // Through volatile pointers, so the compiler cannot elide the pair.
        void* (*volatile allocate)(std::size_t) = std::malloc;
        void (*volatile release)(void*) = std::free;
        release(allocate(16));
    }
    std::free(outside);
    EXPECT_EQ(realtime_trap::take_violations(), 2u);
}

// The framework and the effect linked in, so the editor's end of the bridge
// can be reached: edits, gestures, overflows and state loads all flow.
TEST(RealTime, AudioPathNeverAllocatesWithEditorTraffic) {
    lithograph::EntryHolder entry(kestrel::KESTREL);
    const auto* f = static_cast<const clap_plugin_factory_t*>(entry.get_factory(CLAP_PLUGIN_FACTORY_ID));
    kestrel_host::Host host;
    const clap_plugin_t* p = f->create_plugin(f, host.clap(), "labs.marrow.kestrel");
    ASSERT_TRUE(p->init(p));
    ASSERT_TRUE(p->activate(p, 48000, 1, MAX_FRAMES));
    ASSERT_TRUE(p->start_processing(p));
    lithograph::EngineLink& link =
        lithograph::Instance::from(p)->main()->editor.try_borrow()->link();

    realtime_trap::take_violations();
    Driver driver(p, 11);
    driver.run(BLOCKS, [&](std::mt19937& rng, Counts& c) {
        const std::uint32_t index = rng() % 16;
        switch (rng() % 8) {
            case 0:  // far more than the ring holds: the overflow path
                for (int i = 0; i < 1100; ++i) link.send(LinkMessage::param_value(index, 0.5f));
                c.edits += 1100;
                break;
            case 1: {  // a state load
                std::array<float, 16> values{};
                for (std::size_t i = 0; i < values.size(); ++i)
                    values[i] = kestrel::PARAMS[i].default_value;
                link.load(values);
                ++c.edits;
                break;
            }
            default: {  // a drag
                const auto& spec = kestrel::PARAMS[index];
                link.send(LinkMessage::gesture_begin(index));
                for (int i = 0; i < 5; ++i)
                    link.send(LinkMessage::param_value(index, spec.denormalize(static_cast<float>(rng() % 101) / 100.0f)));
                if (rng() % 2) link.send(LinkMessage::gesture_end(index));
                c.edits += 7;
            }
        }
    });
    driver.settle(2000);
    EXPECT_EQ(realtime_trap::take_violations(), 0u);
    report("in process", driver.counts(), host);

    p->stop_processing(p);
    p->deactivate(p);
    p->destroy(p);
    entry.deinit();
}

// The plug-in file itself, opened as a host opens it.
TEST(RealTime, BuiltPluginNeverAllocatesOnTheAudioThread) {
    kestrel_host::PluginLibrary lib(KESTREL_CLAP_PATH);
    kestrel_host::Host host;
    const clap_plugin_factory_t& f = lib.factory();
    const clap_plugin_t* p = f.create_plugin(&f, host.clap(), "labs.marrow.kestrel");
    ASSERT_NE(p, nullptr);
    {
        // Building an instance allocates: seeing that proves the trap
        // reaches into the plug-in's own runtime.
        realtime_trap::take_violations();
        realtime_trap::AudioThread not_really;
        ASSERT_TRUE(p->init(p));
    }
    if (realtime_trap::armed()) {
        EXPECT_GT(realtime_trap::take_violations(), 0u);
    }
    ASSERT_TRUE(p->activate(p, 44100, 1, MAX_FRAMES));
    ASSERT_TRUE(p->start_processing(p));

    realtime_trap::take_violations();
    Driver driver(p, 12);
    driver.run(BLOCKS, nullptr);
    driver.settle(2000);
    EXPECT_EQ(realtime_trap::take_violations(), 0u);
    report("through the plug-in file", driver.counts(), host);

    p->stop_processing(p);
    p->deactivate(p);
    p->destroy(p);
}

// 64-bit buffers on either side or both, in place or not, converted at the
// edges: in blocks up to twice the float channels a 64-bit output is
// rendered through, so long blocks go through in pieces.
TEST(RealTime, SixtyFourBitBlocksNeverAllocateOnTheAudioThread) {
    constexpr std::uint32_t LONG_FRAMES = 8192;
    kestrel_host::PluginLibrary lib(KESTREL_CLAP_PATH);
    kestrel_host::Host host;
    const clap_plugin_factory_t& f = lib.factory();
    const clap_plugin_t* p = f.create_plugin(&f, host.clap(), "labs.marrow.kestrel");
    ASSERT_NE(p, nullptr);
    ASSERT_TRUE(p->init(p));
    ASSERT_TRUE(p->activate(p, 48000, 1, LONG_FRAMES));
    ASSERT_TRUE(p->start_processing(p));

    const std::vector<WideLayout> layouts = {
        {.in = Width::F64, .out = Width::F64, .in_place = true},
        {.in = Width::F64, .out = Width::F64},
        {.in = Width::F32, .out = Width::F64},
        {.in = Width::F64, .out = Width::F32},
        {.in = Width::Both, .out = Width::F64},
        {.in = Width::F64, .out = Width::F64, .out_channels = 3},
    };
    realtime_trap::take_violations();
    Driver driver(p, 13, layouts, LONG_FRAMES);
    driver.run(BLOCKS / 3, nullptr);
    driver.settle(500);
    EXPECT_EQ(realtime_trap::take_violations(), 0u);
    report("in 64-bit", driver.counts(), host);

    p->stop_processing(p);
    p->deactivate(p);
    p->destroy(p);
}

}  // namespace
