/*
 * Dispatches control events to the binding at the control's index and applies host changes to the
 * model, each through an Edit tagged with its source. The constructor builds, for every parameter,
 * the list of controls whose binding names it, in ascending control order. A single host change is
 * a bare set, while a whole-state load rebuilds every value from its default, clears the undo
 * history and re-bases any open edits.
 */
#include "lithograph/model/controller.h"

#include <cmath>
#include <stdexcept>
#include <string>

namespace lithograph {

Controller::Controller(std::vector<std::unique_ptr<Binding>> bindings, std::size_t param_count)
    : bindings_(std::move(bindings)), by_param_(param_count) {
    for (std::size_t c = 0; c < bindings_.size(); ++c) {
        for (std::uint32_t p : bindings_[c]->params()) {
            // A parameter index at or beyond param_count would overrun by_param_, so construction
            // fails with an exception instead.
            if (p >= param_count)
                throw std::logic_error("a binding lists param " + std::to_string(p) +
                                       " beyond the table of " + std::to_string(param_count));
            by_param_[p].push_back(static_cast<ControlId>(c));
        }
    }
}

void Controller::handle_control(Model& model, ControlId control, const ControlEvent& event) {
    Edit edit = model.edit(EditSource::User);
    bindings_.at(control)->on_event(event, edit);
}

void Controller::handle_host(Model& model, const HostChange& change) {
    Edit edit = model.edit(EditSource::Host);
    if (const auto* single = std::get_if<host_change::Single>(&change)) {
        // Not an edit in progress: no brackets, never in the history.
        edit.set(single->index, single->value);
        return;
    }
    const auto& whole = std::get<host_change::Whole>(change);
    std::vector<float> values;
    values.reserve(model.size());
    for (const ParamSpec& s : model.specs()) values.push_back(s.default_value);
    for (const auto& [i, v] : whole.values) {
        if (i < values.size() && std::isfinite(v)) values[i] = v;
    }
    for (std::uint32_t i = 0; i < values.size(); ++i) edit.set(i, values[i]);
    model.history().clear();
    // A gesture in progress during the load ends against the loaded value.
    model.restart_open_edits();
}

}  // namespace lithograph
