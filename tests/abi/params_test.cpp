// The host parameter extension of the built plug-in, as a host uses it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>

#include <clap/ext/params.h>

#include "host/block.h"
#include "host/events.h"
#include "host/host.h"

namespace {

using kestrel_host::Host;
using kestrel_host::InputEvents;
using kestrel_host::OutputEvents;
using kestrel_host::PluginInstance;
using kestrel_host::PluginLibrary;

// Stepped parameters also carry the enum and automatable flags, while continuous ones carry only
// the automatable flag. get_info must report these exact bit sets, not merely include them.
constexpr std::uint32_t STEPPED = CLAP_PARAM_IS_STEPPED | CLAP_PARAM_IS_ENUM | CLAP_PARAM_IS_AUTOMATABLE;
constexpr std::uint32_t CONTINUOUS = CLAP_PARAM_IS_AUTOMATABLE;

// One row of what a host must see: the id and name get_info reports, the range and default, the
// flags, and the text value_to_text gives for the default value.
struct Expected {
    std::uint32_t id;
    const char* name;
    double min, max, def;
    std::uint32_t flags;
    const char* default_text;
};

// The table a host must see, index by index.
const Expected TABLE[] = {
    {1, "A Amount", 0, 100, 25, CONTINUOUS, "25 %"},
    {2, "A Multiplier", 0, 7, 1, STEPPED, "2"},
    {3, "A Divisor", 0, 7, 0, STEPPED, "1"},
    {4, "B Amount", 0, 100, 25, CONTINUOUS, "25 %"},
    {5, "B Multiplier", 0, 7, 2, STEPPED, "3"},
    {6, "B Divisor", 0, 7, 1, STEPPED, "2"},
    {7, "Width", 10, 200, 50, CONTINUOUS, "50 cents"},
    {8, "Resonance", 0, 100, 0, CONTINUOUS, "0 %"},
    {9, "Focus", 0, 100, 0, CONTINUOUS, "0 %"},
    {10, "Mix", 0, 100, 100, CONTINUOUS, "100 %"},
    {12, "Threshold", 0, 30, 6, CONTINUOUS, "6.0 dB"},
    {13, "Tone", -6, 6, 0, CONTINUOUS, "0.0 dB/oct"},
    {14, "Grid", 0, 2, 1, STEPPED, "IRR"},
    {15, "Speed", 0, 100, 80, CONTINUOUS, "80 %"},
    {16, "Dry Cut", 0, 1, 0, STEPPED, "Off"},
    {17, "Mode", 0, 1, 0, STEPPED, "Mono"},
    {18, "Decay", 0.15f, 30, 0.15f, CONTINUOUS, "0.15 s"},
    {19, "Latch", 0, 1, 0, STEPPED, "Off"},
};

class HostParams : public ::testing::Test {
protected:
    void SetUp() override {
        // SetUp runs after the members are built, so the instance already exists here. A null
        // extension stops the test before any helper dereferences params_.
        params_ = instance_.extension<clap_plugin_params_t>(CLAP_EXT_PARAMS);
        ASSERT_NE(params_, nullptr);
        p_ = instance_.plugin();
    }
    // A refused id comes back as nullopt rather than the zero v starts with, so a comparison with
    // an expected double fails instead of passing by chance.
    std::optional<double> get(std::uint32_t id) {
        double v = 0;
        if (!params_->get_value(p_, id, &v)) return std::nullopt;
        return v;
    }
    std::optional<std::string> text(std::uint32_t id, double v, std::uint32_t size = 64) {
        // The buffer is one byte longer than the size handed to value_to_text, and every byte
        // starts as '#'. If the last byte is still '#' afterwards, nothing was written past the
        // stated size.
        std::vector<char> buf(size + 1, '#');
        if (!params_->value_to_text(p_, id, v, buf.data(), size)) return std::nullopt;
        EXPECT_EQ(buf[size], '#') << "wrote past the buffer";
        return std::string(buf.data());
    }
    // Same pattern as get: a refused parse is nullopt, so the test cases can expect a refusal
    // directly.
    std::optional<double> parse(std::uint32_t id, const char* t) {
        double v = 0;
        if (!params_->text_to_value(p_, id, t, &v)) return std::nullopt;
        return v;
    }

