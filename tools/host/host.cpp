/*
 * Loads a CLAP library with dlopen, or wraps a linked entry, and provides the host record and the
 * host extensions a plug-in calls back into. Each callback is a captureless lambda that finds its
 * Host through host_data. Most callbacks only record what the plug-in asked for (log lines,
 * rescans, timers, descriptors, preset-load results) so that tests can read it back. Calls that
 * CLAP confines to the main thread are compared with the thread set by set_main_thread and counted
 * when they come from another thread. PluginInstance creates a plug-in through the library's
 * factory with this host's record and pairs activate with deactivate.
 */
#include "host.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include <clap/ext/params.h>
#include <clap/ext/timer-support.h>

namespace kestrel_host {

// ---- PluginLibrary ----------------------------------------------------------

PluginLibrary::PluginLibrary(const std::string& path) : path_(path) {
    // Checks the path first, so a missing file or a folder gets its own message instead of
    // dlopen's.
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) throw HostError("no such file: " + path);
    if (!S_ISREG(st.st_mode)) throw HostError("not a plug-in file: " + path);
    // RTLD_LOCAL keeps the plug-in's symbols out of our namespace and out of
    // other plug-ins', as a DAW loads them.
    handle_ = ::dlopen(path.c_str(), RTLD_LOCAL | RTLD_NOW);
    // RTLD_NOW resolves every symbol at load, so a library with an unresolved symbol fails here
    // with dlerror's reason rather than later inside a call.
    if (!handle_) {
        const char* why = ::dlerror();
        throw HostError("cannot load " + path + ": " + (why ? why : "unknown error"));
    }
    entry_ = static_cast<const clap_plugin_entry_t*>(::dlsym(handle_, "clap_entry"));
    // Each failure after dlopen closes the handle here, because a throwing constructor never runs
    // the destructor.
    if (!entry_) {
        ::dlclose(handle_);
        throw HostError("not a CLAP plug-in (no clap_entry): " + path);
    }
    // The version and all three entry functions are checked before init, since init, deinit and
    // get_factory are later called without checks.
    if (!clap_version_is_compatible(entry_->clap_version) || !entry_->init ||
        !entry_->deinit || !entry_->get_factory) {
        ::dlclose(handle_);
        throw HostError("unsupported CLAP entry in " + path);
    }
    if (!entry_->init(path.c_str())) {
        ::dlclose(handle_);
        throw HostError("the plug-in's entry refused to initialise: " + path);
    }
}

PluginLibrary::PluginLibrary(const clap_plugin_entry_t& linked, const std::string& name)
    : path_(name), entry_(&linked) {
    // A linked entry has no handle, so the destructor only deinitialises it.
    if (!entry_->init(name.c_str())) throw HostError("the plug-in's entry refused to initialise: " + name);
}

PluginLibrary::~PluginLibrary() {
    // deinit runs while the library is still mapped; closing it first would unmap the code deinit
    // runs.
    entry_->deinit();
    if (handle_) ::dlclose(handle_);
}

const clap_plugin_factory_t& PluginLibrary::factory() const {
    // Asked on every call rather than cached; a factory missing any of the three functions the
    // host calls counts as none.
    const auto* f =
        static_cast<const clap_plugin_factory_t*>(entry_->get_factory(CLAP_PLUGIN_FACTORY_ID));
    if (!f || !f->get_plugin_count || !f->get_plugin_descriptor || !f->create_plugin)
        throw HostError("the library offers no plug-in factory: " + path_);
    return *f;
}

std::string first_plugin_id(const PluginLibrary& library) {
    const clap_plugin_factory_t& f = library.factory();
    // Only the descriptor at index 0 is read, and one without an id is refused because the id is
    // what create_plugin takes.
    if (f.get_plugin_count(&f) == 0) throw HostError("the factory offers no plug-in");
    const clap_plugin_descriptor_t* d = f.get_plugin_descriptor(&f, 0);
    if (!d || !d->id) throw HostError("the factory answers no descriptor");
    return d->id;
}

// ---- Host -------------------------------------------------------------------

