// The editor's edits on their way to the engine and the host: what each
// block and flush sends, gesture brackets, overflow repair and state loads.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <clap/ext/params.h>

#include "host/events.h"
#include "host/host.h"
#include "lithograph/clap/instance.h"
#include "support/fake_product.h"

namespace {

using kestrel_host::AudioPort;
using kestrel_host::InputEvents;
using kestrel_host::OutputEvents;
using lithograph::LinkMessage;
using test_support::spec;

// The ids 10, 20 and 30 sit at indices 0, 1 and 2. LinkMessage addresses parameters by index,
// while host events carry the id. The tests rely on the last three arguments as minimum, maximum
// and default: Level is resent at 50, and the host's 1000 is clamped to 100.
constexpr std::array PARAMS = {spec(10, "Level", 0, 100, 50), spec(20, "Tone", 0, 100, 5),
                               spec(30, "Gain", -6, 6, 0)};

// What the host received, in a form that is easy to compare.
struct Sent {
    // The raw CLAP event type, so value and gesture events can share one list.
    std::uint16_t type;
    std::uint32_t id;
    // Left at 0 for gesture events, so the defaulted == compares them on type and id alone.
    double value;  // value events only
    bool operator==(const Sent&) const = default;
};
// Lets gtest print a failing vector of Sent as readable fields instead of bytes.
void PrintTo(const Sent& s, std::ostream* os) {
    *os << "{type " << s.type << ", id " << s.id << ", " << s.value << "}";
}
Sent value(std::uint32_t id, double v) { return {CLAP_EVENT_PARAM_VALUE, id, v}; }
Sent begin(std::uint32_t id) { return {CLAP_EVENT_PARAM_GESTURE_BEGIN, id, 0}; }
Sent end(std::uint32_t id) { return {CLAP_EVENT_PARAM_GESTURE_END, id, 0}; }

class EditorToHost : public ::testing::Test {
protected:
    // The entry holder keeps a reference to the product, so product_ is made first and destroyed
    // last, which follows from the member order. init must succeed before the params extension is
    // fetched.
    void SetUp() override {
        product_ = std::make_unique<test_support::FakeProduct>(PARAMS);
        entry_ = std::make_unique<lithograph::EntryHolder>(*product_);
        const auto* f = static_cast<const clap_plugin_factory_t*>(
            entry_->get_factory(CLAP_PLUGIN_FACTORY_ID));
        plugin_ = f->create_plugin(f, host_.clap(), "labs.marrow.kestrel");
        ASSERT_TRUE(plugin_->init(plugin_));
        params_ = static_cast<const clap_plugin_params_t*>(
            plugin_->get_extension(plugin_, CLAP_EXT_PARAMS));
    }
    // The plugin is destroyed before the entry is deinitialised.
    void TearDown() override {
        plugin_->destroy(plugin_);
        entry_->deinit();
    }
    void activate() {
        // Activates at 48 kHz with 1 to 1024 frames per block. start_processing must come before
        // process is called.
        ASSERT_TRUE(plugin_->activate(plugin_, 48000, 1, 1024));
        ASSERT_TRUE(plugin_->start_processing(plugin_));
    }
    void send(const LinkMessage& m) {
        // Borrows the editor state for the length of one send. The result is used without a check,
        // so no other borrow may be held here.
        auto editor = lithograph::Instance::from(plugin_)->main()->editor.try_borrow();
        editor->link().send(m);
    }
    // One 16-frame block; answers what the host received.
    std::vector<Sent> block() {
        // out_ is cleared first, so received() reports only what this block emitted. Each block
        // must end with CLAP_PROCESS_TAIL.
        AudioPort in(2, 16), out(2, 16);
        out_.clear();
        clap_process_t p{};
        p.frames_count = 16;
        p.audio_inputs = in.clap();
        p.audio_inputs_count = 1;
        p.audio_outputs = out.clap();
        p.audio_outputs_count = 1;
        p.in_events = in_.clap();
        p.out_events = out_.clap();
        EXPECT_EQ(plugin_->process(plugin_, &p), CLAP_PROCESS_TAIL);
        return received();
    }
    // The host's path when the plugin is not processing. It uses the same event lists as block()
    // and answers what went out.
    std::vector<Sent> flush() {
        out_.clear();
        params_->flush(plugin_, in_.clap(), out_.clap());
        return received();
    }
    // Checks every header for core space, time 0 and flags 0. Value events must be 56 bytes with
    // every wildcard at -1. Every other event is read as a 20-byte gesture event.
    std::vector<Sent> received() {
        std::vector<Sent> all;
        for (std::size_t i = 0; i < out_.size(); ++i) {
            const clap_event_header_t* h = out_.at(i);
            EXPECT_EQ(h->space_id, CLAP_CORE_EVENT_SPACE_ID);
            EXPECT_EQ(h->time, 0u);
            EXPECT_EQ(h->flags, 0u);
            if (h->type == CLAP_EVENT_PARAM_VALUE) {
                EXPECT_EQ(h->size, 56u);
                const auto* v = reinterpret_cast<const clap_event_param_value_t*>(h);
                EXPECT_EQ(v->cookie, nullptr);
                EXPECT_EQ(v->note_id, -1);
                EXPECT_EQ(v->port_index, -1);
                EXPECT_EQ(v->channel, -1);
                EXPECT_EQ(v->key, -1);
                all.push_back(value(v->param_id, v->value));
            } else {
                EXPECT_EQ(h->size, 20u);
                const auto* g = reinterpret_cast<const clap_event_param_gesture_t*>(h);
                all.push_back({h->type, g->param_id, 0});
            }
        }
        return all;
    }
    // Takes the parameter array from the fake product's last recorded engine call. At least one
    // block must have run first.
    std::vector<float> engine_params() { return product_->log().calls.back().params; }

