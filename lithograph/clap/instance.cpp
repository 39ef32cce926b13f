/*
 * Wraps one plug-in instance in the CLAP table the host calls through. Each callback is a free
 * function that gets the Instance back from plugin_data, mostly through guarded and require_init,
 * and rejects calls made in the wrong state. init builds the Shared parameter-id table and the
 * MainThread editor side, which share a bridge. activate adds a Processor, and start and stop
 * processing toggle the processing flag the editor reads. Extension tables answer the host's
 * queries, looked up by id in get_extension; destroy unwinds all this and deletes the instance.
 */
#include "lithograph/clap/instance.h"

#include "lithograph/clap/callback.h"
#include "lithograph/clap/gui.h"
#include "lithograph/clap/params.h"
#include "lithograph/clap/plugin_state.h"
#include "lithograph/clap/preset_load.h"

#include <cmath>
#include <cstring>
#include <exception>
#include <string>
#include <string_view>
#include <utility>

#include <clap/ext/audio-ports.h>
#include <clap/ext/latency.h>
#include <clap/ext/note-ports.h>

namespace lithograph {

// ---- Shared and MainThread --------------------------------------------------

Result<std::unique_ptr<Shared>> Shared::build(const LithographPlugin& product) {
    // The full reason goes to stderr under the product's id, and only a short message comes back
    // to be logged to the host.
    auto ids = ParamIds::build(product.params());
    if (!ids) {
        write_detail_line(product.info().id, ids.error());
        return Result<std::unique_ptr<Shared>>::fail("invalid parameter table (details on stderr)");
    }
    auto shared = std::make_unique<Shared>();
    shared->param_ids = std::move(*ids);
    return shared;
}

MainThread::MainThread(const clap_host_t* h, Shared& s, std::unique_ptr<EditorState> e, Link l)
    : link(std::move(l)), host(h), shared(&s), editor(std::move(e)) {
    // If the editor cannot be borrowed here, base_w and base_h keep their defaults.
    if (auto state = editor.try_borrow()) {
        base_w = state->layout().size.w;
        base_h = state->layout().size.h;
    }
}

Result<std::unique_ptr<MainThread>> MainThread::build(const LithographPlugin& product,
                                                      const clap_host_t* host, Shared& shared) {
    const PluginInfo& info = product.info();
    const auto specs = product.params();
    std::vector<float> defaults;
    defaults.reserve(specs.size());
    // One default per parameter, in the order params() lists them.
    for (const ParamSpec& p : specs) defaults.push_back(p.default_value);

    // The UI end of the bridge goes into the editor state, and the engine end becomes this
    // MainThread's link.
    auto [ui, engine_end] =
        bridge_with_frame(defaults, specs.size(), info.ring_capacity, info.frame_size);
    std::unique_ptr<EditorState> editor = product.state(std::make_unique<UiLink>(std::move(ui)));
    // The product may fail to build its editor state, which makes init fail.
    if (!editor) return Result<std::unique_ptr<MainThread>>::fail("the editor state could not be built");
    editor->set_product(info.name, info.version);
    editor->set_presets(product.preset_store(), product.factory_presets());

    return std::make_unique<MainThread>(host, shared, std::move(editor), Link(std::move(engine_end)));
}

void MainThread::pump() {
    // pumped adds up what each pump reports, so it keeps a running total.
    if (auto e = editor.try_borrow()) pumped += e->pump();
}

void MainThread::flush(const LithographPlugin& product, const clap_input_events_t* in,
                       const clap_output_events_t* out) {
    // With a link, the editor's edits go out to the host first, then the host's incoming parameter
    // events are applied, then the editor is pumped so it sees both.
    if (link) {
        link->ui_to_host(product.params(), out, nullptr);
        const std::uint32_t n = in->size(in);
        for (std::uint32_t k = 0; k < n; ++k)
            apply_param_event(product, *shared, in->get(in, k), nullptr, &*link);
    }
    pump();
}

// ---- Instance -----------------------------------------------------------------

namespace {
void fill_callbacks(clap_plugin_t& table);
}

Instance::Instance(const LithographPlugin& product, const clap_plugin_descriptor_t* descriptor,
                   const clap_host_t* host)
    : product_(product), host_(host), plugin_{} {
    plugin_.desc = descriptor;
    plugin_.plugin_data = this;
    // plugin_data points back here so that from can recover the instance from any callback's table
    // pointer.
    fill_callbacks(plugin_);
}

Instance* Instance::from(const clap_plugin_t* plugin) {
    if (!plugin) return nullptr;
    return static_cast<Instance*>(plugin->plugin_data);
}

bool Instance::init() {
    // The log is made first so that failures below reach the host.
    log_ = HostLog(host_);
    auto shared = Shared::build(product_);
    if (!shared) {
        log_.error(shared.error());
        return false;
    }
    // MainThread keeps the address of the Shared object; moving the unique_ptr into shared_ below
    // does not change that address.
    auto main = MainThread::build(product_, host_, **shared);
    if (!main) {
        log_.error(main.error());
        return false;
    }
    (*shared)->host_tail = HostTail(host_);
    // Members change only after both parts built, so a failed init leaves the state Created with
    // nothing kept, and init may be tried again.
    shared_ = std::move(*shared);
    main_ = std::move(*main);
    state_ = InstanceState::Inactive;
    return true;
}

void Instance::destroy() {
    // A host that destroys without closing the editor first still gets its
    // timer and fd back, and the window goes before the rest.
    if (main_) close_editor(*main_);
    // The engine stops before main_ goes, and main_ goes before shared_, since MainThread holds a
    // pointer into Shared.
    if (state() == InstanceState::Active || state() == InstanceState::Processing) deactivate();
    main_.reset();
    shared_.reset();
}

bool Instance::activate(double sample_rate, std::uint32_t min_frames, std::uint32_t max_frames) {
    // The engine takes the rate as a 32-bit float and sizes its tuning
    // tables by it: a rate that is not a number, or one too large for a
    // float, fills its coefficients with infinities, and the tables grow as
    // the rate falls (13 MB at 1 kHz, but 70 MB and 0.4 s of work at
    // 100 Hz, and half a gigabyte and 5 s at 1 Hz, where a resonator can no
    // longer be built at all).
    if (!(sample_rate >= MIN_SAMPLE_RATE && sample_rate <= MAX_SAMPLE_RATE)) {
        log_.error("activate with a sample rate outside 1000 to 768000 Hz");
        return false;
    }
    // CLAP bounds the block sizes by 1 and INT32_MAX; anything else is a
    // host that has lost track of its own blocks.
    if (min_frames < 1 || min_frames > max_frames || max_frames > INT32_MAX) {
        log_.error("activate with block sizes outside 1 to 2147483647 or in the wrong order");
        return false;
    }
    // On failure nothing changes, so the instance stays inactive and activate may be tried again.
    auto built = Processor::activate(product_, *shared_, *main_, sample_rate, max_frames);
    if (!built) {
        log_.error(built.error());
        return false;
    }
    processor_ = std::move(*built);
    state_ = InstanceState::Active;
    return true;
}

void Instance::deactivate() {
    if (processor_) processor_->deactivate(*main_);
    processor_.reset();
    // Cleared here too, so a deactivate that skips stop_processing still lets the editor ask the
    // host for flushes.
    shared_->processing.store(false, std::memory_order_relaxed);
    state_ = InstanceState::Inactive;
}

bool Instance::start_processing() LITHOGRAPH_NONBLOCKING {
    processor_->forget_sleep();
    // The editor reads this flag and leaves its pending edits for the next block instead of
    // requesting a flush.
    shared_->processing.store(true, std::memory_order_relaxed);
    state_ = InstanceState::Processing;
    return true;
}

void Instance::stop_processing() LITHOGRAPH_NONBLOCKING {
    processor_->forget_sleep();
    shared_->processing.store(false, std::memory_order_relaxed);
    state_ = InstanceState::Active;
}

void Instance::reset() { processor_->reset(); }

clap_process_status Instance::process(const clap_process_t* process) {
    return processor_->process(*process, log_);
}

// ---- extensions ---------------------------------------------------------------

namespace {

const clap_plugin_audio_ports_t AUDIO_PORTS = {
    [](const clap_plugin_t* p, bool) -> uint32_t {
        return guarded(p, uint32_t{0}, [](Instance& self) -> uint32_t {
            // The count ignores direction, so one stereo port is reported for input and one for
            // output.
            return require_init(self, "audio ports count") ? 1 : 0;
        });
    },
    [](const clap_plugin_t* p, uint32_t index, bool, clap_audio_port_info_t* info) -> bool {
        return guarded(p, false, [&](Instance& self) {
            if (!require_init(self, "audio ports get")) return false;
            if (!info) {
                self.log().error("audio ports get with a null record");
                return false;
            }
            if (index != 0) return false;
            *info = clap_audio_port_info_t{};
            info->id = 0;
            std::strncpy(info->name, "main", sizeof info->name - 1);
            // 64-bit buffers are taken, converted at the edges; the engine
            // runs in float, so they are not preferred.
            info->flags = CLAP_AUDIO_PORT_IS_MAIN | CLAP_AUDIO_PORT_SUPPORTS_64BITS;
            info->channel_count = 2;
            info->port_type = CLAP_PORT_STEREO;
            info->in_place_pair = 0;
            return true;
        });
    },
};

const clap_plugin_note_ports_t NOTE_PORTS = {
    [](const clap_plugin_t* p, bool is_input) -> uint32_t {
        return guarded(p, uint32_t{0}, [&](Instance& self) -> uint32_t {
            if (!require_init(self, "note ports count")) return 0;
            // Notes are offered only as an input, and only by a product whose info asks for note
            // input.
            return is_input && self.product().info().note_input ? 1 : 0;
        });
    },
    [](const clap_plugin_t* p, uint32_t index, bool is_input, clap_note_port_info_t* info) -> bool {
        return guarded(p, false, [&](Instance& self) {
            if (!require_init(self, "note ports get")) return false;
            if (!info) {
                self.log().error("note ports get with a null record");
                return false;
            }
            if (!is_input || index != 0 || !self.product().info().note_input) return false;
            *info = clap_note_port_info_t{};
            info->id = 0;
            info->supported_dialects = CLAP_NOTE_DIALECT_CLAP | CLAP_NOTE_DIALECT_MIDI;
            info->preferred_dialect = CLAP_NOTE_DIALECT_CLAP;
            std::strncpy(info->name, "notes", sizeof info->name - 1);
            return true;
        });
    },
};

const clap_plugin_latency_t LATENCY = {
    [](const clap_plugin_t* p) -> uint32_t {
        return guarded(p, uint32_t{0}, [](Instance& self) -> uint32_t {
            // The check is made only for its error log; latency is always 0.
            require_init(self, "latency get");
            return 0;
        });
    },
};

// Any thread may ask, active or not: the answer is the last tail the
// processor published, 0 before the first activation.
const clap_plugin_tail_t TAIL = {
    [](const clap_plugin_t* p) -> uint32_t {
        return guarded(p, uint32_t{0}, [](Instance& self) -> uint32_t {
            if (!require_init(self, "tail get")) return 0;
            // An acquire load, so a tail stored by the processor on the audio thread is read whole
            // from any thread.
            return self.shared()->tail.load(std::memory_order_acquire);
        });
    },
};

// The product's pages of controls, each parameter by its stable CLAP id.
const clap_plugin_remote_controls_t REMOTE_CONTROLS = {
    [](const clap_plugin_t* p) -> uint32_t {
        return guarded(p, uint32_t{0}, [](Instance& self) -> uint32_t {
            if (!require_init(self, "remote controls count")) return 0;
            return static_cast<uint32_t>(self.product().remote_pages().size());
        });
    },
    [](const clap_plugin_t* p, uint32_t index, clap_remote_controls_page_t* page) -> bool {
        return guarded(p, false, [&](Instance& self) {
            if (!require_init(self, "remote controls get")) return false;
            if (!page) {
                self.log().error("remote controls get with a null record");
                return false;
            }
            const std::span<const RemotePage> pages = self.product().remote_pages();
            if (index >= pages.size()) return false;
            const RemotePage& from = pages[index];
            const std::span<const ParamSpec> specs = self.product().params();
            *page = clap_remote_controls_page_t{};
            // The record was zeroed and at most size minus 1 bytes are copied, so longer names are
            // cut and still terminated.
            from.section.copy(page->section_name, sizeof page->section_name - 1);
            from.name.copy(page->page_name, sizeof page->page_name - 1);
            // The page's index doubles as its id, so ids stay stable only while the page order
            // does.
            page->page_id = index;
            for (std::size_t k = 0; k < CLAP_REMOTE_CONTROLS_COUNT; ++k) {
                const std::uint32_t param = from.params[k];
                // Pages name parameters by index into params(); an index past the end, say 12 with
                // 10 parameters, leaves an empty slot.
                page->param_ids[k] = param < specs.size() ? specs[param].id : CLAP_INVALID_ID;
            }
            page->is_for_preset = false;
            return true;
        });
    },
};

struct ExtensionEntry {
    std::string_view id;
    const void* table;
};

// Looked up by exact string match, in this order, on every get_extension call.
const ExtensionEntry EXTENSIONS[] = {
    {CLAP_EXT_GUI, &GUI_EXTENSION},
    {CLAP_EXT_TIMER_SUPPORT, &TIMER_EXTENSION},
    {CLAP_EXT_POSIX_FD_SUPPORT, &POSIX_FD_EXTENSION},
    {CLAP_EXT_NOTE_PORTS, &NOTE_PORTS},
    {CLAP_EXT_AUDIO_PORTS, &AUDIO_PORTS},
    {CLAP_EXT_LATENCY, &LATENCY},
    {CLAP_EXT_TAIL, &TAIL},
    {CLAP_EXT_PARAMS, &PARAMS_EXTENSION},
    {CLAP_EXT_STATE, &STATE_EXTENSION},
    {CLAP_EXT_STATE_CONTEXT, &STATE_CONTEXT_EXTENSION},
    // Loads what the preset-discovery factory lists; hosts built against
    // CLAP 1.1 headers ask by the draft id.
    {CLAP_EXT_PRESET_LOAD, &PRESET_LOAD_EXTENSION},
    {CLAP_EXT_PRESET_LOAD_COMPAT, &PRESET_LOAD_EXTENSION},
};

// Every id a host may ask for the remote controls by.
constexpr std::string_view REMOTE_CONTROLS_IDS[] = {CLAP_EXT_REMOTE_CONTROLS, CLAP_EXT_REMOTE_CONTROLS_COMPAT,
                                                    "clap.remote-controls"};

// ---- the callback table -----------------------------------------------------

bool cb_init(const clap_plugin_t* p) {
    return guarded(p, false, [](Instance& self) {
        // Only a Created instance may init, so a second init after success is refused.
        if (self.state() != InstanceState::Created) {
            self.log().error("init called twice");
            return false;
        }
        return self.init();
    });
}

void cb_destroy(const clap_plugin_t* p) {
    Instance* self = Instance::from(p);
    // destroy does not go through guarded because it must delete the instance whatever happens;
    // with a null table there is no instance and no host log to use.
    if (!self) {
        HostLog().error("destroy with a null plug-in");
        return;
    }
    try {
        self->destroy();
    } catch (...) {
        self->log().error("internal error while destroying the instance");
    }
    // The instance was made by new in create_instance, so this delete ends its ownership even when
    // destroy threw.
    delete self;
}

bool cb_activate(const clap_plugin_t* p, double rate, uint32_t min_frames, uint32_t max_frames) {
    return guarded(p, false, [&](Instance& self) {
        if (!require_init(self, "activate")) return false;
        // A second activate without deactivate is refused, and so the running processor is never
        // replaced.
        if (is_active(self.state())) {
            self.log().error("activate called while already active");
            return false;
        }
        return self.activate(rate, min_frames, max_frames);
    });
}

void cb_deactivate(const clap_plugin_t* p) {
    guarded(p, 0, [](Instance& self) {
        if (!require_init(self, "deactivate")) return 0;
        if (!is_active(self.state())) {
            self.log().error("deactivate called while inactive");
            return 0;
        }
        self.deactivate();
        return 0;
    });
}

bool cb_start_processing(const clap_plugin_t* p) {
    return guarded(p, false, [](Instance& self) {
        if (!require_init(self, "start processing")) return false;
        if (!is_active(self.state())) {
            self.log().error("start processing called while inactive");
            return false;
        }
        return self.start_processing();
    });
}

void cb_stop_processing(const clap_plugin_t* p) {
    guarded(p, 0, [](Instance& self) {
        if (!require_init(self, "stop processing")) return 0;
        if (!is_active(self.state())) {
            self.log().error("stop processing called while inactive");
            return 0;
        }
        self.stop_processing();
        return 0;
    });
}

void cb_reset(const clap_plugin_t* p) {
    guarded(p, 0, [](Instance& self) {
        if (!require_init(self, "reset")) return 0;
        if (!is_active(self.state())) {
            self.log().error("reset called while inactive");
            return 0;
        }
        self.reset();
        return 0;
    });
}

clap_process_status cb_process(const clap_plugin_t* p, const clap_process_t* process) {
    return guarded(p, clap_process_status{CLAP_PROCESS_ERROR}, [&](Instance& self) {
        if (!require_init(self, "process")) return clap_process_status{CLAP_PROCESS_ERROR};
        if (!is_active(self.state())) {
            self.log().error("process called while inactive");
            return clap_process_status{CLAP_PROCESS_ERROR};
        }
        // Checked here so that Instance::process can dereference the record without a test.
        if (!process) {
            self.log().error("process called with a null record");
            return clap_process_status{CLAP_PROCESS_ERROR};
        }
        return self.process(process);
    });
}

const void* cb_get_extension(const clap_plugin_t* p, const char* id) {
    return guarded(p, static_cast<const void*>(nullptr),
                   [&](Instance& self) { return self.get_extension(id); });
}

void cb_on_main_thread(const clap_plugin_t* p) {
    // Nothing is queued for the main thread; the call is only checked.
    guarded(p, 0, [](Instance& self) {
        require_init(self, "on main thread");
        return 0;
    });
}

void fill_callbacks(clap_plugin_t& table) {
    table.init = cb_init;
    table.destroy = cb_destroy;
    table.activate = cb_activate;
    table.deactivate = cb_deactivate;
    table.start_processing = cb_start_processing;
    table.stop_processing = cb_stop_processing;
    table.reset = cb_reset;
    table.process = cb_process;
    table.get_extension = cb_get_extension;
    table.on_main_thread = cb_on_main_thread;
}

}  // namespace

const void* Instance::get_extension(const char* id) {
    // A null id matches no extension.
    if (!id) return nullptr;
    const std::string_view wanted(id);
    for (const ExtensionEntry& e : EXTENSIONS) {
        if (e.id == wanted) return e.table;
    }
    // Offered only by a product that has pages.
    if (!product_.remote_pages().empty()) {
        for (const std::string_view rc : REMOTE_CONTROLS_IDS)
            if (rc == wanted) return &REMOTE_CONTROLS;
    }
    return nullptr;
}

const clap_plugin_t* create_instance(const LithographPlugin& product,
                                     const clap_plugin_descriptor_t* descriptor,
                                     const clap_host_t* host) {
    // A null host gets no instance; otherwise the table returned is the one inside the new
    // Instance.
    if (!host) return nullptr;
    // Owned by the host from here on; the destroy callback deletes it.
    return (new Instance(product, descriptor, host))->clap();
}

}  // namespace lithograph
