// Saving and loading the plug-in state through the built plug-in, with host
// streams of every temper.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <bit>
#include <cerrno>
#include <cstring>
#include <random>

#include <clap/ext/params.h>
#include <clap/ext/state.h>

#include "host/host.h"
#include "support/byte_writer.h"
#include "support/capture_stderr.h"

namespace {

using kestrel_host::Host;
using kestrel_host::PluginInstance;
using kestrel_host::PluginLibrary;
using Bytes = std::vector<std::uint8_t>;

// The ids skip 11, which is what the unknown-id case relies on. DEFAULTS is parallel to IDS; for
// example, id 18 defaults to 0.15.
const std::uint32_t IDS[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 12, 13, 14, 15, 16, 17, 18, 19};
const float DEFAULTS[] = {25, 1, 0, 25, 2, 1, 50, 0, 0, 100, 6, 0, 1, 80, 0, 0, 0.15f, 0};
constexpr int COUNT = 18;

using Writer = test_support::ByteWriter;

// A host output stream that takes at most `chunk` bytes per call and can be
// told to fail.
struct OutStream {
    Bytes data;
    // SIZE_MAX means no limit per write. Smaller values make the plug-in cope with partial writes.
    std::size_t chunk = SIZE_MAX;
    bool fail = false;
    // The capture-free lambda converts to the C function pointer and finds its object through ctx.
    // The stream must therefore stay at the address where it was built.
    clap_ostream_t clap{this, [](const clap_ostream_t* s, const void* buf, uint64_t size) -> int64_t {
                            auto* self = static_cast<OutStream*>(s->ctx);
                            // A failing stream returns -1 before taking any bytes.
                            if (self->fail) return -1;
                            const auto n = std::min<uint64_t>(size, self->chunk);
                            const auto* p = static_cast<const std::uint8_t*>(buf);
                            self->data.insert(self->data.end(), p, p + n);
                            return static_cast<int64_t>(n);
                        }};
};

// The matching input stream: it reads from at, at most chunk bytes per call, and returns 0 once
// all data has been read.
struct InStream {
    Bytes data;
    std::size_t chunk = SIZE_MAX;
    bool fail = false;
    std::size_t at = 0;
    clap_istream_t clap{this, [](const clap_istream_t* s, void* buf, uint64_t size) -> int64_t {
                            auto* self = static_cast<InStream*>(s->ctx);
                            if (self->fail) return -1;
                            // For example, with 164 bytes, chunk 7 and at = 161, n = min(size, 7,
                            // 3) = 3.
                            const auto n = std::min<uint64_t>({size, self->chunk, self->data.size() - self->at});
                            // An empty state has no bytes to copy from (its data is null).
                            if (n > 0) std::memcpy(buf, self->data.data() + self->at, n);
                            self->at += n;
                            return static_cast<int64_t>(n);
                        }};
};

class PluginState : public ::testing::Test {
protected:
    void SetUp() override {
        state_ = instance_.extension<clap_plugin_state_t>(CLAP_EXT_STATE);
        params_ = instance_.extension<clap_plugin_params_t>(CLAP_EXT_PARAMS);
        ASSERT_NE(state_, nullptr);
        p_ = instance_.plugin();
    }
    Bytes save(std::size_t chunk = SIZE_MAX) {
        OutStream out;
        out.chunk = chunk;
        EXPECT_TRUE(state_->save(p_, &out.clap));
        return out.data;
    }
    bool load(const Bytes& bytes, std::size_t chunk = SIZE_MAX) {
        InStream in;
        in.data = bytes;
        in.chunk = chunk;
        return state_->load(p_, &in.clap);
    }
    // The -1 sentinel makes a failed get_value visible in the comparison that follows.
    double value(std::uint32_t id) {
        double v = -1;
        EXPECT_TRUE(params_->get_value(p_, id, &v));
        return v;
    }
    // Drains the host's log, so each call sees only the messages since the last one.
    std::vector<std::string> logs() {
        std::vector<std::string> out;
        for (const auto& l : host_.logs()) out.push_back(l.message);
        host_.clear_logs();
        return out;
    }

