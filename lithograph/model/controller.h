#pragma once
// Routes control events to their bindings and host changes into the model.
#include <cstdint>
#include <memory>
#include <utility>
#include <variant>
#include <vector>

#include "lithograph/core/input.h"
#include "lithograph/core/layout.h"
#include "lithograph/model/binding.h"
#include "lithograph/model/model.h"

namespace lithograph {

// A change made by the host: one parameter (automation, the host's own
// controls), or the whole state at once (a state load).
namespace host_change {
struct Single {
    std::uint32_t index;
    float value;
};
struct Whole {
    std::vector<std::pair<std::uint32_t, float>> values;
};
}  // namespace host_change
using HostChange = std::variant<host_change::Single, host_change::Whole>;

class Controller {
public:
    // One binding per control, in control order; by_param is built from
    // each binding's parameter list.
    Controller(std::vector<std::unique_ptr<Binding>> bindings, std::size_t param_count);

    void handle_control(Model& model, ControlId control, const ControlEvent& event);
    void handle_host(Model& model, const HostChange& change);

    std::size_t size() const { return bindings_.size(); }
    Binding& binding(ControlId id) { return *bindings_.at(id); }
    const Binding& binding(ControlId id) const { return *bindings_.at(id); }
    // The controls whose binding uses parameter i, in layout order.
    const std::vector<ControlId>& controls_of(std::uint32_t i) const { return by_param_.at(i); }

private:
    std::vector<std::unique_ptr<Binding>> bindings_;
    std::vector<std::vector<ControlId>> by_param_;
};

}  // namespace lithograph
