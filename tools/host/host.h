#pragma once
// A small, well-behaved CLAP host: it loads a plug-in library with dlopen
// and talks to it only through the CLAP ABI, as a DAW does. The command-line
// host and the test suite both use it.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <clap/entry.h>
#include <clap/host.h>
#include <clap/plugin-factory.h>
#include <clap/plugin.h>
#include <clap/ext/params.h>
#include <clap/ext/timer-support.h>

#include "lithograph/clap/clap_ext.h"

namespace kestrel_host {

// Thrown for anything that stops the host from going on (a missing file, a
// library without an entry, a factory that answers nothing...).
struct HostError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// An open plug-in library with its entry initialised; deinit and dlclose on
// destruction.
class PluginLibrary {
public:
    explicit PluginLibrary(const std::string& path);
    // An entry linked into this program rather than loaded from a file; it
    // is initialised and deinitialised all the same.
    PluginLibrary(const clap_plugin_entry_t& linked, const std::string& name);
    ~PluginLibrary();
    PluginLibrary(const PluginLibrary&) = delete;
    PluginLibrary& operator=(const PluginLibrary&) = delete;

    const clap_plugin_entry_t& entry() const { return *entry_; }
    // The plug-in factory; throws when the library offers none.
    const clap_plugin_factory_t& factory() const;
    const std::string& path() const { return path_; }

private:
    std::string path_;
    void* handle_ = nullptr;
    const clap_plugin_entry_t* entry_ = nullptr;
};

struct LogLine {
    clap_log_severity severity;
    std::string message;
};

// One call the plug-in made to the host's preset-load extension.
struct PresetLoadReport {
    bool error = false;  // on_error; otherwise loaded
    std::uint32_t kind = 0;
    bool has_location = false;
    std::string location;
    bool has_key = false;
    std::string key;
    std::int32_t os_error = 0;
    std::string message;  // on_error's
};

// Which host extensions this host offers; tests turn them off one by one.
struct HostOffers {
    bool log = true;
    bool params = true;
    bool timer_support = true;
    bool posix_fd = true;
    bool tail = true;
    bool preset_load = true;
};

class Host {
public:
    explicit Host(HostOffers offers = {});
    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;

    const clap_host_t* clap() const { return &host_; }

    // What the plug-in told us. Safe to read from the main thread.
    std::vector<LogLine> logs() const;
    void clear_logs();
    // Echo every log line to standard error as it arrives.
    void set_echo(bool on) { echo_ = on; }

    int rescans() const { return rescans_; }
    std::uint32_t last_rescan_flags() const { return last_rescan_flags_; }
    int flush_requests() const { return flush_requests_; }
    int restart_requests() const { return restart_requests_; }
    int callback_requests() const { return callback_requests_; }
    const std::vector<clap_id>& timers() const { return timers_; }
    std::uint32_t timer_period(clap_id id) const;
    // The file descriptors the plug-in asked to be told about.
    const std::vector<int>& fds() const { return fds_; }
    // How often the plug-in said its tail changed (counted on any thread,
    // without allocating, as the call comes from the audio thread).
    int tail_changes() const { return tail_changes_.load(std::memory_order_relaxed); }
    // What the plug-in said of the presets it was asked to load, in order.
    const std::vector<PresetLoadReport>& preset_loads() const { return preset_loads_; }
    void clear_preset_loads() { preset_loads_.clear(); }

    // Threads: calls the plug-in makes on the wrong thread are counted.
    void set_main_thread() { main_thread_ = std::this_thread::get_id(); }
    int wrong_thread_calls() const { return wrong_thread_calls_; }

private:
    static Host& self(const clap_host_t* h);
    void check_main_thread();

    clap_host_t host_{};
    HostOffers offers_;
    clap_host_log_t log_ext_{};
    clap_host_params_t params_ext_{};
    clap_host_timer_support_t timer_ext_{};
    clap_host_posix_fd_support_t fd_ext_{};
    clap_host_tail_t tail_ext_{};
    clap_host_preset_load_t preset_load_ext_{};

    mutable std::mutex log_lock_;
    std::vector<LogLine> logs_;
    bool echo_ = false;

    int rescans_ = 0;
    std::uint32_t last_rescan_flags_ = 0;
    int flush_requests_ = 0;
    int restart_requests_ = 0;
    int callback_requests_ = 0;
    std::atomic<int> tail_changes_{0};
    std::vector<PresetLoadReport> preset_loads_;
    std::vector<clap_id> timers_;
    std::vector<std::uint32_t> timer_periods_;
    clap_id next_timer_ = 1;
    std::vector<int> fds_;
    std::thread::id main_thread_ = std::this_thread::get_id();
    int wrong_thread_calls_ = 0;
};

// One plug-in instance created and initialised through a factory, destroyed
// (after deactivation if needed) when this goes.
class PluginInstance {
public:
    PluginInstance(const PluginLibrary& library, Host& host, const std::string& plugin_id);
    ~PluginInstance();
    PluginInstance(const PluginInstance&) = delete;
    PluginInstance& operator=(const PluginInstance&) = delete;

    const clap_plugin_t* plugin() const { return plugin_; }
    template <class T>
    const T* extension(const char* id) const {
        return static_cast<const T*>(plugin_->get_extension(plugin_, id));
    }

    bool activate(double rate, std::uint32_t min_frames, std::uint32_t max_frames);
    void deactivate();
    bool active() const { return active_; }

private:
    const clap_plugin_t* plugin_ = nullptr;
    bool active_ = false;
};

// The first plug-in id the factory offers.
std::string first_plugin_id(const PluginLibrary& library);

}  // namespace kestrel_host
