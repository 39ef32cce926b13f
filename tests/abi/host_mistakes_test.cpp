// Hosts that get CLAP wrong, driven through the built plug-in's ABI: event
// lists without their functions, hosts without get_extension or with
// hollow extension tables, null records to the editor calls, editor scales
// no window can show, and state streams far longer than any state. Each is
// refused (and reported) or skipped, never a crash or a stall.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include <clap/ext/gui.h>
#include <clap/ext/params.h>
#include <clap/ext/state.h>

#include "host/block.h"
#include "host/events.h"
#include "host/host.h"
#include "support/byte_writer.h"
#include "support/capture_stderr.h"

namespace {

using kestrel_host::Host;
using kestrel_host::InputEvents;
using kestrel_host::OutputEvents;
using kestrel_host::PluginInstance;
using kestrel_host::PluginLibrary;
using kestrel_host::StereoBlock;

constexpr const char* ID = "labs.marrow.kestrel";
constexpr std::uint32_t MIX_ID = 10;

class HostMistakes : public ::testing::Test {
protected:
    const clap_plugin_t* p() const { return instance_.plugin(); }
    template <class T>
    const T* ext(const char* id) const {
        return instance_.extension<T>(id);
    }
    std::vector<std::string> take_logs() {
        std::vector<std::string> out;
        for (const auto& l : host_.logs()) out.push_back(l.message);
        host_.clear_logs();
        return out;
    }
    double mix() {
        double v = -1;
        EXPECT_TRUE(ext<clap_plugin_params_t>(CLAP_EXT_PARAMS)->get_value(p(), MIX_ID, &v));
        return v;
    }

