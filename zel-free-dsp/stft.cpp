/*
 * The constructor plans an FFT and a periodic Hann window for every power-of-two size up to the
 * largest window, and configure selects one size and hop. push_to writes each incoming chunk,
 * windowed, into every open frame's slot, and at each hop boundary transforms the finished slot
 * and hands it to the sink that push or push_frames supplies.
 */
#include "zel-free-dsp/stft.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

namespace zel {

namespace {

constexpr float TWO_PI = 6.2831855f;

bool is_power_of_two(std::size_t n) { return n != 0 && (n & (n - 1)) == 0; }

}  // namespace

Stft::Stft(std::size_t largest_window, std::size_t largest_overlap, std::size_t window, std::size_t hop)
    : largest_window_(largest_window), slot_count_(largest_overlap + 1) {
    if (largest_window < MIN_WINDOW || !is_power_of_two(largest_window)) {
        throw std::invalid_argument("an STFT's largest window must be a power of two of at least " +
                                    std::to_string(MIN_WINDOW) + ", not " + std::to_string(largest_window));
    }
    // Windows are appended in size order, so size n starts at 128 + 256 + ... + n/2 = n - 128.
    for (std::size_t n = MIN_WINDOW; n <= largest_window; n *= 2) {
        transforms_.emplace_back(n);
        // Periodic Hann window, in float like everything downstream of it.
        for (std::size_t k = 0; k < n; ++k) {
            windows_.push_back(0.5f - 0.5f * std::cos(TWO_PI * static_cast<float>(k) / static_cast<float>(n)));
        }
    }
    // Every slot is sized for the largest window, so configure never reallocates.
    slots_.assign(slot_count_ * largest_window_, 0.0f);
    configure(window, hop);
}

void Stft::configure(std::size_t window, std::size_t hop) {
    if (window < MIN_WINDOW || window > largest_window_ || !is_power_of_two(window)) {
        throw std::invalid_argument("window " + std::to_string(window) + " must be a power of two from " +
                                    std::to_string(MIN_WINDOW) + " to " + std::to_string(largest_window_));
    }
    const std::size_t largest_overlap = slot_count_ - 1;
    // For example, window 1024 with hop 256 keeps 4 frames open at once and needs a largest
    // overlap of at least 4.
    if (hop == 0 || window % hop != 0 || window / hop > largest_overlap) {
        throw std::invalid_argument("hop " + std::to_string(hop) + " must divide window " + std::to_string(window) +
                                    ", at most " + std::to_string(largest_overlap) + " times");
    }
    window_ = window;
    hop_ = hop;
    // The index of window among the sizes 128, 256, ...: 1024 gives 3.
    transform_index_ = 0;
    while ((MIN_WINDOW << transform_index_) < window) ++transform_index_;
    clear();
}

void Stft::restart() { clear(); }

void Stft::clear() {
    std::fill(slots_.begin(), slots_.end(), 0.0f);
    position_ = 0;
    frame_count_ = 0;
}

void Stft::push(std::span<const float> samples, StftConsumer& consumer) {
    push_frames(samples, [&consumer](const SpectrumFrame& frame) {
        consumer.detector.detect(frame, consumer.sample_rate);
        consumer.frame_completed = true;
    });
}

void Stft::push_to(std::span<const float> samples, void* context, FrameSink sink) {
    const std::size_t n = window_;
    const std::size_t h = hop_;
    const std::size_t open_frames = n / h;
    const float* window = windows_.data() + (n - MIN_WINDOW);
    const RealPackedFft& fft = transforms_[transform_index_];

    std::size_t done = 0;
    while (done < samples.size()) {
        // The chunk up to the next hop boundary, never across it.
        const std::uint64_t p = position_;
        const std::uint64_t hops = p / h;
        // len stops at the next multiple of the hop: with hop 256 at position 300, at most 212
        // samples go in.
        const std::uint64_t boundary = (hops + 1) * h;
        const std::size_t len =
            static_cast<std::size_t>(std::min<std::uint64_t>(samples.size() - done, boundary - p));
        const float* in = samples.data() + done;

        // Frames hops + 1 .. hops + open_frames are open; the chunk starts at
        // offset p - (i*h - n) in frame i.
        for (std::uint64_t i = hops + 1; i <= hops + open_frames; ++i) {
            // Frame i starts at i*h - n: with n 1024, h 256 and p 300, frame 2 gets offset 812 and
            // frame 5 gets 44, and offset + len never passes n.
            const std::size_t offset = static_cast<std::size_t>(p + n - i * h);
            // Frames share slots by i modulo slot_count, and since slot_count exceeds open_frames,
            // no two open frames collide.
            float* __restrict out = slots_.data() + (i % slot_count_) * largest_window_ + offset;
            const float* __restrict w = window + offset;
            for (std::size_t j = 0; j < len; ++j) out[j] = in[j] * w[j];
        }
        position_ += len;
        done += len;

        // Only frame hops + 1 is complete here; it is transformed in its slot and passed on before
        // any later sample is written.
        if (position_ == boundary) {
            float* slot = slots_.data() + ((hops + 1) % slot_count_) * largest_window_;
            fft.forward({slot, n});
            sink(context, SpectrumFrame{{slot, n}, frame_count_, boundary});
            ++frame_count_;
        }
    }
}

}  // namespace zel
