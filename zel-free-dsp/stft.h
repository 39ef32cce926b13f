#pragma once
// Short-time Fourier transform of a mono stream, feeding the peak detector.
//
// Every sample is windowed the moment it arrives: it belongs to window / hop
// overlapping frames, and is multiplied by its window value in each of them
// and written into each frame's own slot. When a hop boundary is reached the
// frame ending there already sits windowed in its slot and is transformed in
// place, with no copy, and handed on at once.
//
// Frame i (i >= 1, counted from the last restart) covers positions
// i*hop - window .. i*hop - 1 and uses slot i mod (largest overlap + 1);
// positions before 0 count as zeros. There is one slot more than frames open
// at once, so a frame's slot is reused only by frame i + slots, whose first
// sample comes a hop after frame i was handed on.
//
// Window sizes are 128 * 2^j up to the largest window fixed at construction;
// one window and hop are active at a time, and the slots are sized for the
// largest, so reconfiguring never allocates. push() never allocates.
#include <cstddef>
#include <cstdint>
#include <span>
#include <type_traits>
#include <vector>

#include "zel-free-dsp/aligned.h"
#include "zel-free-dsp/detector.h"
#include "zel-free-dsp/fft.h"

namespace zel {

// Where push() delivers its frames: the detector, the sample rate passed on
// to it, and a flag that push() sets whenever at least one frame completed
// during the call (it never clears it).
struct StftConsumer {
    PeakDetector& detector;
    float sample_rate;  // Hz
    bool frame_completed = false;
};

class Stft {
public:
    static constexpr std::size_t MIN_WINDOW = 128;

    // Throws std::invalid_argument "an STFT's largest window must be a power
    // of two of at least 128, not {n}", or what configure() throws.
    Stft(std::size_t largest_window, std::size_t largest_overlap, std::size_t window, std::size_t hop);

    // Sets the active window and hop, clears every slot and starts counting
    // from 0. Throws std::invalid_argument (and changes nothing) with
    // "window {window} must be a power of two from 128 to {largest}" or
    // "hop {hop} must divide window {window}, at most {largest overlap} times".
    void configure(std::size_t window, std::size_t hop);

    // Clears every slot and starts counting from 0; window and hop stay.
    void restart();

    // Consumes a block of any length; each frame completed on the way is
    // transformed and given to the consumer's detector before the next
    // sample is written.
    void push(std::span<const float> samples, StftConsumer& consumer);

    // The same, handing each completed frame to on_frame(const SpectrumFrame&)
    // instead of a detector. The spectrum stays valid until the next push.
    template <class OnFrame>
    void push_frames(std::span<const float> samples, OnFrame&& on_frame) {
        using Fn = std::remove_reference_t<OnFrame>;
        push_to(samples, &on_frame, [](void* context, const SpectrumFrame& frame) {
            (*static_cast<Fn*>(context))(frame);
        });
    }

    std::size_t largest_window() const { return largest_window_; }
    std::size_t slot_count() const { return slot_count_; }
    std::size_t window() const { return window_; }
    std::size_t hop() const { return hop_; }
    // Samples pushed since the last restart.
    std::uint64_t position() const { return position_; }
    // Frames completed since the last restart.
    std::uint64_t frame_count() const { return frame_count_; }
    // The periodic Hann windows of every size, 128 first; size n starts at n - 128.
    std::span<const float> windows() const { return windows_; }

private:
    using FrameSink = void (*)(void* context, const SpectrumFrame& frame);
    void push_to(std::span<const float> samples, void* context, FrameSink sink);
    void clear();

    std::vector<RealPackedFft> transforms_;  // sizes 128, 256, ... largest window
    std::vector<float> windows_;
    AlignedVector<float> slots_;             // slot_count_ * largest_window_ floats
    std::size_t largest_window_;
    std::size_t slot_count_;
    std::size_t window_ = 0;
    std::size_t hop_ = 0;
    std::size_t transform_index_ = 0;        // transforms_ entry for window_
    std::uint64_t position_ = 0;
    std::uint64_t frame_count_ = 0;
};

}  // namespace zel
