#pragma once
// Undo history: entries of one or more parameter changes, with grouping so
// that a preset load undoes as one step.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

namespace lithograph {

struct Change {
    std::uint32_t index = 0;
    float old_value = 0.0f;
    float new_value = 0.0f;

    bool operator==(const Change&) const = default;
};

using UndoEntry = std::vector<Change>;

class UndoStack {
public:
    static constexpr std::size_t LIMIT = 100;

    // A new step: the undone ones become unreachable; the oldest beyond the
    // limit is dropped.
    void push(UndoEntry entry);
    // Groups do not nest: an outer group collects everything.
    void begin_group();
    // Pushes the group as one entry when it holds any change.
    void end_group();
    bool group_open() const { return group_.has_value(); }
    void add_to_group(const Change& c) { group_->push_back(c); }

    // Moves the newest entry to the redo stack and answers it.
    std::optional<UndoEntry> take_undo();
    // Moves the top redo entry back to the undo list and answers it.
    std::optional<UndoEntry> take_redo();
    // Forget everything undoable (an open group is left as it is).
    void clear();

    const std::deque<UndoEntry>& undo_entries() const { return undo_; }
    const std::vector<UndoEntry>& redo_entries() const { return redo_; }

private:
    std::deque<UndoEntry> undo_;
    std::vector<UndoEntry> redo_;  // top is the back
    std::optional<UndoEntry> group_;
};

}  // namespace lithograph
