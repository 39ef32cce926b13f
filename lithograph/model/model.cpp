/*
 * Holds each parameter's current value with one edit slot per parameter, and routes every change
 * through Edit. Edit::begin records the start value and opener, set clamps and stores, and end
 * closes the slot; for a user-opened edit that changed the value, end pushes a Change onto the
 * undo stack or into its open group. Undo and redo replay changes as Replay edits, which the log
 * records but the history does not.
 */
#include "lithograph/model/model.h"

#include <bit>

namespace lithograph {

bool same_value(float a, float b) {
    return std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b);
}

Model::Model(std::span<const ParamSpec> specs) : specs_(specs), slots_(specs.size()) {
    values_.reserve(specs.size());
    for (const ParamSpec& s : specs) values_.push_back(s.default_value);
}

Edit Model::edit(EditSource source) { return Edit(*this, source); }

bool Model::any_open() const {
    for (const Slot& s : slots_) {
        if (s.open) return true;
    }
    return false;
}

void Model::restart_open_edits() {
    for (std::size_t i = 0; i < slots_.size(); ++i) {
        if (slots_[i].open) slots_[i].start = values_[i];
    }
}

void Model::store(std::uint32_t i, float v, EditSource source) {
    // Identical bits mean no change, so repeated sets of one value add no log entry.
    if (same_value(v, values_[i])) return;
    values_[i] = v;
    log_.append({LogEntry::Kind::Value, source, i, v});
}

bool Model::undo() {
    if (any_open()) return false;
    auto entry = undo_.take_undo();
    if (!entry) return false;
    // Changes are undone in reverse order of recording, so the values end where they stood before
    // the step.
    for (auto it = entry->rbegin(); it != entry->rend(); ++it) replay(it->index, it->old_value);
    return true;
}

bool Model::redo() {
    if (any_open()) return false;
    auto entry = undo_.take_redo();
    if (!entry) return false;
    for (const Change& c : *entry) replay(c.index, c.new_value);
    return true;
}

void Model::replay(std::uint32_t i, float x) {
    Edit e(*this, EditSource::Replay);
    e.begin(i);
    e.set(i, x);
    e.end(i);
}

void Edit::begin(std::uint32_t i) {
    Model::Slot& slot = model_->slots_[i];
    // A second opener changes nothing: the first one's start value stays.
    if (slot.open) return;
    slot.start = model_->values_[i];
    slot.open = source_;
    model_->log_.append({LogEntry::Kind::Begin, source_, i, 0.0f});
}

void Edit::set(std::uint32_t i, float x) { model_->store(i, model_->limit(i, x), source_); }

void Edit::set_normalized(std::uint32_t i, float n) {
    set(i, model_->specs_[i].denormalize(n));
}

void Edit::end(std::uint32_t i) {
    Model::Slot& slot = model_->slots_[i];
    if (!slot.open) return;
    // The history follows who opened the edit, not who closes it: an edit opened by the host ends
    // without history even when a user handle closes it.
    const EditSource opener = *slot.open;
    const float start = slot.start;
    slot.open.reset();
    model_->log_.append({LogEntry::Kind::End, source_, i, 0.0f});
    // Host changes and replays never reach the history, and an edit that
    // ended where it began leaves none.
    if (opener != EditSource::User) return;
    const float now = model_->values_[i];
    if (same_value(now, start)) return;
    const Change change{i, start, now};
    UndoStack& undo = model_->undo_;
    if (undo.group_open()) {
        undo.add_to_group(change);
    } else {
        undo.push({change});
    }
}

void Edit::reset(std::uint32_t i) {
    begin(i);  // a drag in progress keeps its start
    set(i, model_->specs_[i].default_value);
    end(i);
}

void Edit::group(std::span<const float> values) {
    model_->undo_.begin_group();
    // Entries past the model's parameter count are ignored, and unchanged values skip their
    // bracket entirely, so an array equal to the current values pushes nothing because end_group
    // drops the empty group.
    for (std::uint32_t i = 0; i < values.size() && i < model_->values_.size(); ++i) {
        if (same_value(values[i], model_->values_[i])) continue;
        begin(i);
        set(i, values[i]);
        end(i);
    }
    model_->undo_.end_group();
}

}  // namespace lithograph