    std::unique_ptr<test_support::FakeProduct> product_;
    std::unique_ptr<lithograph::EntryHolder> entry_;
    kestrel_host::Host host_;
    const clap_plugin_t* plugin_ = nullptr;
    const clap_plugin_params_t* params_ = nullptr;
    InputEvents in_;
    OutputEvents out_;
};

// The first begin and the value go out in one block. The repeated begin is dropped because the
// gesture on id 10 is already open.
TEST_F(EditorToHost, ADragBecomesOneBracketedGesture) {
    activate();
    send(LinkMessage::gesture_begin(0));
    send(LinkMessage::param_value(0, 60));
    send(LinkMessage::gesture_begin(0));  // a second begin is not sent again
    EXPECT_EQ(block(), (std::vector<Sent>{begin(10), value(10, 60)}));
    send(LinkMessage::param_value(0, 70));
    send(LinkMessage::gesture_end(0));
    send(LinkMessage::gesture_end(0));  // nor a second end
    send(LinkMessage::gesture_end(1));  // an end without a begin gives nothing
    send(LinkMessage::page(0, 1));      // pages mean nothing to the host
    EXPECT_EQ(block(), (std::vector<Sent>{value(10, 70), end(10)}));
    // The engine receives the new value in the same block that sends it to the host.
    EXPECT_EQ(engine_params()[0], 70.0f);
    // Nothing sent earlier is repeated when no new message arrives.
    EXPECT_EQ(block(), std::vector<Sent>{});
}

// Opening the gesture on Tone in its own block means only its end is still owed when the queue
// overflows. After the overflow, every parameter's current value is resent, and the open gesture
// is closed.
TEST_F(EditorToHost, AnOverflowResendsEveryValueAndClosesOpenGestures) {
    activate();
    send(LinkMessage::gesture_begin(1));
    block();
    send(LinkMessage::param_value(2, 1.5f));
    // The last value sent is 1023 % 100 = 23, so Tone ends at 23 even though its message did not
    // fit.
    for (int i = 0; i < 1024; ++i) send(LinkMessage::param_value(1, static_cast<float>(i % 100)));
    // The last message did not fit; its value is still in the editor's word.
    EXPECT_EQ(block(), (std::vector<Sent>{value(10, 50), value(20, 23), value(30, 1.5), end(20)}));
    // The engine's array has 16 slots. Slots past the three parameters stay 0.
    EXPECT_THAT(engine_params(), ::testing::ElementsAre(50, 23, 1.5f, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                                        0, 0, 0, 0));
}

// Loading state replaces the values in the engine without sending value events to the host. The
// gesture on Level is still closed with end(10).
TEST_F(EditorToHost, AStateLoadReachesTheEngineButNotTheHost) {
    activate();
    send(LinkMessage::gesture_begin(0));
    send(LinkMessage::param_value(0, 60));
    block();
    auto load = [&] {
        auto editor = lithograph::Instance::from(plugin_)->main()->editor.try_borrow();
        const float values[] = {1, 2, 3};
        editor->link().load(values);
    };
    // If this 99 reached the engine it would overwrite slot 1. The test expects 2 from the load
    // instead.
    send(LinkMessage::param_value(1, 99));  // queued before the load: superseded by it
    load();
    EXPECT_EQ(block(), std::vector<Sent>{end(10)});
    EXPECT_EQ(engine_params()[0], 1.0f);
    EXPECT_EQ(engine_params()[1], 2.0f);
    EXPECT_EQ(engine_params()[2], 3.0f);
}

// With no activation, flush carries the editor's gesture and value, bracketed. The host's own
// change is applied as well, and the engine receives both once it is activated.
TEST_F(EditorToHost, FlushWhileInactiveSendsEditsAndReachesTheNextActivation) {
    send(LinkMessage::gesture_begin(2));
    send(LinkMessage::param_value(2, -3));
    send(LinkMessage::gesture_end(2));
    // A host event at time 0 asking id 10 for 1000. Level's maximum is 100, so it is clamped to
    // 100.
    in_.add_param(0, 10, 1000);  // the host's own change, clamped
    EXPECT_EQ(flush(), (std::vector<Sent>{begin(30), value(30, -3), end(30)}));
    // The editor shows the host's value at once.
    double v = 0;
    ASSERT_TRUE(params_->get_value(plugin_, 10, &v));
    EXPECT_EQ(v, 100.0);
    // The host's event is cleared so that the block after activation cannot apply it again. The
    // 100 must come from state kept during the flush.
    in_.clear();
    activate();
    block();
    EXPECT_THAT(engine_params(), ::testing::ElementsAre(100, 5, -3, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                                        0, 0, 0, 0));
}

// The plugin remembers across deactivate that the gesture on Level is open. The second begin sends
// nothing, and the end still goes out on flush.
TEST_F(EditorToHost, GestureFlagsSurviveReactivation) {
    activate();
    send(LinkMessage::gesture_begin(0));
    EXPECT_EQ(block(), std::vector<Sent>{begin(10)});
    plugin_->stop_processing(plugin_);
    plugin_->deactivate(plugin_);
    send(LinkMessage::gesture_begin(0));
    send(LinkMessage::gesture_end(0));
    EXPECT_EQ(flush(), std::vector<Sent>{end(10)});
}

}  // namespace
