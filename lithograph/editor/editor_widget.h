#pragma once
// Updatable drawings: widgets that follow the editor state (the live scope
// and meters, a product's own displays), and the adapter that lets the
// compositor paint one like any widget.
#include <memory>
#include <optional>

#include "lithograph/core/widget.h"

namespace lithograph {

class EditorState;

class EditorWidget {
public:
    virtual ~EditorWidget() = default;
    // Takes in what changed in the editor state; true when the picture
    // changed and the control must be repainted.
    virtual bool update(EditorState& state) = 0;
    virtual void draw(Canvas& canvas, const Rect& rect, const Transform& t, const WidgetState& state) const = 0;
    // A part of `rect` it always paints with opaque pixels.
    virtual std::optional<Rect> opaque(const Rect& rect) const { return std::nullopt; }
};

namespace widget {

// Paints an editor widget that the editor view also holds (to update it).
class Drawn final : public Widget {
public:
    explicit Drawn(std::shared_ptr<EditorWidget> inner) : inner_(std::move(inner)) {}
    void draw(Canvas& canvas, const Rect& rect, const Transform& t, const WidgetState& state) override {
        inner_->draw(canvas, rect, t, state);
    }
    std::optional<Rect> opaque(const Rect& rect) const override { return inner_->opaque(rect); }
    const std::shared_ptr<EditorWidget>& inner() const { return inner_; }

private:
    std::shared_ptr<EditorWidget> inner_;
};

}  // namespace widget
}  // namespace lithograph
