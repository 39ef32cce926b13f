#pragma once
// The editor side's authority on parameter values. Every change, whoever
// makes it, goes through an Edit: the value is limited to its range, the
// change is logged, and the user's own edits build the undo history.
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "lithograph/model/log.h"
#include "lithograph/model/param.h"
#include "lithograph/model/request.h"
#include "lithograph/model/undo.h"

namespace lithograph {

class Edit;

class Model {
public:
    explicit Model(std::span<const ParamSpec> specs);

    std::span<const ParamSpec> specs() const { return specs_; }
    std::size_t size() const { return values_.size(); }
    float value(std::uint32_t i) const { return values_[i]; }
    std::span<const float> values() const { return values_; }
    float normalized(std::uint32_t i) const { return specs_[i].normalize(values_[i]); }

    // Whether a step was undone / redone; refused while any edit is open.
    bool undo();
    bool redo();
    // One change as a replay edit; undo and redo use it.
    void replay(std::uint32_t i, float x);

    bool any_open() const;
    // Every open edit now starts from the current value (after a whole-state
    // load, so the gesture's history entry starts from the loaded value).
    void restart_open_edits();
    bool is_open(std::uint32_t i) const { return slots_[i].open.has_value(); }

    EventLog& log() { return log_; }
    const EventLog& log() const { return log_; }
    UndoStack& history() { return undo_; }
    const UndoStack& history() const { return undo_; }
    std::vector<EditorRequest>& requests() { return requests_; }

    Edit edit(EditSource source);

private:
    friend class Edit;
    struct Slot {
        float start = 0.0f;
        std::optional<EditSource> open;  // who opened the edit
    };
    // Limits x to parameter i's range (and whole numbers for stepped kinds).
    float limit(std::uint32_t i, float x) const { return specs_[i].clamp(x); }
    void store(std::uint32_t i, float v, EditSource source);

    std::span<const ParamSpec> specs_;
    std::vector<float> values_;
    std::vector<Slot> slots_;
    EventLog log_;
    UndoStack undo_;
    std::vector<EditorRequest> requests_;
};

// An edit handle: made for one operation and thrown away.
class Edit {
public:
    Edit(Model& model, EditSource source) : model_(&model), source_(source) {}

    void begin(std::uint32_t i);
    void set(std::uint32_t i, float x);
    void set_normalized(std::uint32_t i, float n);
    void end(std::uint32_t i);
    // Back to the default as one complete edit.
    void reset(std::uint32_t i);
    // One plain value per parameter, as one undoable step.
    void group(std::span<const float> values);

    // Queues a request for the editor view.
    void request(const EditorRequest& r) { model_->requests_.push_back(r); }

    const Model& model() const { return *model_; }
    EditSource source() const { return source_; }

private:
    Model* model_;
    EditSource source_;
};

// Bit-for-bit equality: -0 and +0 differ, NaN equals the same NaN.
bool same_value(float a, float b);

}  // namespace lithograph