    // Declared in this order because instance_ is built from lib_ and host_. Members are
    // constructed top to bottom and destroyed in reverse, so the instance is torn down before the
    // library it came from.
    PluginLibrary lib_{KESTREL_CLAP_PATH};
    Host host_;
    PluginInstance instance_{lib_, host_, "labs.marrow.kestrel"};
    const clap_plugin_params_t* params_ = nullptr;
    const clap_plugin_t* p_ = nullptr;
};

TEST_F(HostParams, PublishesTheEighteenParametersWithDefaultsInEffect) {
    // The count must match the table's rows, and index i must give row i, so order is checked as
    // well as content.
    ASSERT_EQ(params_->count(p_), std::size(TABLE));
    for (std::uint32_t i = 0; i < std::size(TABLE); ++i) {
        const Expected& e = TABLE[i];
        clap_param_info_t info;
        // The struct is first filled with a non-zero byte, so a field that get_info leaves
        // unwritten fails its check instead of passing as zero.
        std::memset(&info, 0xA5, sizeof info);
        ASSERT_TRUE(params_->get_info(p_, i, &info)) << i;
        EXPECT_EQ(info.id, e.id);
        EXPECT_STREQ(info.name, e.name);
        EXPECT_STREQ(info.module, "");
        EXPECT_EQ(info.cookie, nullptr);
        EXPECT_EQ(info.flags, e.flags) << e.name;
        EXPECT_EQ(info.min_value, e.min) << e.name;
        EXPECT_EQ(info.max_value, e.max) << e.name;
        EXPECT_EQ(info.default_value, e.def) << e.name;
        // get returns an optional; comparing it with a double compares the held value, and a
        // refusal fails.
        EXPECT_EQ(get(e.id), e.def) << e.name;
        EXPECT_EQ(text(e.id, e.def), e.default_text) << e.name;
    }
    clap_param_info_t info{};
    // An index equal to the count and the largest possible index must both be refused.
    EXPECT_FALSE(params_->get_info(p_, static_cast<std::uint32_t>(std::size(TABLE)), &info));
    EXPECT_FALSE(params_->get_info(p_, 0xFFFFFFFFu, &info));
}

TEST_F(HostParams, UnknownIdsAnswerFalse) {
    char buf[16];
    double v = 0;
    // Ids 0 and 11 fall outside or between the table's ids, and 20 lies past its last id 19. Every
    // call on them must answer false, and none of them may log anything.
    for (std::uint32_t id : {0u, 11u, 20u, 0xFFFFFFFFu}) {
        EXPECT_FALSE(params_->get_value(p_, id, &v)) << id;
        EXPECT_FALSE(params_->value_to_text(p_, id, 1.0, buf, sizeof buf)) << id;
        EXPECT_FALSE(params_->text_to_value(p_, id, "1", &v)) << id;
    }
    EXPECT_TRUE(host_.logs().empty());
}

TEST_F(HostParams, ValueToText) {
    struct Case {
        std::uint32_t id;
        double value;
        std::uint32_t size;
        const char* text;
    } cases[] = {
        {1, 25, 64, "25 %"},     {14, 0, 64, "LIN"},       {14, 2, 64, "TET"},
        {1, 25, 4, "25 "},       {1, 25, 1, ""},           {12, 6.04, 64, "6.0 dB"},
        {13, -0.04, 64, "-0.0 dB/oct"}, {7, 44.72, 64, "45 cents"}, {16, 1, 64, "On"},
        {17, 1, 64, "Stereo"},   {2, 7, 64, "8"},          {10, 1000, 64, "1000 %"},
        {18, 2.5, 64, "2.5 s"},  {18, 30, 64, "Freeze"},   {18, 0.15, 64, "0.15 s"},
    };
    // A size of 4 leaves room for three characters and a terminator, so "25 %" becomes "25 ", and
    // a size of 1 leaves only the terminator. Stepped values are shown one higher (7 gives "8"),
    // continuous ones are rounded to their shown precision (44.72 gives "45 cents"), a value past
    // the range is shown as given ("1000 %"), and Decay's maximum reads as a word.
    for (const Case& c : cases) EXPECT_EQ(text(c.id, c.value, c.size), c.text) << c.text;
    char buf[4];
    // A zero size and a null buffer are both refused.
    EXPECT_FALSE(params_->value_to_text(p_, 1, 25, buf, 0));
    EXPECT_FALSE(params_->value_to_text(p_, 1, 25, nullptr, 4));
}

TEST_F(HostParams, TextToValue) {
    struct Case {
        std::uint32_t id;
        const char* text;
        std::optional<double> value;
    } cases[] = {
        {10, "abc", std::nullopt}, {10, "150", 100.0},  {10, "75 %", 75.0},
        {10, "", std::nullopt},    {14, "irr", 1.0},    {14, "TET", 2.0},
        {16, "on", 1.0},           {2, " 5 ", 4.0},     {2, "5.7", 6.0},
        {18, "2500 ms", 2.5},      {18, "freeze", 30.0}, {18, "2.5 min", std::nullopt},
        {7, "100 cents", 100.0},   {13, "-7", -6.0},
        {10, "\xff\xfe", std::nullopt},      // not UTF-8
        {10, "5\xc0\xaf", std::nullopt},     // overlong form
    };
    // Parsing clamps to the range (150 gives 100, -7 gives -6), accepts the unit suffix, and
    // ignores case and surrounding spaces. A stepped entry reads back one lower than its text (" 5
    // " gives 4). Decay converts milliseconds (2500 ms gives 2.5) but refuses an unknown unit.
    // Empty, non-numeric and malformed input is refused.
    for (const Case& c : cases) EXPECT_EQ(parse(c.id, c.text), c.value) << c.text;
    double v = 0;
    EXPECT_FALSE(params_->text_to_value(p_, 10, nullptr, &v));
}

TEST_F(HostParams, EveryValueSurvivesTextAndBack) {
    // The fixed seed gives the same values on every run. Each row is tried at its min, default and
    // max plus 20 values in between, 23 in all, including fractional values for stepped rows.
    std::mt19937 rng(7);
    for (const Expected& e : TABLE) {
        std::vector<double> values = {e.min, e.def, e.max};
        std::uniform_real_distribution<double> any(e.min, e.max);
        for (int k = 0; k < 20; ++k) values.push_back(any(rng));
        for (double v : values) {
            const auto t = text(e.id, v);
            ASSERT_TRUE(t) << e.name;
            const auto back = parse(e.id, t->c_str());
            ASSERT_TRUE(back) << e.name << " " << *t;
            // The text carries the value to its shown precision, and
            // reading it back gives the same text.
            EXPECT_EQ(text(e.id, *back), t) << e.name << " " << v;
        }
    }
}

TEST_F(HostParams, HostChangesShowInGetValue) {
    // The instance is activated at 48000 Hz with 1 to 256 frames per block, so the events below go
    // through process rather than flush.
    ASSERT_TRUE(instance_.activate(48000, 1, 256));
    ASSERT_TRUE(p_->start_processing(p_));
    kestrel_host::StereoBlock block(256, true);
    InputEvents in;
    OutputEvents out;
    in.add_param(0, 10, 1000);          // clamped
    in.add_param(3, 14, 2.4);           // rounded
    in.add_param(5, 9, 42, /*space=*/3);  // another event space: ignored
    // The events sit at frames 0, 3 and 5 of one 256-frame block. Afterwards id 10 reads 100
    // rather than 1000, id 14 reads 2 rather than 2.4, and id 9 keeps its default 0 because its
    // event is in space 3.
    clap_process_t proc = block.make(256, in, out);
    ASSERT_NE(p_->process(p_, &proc), CLAP_PROCESS_ERROR);
    EXPECT_EQ(get(10), 100.0);
    EXPECT_EQ(get(14), 2.0);
    EXPECT_EQ(get(9), 0.0);

    // The same changes through flush while active.
    in.clear();
    in.add_param(0, 10, 20);
    // Processing is stopped, but the instance stays activated, so this flush takes the path of an
    // active instance that is not processing.
    p_->stop_processing(p_);
    params_->flush(p_, in.clap(), out.clap());
    EXPECT_EQ(get(10), 20.0);
}

TEST_F(HostParams, FlushWhileInactiveShowsAtOnce) {
    InputEvents in;
    OutputEvents out;
    in.add_param(0, 10, 30);
    params_->flush(p_, in.clap(), out.clap());
    EXPECT_EQ(get(10), 30.0);
    EXPECT_EQ(out.size(), 0u);
    // A null input list must be noted in the host's log, and exactly once, since the first flush
    // logged nothing.
    params_->flush(p_, nullptr, out.clap());
    EXPECT_EQ(host_.logs().size(), 1u);
}

}  // namespace
