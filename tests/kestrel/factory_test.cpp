// The factory presets: every one reads as it is listed and sets each
// parameter inside its range, and the whole bank, run over the same music,
// is audible, stays below full scale and holds no two alike.
#include "kestrel/factory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "kestrel/engine.h"
#include "kestrel/params.h"
#include "lithograph/presets/preset.h"
#include "tools/kestrel/demo.h"

namespace {

using kestrel::factory_texts;
using kestrel::FactoryText;
using lithograph::Preset;

// Joins group and name with a slash, so every trace and failure message names the preset as
// "group/name".
std::string label(const FactoryText& f) { return std::string(f.group) + "/" + std::string(f.name); }

// Each preset text must parse, carry the name and group it is listed under and a non-empty
// comment, and give every parameter in PARAMS a value within that parameter's min and max.
TEST(FactoryPresets, EachReadsAsListedAndSetsEveryParameterInRange) {
    // Keyed on the name alone, so two presets with the same name fail even when they sit in
    // different groups.
    std::set<std::string_view> names;
    for (const FactoryText& f : factory_texts()) {
        SCOPED_TRACE(label(f));
        // insert returns false in .second when the name is already in the set.
        EXPECT_TRUE(names.insert(f.name).second) << "a second preset of this name";
        const auto read = Preset::parse(f.text);
        // An ASSERT inside the loop ends the whole test, so presets after one that fails to parse
        // are not checked.
        ASSERT_TRUE(read) << read.error();
        // The browser lists it by its file name; the text says the same.
        EXPECT_EQ(read->name, f.name);
        // A preset with no category is compared as an empty string, so it matches only an empty
        // group.
        EXPECT_EQ(read->category.value_or(""), f.group);
        EXPECT_FALSE(read->comment.value_or("").empty()) << "no description for a host's browser";
        // Each spec's id is looked up with a linear search through the parsed values; an id that
        // is missing fails the test, even if its default would be in range.
        for (const lithograph::ParamSpec& spec : kestrel::PARAMS) {
            const auto v = std::find_if(read->values.begin(), read->values.end(),
                                        [&](const auto& e) { return e.id == spec.id; });
            ASSERT_NE(v, read->values.end()) << spec.name << " is left to its default";
            EXPECT_GE(v->value, spec.min) << spec.name;
            EXPECT_LE(v->value, spec.max) << spec.name;
        }
    }
}

// The demonstration's plucked chords with a drum pattern of noise bursts,
// peaking at −6 dBFS.
std::vector<std::vector<float>> music() {
    // Lines below index x[0] and x[1], so the demo audio must have at least two channels.
    auto demo = kestrel_cli::demo_audio(48000.0);
    std::vector<std::vector<float>> x = demo.channels;
    // The fixed seed gives every preset the same noise on every run.
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
    // A burst every 12000 samples (0.25 s at 48 kHz); even hits start at 0.9 and odd hits at 0.5.
    for (std::size_t hit = 0; hit * 12000 < x[0].size(); ++hit) {
        const float level = hit % 2 ? 0.5f : 0.9f;
        // Each burst lasts up to 6000 samples and is cut short at the end of the buffer; the decay
        // exp(-i/900) falls to about 0.37 at i = 900 and about 0.0013 at i = 6000.
        for (std::size_t i = 0; i < 6000 && hit * 12000 + i < x[0].size(); ++i) {
            const float s = level * noise(rng) * std::exp(-static_cast<float>(i) / 900.0f);
            // The same sample goes to both channels, so the drums sit in the centre.
            x[0][hit * 12000 + i] += s;
            x[1][hit * 12000 + i] += s;
        }
    }
    float peak = 0;
    for (const auto& ch : x)
        for (float v : ch) peak = std::max(peak, std::fabs(v));
    // Scaling by 0.5 / peak sets the loudest sample to 0.5, which is about −6.02 dBFS.
    for (auto& ch : x)
        for (float& v : ch) v *= 0.5f / peak;
    return x;
}

// Takes x by value and processes the copy in place, so the caller's dry signal is left unchanged.
std::vector<std::vector<float>> render(const Preset& preset, std::vector<std::vector<float>> x) {
    kestrel::KestrelEngine engine(48000.0f);
    const std::vector<float> values = preset.values_for(kestrel::PARAMS);
    // The position i in values_for's result is passed as the parameter id.
    for (std::size_t i = 0; i < values.size(); ++i) engine.set_param(static_cast<std::uint32_t>(i), values[i]);
    // Blocks of 256 samples, with a shorter last block: 1000 samples run as 256, 256, 256 and 232.
    for (std::size_t at = 0; at < x[0].size(); at += 256) {
        const std::size_t n = std::min<std::size_t>(256, x[0].size() - at);
        std::span<float> channels[2] = {{x[0].data() + at, n}, {x[1].data() + at, n}};
        engine.process(std::span<const std::span<float>>(channels, 2));
    }
    return x;
}

// The mean square is taken over every sample of every channel together; with minus it is the RMS
// of the difference, which needs minus to have the same shape as a.
double rms(const std::vector<std::vector<float>>& a, const std::vector<std::vector<float>>* minus = nullptr) {
    double sum = 0;
    std::size_t n = 0;
    for (std::size_t c = 0; c < a.size(); ++c) {
        for (std::size_t i = 0; i < a[c].size(); ++i, ++n) {
            const double d = a[c][i] - (minus ? (*minus)[c][i] : 0.0f);
            sum += d * d;
        }
    }
    return n ? std::sqrt(sum / static_cast<double>(n)) : 0.0;
}

// The floor of 1e-12 turns silence into −240 dB instead of −infinity.
double db(double x) { return 20.0 * std::log10(std::max(x, 1e-12)); }

TEST(FactoryPresets, TheBankIsAudibleBelowFullScaleAndNoTwoAlike) {
    const auto dry = music();
    std::vector<std::vector<std::vector<float>>> outputs;
    std::vector<std::string> labels;
    for (const FactoryText& f : factory_texts()) {
        SCOPED_TRACE(label(f));
        const auto preset = Preset::parse(f.text);
        ASSERT_TRUE(preset) << preset.error();
        auto out = render(*preset, dry);
        float peak = 0;
        for (const auto& ch : out)
            for (float v : ch) peak = std::max(peak, std::fabs(v));
        // A peak below 1.0 means the output stays under 0 dBFS.
        EXPECT_LT(peak, 1.0f) << "peaks at " << db(peak) << " dBFS on a −6 dBFS input";
        EXPECT_GT(db(rms(out)), -50.0) << "silent";
        // Below −60 dB of difference from the input, the preset counts as doing nothing audible.
        EXPECT_GT(db(rms(out, &dry)), -60.0) << "sounds like the dry input";
        outputs.push_back(std::move(out));
        labels.push_back(label(f));
    }
    for (std::size_t i = 0; i < outputs.size(); ++i) {
        // j < i compares each pair once: n presets give n(n−1)/2 checks.
        for (std::size_t j = 0; j < i; ++j)
            EXPECT_GT(db(rms(outputs[i], &outputs[j])), -60.0) << labels[i] << " sounds like " << labels[j];
    }
}

}  // namespace
