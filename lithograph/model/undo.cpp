/*
 * Keeps the undo and redo stacks of entries and an optional group that collects changes into one
 * entry until end_group. Taking an entry moves it onto the other stack and returns a copy for the
 * caller to replay.
 */
#include "lithograph/model/undo.h"

#include <utility>

namespace lithograph {

void UndoStack::push(UndoEntry entry) {
    // A new step makes the redo stack stale, so it is emptied first.
    redo_.clear();
    undo_.push_back(std::move(entry));
    while (undo_.size() > LIMIT) undo_.pop_front();
}

void UndoStack::begin_group() {
    if (!group_) group_.emplace();
}

void UndoStack::end_group() {
    if (!group_) return;
    UndoEntry g = std::move(*group_);
    group_.reset();
    if (!g.empty()) push(std::move(g));
}

std::optional<UndoEntry> UndoStack::take_undo() {
    if (undo_.empty()) return std::nullopt;
    UndoEntry e = std::move(undo_.back());
    undo_.pop_back();
    redo_.push_back(e);
    return e;
}

std::optional<UndoEntry> UndoStack::take_redo() {
    if (redo_.empty()) return std::nullopt;
    UndoEntry e = std::move(redo_.back());
    redo_.pop_back();
    // Back where it came from, so no trimming to the limit is needed.
    undo_.push_back(e);
    return e;
}

void UndoStack::clear() {
    undo_.clear();
    redo_.clear();
}

}  // namespace lithograph
