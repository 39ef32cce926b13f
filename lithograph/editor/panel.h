#pragma once
// Panels: modal pieces of interface (a list, a text field, a menu, a dialog,
// the preset browser) that the editor view keeps on a stack and shows above
// the faceplate as compositor overlays. A panel answers input with a Reply
// that says what to repaint or which panel to open or close.
#include <memory>
#include <optional>
#include <variant>
#include <vector>

#include "lithograph/core/canvas.h"
#include "lithograph/core/compositor.h"
#include "lithograph/core/cursor.h"
#include "lithograph/core/geom.h"
#include "lithograph/core/input.h"

namespace lithograph {

class EditorState;
class Panel;

namespace reply {
// The panel did not use the event.
struct Unhandled {};
// Used: repaint the panel's area as it was before the call and as it is now.
struct Handled {};
// Used: repaint exactly these rectangles (faceplate units).
struct Redraw {
    std::vector<Rect> rects;
};
// Close the top panel.
struct Close {};
// Open this panel on top of the current one.
struct Push {
    std::unique_ptr<Panel> panel;
};
// Close the top panel and open this one in its place.
struct Replace {
    std::unique_ptr<Panel> panel;
};
}  // namespace reply

struct Reply {
    std::variant<reply::Unhandled, reply::Handled, reply::Redraw, reply::Close, reply::Push, reply::Replace> kind;

    Reply() = default;
    template <class T>
    Reply(T k) : kind(std::move(k)) {}

    // Close, Push and Replace change the panel stack.
    bool changes_panels() const;
    bool unhandled() const { return std::holds_alternative<reply::Unhandled>(kind); }
    // Two answers to one input, a then b (the design's `Reply::and`, a name
    // the language keeps for itself): a panel change wins, the first one
    // first; an unhandled side gives way; two redraws join their rectangles;
    // anything else is Handled.
    static Reply combine(Reply a, Reply b);
};

namespace panel_repaint {
struct Nothing {};
struct Rects {
    std::vector<Rect> rects;
};
struct Whole {};
}  // namespace panel_repaint
using PanelRepaint = std::variant<panel_repaint::Nothing, panel_repaint::Rects, panel_repaint::Whole>;

class Panel {
public:
    virtual ~Panel() = default;
    // The panel's area, faceplate units.
    virtual Rect rect() const = 0;
    // Paints the panel with the current theme.
    virtual void draw(Canvas& canvas, const Transform& t) = 0;
    // The pointer shape at (x, y), asked only inside rect().
    virtual CursorKind cursor(float x, float y) const = 0;
    virtual Reply input(const RawInput& event, EditorState& state) = 0;
    // An area the panel covers completely.
    virtual std::optional<Rect> opaque() const { return std::nullopt; }
    // True when key presses should come to the editor rather than the host.
    virtual bool takes_text() const { return false; }
    // Called at every editor tick for the top panel, for work that finishes
    // later.
    virtual Reply poll(EditorState& state) { return reply::Unhandled{}; }
    // Called at every synchronisation for every open panel.
    virtual PanelRepaint update(EditorState& state) { return panel_repaint::Nothing{}; }
};

namespace panel {

// A panel on the compositor's overlay stack. The editor view marks it
// opaque when the theme's panel fill is fully opaque.
class Drawn final : public Overlay {
public:
    Drawn(std::shared_ptr<Panel> panel, bool opaque) : panel_(std::move(panel)), opaque_(opaque) {}
    Rect rect() const override { return panel_->rect(); }
    void draw(Canvas& canvas, const Transform& t) override { panel_->draw(canvas, t); }
    std::optional<Rect> opaque() const override { return opaque_ ? panel_->opaque() : std::nullopt; }

private:
    std::shared_ptr<Panel> panel_;
    bool opaque_;
};

}  // namespace panel
}  // namespace lithograph
