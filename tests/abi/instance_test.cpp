// An instance's lifecycle, its refusals and its fixed extensions, driven
// through the built plug-in's ABI.
#include <gtest/gtest.h>

#include <cstring>
#include <cmath>
#include <functional>
#include <limits>
#include <string>

#include <clap/ext/audio-ports.h>
#include <clap/ext/latency.h>
#include <clap/ext/note-ports.h>
#include <clap/ext/params.h>

#include "host/host.h"
#include "support/capture_stderr.h"

namespace {

using kestrel_host::Host;
using kestrel_host::HostOffers;
using kestrel_host::PluginLibrary;

// The same id that the factory's descriptor carries.
constexpr const char* ID = "labs.marrow.kestrel";

// A created but not yet initialised instance, destroyed at the end.
class Fixture : public ::testing::Test {
protected:
    // Derived fixtures pass HostOffers to build a host without some service, as NoHostLog does to
    // drop the log.
    explicit Fixture(HostOffers offers = {}) : host_(offers) {}
    // Creates the instance but leaves it uninitialised. Each test decides whether to call init.
    void SetUp() override {
        const clap_plugin_factory_t& f = lib_.factory();
        plugin_ = f.create_plugin(&f, host_.clap(), ID);
        ASSERT_NE(plugin_, nullptr);
    }
    void TearDown() override {
        // plugin_ is null when creation failed, or when a test has already destroyed the instance
        // itself, as DestroyWhileProcessingDeactivatesFirst does. This avoids a second destroy.
        if (plugin_) plugin_->destroy(plugin_);
    }
    template <class T>
    const T* ext(const char* id) {
        return static_cast<const T*>(plugin_->get_extension(plugin_, id));
    }
    // The log lines the plug-in sent since the last call.
    std::vector<std::string> take_logs() {
        std::vector<std::string> out;
        for (const auto& l : host_.logs()) {
            // Every line the plug-in sends must have error severity. A line of any other severity
            // fails the test, but its message is still collected.
            EXPECT_EQ(l.severity, CLAP_LOG_ERROR) << l.message;
            out.push_back(l.message);
        }
        // Clearing the log means the next call sees only lines sent after this one.
        host_.clear_logs();
        return out;
    }

