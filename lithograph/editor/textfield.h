#pragma once
// A one-line text editor, as a panel: typing, selection by keys and by the
// pointer, clipboard paste and, where the platform offers one, a native text
// prompt instead of keys. The owner hears of the text through its submit
// action when Enter is pressed or the prompt answers.
//
// Positions and lengths count characters (Unicode scalar values), never
// bytes, so that the cursor cannot land inside a multi-byte character.
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "lithograph/editor/panel.h"
#include "lithograph/editor/prompt.h"
#include "lithograph/text/text.h"

namespace lithograph {

class TextField final : public Panel {
public:
    // The most characters a field holds.
    static constexpr std::size_t MAX_LENGTH = 64;
    static constexpr float TEXT_SIZE = 11.0f;
    // Room left of and right of the text inside the box, faceplate units.
    static constexpr float PAD = 6.0f;

    using OnSubmit = std::function<Reply(const std::string& text, EditorState& state)>;

    // Holds `text` (its first 64 characters) all selected: typing replaces it.
    TextField(const Rect& rect, std::string_view text, OnSubmit on_submit);

    // Panel.
    Rect rect() const override { return rect_; }
    void draw(Canvas& canvas, const Transform& t) override;
    CursorKind cursor(float x, float y) const override { return CursorKind::Text; }
    Reply input(const RawInput& event, EditorState& state) override;
    // Keys come to the field unless a native prompt feeds it.
    bool takes_text() const override { return !asked_; }
    Reply poll(EditorState& state) override;

    // The first 64 characters of `text`, all selected, scrolled to the start.
    void set_text(std::string_view text);
    // Types one character over the selection; control characters, and a
    // character beyond the limit with nothing selected, are ignored.
    void insert(char32_t c);
    // Whether there was a selection to remove.
    bool delete_selection();
    // Replaces the selection with `text`, trimmed of white space at both
    // ends, control characters as blanks, cut at the limit.
    void paste(std::string_view text);
    // The width of the first `position` characters at the last drawing
    // scale, faceplate units.
    float x_of(std::size_t position) const;
    // Asks the platform's prompt for the text, once until it answers;
    // false when there is no prompt provider.
    bool ask(EditorState& state);
    // The pending prompt's answer, once: an answer (cancelled or a text)
    // drops the prompt; Pending while it has not come or none was asked.
    PromptAnswer take_answer();
    // Characters held.
    std::size_t len() const { return text_.size(); }

    // The text as UTF-8.
    std::string text() const;
    // What the native prompt shows as its question; "Name" by default.
    const std::string& label() const { return label_; }
    void set_label(std::string label) { label_ = std::move(label); }
    // The cursor and the selection's other end, character positions.
    std::size_t caret() const { return cursor_; }
    std::size_t anchor() const { return anchor_; }
    // (start, end) of the selection; empty when they are equal.
    std::pair<std::size_t, std::size_t> selection() const;
    float scroll() const { return scroll_; }
    float scale() const { return scale_; }
    bool dragging() const { return dragging_; }
    bool asked() const { return asked_; }
    bool prompt_pending() const { return prompt_.has_value(); }
    // Moves scroll just enough to show the cursor, within the text's width.
    void keep_cursor_in_view();

private:
    // The box the text shows in, faceplate units: v = w − 12.
    float view_width() const { return rect_.w - 2 * PAD; }
    // The character boundary nearest to px.
    std::size_t position_at(float px) const;
    void remove(std::size_t from, std::size_t to);
    Reply key(const raw_kind::Key& event, EditorState& state);

    Rect rect_;
    std::u32string text_;
    std::string label_ = "Name";
    std::size_t cursor_ = 0;
    std::size_t anchor_ = 0;
    float scroll_ = 0.0f;
    float scale_ = 1.0f;
    bool dragging_ = false;
    bool asked_ = false;
    std::optional<Prompt> prompt_;
    OnSubmit on_submit_;
    Lettering lettering_;
};

}  // namespace lithograph
