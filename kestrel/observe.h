#pragma once
// A snapshot of what the effect is doing, small enough to cross from the
// audio thread to the editor as one telemetry frame of 328 floats: a
// 160-point log-frequency spectrum of the analysed input, up to 32 detected
// peaks, the state of the 24 voices, the mix gains and the notes steering
// the tuning.
//
// The audio thread fills one (`observe`, allocation-free) and writes it out
// (`to_frame`); the editor parses frames back (`from_frame`) and asks for the
// effect's frequency response (`response`).
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "zel-free-dsp/detector.h"

namespace kestrel {

class Bank;

struct VoiceRecord {
    float frequency = 0.0f;     // Hz
    float gain_quarter = 0.0f;  // voice gain / 4 (1 for a full-level candidate)
    float damping = 0.0f;       // of the voice's first resonator
    std::uint8_t state = 0;     // VoiceState
};

// Voice state codes in a frame.
enum VoiceState : std::uint8_t {
    VOICE_IDLE = 0,
    VOICE_SOUNDING = 1,
    VOICE_HOLDING = 2,  // sounding, held by amplitude regulation
    VOICE_FADING = 3,   // releasing or being stolen
};

struct PeakRecord {
    float frequency = 0.0f;  // Hz
    float strength = 0.0f;
};

// Where each spectrum point reads the detector's smoothed power: the largest
// bin within half a point's width, or, where no bin falls inside (low
// frequencies), a linear interpolation between the two bins around it.
// Built for one sample rate and analysis size, and rebuilt only when they
// change, so that filling the spectrum costs one short maximum per point.
class SpectrumBands {
public:
    static constexpr std::size_t POINTS = 160;

    // The frequency of point j: 40 × 400^(j / 159) Hz.
    static double point_frequency(std::size_t j);

    // Fills `out` (dB, at least −120) from the smoothed power of an analysis
    // of size n (power holds the n / 2 bins 0 .. n/2 − 1).
    void fill(std::span<const float> power, std::size_t n, float sample_rate, std::span<float, POINTS> out);

private:
    struct Band {
        std::uint32_t first = 0;  // bins first .. last, or interpolation from bin `first`
        std::uint32_t last = 0;
        float fraction = 0.0f;  // interpolation position beyond `first`
        bool interpolate = false;
    };
    void build(std::size_t n, float sample_rate);

    std::array<Band, POINTS> bands_{};
    std::size_t built_size_ = 0;
    float built_rate_ = 0.0f;
};

// Copies up to `out.size()` (32) peaks in list order. When there are more, a
// strength limit found by bisection keeps (about) the strongest ones.
// Returns how many were written; the rest of `out` is zeroed.
std::size_t thin_peaks(std::span<const zel::Peak> peaks, std::span<PeakRecord> out);

class Observation {
public:
    static constexpr std::size_t VOICES = 24;
    static constexpr std::size_t PEAKS = 32;
    static constexpr std::size_t POINTS = SpectrumBands::POINTS;
    static constexpr std::size_t FRAME_SIZE = 328;

    // Refills the snapshot from the engine's state. dry and wet are the
    // crossfade's gains; with dry cut off the dry input also passes the wet
    // path, so it reaches the output with dry + wet.
    void observe(std::uint64_t time, const Bank& bank, const zel::PeakDetector& detector, float dry, float wet,
                 bool dry_cut, float sample_rate);
    // The same, but the spectrum and peaks are read from the detector only
    // when `analysis` differs from the value given last time (the caller
    // changes it whenever the detector has new results), so that a
    // snapshot per audio block costs little more than the voice copies.
    void observe(std::uint64_t time, const Bank& bank, const zel::PeakDetector& detector, float dry, float wet,
                 bool dry_cut, float sample_rate, std::uint64_t analysis);

    // Writes the telemetry frame: time mod 2^24, sample rate, peak count,
    // bank damping, dry coefficient, wet gain, 32 × (frequency, strength),
    // 24 × (frequency, gain / 4, damping, state), 160 spectrum values,
    // the steering pitch classes (a 12-bit mask) and their bend.
    void to_frame(std::span<float, FRAME_SIZE> out) const;
    // Parses a frame; none unless it holds exactly 328 floats.
    static std::optional<Observation> from_frame(std::span<const float> frame);
    // Only the steering pitch classes of a frame, read as from_frame reads
    // them, for what needs no more of it; none unless it holds 328 floats.
    static std::optional<std::uint16_t> note_classes_of(std::span<const float> frame);

    // The magnitude of the effect's transfer function at `frequency` Hz as
    // the snapshot describes it: the dry coefficient plus every running
    // voice's band-pass, scaled by its gain, k and the wet gain. 64-bit.
    double response(double frequency) const;

    // The same at many frequencies, as a scope draws it: what each voice
    // adds is worked out once (its tangent and weights), and `at` answers
    // exactly what `response` would.
    class Response {
    public:
        explicit Response(const Observation& ob);
        double at(double frequency) const;

        // What `at` works from for a frequency: its tangent, which depends
        // only on the frequency and the sample rate, so that a scope keeps
        // it per column from frame to frame.
        double tangent(double frequency) const;
        double sample_rate() const { return fs_; }
        // `at` for many frequencies given by their tangents:
        // out[i] = at(f) where tangents[i] = tangent(f), bit for bit. Four
        // frequencies are worked out side by side, each summing the voices
        // in the same order as `at`. out is at least as long as tangents.
        void at_tangents(std::span<const double> tangents, std::span<double> out) const;
        // Whether another answers exactly as this one does: the same sample
        // rate, dry coefficient and voices' terms, bit for bit.
        bool same(const Response& other) const;

    private:
        double at_tangent(double omega_x) const;
        struct Term {
            double tangent, damping, weight;
        };
        double fs_;
        double dry_;
        std::array<Term, VOICES> terms_{};
        std::size_t count_ = 0;
    };

    std::array<VoiceRecord, VOICES> voices{};
    std::uint64_t time = 0;
    std::array<PeakRecord, PEAKS> peaks{};
    std::array<float, POINTS> spectrum{};
    float sample_rate = 0.0f;
    float bank_damping = 0.0f;
    float dry_coefficient = 0.0f;
    float wet_gain = 0.0f;
    std::uint32_t peak_count = 0;
    // The pitch classes of the notes steering the tuning (bit c for class
    // c, C = 0; none while the selected grid does) and their bend in
    // semitones.
    std::uint16_t note_classes = 0;
    float note_bend = 0.0f;

private:
    void observe_analysis(const zel::PeakDetector& detector, float sample_rate);
    void observe_voices(std::uint64_t time, const Bank& bank, float dry, float wet, bool dry_cut, float sample_rate);

    SpectrumBands bands_;
    std::uint64_t analysis_seen_ = 0;
    bool analysis_valid_ = false;
};

}  // namespace kestrel