    PluginLibrary lib_{KESTREL_CLAP_PATH};
    Host host_;
    const clap_plugin_t* plugin_ = nullptr;
};

class Lifecycle : public Fixture {};

// Every callback that needs an initialised or active instance, as one call.
struct Call {
    const char* name;
    // Callbacks that return void always report true, so only start_processing and process can show
    // a refusal through the returned value. The others are checked through the log.
    std::function<bool(Fixture&, const clap_plugin_t*)> run;  // true when accepted
};

std::vector<Call> audio_callbacks() {
    return {
        {"start_processing", [](Fixture&, const clap_plugin_t* p) { return p->start_processing(p); }},
        {"stop_processing", [](Fixture&, const clap_plugin_t* p) { p->stop_processing(p); return true; }},
        {"reset", [](Fixture&, const clap_plugin_t* p) { p->reset(p); return true; }},
        {"process", [](Fixture&, const clap_plugin_t* p) {
             // A zeroed record: no frames, no buffers and no event lists. The tests use it only in
             // states where processing itself is not allowed.
             clap_process_t proc{};
             return p->process(p, &proc) != CLAP_PROCESS_ERROR;
         }},
        {"deactivate", [](Fixture&, const clap_plugin_t* p) { p->deactivate(p); return true; }},
    };
}

TEST_F(Lifecycle, CallbacksBeforeInitAreRefusedAndReported) {
    auto calls = audio_callbacks();
    // activate is added only for the before-init test, because while inactive an activate is a
    // legitimate call and would not be refused.
    calls.push_back({"activate", [](Fixture&, const clap_plugin_t* p) {
                         return p->activate(p, 48000, 1, 512);
                     }});
    calls.push_back({"audio ports", [](Fixture& f, const clap_plugin_t* p) {
                         auto* a = static_cast<const clap_plugin_audio_ports_t*>(
                             p->get_extension(p, CLAP_EXT_AUDIO_PORTS));
                         clap_audio_port_info_t info{};
                         // The returned value is ignored by the loop below. What matters is the
                         // report each call leaves on standard error.
                         return a->count(p, true) != 0 || a->get(p, 0, true, &info);
                     }});
    calls.push_back({"params", [](Fixture& f, const clap_plugin_t* p) {
                         auto* a = static_cast<const clap_plugin_params_t*>(
                             p->get_extension(p, CLAP_EXT_PARAMS));
                         clap_param_info_t info{};
                         return a->count(p) != 0 || a->get_info(p, 0, &info);
                     }});
    for (const Call& c : calls) {
        // Before init the host's extensions may not be asked for, so the
        // report goes to standard error.
        test_support::CaptureStderr err;
        c.run(*this, plugin_);
        const std::string text = err.text();
        // The prefix and the reason are searched for separately, so the message may name the call
        // between them.
        EXPECT_NE(text.find("[CLAP_PLUGIN_ERROR] "), std::string::npos) << c.name << ": " << text;
        EXPECT_NE(text.find("called before init"), std::string::npos) << c.name << ": " << text;
    }
    // The refusals left the instance intact: it still initialises.
    ASSERT_TRUE(plugin_->init(plugin_));
}

TEST_F(Lifecycle, CallbacksWhileInactiveAreRefusedAndLogged) {
    ASSERT_TRUE(plugin_->init(plugin_));
    take_logs();
    for (const Call& c : audio_callbacks()) {
        const bool accepted = c.run(*this, plugin_);
        // Apart from the two accept checks above, the remaining callbacks are judged only by the
        // single log line containing "inactive" that each must leave.
        EXPECT_FALSE(accepted && std::string(c.name) == "process") << c.name;
        EXPECT_FALSE(accepted && std::string(c.name) == "start_processing") << c.name;
        const auto logs = take_logs();
        ASSERT_EQ(logs.size(), 1u) << c.name;
        EXPECT_NE(logs[0].find("inactive"), std::string::npos) << logs[0];
    }
}

TEST_F(Lifecycle, InitTwiceIsRefused) {
    ASSERT_TRUE(plugin_->init(plugin_));
    // A second init must return false and log exactly one line.
    EXPECT_FALSE(plugin_->init(plugin_));
    EXPECT_EQ(take_logs(), std::vector<std::string>{"init called twice"});
}

TEST_F(Lifecycle, ActivationCycleAndItsRefusals) {
    ASSERT_TRUE(plugin_->init(plugin_));
    // Three full rounds show that the cycle can repeat. In each round a second activate, even at a
    // different rate, is refused while the first activation stands. The logs are collected once at
    // the end, so three identical lines are expected.
    for (int round = 0; round < 3; ++round) {
        ASSERT_TRUE(plugin_->activate(plugin_, 44100, 1, 1024)) << round;
        EXPECT_FALSE(plugin_->activate(plugin_, 48000, 1, 1024));
        ASSERT_TRUE(plugin_->start_processing(plugin_));
        plugin_->reset(plugin_);
        plugin_->stop_processing(plugin_);
        plugin_->deactivate(plugin_);
    }
    EXPECT_EQ(take_logs(), std::vector<std::string>(3, "activate called while already active"));
}

// The engine takes the rate as a 32-bit float and sizes its tuning tables
// by it; CLAP bounds block sizes by 1 and INT32_MAX. Anything outside is
// refused and reported, and the instance stays ready for a good activation.
TEST_F(Lifecycle, ActivationOutsideWhatTheEngineHoldsIsRefused) {
    ASSERT_TRUE(plugin_->init(plugin_));
    constexpr double INF = std::numeric_limits<double>::infinity();
    // INT32_MAX as uint32_t, which is the largest accepted block size. MOST + 1, 2147483648, is
    // the first size past it.
    constexpr std::uint32_t MOST = std::numeric_limits<std::int32_t>::max();
    const char* const RATE = "activate with a sample rate outside 1000 to 768000 Hz";
    const char* const FRAMES = "activate with block sizes outside 1 to 2147483647 or in the wrong order";
    const struct {
        double rate;
        std::uint32_t min, max;
        const char* refusal;  // null: accepted
    } cases[] = {
        {1000, 1, 512, nullptr},
        {1234.5678, 1, 512, nullptr},
        {44100, 512, 512, nullptr},
        {768000, 1, MOST, nullptr},
        {0, 1, 512, RATE},
        {-48000, 1, 512, RATE},
        {std::nan(""), 1, 512, RATE},
        {INF, 1, 512, RATE},
        {1e300, 1, 512, RATE},
        {3.5e38, 1, 512, RATE},  // beyond a 32-bit float
        {768001, 1, 512, RATE},
        {999.9, 1, 512, RATE},
        {1, 1, 512, RATE},
        {48000, 0, 512, FRAMES},
        {48000, 0, 0, FRAMES},
        {48000, 1024, 512, FRAMES},
        {48000, 1, MOST + 1, FRAMES},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.rate << " Hz, " << c.min << " to " << c.max);
        const bool accepted = plugin_->activate(plugin_, c.rate, c.min, c.max);
        if (c.refusal) {
            EXPECT_FALSE(accepted);
            // A refused activation leaves the instance inactive, which is why the next case can
            // activate without first calling deactivate.
            EXPECT_EQ(take_logs(), std::vector<std::string>{c.refusal});
        } else {
            ASSERT_TRUE(accepted);
            EXPECT_TRUE(take_logs().empty());
            // Each accepted case is deactivated; otherwise the next activate would be refused as
            // already active.
            plugin_->deactivate(plugin_);
        }
    }
}

