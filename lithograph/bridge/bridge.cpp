#include "lithograph/bridge/bridge.h"

#include <algorithm>

namespace lithograph {

namespace {

constexpr std::size_t BITS = 64;

std::uint32_t pattern(float v) { return std::bit_cast<std::uint32_t>(v); }

}  // namespace

// Ordering between the two threads. Each value is stored (relaxed) before
// whatever announces it: a ring push (release), a change bit or a flag
// (sequentially consistent, hence release). The side that takes the
// announcement (a pop, an exchange) acquires, so it reads that value or a
// newer one.

BridgeShared::BridgeShared(std::span<const float> defaults, std::size_t param_count)
    : ui_words(param_count), host_words(param_count), host_dirty((param_count + BITS - 1) / BITS) {
    // One default per parameter is expected; a missing one starts at zero.
    for (std::size_t i = 0; i < param_count; ++i) {
        const std::uint32_t v = i < defaults.size() ? pattern(defaults[i]) : 0;
        ui_words[i].store(v, std::memory_order_relaxed);
        host_words[i].store(v, std::memory_order_relaxed);
    }
    for (auto& word : host_dirty) word.store(0, std::memory_order_relaxed);
}

// ---- editor end -----------------------------------------------------------

UiLink::UiLink(std::shared_ptr<BridgeShared> shared, RingProducer<LinkMessage> producer,
               TelemetryReader reader)
    : reader_(std::move(reader)), shared_(std::move(shared)), producer_(std::move(producer)) {}

void UiLink::send(const LinkMessage& message) {
    BridgeShared& s = *shared_;
    // The word first: if the message is lost, the engine end repairs the loss
    // from the words, so they must already hold it.
    if (message.kind == static_cast<std::uint16_t>(MessageKind::Value))
        s.ui_words[message.index].store(message.value, std::memory_order_relaxed);
    if (!producer_.push(message)) {
        s.dropped.fetch_add(1, std::memory_order_seq_cst);
        s.overflow.store(true, std::memory_order_seq_cst);
    }
}

void UiLink::poll_host(const std::function<void(std::uint32_t, float)>& callback) {
    BridgeShared& s = *shared_;
    for (std::size_t w = 0; w < s.host_dirty.size(); ++w) {
        std::uint64_t set = s.host_dirty[w].exchange(0, std::memory_order_seq_cst);
        while (set != 0) {
            const int bit = std::countr_zero(set);
            set &= set - 1;
            const auto index = static_cast<std::uint32_t>(w * BITS + static_cast<std::size_t>(bit));
            // Read now, not when the bit was set: a later change then shows
            // here with its value, and again at the next poll through its bit.
            callback(index, s.host_value(index));
        }
    }
}

void UiLink::load(std::span<const float> values) {
    BridgeShared& s = *shared_;
    const std::size_t n = std::min(values.size(), s.param_count());
    for (std::size_t i = 0; i < n; ++i) s.ui_words[i].store(pattern(values[i]), std::memory_order_relaxed);
    s.loaded.store(true, std::memory_order_seq_cst);
}

// ---- engine end -----------------------------------------------------------

EngineEnd::EngineEnd(std::shared_ptr<BridgeShared> shared, RingConsumer<LinkMessage> consumer,
                     std::span<const float> defaults, TelemetryTap tap)
    : shared_(std::move(shared)),
      consumer_(std::move(consumer)),
      last_(shared_->param_count(), 0.0f),
      tap_(std::move(tap)) {
    std::copy_n(defaults.begin(), std::min(defaults.size(), last_.size()), last_.begin());
}

void EngineEnd::publish_host(std::uint32_t index, float value) {
    BridgeShared& s = *shared_;
    last_[index] = value;
    s.host_words[index].store(pattern(value), std::memory_order_relaxed);
    s.host_dirty[index / BITS].fetch_or(std::uint64_t{1} << (index % BITS), std::memory_order_seq_cst);
}

float EngineEnd::seed(std::uint32_t index) const {
    const BridgeShared& s = *shared_;
    if (s.loaded.load(std::memory_order_seq_cst)) return s.ui_value(index);
    return last_[index];
}

std::pair<UiLink, EngineEnd> bridge_with_frame(std::span<const float> defaults,
                                               std::size_t param_count,
                                               std::size_t ring_capacity,
                                               std::size_t frame_size) {
    auto [tap, reader] = telemetry_with_frame(frame_size);
    auto [producer, consumer] = make_ring<LinkMessage>(ring_capacity);
    auto shared = std::make_shared<BridgeShared>(defaults, param_count);
    return {UiLink(shared, std::move(producer), std::move(reader)),
            EngineEnd(shared, std::move(consumer), defaults, std::move(tap))};
}

}  // namespace lithograph
