#include "lithograph/editor/panel.h"

namespace lithograph {

// Reply helpers. combine keeps the first panel change, lets an unhandled side give way, and joins
// two redraws.
bool Reply::changes_panels() const {
    return std::holds_alternative<reply::Close>(kind) || std::holds_alternative<reply::Push>(kind) ||
           std::holds_alternative<reply::Replace>(kind);
}

Reply Reply::combine(Reply a, Reply b) {
    if (a.changes_panels()) return a;
    if (a.unhandled() || b.changes_panels()) return b;
    if (b.unhandled()) return a;
    auto* ra = std::get_if<reply::Redraw>(&a.kind);
    auto* rb = std::get_if<reply::Redraw>(&b.kind);
    if (ra && rb) {
        ra->rects.insert(ra->rects.end(), rb->rects.begin(), rb->rects.end());
        return a;
    }
    // Any other pair gives Handled. For example, Handled with Redraw{r}, or Redraw{r} with
    // Handled, both give Handled.
    return reply::Handled{};
}

}  // namespace lithograph