TEST_F(Lifecycle, DestroyWhileProcessingDeactivatesFirst) {
    ASSERT_TRUE(plugin_->init(plugin_));
    ASSERT_TRUE(plugin_->activate(plugin_, 48000, 1, 512));
    ASSERT_TRUE(plugin_->start_processing(plugin_));
    // destroy comes without stop_processing or deactivate. The empty log afterwards shows that
    // destroy winds the instance down itself, without reporting anything.
    plugin_->destroy(plugin_);
    // Nulling the pointer keeps TearDown from destroying the instance a second time.
    plugin_ = nullptr;
    EXPECT_TRUE(take_logs().empty());
}

TEST_F(Lifecycle, NullRecordsAreRefused) {
    ASSERT_TRUE(plugin_->init(plugin_));
    ASSERT_TRUE(plugin_->activate(plugin_, 48000, 1, 512));
    EXPECT_EQ(plugin_->process(plugin_, nullptr), CLAP_PROCESS_ERROR);
    EXPECT_FALSE(ext<clap_plugin_audio_ports_t>(CLAP_EXT_AUDIO_PORTS)->get(plugin_, 0, true, nullptr));
    // Exactly two lines are logged here, one for the null process record and one for the null port
    // record.
    EXPECT_EQ(take_logs().size(), 2u);
    EXPECT_EQ(plugin_->get_extension(plugin_, nullptr), nullptr);
    plugin_->deactivate(plugin_);
}

class NoHostLog : public Fixture {
protected:
    // The designated initialiser turns off only the host's log and keeps every other member at its
    // default.
    NoHostLog() : Fixture(HostOffers{.log = false}) {}
};

TEST_F(NoHostLog, RefusalsGoToStandardError) {
    ASSERT_TRUE(plugin_->init(plugin_));
    test_support::CaptureStderr err;
    plugin_->reset(plugin_);
    // With no host log, the exact text goes to standard error, with its prefix and a trailing
    // newline.
    EXPECT_EQ(err.text(), "[CLAP_PLUGIN_ERROR] reset called while inactive\n");
}

class Extensions : public Fixture {
protected:
    void SetUp() override {
        // The base SetUp runs first to create the instance, which is then initialised here for
        // every extension test.
        Fixture::SetUp();
        ASSERT_TRUE(plugin_->init(plugin_));
    }
};

