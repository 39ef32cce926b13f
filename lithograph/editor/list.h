#pragma once
// A scrolling list of text rows, as a panel: selection, hover, dimmed rows,
// an optional icon per row and a scroll bar when the rows do not fit. A row
// is activated by a press and release on it or by Enter on the selected
// row; the owner's action decides what that means and how the panel
// answers.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "lithograph/editor/panel.h"
#include "lithograph/text/text.h"

namespace lithograph {

class List final : public Panel {
public:
    // Every row's height, faceplate units.
    static constexpr float ROW = 18.0f;
    static constexpr float TEXT_SIZE = 11.0f;

    // Tag values.
    static constexpr std::uint8_t NORMAL = 0;
    static constexpr std::uint8_t DIM = 1;

    using OnActivate = std::function<Reply(std::size_t row, EditorState& state)>;
    // Paints row `row`'s icon inside `box` (faceplate units, drawn through
    // the transform) in `color`.
    using IconPainter =
        std::function<void(Canvas& canvas, const Transform& t, std::size_t row, const Rect& box, Rgba8 color)>;

    List(const Rect& rect, std::vector<std::string> items, OnActivate on_activate);

    // Panel.
    Rect rect() const override { return rect_; }
    void draw(Canvas& canvas, const Transform& t) override;
    CursorKind cursor(float x, float y) const override;
    Reply input(const RawInput& event, EditorState& state) override;
    std::optional<Rect> opaque() const override;

    // One byte per row, NORMAL or DIM; rows beyond the list are NORMAL.
    void set_tags(std::vector<std::uint8_t> tags) { tags_ = std::move(tags); }
    void set_icon_painter(IconPainter painter) { icon_ = std::move(painter); }
    // The selection as the owner sets it (a row beyond the list selects
    // nothing), without scrolling.
    void select(std::optional<std::size_t> row);
    // Limited to 0 … max_scroll().
    void set_scroll(float scroll);
    // Scrolls just enough to show the whole row.
    void scroll_into_view(std::size_t row);

    const std::vector<std::string>& items() const { return items_; }
    const std::vector<std::uint8_t>& tags() const { return tags_; }
    std::uint8_t tag(std::size_t row) const { return row < tags_.size() ? tags_[row] : NORMAL; }
    std::optional<std::size_t> selected() const { return selected_; }
    std::optional<std::size_t> hovered() const { return hovered_; }
    std::optional<std::size_t> pressed() const { return pressed_; }
    bool dragging() const { return drag_.has_value(); }
    float scroll() const { return scroll_; }

    // Geometry, faceplate units.
    // Where the rows show: the rectangle less 1 at the sides, 3 at the top
    // and bottom.
    Rect rows_area() const;
    // How far the rows reach beyond the rows area; a scroll bar exists when
    // this is positive.
    float overflow() const;
    float max_scroll() const;
    bool has_scroll_bar() const { return overflow() > 0; }
    // Rows are narrower while the scroll bar takes the right edge.
    float row_width() const;
    float row_top(std::size_t row) const;
    // The row's rectangle, cut to the rows area.
    Rect row_rect(std::size_t row) const;
    // The existing row under a point outside the scroll bar.
    std::optional<std::size_t> row_at(float x, float y) const;
    // The page a press on the scroll bar scrolls by, and the rows PageUp and
    // PageDown move by.
    float page() const;
    std::size_t page_rows() const;
    Rect track() const;
    // The thumb's length before rounding, and its top and bottom as drawn.
    float thumb_length() const;
    std::pair<float, float> thumb() const;

private:
    struct Drag {
        float start_y;
        float start_scroll;
    };

    Reply press(float x, float y);
    Reply release(float x, float y, EditorState& state);
    Reply move(float x, float y);
    Reply wheel(float lines);
    Reply key(const Key& key, EditorState& state);
    bool on_bar(float x) const;

    Rect rect_;
    std::vector<std::string> items_;
    std::vector<std::uint8_t> tags_;
    std::optional<std::size_t> selected_;
    std::optional<std::size_t> hovered_;
    std::optional<std::size_t> pressed_;
    std::optional<Drag> drag_;
    float scroll_ = 0.0f;
    OnActivate on_activate_;
    IconPainter icon_;
    Lettering lettering_;
};

}  // namespace lithograph
