#include "kestrel/observe.h"

#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <numbers>

#include "kestrel/bank.h"

namespace kestrel {

namespace {

constexpr double LOWEST_POINT_HZ = 40.0;
constexpr double POINT_SPAN = 400.0;  // 40 Hz .. 16 kHz
// Half a point's width as a frequency factor: 400^(1/318).
constexpr double HALF_POINT = 1.0190197;
// A magnitude of 1e-9 (-180 dB), as energy.
constexpr float LEAST_ENERGY = 1e-18f;
constexpr float LEAST_DB = -120.0f;
constexpr int THINNING_STEPS = 20;
constexpr float TIME_MODULUS = 16777216.0f;  // 2^24: every whole number below it is exact as a float

// A frame float as a whole number: truncated, negatives and NaN 0, too
// large ones the largest count.
std::uint64_t whole(float x) {
    if (!(x > 0.0f)) return 0;
    if (x >= 18446744073709551616.0f) return UINT64_MAX;
    return static_cast<std::uint64_t>(x);
}

// 10 log10 e, to about 1e-5 dB, for four energies e; below LEAST_ENERGY (a
// NaN too) as for LEAST_ENERGY. The scope shows 160 of these per analysis
// frame, worked out on the audio thread: e = 2^x × m with m in [√½, √2),
// and ln m = 2 atanh((m − 1) / (m + 1)) as its series, which is exact to a
// float's precision by its fifth term.
using F4 = float __attribute__((vector_size(16)));
using I4 = std::int32_t __attribute__((vector_size(16)));

F4 decibels(F4 e) {
    e = e > LEAST_ENERGY ? e : LEAST_ENERGY;
    const auto bits = reinterpret_cast<I4>(e);
    // Positive and normal: the exponent field is 1 .. 254.
    const I4 exponent = (bits >> 23) - 127;
    const auto m = reinterpret_cast<F4>((bits & 0x007fffff) | 0x3f800000);
    const I4 high = m > std::numbers::sqrt2_v<float>;  // all bits set where true
    const F4 mantissa = high ? m * 0.5f : m;
    const F4 x = __builtin_convertvector(exponent - high, F4);
    const F4 s = (mantissa - 1.0f) / (mantissa + 1.0f);
    const F4 s2 = s * s;
    const F4 series = 1.0f + s2 * (1.0f / 3.0f + s2 * (1.0f / 5.0f + s2 * (1.0f / 7.0f + s2 * (1.0f / 9.0f))));
    const F4 ln = x * std::numbers::ln2_v<float> + 2.0f * s * series;
    return 10.0f / std::numbers::ln10_v<float> * ln;
}

// The largest of power[first .. last].
float band_peak(const float* power, std::uint32_t first, std::uint32_t last) {
    float p = power[first];
    std::uint32_t k = first + 1;
    if (last - first >= 8) {
        // Four running maxima at a time: the maximum does not depend on the
        // order it is taken in.
        __m128 peak = _mm_loadu_ps(power + k);
        for (k += 4; k + 3 <= last; k += 4) peak = _mm_max_ps(peak, _mm_loadu_ps(power + k));
        alignas(16) float four[4];
        _mm_store_ps(four, peak);
        p = std::max({p, four[0], four[1], four[2], four[3]});
    }
    for (; k <= last; ++k) p = std::max(p, power[k]);
    return p;
}

std::uint8_t state_code(const Voice& voice) {
    switch (voice.status) {
        case VoiceStatus::Idle: return VOICE_IDLE;
        case VoiceStatus::Sounding: return voice.holding ? VOICE_HOLDING : VOICE_SOUNDING;
        case VoiceStatus::Releasing:
        case VoiceStatus::Stealing: return VOICE_FADING;
    }
    return VOICE_IDLE;
}

}  // namespace

// ---- spectrum ----------------------------------------------------------------------

double SpectrumBands::point_frequency(std::size_t j) {
    return LOWEST_POINT_HZ * std::pow(POINT_SPAN, static_cast<double>(j) / static_cast<double>(POINTS - 1));
}

void SpectrumBands::build(std::size_t n, float sample_rate) {
    const std::size_t c = n / 2;
    const double spacing = static_cast<double>(sample_rate) / static_cast<double>(n);
    for (std::size_t j = 0; j < POINTS; ++j) {
        const double f = point_frequency(j);
        const double low = std::ceil(f / HALF_POINT / spacing);
        const double high = std::min(std::floor(f * HALF_POINT / spacing), static_cast<double>(c - 1));
        Band& band = bands_[j];
        if (high < low) {
            // No bin inside the band: interpolate between the bins around it.
            // Past the last bin (a low sample rate) the last pair's far end
            // is used rather than extrapolating.
            const double position = f / spacing;
            const double first = std::min(std::floor(position), static_cast<double>(c - 2));
            band.first = static_cast<std::uint32_t>(std::max(first, 0.0));
            band.fraction = static_cast<float>(std::clamp(position - band.first, 0.0, 1.0));
            band.interpolate = true;
        } else {
            band.first = static_cast<std::uint32_t>(low);
            band.last = static_cast<std::uint32_t>(high);
            band.interpolate = false;
        }
    }
    built_size_ = n;
    built_rate_ = sample_rate;
}

void SpectrumBands::fill(std::span<const float> power, std::size_t n, float sample_rate,
                         std::span<float, POINTS> out) {
    if (n < 4 || power.size() < n / 2 || !(sample_rate > 0.0f)) {
        std::fill(out.begin(), out.end(), LEAST_DB);
        return;
    }
    if (n != built_size_ || sample_rate != built_rate_) build(n, sample_rate);
    // The level of a point is 20 log10 of its magnitude, sqrt(p) × scale,
    // which is 10 log10 of p × scale²: the powers are gathered first, then
    // turned into decibels in one loop without branches or calls.
    const float scale = 4.0f / static_cast<float>(n);
    const float scale2 = scale * scale;
    std::array<float, POINTS> energy;
    for (std::size_t j = 0; j < POINTS; ++j) {
        const Band& band = bands_[j];
        float p;
        if (band.interpolate) {
            const float a = power[band.first], b = power[band.first + 1];
            p = a + (b - a) * band.fraction;
        } else {
            p = band_peak(power.data(), band.first, band.last);
        }
        energy[j] = p * scale2;
    }
    static_assert(POINTS % 4 == 0);
    for (std::size_t j = 0; j < POINTS; j += 4) {
        const F4 db = decibels(F4{energy[j], energy[j + 1], energy[j + 2], energy[j + 3]});
        for (std::size_t r = 0; r < 4; ++r) out[j + r] = std::max(db[r], LEAST_DB);
    }
}

// ---- peaks --------------------------------------------------------------------------

std::size_t thin_peaks(std::span<const zel::Peak> peaks, std::span<PeakRecord> out) {
    float limit = -1.0f;
    if (peaks.size() > out.size()) {
        // The lowest strength that still leaves at least out.size() peaks
        // above it, to 20 halvings.
        float low = 0.0f, high = 1.0f;
        for (int step = 0; step < THINNING_STEPS; ++step) {
            const float mid = (low + high) / 2.0f;
            std::size_t above = 0;
            for (const zel::Peak& p : peaks) above += p.strength > mid;
            if (above < out.size()) {
                high = mid;
            } else {
                low = mid;
            }
        }
        limit = low;
    }
    std::size_t count = 0;
    for (const zel::Peak& p : peaks) {
        if (count == out.size()) break;
        if (p.strength > limit) out[count++] = {p.frequency, p.strength};
    }
    std::fill(out.begin() + static_cast<std::ptrdiff_t>(count), out.end(), PeakRecord{});
    return count;
}

// ---- observation ------------------------------------------------------------------------

void Observation::observe_analysis(const zel::PeakDetector& detector, float rate) {
    bands_.fill(detector.smoothed_power(), detector.size(), rate, spectrum);
    peak_count = static_cast<std::uint32_t>(thin_peaks(detector.peaks(), peaks));
}

void Observation::observe_voices(std::uint64_t t, const Bank& bank, float dry, float wet, bool dry_cut, float rate) {
    time = t;
    sample_rate = rate;
    bank_damping = static_cast<float>(bank.damping());
    dry_coefficient = dry + (dry_cut ? 0.0f : wet);
    wet_gain = wet;
    for (std::size_t v = 0; v < VOICES; ++v) {
        const Voice& voice = bank.voice(v);
        voices[v] = VoiceRecord{
            .frequency = static_cast<float>(voice.frequency.value),
            .gain_quarter = static_cast<float>(bank.gain(v) * 0.25),
            .damping = static_cast<float>(bank.filters().damping(0, v)),
            .state = state_code(voice),
        };
    }
}

void Observation::observe(std::uint64_t t, const Bank& bank, const zel::PeakDetector& detector, float dry,
                          float wet, bool dry_cut, float rate) {
    observe_voices(t, bank, dry, wet, dry_cut, rate);
    observe_analysis(detector, rate);
    analysis_valid_ = false;
}

void Observation::observe(std::uint64_t t, const Bank& bank, const zel::PeakDetector& detector, float dry,
                          float wet, bool dry_cut, float rate, std::uint64_t analysis) {
    observe_voices(t, bank, dry, wet, dry_cut, rate);
    if (!analysis_valid_ || analysis != analysis_seen_) {
        observe_analysis(detector, rate);
        analysis_seen_ = analysis;
        analysis_valid_ = true;
    }
}

void Observation::to_frame(std::span<float, FRAME_SIZE> out) const {
    float* o = out.data();
    *o++ = static_cast<float>(time % static_cast<std::uint64_t>(TIME_MODULUS));
    *o++ = sample_rate;
    *o++ = static_cast<float>(peak_count);
    *o++ = bank_damping;
    *o++ = dry_coefficient;
    *o++ = wet_gain;
    for (const PeakRecord& p : peaks) {
        *o++ = p.frequency;
        *o++ = p.strength;
    }
    for (const VoiceRecord& v : voices) {
        *o++ = v.frequency;
        *o++ = v.gain_quarter;
        *o++ = v.damping;
        *o++ = static_cast<float>(v.state);
    }
    o = std::copy(spectrum.begin(), spectrum.end(), o);
    *o++ = static_cast<float>(note_classes);
    *o = note_bend;
}

std::optional<Observation> Observation::from_frame(std::span<const float> frame) {
    if (frame.size() != FRAME_SIZE) return std::nullopt;
    Observation ob;
    const float* in = frame.data();
    ob.time = whole(*in++);
    ob.sample_rate = *in++;
    ob.peak_count = static_cast<std::uint32_t>(std::min<std::uint64_t>(whole(*in++), PEAKS));
    ob.bank_damping = *in++;
    ob.dry_coefficient = *in++;
    ob.wet_gain = *in++;
    for (PeakRecord& p : ob.peaks) {
        p.frequency = *in++;
        p.strength = *in++;
    }
    for (VoiceRecord& v : ob.voices) {
        v.frequency = *in++;
        v.gain_quarter = *in++;
        v.damping = *in++;
        const std::uint64_t code = std::min<std::uint64_t>(whole(*in++), 255);
        v.state = code >= 4 ? static_cast<std::uint8_t>(VOICE_IDLE) : static_cast<std::uint8_t>(code);
    }
    std::copy(in, in + POINTS, ob.spectrum.begin());
    in += POINTS;
    ob.note_classes = *note_classes_of(frame);
    const float bend = *++in;
    ob.note_bend = bend >= -2.0f && bend <= 2.0f ? bend : 0.0f;
    return ob;
}

std::optional<std::uint16_t> Observation::note_classes_of(std::span<const float> frame) {
    if (frame.size() != FRAME_SIZE) return std::nullopt;
    return static_cast<std::uint16_t>(std::min<std::uint64_t>(whole(frame[FRAME_SIZE - 2]), 0x0FFF));
}

double Observation::response(double x) const { return Response(*this).at(x); }

Observation::Response::Response(const Observation& ob)
    : fs_(std::fmax(static_cast<double>(ob.sample_rate), 1.0)), dry_(ob.dry_coefficient) {
    const double k = ob.bank_damping;
    const double w = ob.wet_gain;
    for (const VoiceRecord& v : ob.voices) {
        if (v.state == VOICE_IDLE || !(v.gain_quarter > 0.0f) || !(v.frequency > 0.0f)) continue;
        // fmax also replaces a damping that is not a number.
        terms_[count_++] = {std::tan(std::numbers::pi * std::min(v.frequency / fs_, 0.499)),
                            std::fmax(static_cast<double>(v.damping), 0.25 * k),
                            4.0 * static_cast<double>(v.gain_quarter) * k * w};
    }
}

double Observation::Response::tangent(double x) const { return std::tan(std::numbers::pi * std::min(x / fs_, 0.499)); }

double Observation::Response::at(double x) const { return at_tangent(tangent(x)); }

double Observation::Response::at_tangent(double omega_x) const {
    double re = dry_, im = 0.0;
    for (std::size_t i = 0; i < count_; ++i) {
        const Term& v = terms_[i];
        const double omega = omega_x / v.tangent;
        const double o2 = omega * omega;
        const double a = 1.0 - o2;
        const double b = v.damping * omega;
        const double scale = v.weight / (b * b + a * a);
        re += scale * v.damping * o2;
        im += scale * omega * a;
    }
    return std::hypot(re, im);
}

namespace {

// Four frequencies' sums side by side: at_tangent's arithmetic, lane by
// lane, in its order, so that every lane rounds as the scalar sum does (no
// multiply-add is fused: neither build has one to fuse with). Its two
// divisions per voice are most of a scope's curve, and AVX does four at once.
using D4 = double __attribute__((vector_size(32)));

#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__)
__attribute__((target_clones("avx", "default")))
#endif
void sum_voices(const double* tangents, std::size_t n, double dry, const double* voice_tangents,
                const double* dampings, const double* weights, std::size_t count, double* re_out, double* im_out) {
    for (std::size_t i = 0; i < n; i += 4) {
        D4 omega_x;
        std::memcpy(&omega_x, tangents + i, sizeof omega_x);
        D4 re = D4{} + dry, im = D4{};
        for (std::size_t k = 0; k < count; ++k) {
            const double tangent = voice_tangents[k], damping = dampings[k], weight = weights[k];
            const D4 omega = omega_x / tangent;
            const D4 o2 = omega * omega;
            const D4 a = 1.0 - o2;
            const D4 b = damping * omega;
            const D4 scale = weight / (b * b + a * a);
            re += scale * damping * o2;
            im += scale * omega * a;
        }
        std::memcpy(re_out + i, &re, sizeof re);
        std::memcpy(im_out + i, &im, sizeof im);
    }
}

}  // namespace

bool Observation::Response::same(const Response& other) const {
    return count_ == other.count_ && std::memcmp(&fs_, &other.fs_, sizeof fs_) == 0 &&
           std::memcmp(&dry_, &other.dry_, sizeof dry_) == 0 &&
           std::memcmp(terms_.data(), other.terms_.data(), count_ * sizeof(Term)) == 0;
}

void Observation::Response::at_tangents(std::span<const double> tangents, std::span<double> out) const {
    double tangent[VOICES], damping[VOICES], weight[VOICES];
    for (std::size_t k = 0; k < count_; ++k) {
        tangent[k] = terms_[k].tangent;
        damping[k] = terms_[k].damping;
        weight[k] = terms_[k].weight;
    }
    constexpr std::size_t CHUNK = 64;
    double omega[CHUNK], re[CHUNK], im[CHUNK];
    for (std::size_t from = 0; from < tangents.size(); from += CHUNK) {
        const std::size_t n = std::min(CHUNK, tangents.size() - from);
        // Whole fours: the last is padded with a harmless tangent.
        const std::size_t padded = (n + 3) / 4 * 4;
        std::copy_n(tangents.begin() + static_cast<std::ptrdiff_t>(from), n, omega);
        std::fill(omega + n, omega + padded, 1.0);
        sum_voices(omega, padded, dry_, tangent, damping, weight, count_, re, im);
        for (std::size_t i = 0; i < n; ++i) out[from + i] = std::hypot(re[i], im[i]);
    }
}

}  // namespace kestrel
