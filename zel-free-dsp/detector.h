#pragma once
// Finds the sinusoidal components of each analysis frame.
//
// Per frame the detector updates a magnitude spectrum and a smoothed power
// spectrum, takes the mean smoothed power as the spectrum's level, and keeps
// the local maxima that stand far enough above the previous frame's level and
// whose neighbours fall off like the main lobe of a Hann-windowed sinusoid.
// Each accepted peak gets a frequency (from the phase advance since the last
// frame when the hop allows it, otherwise by interpolating between bins), the
// sinusoid's amplitude and a strength between 0 and 1.
//
// Everything is 32-bit; nothing allocates after construction.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace zel {

// One detected spectral peak.
struct Peak {
    float frequency = 0.0f;  // Hz
    float amplitude = 0.0f;  // linear amplitude of the sinusoid; a full-scale sine gives 1
    float strength = 0.0f;   // 0..1: sinusoid shape times how far it clears the threshold
};

// One frame of the short-time transform, as handed to the detector.
struct SpectrumFrame {
    std::span<const float> spectrum;  // packed spectrum of RealPackedFft; its length is the size n
    std::uint64_t number = 0;         // frames completed before this one since the last restart
    std::uint64_t end = 0;            // one past the position of the frame's last sample
};

// W(x) = sin(pi x) / (pi x) / (1 - x^2): the main lobe of a Hann window's
// transform at x bins from its centre, normalised to W(0) = 1.
float hann_kernel(float x);

class PeakDetector {
public:
    // n: the analysis size (a power of two of at least 4), the length of the
    // packed spectra it will see. Throws std::invalid_argument otherwise.
    explicit PeakDetector(std::size_t n);

    // Processes one frame. The frame's spectrum must hold exactly n floats
    // (throws std::invalid_argument otherwise: a wiring error, not data).
    void detect(const SpectrumFrame& frame, float sample_rate);

    // Zeroes the spectra and the mean, forgets the previous frame and clears
    // the peaks; the threshold stays.
    void restart();

    // The peaks of the last frame in increasing bin order, at most n / 4.
    std::span<const Peak> peaks() const { return {peaks_.data(), peak_count_}; }
    // The smoothed power of bins 0 .. n/2 - 1.
    std::span<const float> smoothed_power() const { return smoothed_; }
    // |X[k]| of the last frame, bins 0 .. n/2 - 1.
    std::span<const float> magnitudes() const { return magnitudes_; }
    // Mean smoothed power of bins 1 .. n/2 - 1 after the last frame.
    float mean_power() const { return mean_power_; }

    // Level a peak must reach above the mean power, in dB.
    float threshold() const { return threshold_; }
    void set_threshold(float db) { threshold_ = db; }

    std::size_t size() const { return n_; }

private:
    std::size_t n_;
    bool has_previous_frame_ = false;
    std::uint64_t previous_end_ = 0;
    std::vector<float> magnitudes_;
    std::vector<float> smoothed_;
    std::vector<float> previous_spectrum_;
    std::vector<Peak> peaks_;  // capacity n / 4, never resized after construction
    std::size_t peak_count_ = 0;
    float mean_power_ = 0.0f;
    float threshold_ = 0.0f;
};

}  // namespace zel
