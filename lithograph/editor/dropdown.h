#pragma once
// Drop-down controls: the field that shows a parameter's current choice on
// the faceplate, and the menu (a list panel) that picks another.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "lithograph/core/layout.h"
#include "lithograph/core/widget.h"
#include "lithograph/editor/list.h"
#include "lithograph/model/param.h"
#include "lithograph/text/text.h"

namespace lithograph {

class EditorState;

// Paints a drop-down control: the field with its chevron, and the label of
// the choice the value stands for.
class DropDownField final : public Widget {
public:
    static constexpr float TEXT_SIZE = 11.0f;

    DropDownField(std::vector<std::string> labels, Lettering lettering);
    // The field for a drop-down control: the labels of the first parameter
    // its binding lists (none when it lists none).
    static std::unique_ptr<DropDownField> for_control(const EditorState& state, ControlId control);

    void draw(Canvas& canvas, const Rect& rect, const Transform& t, const WidgetState& state) override;

    const std::vector<std::string>& labels() const { return labels_; }
    // The label index a display state shows (it may lie beyond the labels).
    static std::size_t shown_index(const WidgetState& state);
    // The field's palette from the current theme.
    static Field::Colors colors();

private:
    std::vector<std::string> labels_;
    Lettering lettering_;
};

namespace dropdown {

// A parameter's choices as a menu lists them: a choice's labels, a toggle's
// two (its own or "Off" and "On"), none for a continuous parameter.
std::vector<std::string> choice_labels(const ParamSpec& spec);

// The menu that picks parameter `param`'s choice for drop-down `control`,
// measured at `scale` device pixels per unit: opened below the control, or
// above it when there is clearly more room there, with the current choice
// selected and scrolled to the middle. Picking a row sets the parameter as
// one complete user edit and closes the menu.
std::unique_ptr<List> menu(EditorState& state, ControlId control, std::uint32_t param, float scale);

}  // namespace dropdown
}  // namespace lithograph
