/*
 * Declares the live meter and scope, which hold a buffer shared with the drawing object they wrap.
 * taken_ stays empty until the first update takes data.
 */
#pragma once
// The framework's live widgets: a meter and a scope trace fed from the
// editor state's live telemetry.
#include <cstdint>
#include <optional>

#include "lithograph/core/telemetry.h"
#include "lithograph/editor/editor_widget.h"

namespace lithograph {

class LiveMeter final : public EditorWidget {
public:
    LiveMeter(ControlId control, const MeterStyle& style);
    bool update(EditorState& state) override;
    void draw(Canvas& canvas, const Rect& rect, const Transform& t, const WidgetState& state) const override;

private:
    std::optional<std::uint64_t> taken_;
    // Declared before meter_ so that it exists when meter_ is built from it. samples_ and scope_
    // follow the same order.
    std::shared_ptr<MeterValues> values_;
    mutable Meter meter_;
    ControlId control_;
};

class LiveScope final : public EditorWidget {
public:
    explicit LiveScope(const ScopeStyle& style);
    bool update(EditorState& state) override;
    void draw(Canvas& canvas, const Rect& rect, const Transform& t, const WidgetState& state) const override;

private:
    std::optional<std::uint64_t> taken_;
    std::shared_ptr<std::vector<float>> samples_;
    mutable Scope scope_;
};

}  // namespace lithograph
