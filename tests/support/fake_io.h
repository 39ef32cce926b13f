#pragma once
// An import and export service for editor tests: it records what it is
// asked, shares when told to, and hands out the dialog outcomes the test
// queued, oldest first, as a real service would.
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lithograph/presets/preset_io.h"

namespace test_support {

class FakeIo final : public lithograph::PresetIo {
public:
    std::vector<std::pair<std::string, std::string>> exports;
    int imports = 0;
    bool sharing = false;
    std::optional<std::string> share_answer;
    std::vector<std::string> shared_names;
    std::deque<lithograph::IoEvent> events;

    void export_text(std::string_view name, std::string_view text) override {
        exports.emplace_back(std::string(name), std::string(text));
    }
    void import() override { ++imports; }
    bool can_share() const override { return sharing; }
    std::optional<std::string> share(std::string_view name, std::string_view) override {
        shared_names.emplace_back(name);
        return share_answer;
    }
    std::optional<lithograph::IoEvent> take_event() override {
        if (events.empty()) return std::nullopt;
        lithograph::IoEvent e = std::move(events.front());
        events.pop_front();
        return e;
    }
};

}  // namespace test_support