    PluginLibrary lib_{KESTREL_CLAP_PATH};
    Host host_;
    PluginInstance instance_{lib_, host_, ID};
};

// ---- event lists --------------------------------------------------------------

struct BrokenLists {
    const char* name;
    std::function<void(clap_input_events_t*&, clap_output_events_t*&)> spoil;
};

const BrokenLists BROKEN_LISTS[] = {
    {"no input list", [](clap_input_events_t*& in, clap_output_events_t*&) { in = nullptr; }},
    {"no output list", [](clap_input_events_t*&, clap_output_events_t*& out) { out = nullptr; }},
    {"input without size", [](clap_input_events_t*& in, clap_output_events_t*&) { in->size = nullptr; }},
    {"input without get", [](clap_input_events_t*& in, clap_output_events_t*&) { in->get = nullptr; }},
    {"output without try_push", [](clap_input_events_t*&, clap_output_events_t*& out) { out->try_push = nullptr; }},
};

// Whichever list is broken, the call changes nothing: the Mix event in the
// input list is not applied, and the refusal is reported once.
TEST_F(HostMistakes, EventListsWithoutTheirFunctionsAreRefused) {
    InputEvents events;
    events.add_param(0, MIX_ID, 33);
    OutputEvents out_events;
    const auto* params = ext<clap_plugin_params_t>(CLAP_EXT_PARAMS);
    StereoBlock block(64, true);

    // The flush on the main thread, then (once active) on the audio thread,
    // then a block.
    for (const char* call : {"flush while inactive", "flush while active", "process"}) {
        const bool process = std::strcmp(call, "process") == 0;
        if (std::strcmp(call, "flush while active") == 0) {
            ASSERT_TRUE(instance_.activate(48000, 1, 64));
            ASSERT_TRUE(p()->start_processing(p()));
        }
        for (const BrokenLists& b : BROKEN_LISTS) {
            SCOPED_TRACE(::testing::Message() << call << ", " << b.name);
            clap_input_events_t in_copy = *events.clap();
            clap_output_events_t out_copy = *out_events.clap();
            clap_input_events_t* in = &in_copy;
            clap_output_events_t* out = &out_copy;
            b.spoil(in, out);
            if (process) {
                clap_process_t proc = block.make(64, events, out_events);
                proc.in_events = in;
                proc.out_events = out;
                EXPECT_EQ(p()->process(p(), &proc), CLAP_PROCESS_ERROR);
                EXPECT_EQ(take_logs(), std::vector<std::string>{"process called with a null event list or event function"});
            } else {
                params->flush(p(), in, out);
                EXPECT_EQ(take_logs(), std::vector<std::string>{"params flush with a null event list or event function"});
            }
            EXPECT_EQ(mix(), 100.0);
        }
    }
    // Whole lists still work.
    clap_process_t proc = block.make(64, events, out_events);
    EXPECT_NE(p()->process(p(), &proc), CLAP_PROCESS_ERROR);
    EXPECT_EQ(mix(), 33.0);
    EXPECT_TRUE(take_logs().empty());
}

// ---- hosts without extensions -------------------------------------------------

// Room for any host extension table, every function null.
const void* const HOLLOW_TABLE[16] = {};

struct PartialHost {
    const char* name;
    // The host's get_extension: none at all, or one that answers every id
    // with a table whose functions are all null.
    bool has_get_extension;
};

class PartialHosts : public ::testing::TestWithParam<PartialHost> {};

// A whole session with such a host: the plug-in skips what the host lacks
// and reports its refusals on standard error instead of the host's log.
TEST_P(PartialHosts, AWholeSessionRunsWithoutTheMissingParts) {
    const PartialHost& c = GetParam();
    PluginLibrary lib(KESTREL_CLAP_PATH);
    Host base;
    clap_host_t host = *base.clap();
    host.get_extension = nullptr;
    if (c.has_get_extension)
        host.get_extension = [](const clap_host_t*, const char*) -> const void* { return HOLLOW_TABLE; };
    const clap_plugin_factory_t& f = lib.factory();
    const clap_plugin_t* plugin = f.create_plugin(&f, &host, ID);
    ASSERT_NE(plugin, nullptr);
    ASSERT_TRUE(plugin->init(plugin));
    const auto* state = static_cast<const clap_plugin_state_t*>(plugin->get_extension(plugin, CLAP_EXT_STATE));
    const auto* params = static_cast<const clap_plugin_params_t*>(plugin->get_extension(plugin, CLAP_EXT_PARAMS));
    const auto* gui = static_cast<const clap_plugin_gui_t*>(plugin->get_extension(plugin, CLAP_EXT_GUI));

    // A state load asks the host for a rescan, a flush and (for a new zoom)
    // a resize: all skipped.
    const auto bytes = test_support::ByteWriter{}.raw("LTHG").u32(2).u32(1).u32(MIX_ID).f32(44).f32(2.0f).b;
    struct Reader {
        const std::vector<std::uint8_t>* bytes;
        std::size_t at = 0;
    } reader{&bytes};
    clap_istream_t stream{&reader, [](const clap_istream_t* s, void* buf, uint64_t size) -> int64_t {
                              auto* r = static_cast<Reader*>(s->ctx);
                              const std::size_t n = std::min<std::size_t>(size, r->bytes->size() - r->at);
                              std::memcpy(buf, r->bytes->data() + r->at, n);
                              r->at += n;
                              return static_cast<int64_t>(n);
                          }};
    EXPECT_TRUE(state->load(plugin, &stream));
    double v = 0;
    ASSERT_TRUE(params->get_value(plugin, MIX_ID, &v));
    EXPECT_EQ(v, 44.0);
    std::uint32_t w = 0, h = 0;
    ASSERT_TRUE(gui->get_size(plugin, &w, &h));
    EXPECT_EQ(w, 2000u) << "no editor is open, so the zoom is kept for it";

    // Processing tells the tail to nobody; a flush asks nothing.
    ASSERT_TRUE(plugin->activate(plugin, 48000, 1, 256));
    ASSERT_TRUE(plugin->start_processing(plugin));
    StereoBlock block(256, true);
    InputEvents in;
    OutputEvents out;
    in.add_param(10, MIX_ID, 20);
    clap_process_t proc = block.make(256, in, out);
    EXPECT_NE(plugin->process(plugin, &proc), CLAP_PROCESS_ERROR);
    params->flush(plugin, in.clap(), out.clap());

    // A refusal goes to standard error.
    test_support::CaptureStderr err;
    EXPECT_FALSE(gui->get_size(plugin, nullptr, nullptr));
    EXPECT_EQ(err.text(), "[CLAP_PLUGIN_ERROR] gui get size with a null size\n");

    plugin->stop_processing(plugin);
    plugin->deactivate(plugin);
    plugin->destroy(plugin);
    EXPECT_TRUE(base.logs().empty()) << "the host's log was never reached";
    EXPECT_EQ(base.rescans(), 0);
}

INSTANTIATE_TEST_SUITE_P(HostMistakes, PartialHosts,
                         ::testing::Values(PartialHost{"NoGetExtension", false},
                                           PartialHost{"HollowExtensions", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- editor calls ----------------------------------------------------------------

TEST_F(HostMistakes, NullRecordsToTheEditorCallsAreRefusedAndReported) {
    const auto* gui = ext<clap_plugin_gui_t>(CLAP_EXT_GUI);
    std::uint32_t w = 1, h = 1;
    const struct {
        const char* message;
        std::function<bool()> call;
    } cases[] = {
        {"gui get size with a null size", [&] { return gui->get_size(p(), nullptr, nullptr); }},
        {"gui get size with a null size", [&] { return gui->get_size(p(), &w, nullptr); }},
        {"gui adjust size with a null size", [&] { return gui->adjust_size(p(), nullptr, nullptr); }},
        {"gui adjust size with a null size", [&] { return gui->adjust_size(p(), nullptr, &h); }},
        {"gui get resize hints with a null record", [&] { return gui->get_resize_hints(p(), nullptr); }},
        {"gui get preferred api with a null record", [&] { return gui->get_preferred_api(p(), nullptr, nullptr); }},
    };
    for (const auto& c : cases) {
        EXPECT_FALSE(c.call()) << c.message;
        EXPECT_EQ(take_logs(), std::vector<std::string>{c.message});
    }
    EXPECT_EQ(w, 1u);
    EXPECT_EQ(h, 1u);
}

// The editor's picture is as large as its window, and X11 limits a window
// to 32767 pixels a side: at the largest zoom step (2) no scale above
// 32767 / 2000 can be shown, so none is taken (at 30, an open editor would
// draw a picture of 4.8 GB).
TEST_F(HostMistakes, EditorScalesNoWindowCanShowAreRefused) {
    const auto* gui = ext<clap_plugin_gui_t>(CLAP_EXT_GUI);
    ASSERT_TRUE(gui->set_size(p(), 2000, 660));
    auto size = [&] {
        std::uint32_t w = 0, h = 0;
        EXPECT_TRUE(gui->get_size(p(), &w, &h));
        return std::pair{w, h};
    };
    const struct {
        double scale;
        bool taken;
    } cases[] = {
        {1, true}, {0.5, true}, {2, true}, {16, true}, {16.5, false}, {30, false}, {100, false}, {1e300, false},
        {std::numeric_limits<double>::infinity(), false}, {std::nan(""), false}, {0, false}, {-2, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "scale " << c.scale);
        ASSERT_TRUE(gui->set_scale(p(), 1.25));
        const auto before = size();
        take_logs();
        EXPECT_EQ(gui->set_scale(p(), c.scale), c.taken);
        const auto [w, h] = size();
        if (c.taken) {
            EXPECT_EQ(w, static_cast<std::uint32_t>(std::lround(2000 * c.scale)));
            EXPECT_LE(w, 32767u);
            EXPECT_TRUE(take_logs().empty());
        } else {
            EXPECT_EQ(std::pair(w, h), before);
            EXPECT_EQ(take_logs().size(), 1u);
        }
    }
}

// ---- state streams ---------------------------------------------------------------

// A host stream of `length` bytes, made up as it is read: a valid state,
// then zeros (which a reader ignores after the state). Nothing of its length
// is ever held in memory.
struct LazyStream {
    std::vector<std::uint8_t> head;
    std::uint64_t length = 0;
    std::uint64_t read = 0;
    clap_istream_t clap{this, [](const clap_istream_t* s, void* buf, uint64_t size) -> int64_t {
                            auto* self = static_cast<LazyStream*>(s->ctx);
                            const std::uint64_t n = std::min(size, self->length - self->read);
                            auto* out = static_cast<std::uint8_t*>(buf);
                            for (std::uint64_t i = 0; i < n; ++i) {
                                const std::uint64_t at = self->read + i;
                                out[i] = at < self->head.size() ? self->head[at] : 0;
                            }
                            self->read += n;
                            return static_cast<int64_t>(n);
                        }};
};

// A state is a few hundred bytes; a stream of 1 GiB is refused after its
// first 1 MiB and one byte, not read whole into memory.
TEST_F(HostMistakes, AStreamLongerThanAnyStateIsRefusedWithoutReadingItAll) {
    constexpr std::uint64_t MiB = 1 << 20;
    const auto state = test_support::ByteWriter{}.raw("LTHG").u32(3).u32(1).u32(MIX_ID).f32(61).f32(1).u32(0).b;
    const struct {
        std::uint64_t length;
        bool loads;
    } cases[] = {{MiB, true}, {MiB + 1, false}, {std::uint64_t{1} << 30, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.length);
        LazyStream stream;
        stream.head = state;
        stream.length = c.length;
        const double before = mix();
        EXPECT_EQ(ext<clap_plugin_state_t>(CLAP_EXT_STATE)->load(p(), &stream.clap), c.loads);
        EXPECT_LE(stream.read, MiB + 1);
        if (c.loads) {
            EXPECT_EQ(mix(), 61.0);
            EXPECT_TRUE(take_logs().empty());
        } else {
            EXPECT_EQ(mix(), before);
            EXPECT_EQ(take_logs(), std::vector<std::string>{"state is larger than 1 MiB"});
        }
    }
}

}  // namespace
