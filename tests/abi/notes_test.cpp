// Notes through the built plug-in's note port, as a host sends them: where
// in the block they take effect, both dialects, and what careless or
// hostile hosts send.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include <clap/ext/note-ports.h>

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

constexpr double RATE = 48000.0;
// An analysis frame ends every 512 samples (with samples 511, 1023, …): a
// note steers the first frame that ends with its sample or after it.
constexpr std::uint64_t HOP = 512;

// One note-input event at an absolute sample: a CLAP note or a MIDI
// message, added to a block's list as the host library makes them.
struct Timed {
    std::uint64_t at = 0;
    bool is_midi = false;
    std::uint16_t type = 0;  // a CLAP note event's type
    std::int16_t port = 0, channel = 0, key = 0;
    std::uint8_t status = 0, data1 = 0, data2 = 0;

    void add(InputEvents& in, std::uint32_t time) const {
        if (is_midi) {
            in.add_midi(time, static_cast<std::uint16_t>(port), status, data1, data2);
        } else {
            in.add_note(time, type, port, channel, key, 0.8);
        }
    }
};

Timed clap_note(std::uint64_t at, std::uint16_t type, int key, std::int16_t port = 0, std::int16_t channel = 0) {
    return {.at = at, .type = type, .port = port, .channel = channel, .key = static_cast<std::int16_t>(key)};
}

Timed midi(std::uint64_t at, std::uint8_t status, std::uint8_t d1, std::uint8_t d2, std::uint16_t port = 0) {
    return {.at = at, .is_midi = true, .port = static_cast<std::int16_t>(port), .status = status, .data1 = d1,
            .data2 = d2};
}

std::vector<Timed> triad_on(std::uint64_t at) {
    return {clap_note(at, CLAP_EVENT_NOTE_ON, 60), clap_note(at, CLAP_EVENT_NOTE_ON, 64),
            clap_note(at, CLAP_EVENT_NOTE_ON, 67)};
}

// Noise (left) through Kestrel.clap in blocks of `block` samples, with the
// events at their samples (kept in the given order, which must be by time);
// Threshold 0 dB, so that noise makes voices. Answers the left output.
std::vector<float> render(std::uint32_t block, const std::vector<Timed>& events, std::size_t frames = 24000) {
    PluginLibrary lib(KESTREL_CLAP_PATH);
    Host host;
    PluginInstance instance(lib, host, "labs.marrow.kestrel");
    const clap_plugin_t* p = instance.plugin();
    EXPECT_TRUE(instance.activate(RATE, 1, block));
    EXPECT_TRUE(p->start_processing(p));
    StereoBlock b(block, false);
    InputEvents in;
    OutputEvents out;
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> u(-0.3f, 0.3f);
    std::vector<float> left;
    std::size_t next = 0;
    for (std::size_t at = 0; at < frames; at += block) {
        const auto n = static_cast<std::uint32_t>(std::min<std::size_t>(block, frames - at));
        in.clear();
        out.clear();
        if (at == 0) in.add_param(0, 12, 0.0);  // Threshold
        for (; next < events.size() && events[next].at < at + n; ++next)
            events[next].add(in, static_cast<std::uint32_t>(events[next].at - at));
        for (std::uint32_t i = 0; i < n; ++i) {
            b.input(0)[i] = u(rng);
            b.input(1)[i] = 0.0f;
        }
        clap_process_t proc = b.make(n, in, out);
        EXPECT_NE(p->process(p, &proc), CLAP_PROCESS_ERROR);
        left.insert(left.end(), b.output(0), b.output(0) + n);
    }
    p->stop_processing(p);
    instance.deactivate();
    EXPECT_TRUE(std::all_of(left.begin(), left.end(), [](float x) { return std::isfinite(x); }));
    return left;
}

TEST(NoteInput, ANoteTakesEffectAtTheFirstFrameAfterItsSampleWhateverTheBlockSize) {
    const std::vector<float> none = render(256, {});
    // The last sample of a frame, some frames in.
    const std::uint64_t last = 8 * HOP - 1;
    const std::vector<float> on_last = render(256, triad_on(last));
    ASSERT_NE(on_last, none);
    struct Case {
        std::uint64_t at;
        bool same;  // as the chord struck on that last sample
    };
    const Case cases[] = {
        {last - HOP + 1, true},  // the frame's first sample after the one before
        {last - 100, true},
        {last, true},
        {last + 1, false},    // misses that frame
        {last - HOP, false},  // steers the frame before
    };
    for (const std::uint32_t block : {1u, 7u, 64u, 500u, 4096u}) {
        for (const Case& c : cases) {
            SCOPED_TRACE("block " + std::to_string(block) + ", note at " + std::to_string(c.at));
            const std::vector<float> y = render(block, triad_on(c.at));
            EXPECT_EQ(y == on_last, c.same);
        }
    }
}

