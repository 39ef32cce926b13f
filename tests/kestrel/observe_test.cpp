#include "kestrel/observe.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>
#include <random>
#include <vector>

#include "zel-free-dsp/stft.h"

namespace {

using kestrel::Observation;
using kestrel::PeakRecord;
using kestrel::SpectrumBands;
using kestrel::VoiceRecord;

constexpr float FS = 48000.0f;
constexpr std::size_t N = 2048;

TEST(Spectrum, SilenceReadsMinus120Everywhere) {
    SpectrumBands bands;
    std::vector<float> power(N / 2, 0.0f);
    std::array<float, SpectrumBands::POINTS> out{};
    bands.fill(power, N, FS, out);
    for (const float db : out) EXPECT_EQ(db, -120.0f);
}

TEST(Spectrum, AFullScaleSineReadsZeroDecibels) {
    // Through the real analysis: a full-scale sine on a bin centre (bin 42,
    // 984.375 Hz) inside the band of the point nearest 1 kHz.
    zel::Stft stft(N, 4, N, 512);
    zel::PeakDetector detector(N);
    zel::StftConsumer consumer{detector, FS};
    std::vector<float> x(N * 8);
    const double f = 42.0 * FS / N;
    for (std::size_t i = 0; i < x.size(); ++i) x[i] = static_cast<float>(std::sin(2.0 * std::numbers::pi * f * i / FS));
    stft.push(x, consumer);

    SpectrumBands bands;
    std::array<float, SpectrumBands::POINTS> out{};
    bands.fill(detector.smoothed_power(), N, FS, out);
    std::size_t nearest = 0;
    for (std::size_t j = 0; j < out.size(); ++j) {
        if (std::fabs(std::log(SpectrumBands::point_frequency(j) / f)) <
            std::fabs(std::log(SpectrumBands::point_frequency(nearest) / f))) {
            nearest = j;
        }
    }
    EXPECT_NEAR(SpectrumBands::point_frequency(nearest), f, f * 0.02);
    EXPECT_NEAR(out[nearest], 0.0f, 0.05f);
    // Far from it, only the window's sidelobes: far below.
    EXPECT_LT(out[nearest + 20], -60.0f);
}

TEST(Spectrum, PointsWithoutABinInterpolateBetweenTheBinsAround) {
    // At 48 kHz the lowest points (40 Hz ..) fall between bins 1 and 2.
    std::vector<float> power(N / 2, 0.0f);
    const float bin_power = (0.5f * N / 4.0f) * (0.5f * N / 4.0f);  // a sine of amplitude 0.5
    power[1] = bin_power;
    power[2] = bin_power;
    SpectrumBands bands;
    std::array<float, SpectrumBands::POINTS> out{};
    bands.fill(power, N, FS, out);
    EXPECT_NEAR(out[0], 20.0f * std::log10(0.5f), 1e-4f);
    EXPECT_NEAR(SpectrumBands::point_frequency(159), 16000.0, 1e-6);
}

TEST(Spectrum, AFlatSpectrumReadsItsLevelEverywhere) {
    // Levels over the whole range the scope shows and beyond, each as a flat
    // power spectrum: every point reads 20 log10 of the magnitude, down to
    // the floor of -120 dB.
    const float scale = 4.0f / static_cast<float>(N);
    for (const double db : {-130.0, -119.9, -96.3, -60.0, -20.5, -6.0206, -0.01, 0.0, 3.0103, 12.0, 47.7}) {
        const double magnitude = std::pow(10.0, db / 20.0);
        const auto p = static_cast<float>(magnitude / scale * magnitude / scale);
        std::vector<float> power(N / 2, p);
        SpectrumBands bands;
        std::array<float, SpectrumBands::POINTS> out{};
        bands.fill(power, N, FS, out);
        const double expected = std::max(20.0 * std::log10(std::sqrt(static_cast<double>(p)) * scale), -120.0);
        for (std::size_t j = 0; j < out.size(); ++j) ASSERT_NEAR(out[j], expected, 2e-4) << db << " dB, point " << j;
    }
}

TEST(Spectrum, APeakAnywhereInAWideBandReadsItsLevel) {
    // One loud bin among quiet ones, at every place across the widest bands
    // (near 16 kHz a point spans a dozen bins, the last ending at bin 695):
    // some point reads it.
    const float scale = 4.0f / static_cast<float>(N);
    const float loud = (0.25f / scale) * (0.25f / scale);  // a sine of amplitude 0.25
    for (std::size_t k = 560; k <= 695; ++k) {
        std::vector<float> power(N / 2, 1e-6f);
        power[k] = loud;
        SpectrumBands bands;
        std::array<float, SpectrumBands::POINTS> out{};
        bands.fill(power, N, FS, out);
        ASSERT_NEAR(*std::max_element(out.begin(), out.end()), 20.0f * std::log10(0.25f), 1e-4f) << "bin " << k;
    }
}

std::vector<zel::Peak> peaks_with_strengths(const std::vector<float>& strengths) {
    std::vector<zel::Peak> peaks;
    for (std::size_t i = 0; i < strengths.size(); ++i) {
        peaks.push_back(zel::Peak{100.0f * static_cast<float>(i + 1), 0.1f, strengths[i]});
    }
    return peaks;
}

TEST(PeakThinning, SendsTheThirtyTwoStrongestInListOrder) {
    std::vector<float> strengths;
    for (int i = 0; i < 40; ++i) strengths.push_back(static_cast<float>((i * 17) % 40) / 40.0f + 0.01f);
    const auto peaks = peaks_with_strengths(strengths);
    std::array<PeakRecord, 32> out{};
    ASSERT_EQ(kestrel::thin_peaks(peaks, out), 32u);
    // The 8 weakest (strengths below 0.21) are left out; order is kept.
    float previous = 0.0f;
    for (const PeakRecord& p : out) {
        EXPECT_GT(p.strength, 0.2f);
        EXPECT_GT(p.frequency, previous);
        previous = p.frequency;
    }
}

TEST(PeakThinning, SendsAllOfAShortListAndZeroesTheRest) {
    for (const std::size_t n : {std::size_t{0}, std::size_t{5}, std::size_t{32}}) {
        const auto peaks = peaks_with_strengths(std::vector<float>(n, 0.5f));
        std::array<PeakRecord, 32> out;
        out.fill(PeakRecord{9.0f, 9.0f});
        ASSERT_EQ(kestrel::thin_peaks(peaks, out), n);
        for (std::size_t i = 0; i < 32; ++i) {
            EXPECT_EQ(out[i].frequency, i < n ? peaks[i].frequency : 0.0f);
            EXPECT_EQ(out[i].strength, i < n ? 0.5f : 0.0f);
        }
    }
}

Observation sample_observation() {
    Observation ob;
    ob.time = 123456;
    ob.sample_rate = FS;
    ob.peak_count = 2;
    ob.bank_damping = 0.0288821f;
    ob.dry_coefficient = 0.25f;
    ob.wet_gain = 0.75f;
    ob.peaks[0] = {440.0f, 0.9f};
    ob.peaks[1] = {880.0f, 0.4f};
    ob.voices[0] = VoiceRecord{440.0f, 0.8f, 0.0288821f, kestrel::VOICE_SOUNDING};
    ob.voices[23] = VoiceRecord{880.0f, 0.1f, 0.01f, kestrel::VOICE_FADING};
    for (std::size_t j = 0; j < ob.spectrum.size(); ++j) ob.spectrum[j] = -100.0f + static_cast<float>(j) * 0.5f;
    ob.note_classes = 0b000010010001;  // C, E, G
    ob.note_bend = -0.5f;
    return ob;
}

TEST(Frame, RoundTripsThroughTheTelemetryLayout) {
    const Observation ob = sample_observation();
    std::array<float, Observation::FRAME_SIZE> frame{};
    ob.to_frame(frame);
    EXPECT_EQ(frame[0], 123456.0f);
    EXPECT_EQ(frame[6], 440.0f);           // peak 0 frequency
    EXPECT_EQ(frame[70], 440.0f);          // voice 0 frequency
    EXPECT_EQ(frame[70 + 23 * 4 + 3], 3.0f);  // voice 23 state
    EXPECT_EQ(frame[166], -100.0f);        // spectrum point 0

    const auto back = Observation::from_frame(frame);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->time, ob.time);
    EXPECT_EQ(back->sample_rate, ob.sample_rate);
    EXPECT_EQ(back->peak_count, ob.peak_count);
    EXPECT_EQ(back->dry_coefficient, ob.dry_coefficient);
    EXPECT_EQ(back->wet_gain, ob.wet_gain);
    EXPECT_EQ(back->peaks[1].strength, 0.4f);
    EXPECT_EQ(back->voices[23].state, kestrel::VOICE_FADING);
    EXPECT_EQ(back->voices[0].gain_quarter, 0.8f);
    EXPECT_EQ(back->spectrum, ob.spectrum);
    EXPECT_EQ(back->note_classes, ob.note_classes);
    EXPECT_EQ(back->note_bend, ob.note_bend);
}

