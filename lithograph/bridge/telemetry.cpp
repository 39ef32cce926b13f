#include "lithograph/bridge/telemetry.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

namespace lithograph {

namespace w = telemetry_word;

namespace {

constexpr std::uint32_t bits(float v) { return std::bit_cast<std::uint32_t>(v); }
constexpr float value(std::uint32_t b) { return std::bit_cast<float>(b); }

std::size_t slot_at(std::size_t frame_capacity, std::uint32_t seq) {
    return w::FRAME_SLOTS + (frame_capacity + 1) * (seq & 1u);
}

// The sinks the engine reports through during write_block; they live on the
// stack for the duration of the call.
class TapMeters final : public MeterSink {
public:
    explicit TapMeters(TelemetryTap& tap) : tap_(tap) {}
    void operator()(std::uint32_t meter, float a, float b) override { tap_.write_meter(meter, a, b); }

private:
    TelemetryTap& tap_;
};

class TapFrame final : public FrameSink {
public:
    explicit TapFrame(TelemetryTap& tap) : tap_(tap) {}
    void operator()(std::span<const float> values) override { tap_.write_frame(values); }

private:
    TelemetryTap& tap_;
};

}  // namespace

// ---- tap ------------------------------------------------------------------

TelemetryTap::TelemetryTap(WordArray words, std::size_t frame_capacity)
    : words_(std::move(words)), frame_capacity_(frame_capacity) {}

void TelemetryTap::write_block(Engine& engine, std::span<const std::span<float>> channels) {
    const std::size_t nch = std::min<std::size_t>(channels.size(), 2);
    if (nch > 0) {
        std::size_t n = channels[0].size();
        for (std::size_t c = 1; c < nch; ++c) n = std::min(n, channels[c].size());

        // The scope shows the mono mix. The running number wraps at 2^32,
        // a multiple of the ring length, so positions stay continuous.
        const float scale = 1.0f / static_cast<float>(nch);
        for (std::size_t i = 0; i < n; ++i) {
            float sum = channels[0][i];
            if (nch == 2) sum += channels[1][i];
            const std::uint32_t k = total_ + static_cast<std::uint32_t>(i);
            at(w::SCOPE + (k % SCOPE_LEN)).store(bits(sum * scale), std::memory_order_relaxed);
        }
        total_ += static_cast<std::uint32_t>(n);
        at(w::TOTAL).store(total_, std::memory_order_relaxed);

        for (std::size_t c = 0; c < nch; ++c) {
            float peak = 0.0f;
            // Written so that a NaN never compares larger and never wins.
            for (std::size_t i = 0; i < n; ++i) {
                const float a = std::fabs(channels[c][i]);
                if (a > peak) peak = a;
            }
            words_.fetch_max(base_ + w::PEAKS + c, bits(peak));
        }
        at(w::CHANNELS).store(static_cast<std::uint32_t>(nch), std::memory_order_relaxed);
    }

    TapMeters meters(*this);
    engine.meters(meters);
    TapFrame frame(*this);
    engine.frame(frame);
}

void TelemetryTap::write_meter(std::uint32_t meter, float a, float b) {
    if (meter > 3) return;
    // A NaN's pattern, sign cleared, is above every finite float's and would
    // pin the meter until it is next read; it is dropped like a NaN sample.
    const auto merge = [&](std::size_t pos, float v) {
        const float m = std::fabs(v);
        if (!std::isnan(m)) words_.fetch_max(base_ + pos, bits(m));
    };
    merge(w::METERS + 2 * meter, a);
    merge(w::METERS + 2 * meter + 1, b);
}

// A sequence lock over two slots. The writer fills the slot the readers are
// not directed to, then publishes its number. Every store is a release and
// every read of the reader an acquire: a reader that saw any word of a later
// frame therefore also sees the sequence number that came before it, and
// rejects its copy when it checks the number again.
void TelemetryTap::write_frame(std::span<const float> values) {
    const std::size_t cap = frame_capacity_;
    if (cap == 0) return;
    // 0 means "no frame yet" and the parity picks the slot, so after the last
    // number the count starts again at 2.
    const std::uint32_t seq =
        last_seq_ == std::numeric_limits<std::uint32_t>::max() ? 2 : last_seq_ + 1;
    const std::size_t slot = slot_at(cap, seq);
    const std::size_t m = std::min(cap, values.size());
    at(slot).store(static_cast<std::uint32_t>(m), std::memory_order_release);
    for (std::size_t i = 0; i < m; ++i)
        at(slot + 1 + i).store(bits(values[i]), std::memory_order_release);
    last_seq_ = seq;
    at(w::FRAME_SEQ).store(seq, std::memory_order_release);
}

// ---- reader ---------------------------------------------------------------

TelemetryReader::TelemetryReader(ReaderWords words)
    : words_(std::move(words)),
      frame_capacity_(words_.load(base_ + w::FRAME_CAP)),
      scratch_(frame_capacity_),
      scope_scratch_(SCOPE_LEN) {
    frame_.reserve(frame_capacity_);
}

bool TelemetryReader::poll_frame() {
    constexpr int ATTEMPTS = 4;
    for (int attempt = 0; attempt < ATTEMPTS; ++attempt) {
        const std::uint32_t seq = at(w::FRAME_SEQ).load(std::memory_order_acquire);
        if (seq == 0 || seq == last_seq_) return false;
        const std::size_t slot = slot_at(frame_capacity_, seq);
        const std::size_t m =
            std::min<std::size_t>(frame_capacity_, at(slot).load(std::memory_order_acquire));
        for (std::size_t i = 0; i < m; ++i)
            scratch_[i] = value(at(slot + 1 + i).load(std::memory_order_acquire));
        if (at(w::FRAME_SEQ).load(std::memory_order_relaxed) == seq) {
            // Within the capacity reserved at construction: no allocation.
            frame_.assign(scratch_.begin(), scratch_.begin() + static_cast<std::ptrdiff_t>(m));
            last_seq_ = seq;
            return true;
        }
        // The writer moved on during the copy; the slot may have been reused.
    }
    return false;
}

TelemetryReader::Peaks TelemetryReader::take_peaks() {
    Peaks out;
    const std::uint32_t c = words_.load(base_ + w::CHANNELS);
    if (c == 0) return out;
    out.channels = c == 1 ? 1 : 2;
    for (std::uint32_t ch = 0; ch < out.channels; ++ch)
        out.peak[ch] = value(words_.swap(base_ + w::PEAKS + ch, 0));
    return out;
}

std::optional<std::pair<float, float>> TelemetryReader::take_engine_peaks(std::uint32_t meter) {
    if (meter > 3) return std::nullopt;
    const float a = value(words_.swap(base_ + w::METERS + 2 * meter, 0));
    const float b = value(words_.swap(base_ + w::METERS + 2 * meter + 1, 0));
    return std::pair{a, b};
}

std::array<float, 16> TelemetryReader::engine_values() const {
    std::array<float, 16> out{};
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = value(words_.load(base_ + w::ENGINE_VALUES + i));
    return out;
}

bool TelemetryReader::scope(std::span<float, SCOPE_LEN> out) {
    const std::uint32_t total = words_.load(base_ + w::TOTAL);
    words_.load_range(base_ + w::SCOPE, scope_scratch_);
    // The oldest sample sits where the next one will be written.
    const std::size_t start = total % SCOPE_LEN;
    for (std::size_t i = 0; i < SCOPE_LEN; ++i)
        out[i] = value(scope_scratch_[(start + i) % SCOPE_LEN]);
    const bool changed = total != last_total_;
    last_total_ = total;
    return changed;
}

// ---- creation -------------------------------------------------------------

std::pair<TelemetryTap, TelemetryReader> telemetry_with_frame(std::size_t frame_capacity) {
    if (frame_capacity > MAX_FRAME)
        throw std::length_error("a frame of " + std::to_string(frame_capacity) +
                                " words is over MAX_FRAME");
    WordArray words(w::FIXED + 2 * frame_capacity);
    words.store(w::FRAME_CAP, static_cast<std::uint32_t>(frame_capacity));
    TelemetryReader reader(words);
    return {TelemetryTap(std::move(words), frame_capacity), std::move(reader)};
}

}  // namespace lithograph
