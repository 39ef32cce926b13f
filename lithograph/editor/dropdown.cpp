/*
 * Paints drop-down fields and builds their pick menus. DropDownField turns a widget's display
 * value into a label index through shown_index and draws that label over a themed Field, keeping
 * text out of the chevron square. dropdown::menu sizes a List from the measured label widths and
 * places it below or above the control inside the editor. It then preselects the current choice
 * and scrolls to it; picking a row writes that row back as a user edit flushed to the engine.
 */
#include "lithograph/editor/dropdown.h"

#include <algorithm>
#include <cmath>

#include "lithograph/editor/editor_state.h"
#include "lithograph/editor/theme.h"

namespace lithograph {

namespace {

// Menu geometry, faceplate units.
constexpr float ROW = List::ROW;
// A menu's rows area is its height less 3 at the top and at the bottom.
constexpr float PAD = 6.0f;
// The menu is sized for at most this many rows; longer choice lists scroll within it.
constexpr std::size_t MOST_ROWS = 12;
// Fewer rows than this fitting below send a menu upwards, when there is
// more room above.
constexpr std::size_t FEW_ROWS = 4;

// floor((space − PAD) / ROW), limited to 1 … rows.
std::size_t rows_fitting(float space, std::size_t rows) {
    const float k = std::floor((space - PAD) / ROW);
    // Any k below 1, including NaN from a NaN space, still yields one row; a space of PAD plus 2.5
    // rows gives k = 2.
    if (!(k >= 1.0f)) return 1;
    return k >= static_cast<float>(rows) ? rows : static_cast<std::size_t>(k);
}

// Lays `fill` over `base` by `fill`'s alpha, keeping `base`'s alpha.
Rgba8 over(Rgba8 fill, Rgba8 base) {
    const unsigned a = fill.a;
    auto mix = [a](std::uint8_t f, std::uint8_t b) {
        // Each channel is (f·a + b·(255 − a)) / 255, rounded: a full-alpha fill replaces base,
        // zero alpha leaves base, and f = 255, b = 0, a = 128 gives 128.
        return static_cast<std::uint8_t>(std::lround((f * a + b * (255.0 - a)) / 255.0));
    };
    return {mix(fill.r, base.r), mix(fill.g, base.g), mix(fill.b, base.b), base.a};
}

}  // namespace

// ---- the field ------------------------------------------------------------------

DropDownField::DropDownField(std::vector<std::string> labels, Lettering lettering)
    : labels_(std::move(labels)), lettering_(std::move(lettering)) {}

std::unique_ptr<DropDownField> DropDownField::for_control(const EditorState& state, ControlId control) {
    const auto params = state.controller().binding(control).params();
    std::vector<std::string> labels;
    // Only the first listed parameter supplies labels, and only when its index is in range;
    // otherwise the field has no labels and draws as a bare field.
    if (!params.empty() && params.front() < state.params().size())
        labels = dropdown::choice_labels(state.params()[params.front()]);
    return std::make_unique<DropDownField>(std::move(labels), Lettering::shared());
}

Field::Colors DropDownField::colors() {
    // The lit fill is the hover colour composited onto the panel fill, so it keeps the panel
    // fill's alpha.
    const Theme& theme = theme::current();
    return {.fill = theme.panel_fill,
            .fill_lit = over(theme.hover_fill, theme.panel_fill),
            .outline = theme.outline,
            .chevron = theme.text};
}

std::size_t DropDownField::shown_index(const WidgetState& state) {
    // The clamped value spans steps − 1 intervals; zero steps maps everything to index 0, and
    // three steps at value 0.5 give round(0.5 × 2) = 1.
    const float last = state.steps == 0 ? 0.0f : static_cast<float>(state.steps - 1);
    return static_cast<std::size_t>(std::round(clamp_value(state.value) * last));
}

void DropDownField::draw(Canvas& canvas, const Rect& rect, const Transform& t, const WidgetState& state) {
    Field(colors()).draw(canvas, rect, t, state);
    const std::size_t i = shown_index(state);
    // An index past the labels, or an empty label list, leaves only the field painted.
    if (i >= labels_.size()) return;
    // The pen's y is the rectangle's middle offset by (ascent + descent) / 2, which centres the
    // line on the height.
    const auto [ascent, descent] = lettering_.face->line_metrics(TEXT_SIZE);
    // The chevron's square at the right end stays clear of text.
    const ClipCorners clip{rect.x, rect.y, rect.x + rect.w - std::min(rect.h, 16.0f), rect.y + rect.h};
    lettering_.text->draw_clipped(canvas, labels_[i],
                                  TextStyle{lettering_.face.get(), Rgbaf::from(theme::current().text), TEXT_SIZE}, t,
                                  rect.x + 6, rect.y + rect.h / 2 + (ascent + descent) / 2, clip);
}

// ---- the menu --------------------------------------------------------------------

namespace dropdown {

std::vector<std::string> choice_labels(const ParamSpec& spec) {
    const auto labels = spec.labels();
    return {labels.begin(), labels.end()};
}

std::unique_ptr<List> menu(EditorState& state, ControlId control, std::uint32_t param, float scale) {
    const Rect c = state.layout().control(control).rect;
    const float W = state.layout().size.w, H = state.layout().size.h;
    std::vector<std::string> items = choice_labels(state.params()[param]);
    const std::size_t n = items.size();

    const Lettering lettering = Lettering::shared();
    float widest = 0.0f;
    for (const std::string& label : items)
        widest = std::max(widest, lettering.text->width(*lettering.face, label, List::TEXT_SIZE, scale));
    // Widest label plus 26, never narrower than the control and never wider than the editor less
    // 4.
    const float w = std::min(W - 4, std::max(c.w, widest + 26));

    // At least one row even for an empty list, so the menu always has a height.
    const std::size_t rows = std::max<std::size_t>(std::min(n, MOST_ROWS), 1);
    // Room from a 2-unit gap under the control down to 2 units above the editor's bottom; above
    // keeps the matching margins over the control.
    const float below = H - 2 - (c.y + c.h + 2);
    const float above = c.y - 4;
    const std::size_t k = rows_fitting(below, rows);
    float y = 0.0f, h = 0.0f;
    // Opens below when above has no more room, or when at least min(rows, FEW_ROWS) rows fit
    // below; 10 rows with 3 fitting below and more room above open upwards, sized by what fits
    // above.
    if (above <= below || k >= std::min(rows, FEW_ROWS)) {
        h = static_cast<float>(k) * ROW + PAD;
        y = c.y + c.h + 2;
    } else {
        h = static_cast<float>(rows_fitting(above, rows)) * ROW + PAD;
        y = c.y - 2 - h;
    }
    // Aligned with the control's left edge, pulled left to stay 2 units inside the right edge, and
    // never left of 2.
    const float x = std::max(std::min(c.x, W - 2 - w), 2.0f);

    auto list = std::make_unique<List>(
        Rect{x, y, w, h}, std::move(items), [param](std::size_t row, EditorState& st) -> Reply {
            // The chosen row index becomes the parameter's value, wrapped in begin and end as one
            // user gesture; the flush sends it to the engine before the menu closes.
            Edit edit = st.model().edit(EditSource::User);
            edit.begin(param);
            edit.set(param, static_cast<float>(row));
            edit.end(param);
            st.flush_engine();
            return reply::Close{};
        });

    const float v = std::round(state.value(param));
    // Negative or NaN values give 0, and the upper limit keeps the float-to-size conversion in
    // range.
    const std::size_t i = v > 0.0f ? static_cast<std::size_t>(std::min(v, 4294967295.0f)) : 0;
    // A value beyond the labels selects nothing and leaves the scroll as the List starts it.
    if (i < n) {
        list->select(i);
        // Centred where the ends allow.
        const float centre = static_cast<float>(i) * ROW - (h - 24) / 2;
        // end is the furthest scroll that still fills the rows area; the selected row's centring
        // scroll is clamped into 0 … end.
        const float end = std::max(static_cast<float>(n) * ROW - (h - PAD), 0.0f);
        list->set_scroll(std::min(std::max(centre, 0.0f), end));
    }
    return list;
}

}  // namespace dropdown
}  // namespace lithograph