TEST(Frame, RefusesAnyOtherLength) {
    const std::vector<float> short_frame(Observation::FRAME_SIZE - 1), long_frame(Observation::FRAME_SIZE + 1);
    EXPECT_FALSE(Observation::from_frame(short_frame).has_value());
    EXPECT_FALSE(Observation::from_frame(long_frame).has_value());
    EXPECT_FALSE(Observation::from_frame({}).has_value());
}

TEST(Frame, TimeWrapsAndOddValuesAreTamed) {
    Observation ob = sample_observation();
    ob.time = (std::uint64_t{1} << 24) + 5;
    std::array<float, Observation::FRAME_SIZE> frame{};
    ob.to_frame(frame);
    EXPECT_EQ(frame[0], 5.0f);
    ob.time = (std::uint64_t{1} << 24) - 1;
    ob.to_frame(frame);
    EXPECT_EQ(frame[0], 16777215.0f);

    frame[0] = -3.0f;                                       // negative time
    frame[2] = 40.0f;                                       // too many peaks
    frame[70 + 3] = 7.0f;                                   // unknown state
    frame[70 + 4 + 3] = std::numeric_limits<float>::quiet_NaN();
    frame[70 + 8 + 3] = 2.9f;                               // rounds toward zero
    frame[326] = 70000.0f;                                  // classes beyond B
    frame[327] = std::numeric_limits<float>::infinity();    // bend out of range
    const auto back = Observation::from_frame(frame);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->time, 0u);
    EXPECT_EQ(back->peak_count, 32u);
    EXPECT_EQ(back->voices[0].state, 0);
    EXPECT_EQ(back->voices[1].state, 0);
    EXPECT_EQ(back->voices[2].state, 2);
    EXPECT_EQ(back->note_classes, 0x0FFF);
    EXPECT_EQ(back->note_bend, 0.0f);
}

