#pragma once
// An editor end of the engine bridge for editor tests: it records what the
// editor sends and loads, and hands out host changes the test queued.
#include <cstdint>
#include <deque>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "lithograph/bridge/bridge.h"
#include "lithograph/bridge/telemetry.h"

namespace test_support {

// What the editor did to its link; shared with the test after the link has
// moved into the editor state.
struct LinkRecord {
    // Sent messages as text: "value {index} {value}", "begin {index}",
    // "end {index}", "page {group} {page}", "preset", so a mismatch reads.
    std::vector<std::string> sent;
    std::vector<std::vector<float>> loads;
    // Host changes for the next poll_host, in arrival order.
    std::deque<std::pair<std::uint32_t, float>> host;

    std::vector<std::string> take_sent() { return std::exchange(sent, {}); }
};

inline std::string describe_message(const lithograph::LinkMessage& m) {
    using lithograph::MessageKind;
    switch (static_cast<MessageKind>(m.kind)) {
        case MessageKind::Value: {
            std::string v = std::to_string(m.as_float());
            // Trim "51.000000" to "51" and "0.500000" to "0.5".
            v.erase(v.find_last_not_of('0') + 1);
            if (!v.empty() && v.back() == '.') v.pop_back();
            return "value " + std::to_string(m.index) + " " + v;
        }
        case MessageKind::GestureBegin: return "begin " + std::to_string(m.index);
        case MessageKind::GestureEnd: return "end " + std::to_string(m.index);
        case MessageKind::Page: return "page " + std::to_string(m.index) + " " + std::to_string(m.value);
        case MessageKind::PresetLoaded: return "preset";
    }
    return "kind " + std::to_string(m.kind);
}

class FakeLink final : public lithograph::EngineLink {
public:
    explicit FakeLink(std::shared_ptr<LinkRecord> record)
        : record_(std::move(record)), reader_(lithograph::telemetry_with_frame(4).second) {}

    void send(const lithograph::LinkMessage& message) override {
        record_->sent.push_back(describe_message(message));
    }
    void poll_host(const std::function<void(std::uint32_t, float)>& callback) override {
        while (!record_->host.empty()) {
            const auto [i, v] = record_->host.front();
            record_->host.pop_front();
            callback(i, v);
        }
    }
    void load(std::span<const float> values) override {
        record_->loads.emplace_back(values.begin(), values.end());
    }
    lithograph::TelemetryReader& telemetry() override { return reader_; }

private:
    std::shared_ptr<LinkRecord> record_;
    lithograph::TelemetryReader reader_;
};

// A link for an editor state, and the record the test keeps.
inline std::pair<std::unique_ptr<lithograph::EngineLink>, std::shared_ptr<LinkRecord>> fake_link() {
    auto record = std::make_shared<LinkRecord>();
    return {std::make_unique<FakeLink>(record), record};
}

}  // namespace test_support
