#pragma once
// One plug-in instance as the host sees it, split into the part both threads
// reach (Shared), the main-thread part (MainThread) and the audio-thread part
// (Processor, only while active).
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>

#include <clap/plugin.h>

#include "lithograph/clap/link.h"
#include "lithograph/clap/param_ids.h"
#include "lithograph/clap/plugin.h"
#include "lithograph/clap/processor.h"
#include "lithograph/clap/realtime.h"
#include "lithograph/clap/report.h"
#include "lithograph/editor/editor_state.h"
#include "lithograph/editor/shared_cell.h"
#include "lithograph/native/window.h"

namespace lithograph {

struct Shared {
    ParamIds param_ids;
    // Up while the host calls process, so the next block collects the
    // editor's edits: set by the audio thread between start and stop
    // processing, except after a block that answered sleep until the next
    // one. Read on the main thread, which otherwise asks for a flush.
    std::atomic<bool> processing{false};
    // The tail the host is told, in samples (INT32_MAX: without end). Set at
    // activation and by the processor after each block, flush or reset;
    // read by the tail extension on either thread, and kept while inactive.
    std::atomic<std::uint32_t> tail{0};
    // The host's tail extension, looked up at init.
    HostTail host_tail;

    static Result<std::unique_ptr<Shared>> build(const LithographPlugin& product);
};

struct HostTimer {
    std::uint32_t id = 0;
};

struct MainThread {
    std::optional<Link> link;  // present while inactive
    const clap_host_t* host = nullptr;
    Shared* shared = nullptr;
    SharedCell<EditorState> editor;
    std::optional<HostTimer> timer;
    double scale = 1.0;
    // The host set the scale; the desktop's own no longer applies.
    bool host_scaled = false;
    std::uint64_t pumped = 0;
    std::uint64_t ticks = 0;
    float zoom = 1.0f;
    // The window's connection, registered with the host's fd support.
    std::optional<int> fd;
    // The faceplate's size, from the editor state's layout.
    float base_w = 0.0f;
    float base_h = 0.0f;
    // The open editor window, or none.
    std::unique_ptr<EmbeddedWindow> window;

    MainThread(const clap_host_t* host, Shared& shared, std::unique_ptr<EditorState> editor,
               Link link);
    // Brings the host's changes into the editor state unless it is busy.
    void pump();
    // The host's parameter flush while the instance is inactive; both lists
    // must be usable (the caller checks).
    void flush(const LithographPlugin& product, const clap_input_events_t* in,
               const clap_output_events_t* out);

    static Result<std::unique_ptr<MainThread>> build(const LithographPlugin& product,
                                                     const clap_host_t* host, Shared& shared);
};

// The sample rates an instance runs at, in Hz: every rate hosts offer, down
// to the 1 kHz that CLAP validators try as their lowest.
inline constexpr double MIN_SAMPLE_RATE = 1000.0;
inline constexpr double MAX_SAMPLE_RATE = 768000.0;

enum class InstanceState : std::uint8_t { Created, Inactive, Active, Processing };

class Instance {
public:
    Instance(const LithographPlugin& product, const clap_plugin_descriptor_t* descriptor,
             const clap_host_t* host);

    // The callback table the host holds; plugin_data points back here.
    const clap_plugin_t* clap() const { return &plugin_; }
    static Instance* from(const clap_plugin_t* plugin);

    // What each callback does once it is known to be allowed.
    bool init();
    void destroy();
    bool activate(double sample_rate, std::uint32_t min_frames, std::uint32_t max_frames);
    void deactivate();
    bool start_processing() LITHOGRAPH_NONBLOCKING;
    void stop_processing() LITHOGRAPH_NONBLOCKING;
    void reset();
    clap_process_status process(const clap_process_t* process);
    const void* get_extension(const char* id);

    InstanceState state() const { return state_.load(std::memory_order_relaxed); }
    const HostLog& log() const { return log_; }
    const LithographPlugin& product() const { return product_; }
    Shared* shared() { return shared_.get(); }
    MainThread* main() { return main_.get(); }
    Processor* processor() { return processor_.get(); }

private:
    const LithographPlugin& product_;
    const clap_host_t* host_;
    clap_plugin_t plugin_;
    HostLog log_;
    // Changed on the main thread (init, activate) and the audio thread
    // (start/stop processing); the host orders those calls.
    std::atomic<InstanceState> state_{InstanceState::Created};
    std::unique_ptr<Shared> shared_;
    std::unique_ptr<MainThread> main_;
    std::unique_ptr<Processor> processor_;
};

// Builds an instance's callback table for the factory; null for a null host.
const clap_plugin_t* create_instance(const LithographPlugin& product,
                                     const clap_plugin_descriptor_t* descriptor,
                                     const clap_host_t* host);

}  // namespace lithograph