TEST(Response, WithEveryVoiceIdleIsTheDryCoefficient) {
    struct Case {
        float dry;
        float wet;
        bool dry_cut;
        float expected;
    };
    // Mix 0 %; Mix 100 % with the dry signal through the wet path; Mix
    // 100 % with Dry Cut.
    for (const Case c : {Case{1.0f, 0.0f, false, 1.0f}, Case{0.0f, 1.0f, false, 1.0f}, Case{0.0f, 1.0f, true, 0.0f}}) {
        Observation ob;
        ob.sample_rate = FS;
        ob.bank_damping = 0.03f;
        ob.dry_coefficient = c.dry + (c.dry_cut ? 0.0f : c.wet);
        ob.wet_gain = c.wet;
        ob.voices[4] = VoiceRecord{1000.0f, 0.5f, 0.03f, kestrel::VOICE_IDLE};  // idle: ignored
        for (const double f : {20.0, 440.0, 1000.0, 15000.0, 30000.0}) EXPECT_DOUBLE_EQ(ob.response(f), c.expected);
    }
}

TEST(Response, AVoicePeaksAtItsFrequencyAsABandPass) {
    Observation ob;
    ob.sample_rate = FS;
    ob.bank_damping = 0.03f;
    ob.dry_coefficient = 1.0f;  // Mix 100 %, dry through
    ob.wet_gain = 1.0f;
    ob.voices[0] = VoiceRecord{1000.0f, 0.25f, 0.015f, kestrel::VOICE_HOLDING};  // gain 1, narrowed by resonance
    // At its centre the band-pass gives gain × k / kv in phase.
    EXPECT_NEAR(ob.response(1000.0), 1.0 + 1.0 * 0.03 / 0.015, 1e-4);
    // Far away, almost nothing but the dry path.
    EXPECT_NEAR(ob.response(100.0), 1.0, 0.01);
    // A damping below k / 4 (or not a number) counts as k / 4.
    ob.voices[0].damping = std::numeric_limits<float>::quiet_NaN();
    EXPECT_NEAR(ob.response(1000.0), 1.0 + 0.03 / 0.0075, 1e-3);
    ob.voices[0].damping = 0.0f;
    EXPECT_NEAR(ob.response(1000.0), 1.0 + 0.03 / 0.0075, 1e-3);
}

// A scope asks for the response at hundreds of frequencies at once, four
// side by side: each must be exactly what asking one at a time gives, for
// any number of voices (none, a few, all), any count of frequencies (not a
// multiple of four, more than one batch) and frequencies up to and past
// the Nyquist limit.
TEST(Response, ManyFrequenciesAtOnceGiveExactlyWhatEachGivesAlone) {
    struct Case {
        std::size_t voices;
        std::size_t frequencies;
        float sample_rate;
    };
    const Case cases[] = {{0, 7, 48000.0f}, {1, 1, 44100.0f}, {5, 301, 48000.0f},
                          {24, 64, 96000.0f}, {24, 130, 22050.0f}, {17, 3, 48000.0f}};
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.voices << " voices, " << c.frequencies << " frequencies at "
                                        << c.sample_rate);
        Observation ob;
        ob.sample_rate = c.sample_rate;
        ob.bank_damping = 0.02f;
        ob.dry_coefficient = 0.5f;
        ob.wet_gain = 0.8f;
        for (std::size_t v = 0; v < c.voices; ++v)
            ob.voices[v] = VoiceRecord{40.0f * std::pow(500.0f, unit(rng)), unit(rng), 0.001f + 0.05f * unit(rng),
                                       static_cast<std::uint8_t>(1 + v % 3)};
        const Observation::Response response(ob);
        std::vector<double> frequencies, tangents;
        for (std::size_t i = 0; i < c.frequencies; ++i) {
            frequencies.push_back(20.0 * std::pow(1500.0, unit(rng)));
            tangents.push_back(response.tangent(frequencies.back()));
        }
        std::vector<double> many(c.frequencies);
        response.at_tangents(tangents, many);
        for (std::size_t i = 0; i < c.frequencies; ++i) {
            const double alone = response.at(frequencies[i]);
            EXPECT_EQ(std::memcmp(&many[i], &alone, sizeof alone), 0)
                << frequencies[i] << " Hz: " << many[i] << " vs " << alone;
        }
    }
}

}  // namespace
