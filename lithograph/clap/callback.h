#pragma once
// The wrapping every host callback goes through: a live instance, the state
// it requires, and no exception escaping into the host.
#include <cstring>
#include <exception>
#include <string>
#include <string_view>

#include "lithograph/clap/instance.h"

namespace lithograph {

inline bool is_active(InstanceState s) {
    return s == InstanceState::Active || s == InstanceState::Processing;
}

// Runs a callback body with everything the boundary needs: a live instance,
// no exception escaping into the host, and a report when it is refused.
template <class R, class F>
R guarded(const clap_plugin_t* plugin, R refused, F&& body) noexcept {
    Instance* self = Instance::from(plugin);
    if (!self) {
        HostLog().error("callback with a null plug-in");
        return refused;
    }
    try {
        return body(*self);
    } catch (const std::exception& e) {
        try {
            self->log().error(std::string("internal error: ") + e.what());
        } catch (...) {
        }
    } catch (...) {
        self->log().error("internal error");
    }
    return refused;
}

// True when the instance has been initialised; otherwise reports the refusal.
inline bool require_init(Instance& self, std::string_view what) {
    if (self.state() != InstanceState::Created) return true;
    char buf[160];
    std::string_view tail = " called before init";
    std::size_t n = std::min(what.size(), sizeof buf - tail.size());
    std::memcpy(buf, what.data(), n);
    std::memcpy(buf + n, tail.data(), tail.size());
    self.log().error(std::string_view(buf, n + tail.size()));
    return false;
}

}  // namespace lithograph