TEST(NoteInput, MidiAndClapNotesAreTheSame) {
    const std::vector<float> clap = render(128, triad_on(3000));
    const std::vector<Timed> as_midi = {midi(3000, 0x90, 60, 100), midi(3000, 0x91, 64, 90),
                                        midi(3000, 0x9F, 67, 1)};
    EXPECT_EQ(render(128, as_midi), clap);

    // Off in either dialect, and MIDI's note-on of velocity 0, at the same
    // sample.
    auto with = [](std::vector<Timed> a, const std::vector<Timed>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    const std::vector<float> released = render(128, with(triad_on(3000), {clap_note(9000, CLAP_EVENT_NOTE_OFF, 60),
                                                                            clap_note(9000, CLAP_EVENT_NOTE_OFF, 64),
                                                                            clap_note(9000, CLAP_EVENT_NOTE_OFF, 67)}));
    EXPECT_NE(released, clap);
    EXPECT_EQ(render(128, with(triad_on(3000), {midi(9000, 0x80, 60, 0), midi(9000, 0x90, 64, 0),
                                               clap_note(9000, CLAP_EVENT_NOTE_CHOKE, 67)})),
              released);
    EXPECT_EQ(render(128, with(triad_on(3000), {clap_note(9000, CLAP_EVENT_NOTE_OFF, -1, -1, -1)})), released);
    EXPECT_EQ(render(128, with(triad_on(3000), {midi(9000, 0xB0, 123, 0)})), released);

    // The pedal keeps the released chord; a bend moves it.
    EXPECT_EQ(render(128, with({midi(0, 0xB0, 64, 127)}, with(triad_on(3000), {midi(9000, 0x80, 60, 0),
                                                                               midi(9000, 0x80, 64, 0),
                                                                               midi(9000, 0x80, 67, 0)}))),
              clap);
    EXPECT_NE(render(128, with({midi(0, 0xE0, 0, 96)}, triad_on(3000))), clap);
}

TEST(NoteInput, WhatTheNotePortCannotReadChangesNothing) {
    const std::vector<float> none = render(256, {});
    const std::vector<Timed> ignored = {
        clap_note(100, CLAP_EVENT_NOTE_ON, 128),           clap_note(100, CLAP_EVENT_NOTE_ON, -1),
        clap_note(100, CLAP_EVENT_NOTE_ON, 60, 1),         clap_note(100, CLAP_EVENT_NOTE_ON, 60, 0, 16),
        clap_note(100, CLAP_EVENT_NOTE_ON, 60, -1),        clap_note(200, CLAP_EVENT_NOTE_OFF, 61),
        clap_note(200, CLAP_EVENT_NOTE_OFF, -1, -1, -1),   midi(300, 0x90, 200, 100),
        midi(300, 0x90, 60, 100, 1),                       midi(300, 0xC0, 1, 0),
        midi(300, 0xF0, 60, 100),                          midi(300, 0x80, 64, 0),
        midi(300, 0x90, 65, 0),
    };
    EXPECT_EQ(render(256, ignored), none);
}

TEST(NoteInput, ThousandsOfEventsInOneBlockLandOnTheirSamples) {
    // 6000 note events in one block of 4096 samples: random keys on and
    // off (and out of range), at random samples, in time order.
    std::mt19937 rng(5);
    std::vector<std::uint64_t> times(6000);
    for (std::uint64_t& t : times) t = 4096 + rng() % 4096;
    std::sort(times.begin(), times.end());
    std::vector<Timed> events;
    for (std::size_t k = 0; k < times.size(); ++k) {
        const int key = static_cast<int>(rng() % 140);
        events.push_back(k % 3 == 2 ? midi(times[k], 0x80, static_cast<std::uint8_t>(key & 0x7F), 0)
                                    : clap_note(times[k], k % 3 ? CLAP_EVENT_NOTE_OFF : CLAP_EVENT_NOTE_ON, key));
    }
    const std::vector<float> whole = render(4096, events);
    EXPECT_EQ(render(64, events), whole);
    EXPECT_NE(whole, render(4096, {}));
}

}  // namespace
