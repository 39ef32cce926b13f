#pragma once
// The faceplate field that shows the current preset: its name (or "Init"),
// a "*" while it has unsaved changes, a flash message in place of the name
// for a moment after a preset operation, and the two step arrows.
#include <optional>
#include <string>

#include "lithograph/editor/editor_widget.h"
#include "lithograph/text/text.h"

namespace lithograph {

class PresetField final : public EditorWidget {
public:
    static constexpr float TEXT_SIZE = 11.0f;

    PresetField() : lettering_(Lettering::shared()) {}

    bool update(EditorState& state) override;
    void draw(Canvas& canvas, const Rect& rect, const Transform& t, const WidgetState& state) const override;

    // The text shown: the flash, else the name, else "Init".
    std::string shown() const;
    // Whether the "*" is drawn.
    bool starred() const { return !flash_ && modified_; }

private:
    Lettering lettering_;
    std::optional<std::string> name_;
    std::optional<std::string> flash_;
    bool modified_ = false;
};

}  // namespace lithograph
