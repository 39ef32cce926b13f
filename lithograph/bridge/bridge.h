#pragma once
// The bridge between the editor (main thread) and the engine (audio thread).
//
// Parameter values cross as plain 32-bit floats stored bit for bit in atomic
// words, addressed by parameter index. Editor edits travel through a
// wait-free ring; host changes come back through words and change bits.
#include <atomic>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <utility>
#include <vector>

#include "lithograph/bridge/ring.h"
#include "lithograph/bridge/telemetry.h"

namespace lithograph {

enum class MessageKind : std::uint16_t {
    Value = 0,          // parameter index takes value
    GestureBegin = 1,
    GestureEnd = 2,
    Page = 3,           // page group and page in place of index and value
    PresetLoaded = 4,
};

struct LinkMessage {
    std::uint16_t kind = 0;
    std::uint32_t index = 0;
    std::uint32_t value = 0;  // float bit pattern, for values only

    static LinkMessage param_value(std::uint32_t index, float v) {
        return {static_cast<std::uint16_t>(MessageKind::Value), index, std::bit_cast<std::uint32_t>(v)};
    }
    static LinkMessage gesture_begin(std::uint32_t index) {
        return {static_cast<std::uint16_t>(MessageKind::GestureBegin), index, 0};
    }
    static LinkMessage gesture_end(std::uint32_t index) {
        return {static_cast<std::uint16_t>(MessageKind::GestureEnd), index, 0};
    }
    static LinkMessage page(std::uint16_t group, std::uint16_t page) {
        return {static_cast<std::uint16_t>(MessageKind::Page), group, page};
    }
    static LinkMessage preset_loaded() {
        return {static_cast<std::uint16_t>(MessageKind::PresetLoaded), 0, 0};
    }
    float as_float() const { return std::bit_cast<float>(value); }
};

// The block both ends hold; released when both ends are gone.
struct BridgeShared {
    BridgeShared(std::span<const float> defaults, std::size_t param_count);

    std::size_t param_count() const { return ui_words.size(); }
    float ui_value(std::size_t i) const {
        return std::bit_cast<float>(ui_words[i].load(std::memory_order_relaxed));
    }
    float host_value(std::size_t i) const {
        return std::bit_cast<float>(host_words[i].load(std::memory_order_relaxed));
    }

    std::vector<std::atomic<std::uint32_t>> ui_words;    // editor's last values
    std::vector<std::atomic<std::uint32_t>> host_words;  // host's last values
    std::vector<std::atomic<std::uint64_t>> host_dirty;  // change bits, one per parameter
    std::atomic<std::uint64_t> dropped{0};  // editor messages that did not fit
    std::atomic<bool> overflow{false};      // a message was lost; resend all
    std::atomic<bool> loaded{false};        // the editor replaced all values
};

// The editor's view of its end of the bridge.
class EngineLink {
public:
    virtual ~EngineLink() = default;
    // Never blocks and never fails: a message that does not fit is counted
    // and repaired later from the value words.
    virtual void send(const LinkMessage& message) = 0;
    // Every parameter the host changed since the last poll, once each, with
    // its latest value, lowest index first within each word of bits.
    virtual void poll_host(const std::function<void(std::uint32_t, float)>& callback) = 0;
    // Replace all values at once (a state load).
    virtual void load(std::span<const float> values) = 0;
    virtual TelemetryReader& telemetry() = 0;
};

// The editor end.
class UiLink final : public EngineLink {
public:
    UiLink(std::shared_ptr<BridgeShared> shared, RingProducer<LinkMessage> producer,
           TelemetryReader reader);

    void send(const LinkMessage& message) override;
    void poll_host(const std::function<void(std::uint32_t, float)>& callback) override;
    void load(std::span<const float> values) override;
    TelemetryReader& telemetry() override { return reader_; }

    const BridgeShared& shared() const { return *shared_; }

private:
    TelemetryReader reader_;
    std::shared_ptr<BridgeShared> shared_;
    RingProducer<LinkMessage> producer_;
};

// Where the engine takes its starting values from.
class EngineSide {
public:
    virtual float seed(std::uint32_t index) const = 0;

protected:
    ~EngineSide() = default;
};

// The engine end; travels with the audio processor.
class EngineEnd final : public EngineSide {
public:
    EngineEnd(std::shared_ptr<BridgeShared> shared, RingConsumer<LinkMessage> consumer,
              std::span<const float> defaults, TelemetryTap tap);

    std::size_t param_count() const { return last_.size(); }

    // A host change: recorded as the latest value and announced to the editor.
    void publish_host(std::uint32_t index, float value);
    // The editor's loaded value after a state load, otherwise the latest value.
    float seed(std::uint32_t index) const override;

    // What the host link uses to drain the editor's messages.
    BridgeShared& shared() { return *shared_; }
    const BridgeShared& shared() const { return *shared_; }
    // Read-and-clear of the editor's flags (sequentially consistent exchange).
    bool take_loaded() { return shared_->loaded.exchange(false, std::memory_order_seq_cst); }
    bool take_overflow() { return shared_->overflow.exchange(false, std::memory_order_seq_cst); }
    bool pop(LinkMessage& out) { return consumer_.pop(out); }
    void discard_all() { consumer_.discard_all(); }
    std::span<float> last() { return last_; }
    std::span<const float> last() const { return last_; }
    TelemetryTap& tap() { return tap_; }

private:
    std::shared_ptr<BridgeShared> shared_;
    RingConsumer<LinkMessage> consumer_;
    std::vector<float> last_;
    TelemetryTap tap_;
};

// Builds one bridge: the value words from the defaults (one per parameter),
// a ring of ring_capacity messages and the telemetry words for frame_size.
std::pair<UiLink, EngineEnd> bridge_with_frame(std::span<const float> defaults,
                                               std::size_t param_count,
                                               std::size_t ring_capacity,
                                               std::size_t frame_size);

}  // namespace lithograph
