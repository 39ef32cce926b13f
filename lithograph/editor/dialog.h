#pragma once
// The preset dialogs: Save As (a name, a user folder, and the save), and the
// one-line confirmation with "Cancel" and one action button that deleting and
// replacing go through. Also the drawing pieces these dialogs and the preset
// browser share, so that all of them look alike.
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "lithograph/core/widget.h"
#include "lithograph/editor/list.h"
#include "lithograph/editor/panel.h"
#include "lithograph/editor/textfield.h"
#include "lithograph/text/text.h"

namespace lithograph {

// ---- shared drawing ---------------------------------------------------------------
// Rectangles are faceplate units, drawn through the panel's transform.
namespace dialog {

// Text size of labels and buttons.
inline constexpr float TEXT_SIZE = 11.0f;
// Corner radius of boxes and buttons.
inline constexpr float RADIUS = 3.0f;

// Strokes a rounded rectangle inset by width / 2, so that the stroke lies
// wholly inside the rectangle; butt caps, mitre joins. Pass 1 / scale for
// one device pixel.
void outline_in(Canvas& canvas, const Rect& rect, Rgba8 color, const Transform& t, float width);
// The text with its pen starting at x and its line centred on the
// rectangle's height, clipped to the rectangle.
void label(const Lettering& lettering, Canvas& canvas, std::string_view text, const Rect& rect, float x, Rgba8 color,
           const Transform& t);
// A button: the selection fill when primary, the hover fill over that when
// hovered, an outline and its text centred, in the current theme.
void button(const Lettering& lettering, Canvas& canvas, std::string_view text, const Rect& rect, bool hovered,
            bool primary, const Transform& t);
// The "more" mark: three small dots centred on (cx, cy).
void dots(Canvas& canvas, Rgba8 color, const Transform& t, float cx, float cy);
// A width × height rectangle centred over `over`, kept 2 units inside the
// editor and pinned to (2, 2) when larger than it; whole units.
Rect centred_over(const Rect& over, float width, float height, float editor_width, float editor_height);

}  // namespace dialog

// ---- Save As ------------------------------------------------------------------------

// What a save answers: a reply for the panel stack, or a message the dialog
// shows (and stays open for).
using SaveAnswer = std::variant<Reply, std::string>;

class SaveAs final : public Panel {
public:
    static constexpr float WIDTH = 280.0f;
    static constexpr float HEIGHT = 130.0f;
    // The popup shows at most this many folder rows; more scroll.
    static constexpr std::size_t POPUP_ROWS = 8;

    // The chosen folder, absent for the root; the dialog and its folder
    // popup share it.
    using FolderCell = std::shared_ptr<std::optional<std::string>>;
    using SaveAction =
        std::function<SaveAnswer(const std::string& name, const std::optional<std::string>& folder, EditorState& state)>;

    SaveAs(const Rect& rect, std::string_view suggested_name, std::vector<std::string> folders,
           std::optional<std::string> initial_folder, float editor_width, float editor_height, SaveAction save);

    // Panel.
    Rect rect() const override { return rect_; }
    void draw(Canvas& canvas, const Transform& t) override;
    CursorKind cursor(float x, float y) const override;
    Reply input(const RawInput& event, EditorState& state) override;
    std::optional<Rect> opaque() const override;
    bool takes_text() const override { return name_.takes_text(); }
    Reply poll(EditorState& state) override;

    // Runs the save action with the name as typed and the chosen folder: its
    // reply is passed on, its message shown (Handled).
    Reply save(EditorState& state);
    // What the folder popup does with its row: 0 the root, i folders[i − 1];
    // then it closes.
    List::OnActivate folder_list() const;
    // The folder popup, placed under (or, short of room, over) the folder box
    // with the chosen folder's row selected.
    std::unique_ptr<List> folder_popup() const;

    // Geometry, faceplate units.
    Rect name_label_rect() const { return {rect_.x + 10, rect_.y + 10, 52, 20}; }
    Rect name_rect() const { return {rect_.x + 62, rect_.y + 10, rect_.w - 72, 20}; }
    Rect folder_label_rect() const { return {rect_.x + 10, rect_.y + 38, 52, 20}; }
    Rect folder_rect() const { return {rect_.x + 62, rect_.y + 38, rect_.w - 72, 20}; }
    Rect message_rect() const { return {rect_.x + 10, rect_.y + rect_.h - 32, rect_.w - 174, 22}; }
    Rect cancel_rect() const { return {rect_.x + rect_.w - 160, rect_.y + rect_.h - 32, 72, 22}; }
    Rect save_rect() const { return {rect_.x + rect_.w - 82, rect_.y + rect_.h - 32, 72, 22}; }

    TextField& name_field() { return name_; }
    const TextField& name_field() const { return name_; }
    const std::vector<std::string>& folders() const { return folders_; }
    const std::optional<std::string>& folder() const { return *folder_; }
    const FolderCell& folder_cell() const { return folder_; }
    const std::optional<std::string>& message() const { return message_; }
    // 0 "Cancel", 1 "Save".
    std::optional<std::size_t> hover() const { return hover_; }
    // The editor the dialog (and its popup) must stay inside.
    Size editor_size() const { return {editor_width_, editor_height_}; }

private:
    std::optional<std::size_t> button_at(float x, float y) const;

    Rect rect_;
    TextField name_;
    std::vector<std::string> folders_;
    FolderCell folder_;
    std::optional<std::string> message_;
    std::optional<std::size_t> hover_;
    // The native prompt has been put once (it is put again only on a press
    // on the name field).
    bool prompted_ = false;
    float editor_width_;
    float editor_height_;
    SaveAction save_;
    Lettering lettering_;
};

// ---- confirmation ---------------------------------------------------------------------

class Confirm final : public Panel {
public:
    static constexpr float WIDTH = 260.0f;
    static constexpr float HEIGHT = 74.0f;

    using Action = std::function<Reply(EditorState& state)>;

    Confirm(const Rect& rect, std::string message, std::string action_label, Action action);

    // Panel.
    Rect rect() const override { return rect_; }
    void draw(Canvas& canvas, const Transform& t) override;
    CursorKind cursor(float x, float y) const override;
    Reply input(const RawInput& event, EditorState& state) override;
    std::optional<Rect> opaque() const override;

    // Geometry, faceplate units.
    Rect message_rect() const { return {rect_.x + 10, rect_.y + 10, rect_.w - 20, 18}; }
    Rect cancel_rect() const { return {rect_.x + rect_.w - 160, rect_.y + rect_.h - 32, 72, 22}; }
    Rect action_rect() const { return {rect_.x + rect_.w - 82, rect_.y + rect_.h - 32, 72, 22}; }

    const std::string& message() const { return message_; }
    const std::string& action_label() const { return action_label_; }
    // 0 "Cancel", 1 the action button.
    std::optional<std::size_t> hover() const { return hover_; }

private:
    std::optional<std::size_t> button_at(float x, float y) const;
    Reply act(EditorState& state);

    Rect rect_;
    std::string message_;
    std::string action_label_;
    Action action_;
    std::optional<std::size_t> hover_;
    Lettering lettering_;
};

// The Save As dialog over `over`, suggesting the current preset's name and
// place (or `default_folder` when the current preset has no user place),
// saving into the user store and asking before it replaces a preset. None
// when the editor has no preset store.
std::unique_ptr<SaveAs> save_as_dialog(EditorState& state, const Rect& over,
                                       const std::optional<std::string>& default_folder);

}  // namespace lithograph