Host::Host(HostOffers offers) : offers_(offers) {
    host_.clap_version = CLAP_VERSION;
    // self() casts host_data back to this Host, so the Host must stay where it is; its deleted
    // copy also leaves it with no move.
    host_.host_data = this;
    host_.name = "kestrel";
    host_.vendor = "Marrow Labs";
    host_.url = "";
    host_.version = "0.3.0";
    // Answers an extension only when its HostOffers flag is on, so a test can see how a plug-in
    // copes without it. Preset load answers to both of its ids with one record.
    host_.get_extension = [](const clap_host_t* h, const char* id) -> const void* {
        if (!h || !id) return nullptr;
        Host& me = self(h);
        if (me.offers_.log && std::strcmp(id, CLAP_EXT_LOG) == 0) return &me.log_ext_;
        if (me.offers_.params && std::strcmp(id, CLAP_EXT_PARAMS) == 0) return &me.params_ext_;
        if (me.offers_.timer_support && std::strcmp(id, CLAP_EXT_TIMER_SUPPORT) == 0)
            return &me.timer_ext_;
        if (me.offers_.posix_fd && std::strcmp(id, CLAP_EXT_POSIX_FD_SUPPORT) == 0) return &me.fd_ext_;
        if (me.offers_.tail && std::strcmp(id, CLAP_EXT_TAIL) == 0) return &me.tail_ext_;
        if (me.offers_.preset_load &&
            (std::strcmp(id, CLAP_EXT_PRESET_LOAD) == 0 || std::strcmp(id, CLAP_EXT_PRESET_LOAD_COMPAT) == 0))
            return &me.preset_load_ext_;
        return nullptr;
    };
    host_.request_restart = [](const clap_host_t* h) { ++self(h).restart_requests_; };
    host_.request_process = [](const clap_host_t*) {};
    host_.request_callback = [](const clap_host_t* h) { ++self(h).callback_requests_; };

    log_ext_.log = [](const clap_host_t* h, clap_log_severity sev, const char* msg) {
        Host& me = self(h);
        std::string text = msg ? msg : "(null)";
        // The echo happens before the lock is taken; the lock guards only the vector, as CLAP lets
        // log be called from any thread.
        if (me.echo_) std::fprintf(stderr, "plug-in: %s\n", text.c_str());
        std::lock_guard<std::mutex> guard(me.log_lock_);
        me.logs_.push_back({sev, std::move(text)});
    };
    params_ext_.rescan = [](const clap_host_t* h, clap_param_rescan_flags flags) {
        Host& me = self(h);
        me.check_main_thread();
        ++me.rescans_;
        me.last_rescan_flags_ = flags;
    };
    params_ext_.clear = [](const clap_host_t* h, clap_id, clap_param_clear_flags) {
        self(h).check_main_thread();
    };
    params_ext_.request_flush = [](const clap_host_t* h) { ++self(h).flush_requests_; };
    tail_ext_.changed = [](const clap_host_t* h) {
        self(h).tail_changes_.fetch_add(1, std::memory_order_relaxed);
    };
    preset_load_ext_.on_error = [](const clap_host_t* h, uint32_t kind, const char* location, const char* key,
                                   int32_t os_error, const char* msg) {
        Host& me = self(h);
        me.check_main_thread();
        PresetLoadReport r;
        r.error = true;
        r.kind = kind;
        // has_location and has_key keep a null argument apart from an empty string.
        r.has_location = location != nullptr;
        r.location = location ? location : "";
        r.has_key = key != nullptr;
        r.key = key ? key : "";
        r.os_error = os_error;
        r.message = msg ? msg : "(null)";
        me.preset_loads_.push_back(std::move(r));
    };
    preset_load_ext_.loaded = [](const clap_host_t* h, uint32_t kind, const char* location, const char* key) {
        Host& me = self(h);
        me.check_main_thread();
        PresetLoadReport r;
        r.kind = kind;
        r.has_location = location != nullptr;
        r.location = location ? location : "";
        r.has_key = key != nullptr;
        r.key = key ? key : "";
        me.preset_loads_.push_back(std::move(r));
    };
    timer_ext_.register_timer = [](const clap_host_t* h, uint32_t period, clap_id* id) -> bool {
        Host& me = self(h);
        me.check_main_thread();
        if (!id) return false;
        *id = me.next_timer_++;
        me.timers_.push_back(*id);
        me.timer_periods_.push_back(period);
        return true;
    };
    fd_ext_.register_fd = [](const clap_host_t* h, int fd, clap_posix_fd_flags_t) -> bool {
        Host& me = self(h);
        me.check_main_thread();
        // Registering a descriptor a second time answers false and leaves the list as it was.
        if (std::find(me.fds_.begin(), me.fds_.end(), fd) != me.fds_.end()) return false;
        me.fds_.push_back(fd);
        return true;
    };
    fd_ext_.modify_fd = [](const clap_host_t* h, int fd, clap_posix_fd_flags_t) -> bool {
        // Not thread-checked and changes nothing; it only reports whether the descriptor is
        // registered.
        Host& me = self(h);
        return std::find(me.fds_.begin(), me.fds_.end(), fd) != me.fds_.end();
    };
    fd_ext_.unregister_fd = [](const clap_host_t* h, int fd) -> bool {
        Host& me = self(h);
        me.check_main_thread();
        auto it = std::find(me.fds_.begin(), me.fds_.end(), fd);
        if (it == me.fds_.end()) return false;
        me.fds_.erase(it);
        return true;
    };
    timer_ext_.unregister_timer = [](const clap_host_t* h, clap_id id) -> bool {
        Host& me = self(h);
        me.check_main_thread();
        auto it = std::find(me.timers_.begin(), me.timers_.end(), id);
        if (it == me.timers_.end()) return false;
        // The period is erased first, at the index found in timers_, because erasing from timers_
        // first would invalidate the iterator.
        me.timer_periods_.erase(me.timer_periods_.begin() + (it - me.timers_.begin()));
        me.timers_.erase(it);
        return true;
    };
}