TEST_F(Extensions, OnlyExactIdsAnswer) {
    for (const char* id : {"clap.audio-ports", "clap.note-ports", "clap.latency", "clap.params"}) {
        EXPECT_NE(plugin_->get_extension(plugin_, id), nullptr) << id;
    }
    for (const char* id : {"clap.audio-ports2", "clap.audio-port", "clap.LATENCY", "clap.latency ",
                           "", "clap.render", "clap.thread-pool", "clap.voice-info"}) {
        EXPECT_EQ(plugin_->get_extension(plugin_, id), nullptr) << '"' << id << '"';
    }
}

TEST_F(Extensions, AudioPortsAreOneStereoInPlacePair) {
    const auto* ports = ext<clap_plugin_audio_ports_t>(CLAP_EXT_AUDIO_PORTS);
    ASSERT_NE(ports, nullptr);
    clap_audio_port_info_t in{}, out{};
    for (bool is_input : {true, false}) {
        EXPECT_EQ(ports->count(plugin_, is_input), 1u);
        clap_audio_port_info_t& info = is_input ? in : out;
        ASSERT_TRUE(ports->get(plugin_, 0, is_input, &info));
        EXPECT_EQ(info.id, 0u);
        EXPECT_STREQ(info.name, "main");
        // The flags must be exactly main and 64-bit support, with no other bit set.
        EXPECT_EQ(info.flags, static_cast<uint32_t>(CLAP_AUDIO_PORT_IS_MAIN | CLAP_AUDIO_PORT_SUPPORTS_64BITS));
        EXPECT_EQ(info.channel_count, 2u);
        EXPECT_STREQ(info.port_type, CLAP_PORT_STEREO);
        // Input and output both have id 0, so an in_place_pair of 0 on each side names the other
        // side's port.
        EXPECT_EQ(info.in_place_pair, 0u);

        // Any other index answers false and leaves the record as it was.
        clap_audio_port_info_t untouched;
        // The 0xA5 fill pattern makes any write by a refused get visible to the memcmp below.
        std::memset(&untouched, 0xA5, sizeof untouched);
        clap_audio_port_info_t probe = untouched;
        EXPECT_FALSE(ports->get(plugin_, 1, is_input, &probe));
        EXPECT_EQ(std::memcmp(&probe, &untouched, sizeof probe), 0);
    }
    // The input and output records must be identical byte for byte.
    EXPECT_EQ(std::memcmp(&in, &out, sizeof in), 0);
}

TEST_F(Extensions, OneNoteInputInBothDialectsAndNoLatency) {
    const auto* notes = ext<clap_plugin_note_ports_t>(CLAP_EXT_NOTE_PORTS);
    ASSERT_NE(notes, nullptr);
    EXPECT_EQ(notes->count(plugin_, true), 1u);
    EXPECT_EQ(notes->count(plugin_, false), 0u);
    clap_note_port_info_t info;
    std::memset(&info, 0xA5, sizeof info);
    ASSERT_TRUE(notes->get(plugin_, 0, true, &info));
    EXPECT_EQ(info.id, 0u);
    EXPECT_EQ(info.supported_dialects, CLAP_NOTE_DIALECT_CLAP | CLAP_NOTE_DIALECT_MIDI);
    EXPECT_EQ(info.preferred_dialect, CLAP_NOTE_DIALECT_CLAP);
    EXPECT_STREQ(info.name, "notes");
    EXPECT_FALSE(notes->get(plugin_, 1, true, &info));
    // No output note port exists, so index 0 on the output side is refused.
    EXPECT_FALSE(notes->get(plugin_, 0, false, &info));
    EXPECT_FALSE(notes->get(plugin_, 0, true, nullptr));
    // take_logs also clears the log here, so the final check covers only the latency calls and the
    // activation.
    EXPECT_FALSE(take_logs().empty());  // the null record is reported
    const auto* latency = ext<clap_plugin_latency_t>(CLAP_EXT_LATENCY);
    ASSERT_NE(latency, nullptr);
    EXPECT_EQ(latency->get(plugin_), 0u);
    ASSERT_TRUE(plugin_->activate(plugin_, 96000, 1, 4096));
    // Latency stays 0 after activation, even at 96000 Hz with blocks of up to 4096 samples.
    EXPECT_EQ(latency->get(plugin_), 0u);
    plugin_->deactivate(plugin_);
    EXPECT_TRUE(take_logs().empty());
}

}  // namespace