    PluginLibrary lib_{KESTREL_CLAP_PATH};
    Host host_;
    PluginInstance instance_{lib_, host_, "labs.marrow.kestrel"};
    const clap_plugin_state_t* state_ = nullptr;
    const clap_plugin_params_t* params_ = nullptr;
    const clap_plugin_t* p_ = nullptr;
};

// 4 magic + 4 version + 4 count + 18 pairs × 8 + 4 zoom + 4 trailing = 164.
TEST_F(PluginState, TheDefaultStateIs164Bytes) {
    Writer w;
    w.raw("LTHG").u32(3).u32(COUNT);
    for (int i = 0; i < COUNT; ++i) w.u32(IDS[i]).f32(DEFAULTS[i]);
    w.f32(1.0f).u32(0);
    EXPECT_EQ(save(), w.b);
    EXPECT_EQ(w.b.size(), 164u);
}

TEST_F(PluginState, AStateFromBeforeDecayLoadsWithDecayAtItsDefault) {
    // A Decay of 8 s, then a state saved before there was a Decay: it goes
    // back to its default, as a project saved then sounded.
    Writer moved;
    // Version 3, one pair setting id 18 to 8, zoom 1.0, trailing 0.
    moved.raw("LTHG").u32(3).u32(1).u32(18).f32(8.0f).f32(1.0f).u32(0);
    ASSERT_TRUE(load(moved.b));
    EXPECT_EQ(value(18), 8.0);
    Writer w;
    // Sixteen pairs end at id 17, so ids 18 and 19 are absent and return to their defaults.
    w.raw("LTHG").u32(3).u32(16);
    for (int i = 0; i < 16; ++i) w.u32(IDS[i]).f32(DEFAULTS[i]);
    w.f32(1.0f).u32(0);
    ASSERT_TRUE(load(w.b));
    // The default is stored as a float, so the expected value is 0.15f widened rather than 0.15.
    EXPECT_EQ(value(18), static_cast<double>(0.15f));
}

TEST_F(PluginState, AStateFromBeforeLatchLoadsWithLatchOff) {
    Writer on;
    on.raw("LTHG").u32(3).u32(1).u32(19).f32(1.0f).f32(1.0f).u32(0);
    ASSERT_TRUE(load(on.b));
    EXPECT_EQ(value(19), 1.0);
    // Saved with the seventeen parameters before Latch, Decay at 8 s.
    Writer w;
    w.raw("LTHG").u32(3).u32(17);
    // IDS[16] is id 18, set to 8; id 19 is left out.
    for (int i = 0; i < 17; ++i) w.u32(IDS[i]).f32(i == 16 ? 8.0f : DEFAULTS[i]);
    w.f32(1.0f).u32(0);
    ASSERT_TRUE(load(w.b));
    EXPECT_EQ(value(19), 0.0);
    EXPECT_EQ(value(18), 8.0);
}

TEST_F(PluginState, SaveLoadSaveGivesTheSameBytesWhateverTheStreamChunks) {
    Writer w;
    // Three pairs (ids 10, 14 and 7) and a zoom of 1.5, so the saved bytes differ from the default
    // state.
    w.raw("LTHG").u32(3).u32(3).u32(10).f32(42).u32(14).f32(2).u32(7).f32(120).f32(1.5f).u32(0);
    ASSERT_TRUE(load(w.b));
    const Bytes first = save();
    for (std::size_t chunk : {1u, 3u, 7u, 13u, 4096u}) {
        // Each chunk size gets a fresh instance from the same library and host.
        PluginInstance fresh(lib_, host_, "labs.marrow.kestrel");
        const auto* st = fresh.extension<clap_plugin_state_t>(CLAP_EXT_STATE);
        InStream in;
        in.data = first;
        in.chunk = chunk;
        ASSERT_TRUE(st->load(fresh.plugin(), &in.clap)) << chunk;
        OutStream out;
        out.chunk = chunk;
        ASSERT_TRUE(st->save(fresh.plugin(), &out.clap)) << chunk;
        EXPECT_EQ(out.data, first) << chunk;
    }
}

TEST_F(PluginState, ALoadAppliesValuesAndAsksTheHostToRescanAndFlush) {
    // Version 1, "Mix" only, out of range; an unknown id; everything else
    // returns to its default.
    ASSERT_TRUE(load(Writer{}.raw("LTHG").u32(3).u32(1).u32(1).f32(90).f32(1).u32(0).b));
    EXPECT_EQ(value(1), 90.0);
    // A version-1 state has no zoom or trailing fields. The 250 for id 10 is clamped to 100, id 11
    // matches nothing, and id 1, not listed, returns to 25.
    ASSERT_TRUE(load(Writer{}.raw("LTHG").u32(1).u32(2).u32(10).f32(250).u32(11).f32(3).b));
    EXPECT_EQ(value(10), 100.0);
    EXPECT_EQ(value(1), 25.0);
    // Two loads give two rescans and two flush requests.
    EXPECT_EQ(host_.rescans(), 2);
    EXPECT_EQ(host_.last_rescan_flags(), static_cast<std::uint32_t>(CLAP_PARAM_RESCAN_VALUES));
    EXPECT_EQ(host_.flush_requests(), 2);
    EXPECT_TRUE(logs().empty());

    // Non-finite stored values take the default; a zoom snaps to its step.
    ASSERT_TRUE(load(Writer{}.raw("LTHG").u32(2).u32(1).u32(10).f32(NAN).f32(1.3f).b));
    EXPECT_EQ(value(10), 100.0);
    const Bytes again = save();
    float zoom;
    // The zoom follows the 12-byte header and 18 × 8 pair bytes, at offset 156.
    std::memcpy(&zoom, again.data() + 12 + COUNT * 8, 4);
    EXPECT_EQ(zoom, 1.25f);

    // The empty version-1 state is valid: all defaults.
    ASSERT_TRUE(load(Writer{}.raw("LTHG").u32(1).u32(0).b));
    for (int i = 0; i < COUNT; ++i) EXPECT_EQ(value(IDS[i]), DEFAULTS[i]) << IDS[i];
}

TEST_F(PluginState, DamagedStatesChangeNothing) {
    // Sets id 10 to 33 first, so each damaged case can show that nothing changed.
    ASSERT_TRUE(load(Writer{}.raw("LTHG").u32(1).u32(1).u32(10).f32(33).b));
    const struct {
        const char* what;
        Bytes bytes;
        const char* detail;
    } cases[] = {
        {"empty", {}, "not lithograph state (bad magic)"},
        {"three bytes", Writer{}.raw("LTH").b, "not lithograph state (bad magic)"},
        {"seven bytes", Writer{}.raw("LTHG").raw("\x03\x00\x00").b, "state is truncated"},
        {"version 4", Writer{}.raw("LTHG").u32(4).u32(0).b, "state version 4 is newer than this build supports (3)"},
        {"version 0", Writer{}.raw("LTHG").u32(0).u32(0).b, "state version 0 does not exist (the state is damaged)"},
        {"pairs promised", Writer{}.raw("LTHG").u32(3).u32(1).u32(10).f32(80).f32(1).u32(5).b,
         "state is truncated"},
    };
    // The stderr capture is scoped to each case, so err.text holds only that load's line.
    for (const auto& c : cases) {
        test_support::CaptureStderr err;
        EXPECT_FALSE(load(c.bytes)) << c.what;
        EXPECT_EQ(err.text(), std::string("labs.marrow.kestrel: ") + c.detail + "\n") << c.what;
        // The host log gets one generic line; the detail goes to stderr only.
        EXPECT_EQ(logs(), std::vector<std::string>{"invalid state (details on stderr)"}) << c.what;
        EXPECT_EQ(value(10), 33.0) << c.what;
    }
}

TEST_F(PluginState, StreamFailuresAreReported) {
    InStream in;
    in.fail = true;
    EXPECT_FALSE(state_->load(p_, &in.clap));
    OutStream out;
    out.fail = true;
    EXPECT_FALSE(state_->save(p_, &out.clap));
    // Load is logged before save, in call order.
    EXPECT_EQ(logs(), (std::vector<std::string>{"could not read state", "could not write state"}));
    EXPECT_FALSE(state_->load(p_, nullptr));
    EXPECT_FALSE(state_->save(p_, nullptr));
}

TEST_F(PluginState, RandomBytesNeverCrash) {
    std::mt19937 rng(3);
    test_support::CaptureStderr quiet;
    for (int k = 0; k < 200; ++k) {
        Bytes b(rng() % 4096);
        for (auto& x : b) x = static_cast<std::uint8_t>(rng());
        // Half of them get past the magic and version checks.
        if (k % 2 && b.size() >= 12) {
            std::memcpy(b.data(), "LTHG", 4);
            b[4] = static_cast<std::uint8_t>(1 + k % 3);
            b[5] = b[6] = b[7] = 0;
        }
        // The result is ignored; the test only requires that reading in 1 to 64-byte chunks does
        // not crash.
        load(b, 1 + rng() % 64);
    }
    // 4 << 20 is 4194304 random bytes.
    Bytes big(4 << 20);
    for (auto& x : big) x = static_cast<std::uint8_t>(rng());
    EXPECT_FALSE(load(big));
    host_.clear_logs();
    // A save after the random loads must still hold at least the header and all 18 pairs, 156
    // bytes.
    EXPECT_EQ(save().size() >= 156, true);
}

}  // namespace