Host& Host::self(const clap_host_t* h) { return *static_cast<Host*>(h->host_data); }

void Host::check_main_thread() {
    // Counts rather than throws, so a run finishes and reports every such call; main_thread_
    // starts as the thread that built the Host.
    if (std::this_thread::get_id() != main_thread_) ++wrong_thread_calls_;
}

std::vector<LogLine> Host::logs() const {
    std::lock_guard<std::mutex> guard(log_lock_);
    // Returns a copy taken under the lock, so the caller can read it while the plug-in goes on
    // logging.
    return logs_;
}

void Host::clear_logs() {
    std::lock_guard<std::mutex> guard(log_lock_);
    logs_.clear();
}

std::uint32_t Host::timer_period(clap_id id) const {
    auto it = std::find(timers_.begin(), timers_.end(), id);
    return it == timers_.end() ? 0 : timer_periods_[it - timers_.begin()];
}

// ---- PluginInstance ---------------------------------------------------------

PluginInstance::PluginInstance(const PluginLibrary& library, Host& host,
                               const std::string& plugin_id) {
    const clap_plugin_factory_t& f = library.factory();
    plugin_ = f.create_plugin(&f, host.clap(), plugin_id.c_str());
    if (!plugin_) throw HostError("the factory could not create plug-in " + plugin_id);
    // When init fails, the plug-in is destroyed here, because the destructor never runs for a
    // constructor that throws.
    if (!plugin_->init(plugin_)) {
        plugin_->destroy(plugin_);
        plugin_ = nullptr;
        throw HostError("plug-in " + plugin_id + " failed to initialise");
    }
}

PluginInstance::~PluginInstance() {
    if (!plugin_) return;
    // Deactivates first when activation succeeded, since CLAP requires a plug-in to be inactive
    // before destroy.
    if (active_) plugin_->deactivate(plugin_);
    plugin_->destroy(plugin_);
}

bool PluginInstance::activate(double rate, std::uint32_t min_frames, std::uint32_t max_frames) {
    // Stores activate's answer, so deactivate is called only after an activation that succeeded.
    active_ = plugin_->activate(plugin_, rate, min_frames, max_frames);
    return active_;
}

void PluginInstance::deactivate() {
    if (active_) plugin_->deactivate(plugin_);
    active_ = false;
}

}  // namespace kestrel_host
