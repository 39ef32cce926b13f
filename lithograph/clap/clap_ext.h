#pragma once
// CLAP 1.x declarations that the packaged copy of the headers lacks: the
// host's log extension, the enum parameter flag, the posix file-descriptor
// support extensions, the tail extensions, the remote controls, and what a
// host's preset browser uses: the preset-discovery factory, preset loading
// and state saved for a context.
#include <cstddef>
#include <cstdint>

#include <clap/host.h>
#include <clap/plugin.h>
#include <clap/stream.h>
#include <clap/string-sizes.h>
#include <clap/version.h>

extern "C" {

static constexpr const char CLAP_EXT_LOG[] = "clap.log";

enum {
    CLAP_LOG_DEBUG = 0,
    CLAP_LOG_INFO = 1,
    CLAP_LOG_WARNING = 2,
    CLAP_LOG_ERROR = 3,
    CLAP_LOG_FATAL = 4,
    CLAP_LOG_HOST_MISBEHAVING = 5,
    CLAP_LOG_PLUGIN_MISBEHAVING = 6,
};
typedef int32_t clap_log_severity;

typedef struct clap_host_log {
    void(CLAP_ABI* log)(const clap_host_t* host, clap_log_severity severity, const char* msg);
} clap_host_log_t;

// Parameter flag of later CLAP 1.x releases: the stepped values are a list
// of named choices.
static constexpr uint32_t CLAP_PARAM_IS_ENUM = 1u << 16;

static constexpr const char CLAP_EXT_POSIX_FD_SUPPORT[] = "clap.posix-fd-support";

enum {
    CLAP_POSIX_FD_READ = 1 << 0,
    CLAP_POSIX_FD_WRITE = 1 << 1,
    CLAP_POSIX_FD_ERROR = 1 << 2,
};
typedef uint32_t clap_posix_fd_flags_t;

typedef struct clap_plugin_posix_fd_support {
    void(CLAP_ABI* on_fd)(const clap_plugin_t* plugin, int fd, clap_posix_fd_flags_t flags);
} clap_plugin_posix_fd_support_t;

typedef struct clap_host_posix_fd_support {
    bool(CLAP_ABI* register_fd)(const clap_host_t* host, int fd, clap_posix_fd_flags_t flags);
    bool(CLAP_ABI* modify_fd)(const clap_host_t* host, int fd, clap_posix_fd_flags_t flags);
    bool(CLAP_ABI* unregister_fd)(const clap_host_t* host, int fd);
} clap_host_posix_fd_support_t;

// How long the output may ring after the input falls silent, so a host that
// bounces, freezes or stops processing a quiet track keeps the ring.
static constexpr const char CLAP_EXT_TAIL[] = "clap.tail";

typedef struct clap_plugin_tail {
    // The tail in samples; INT32_MAX or more is a tail without end.
    // [main-thread, audio-thread]
    uint32_t(CLAP_ABI* get)(const clap_plugin_t* plugin);
} clap_plugin_tail_t;

typedef struct clap_host_tail {
    // The plug-in's tail is no longer what get last answered. [audio-thread]
    void(CLAP_ABI* changed)(const clap_host_t* host);
} clap_host_tail_t;

// Pages of eight parameters that a host maps onto a hardware controller's
// knobs. The first id is CLAP 1.2's; the draft id is what hosts built
// against earlier headers ask for.
static constexpr const char CLAP_EXT_REMOTE_CONTROLS[] = "clap.remote-controls/2";
static constexpr const char CLAP_EXT_REMOTE_CONTROLS_COMPAT[] = "clap.remote-controls.draft/2";

enum { CLAP_REMOTE_CONTROLS_COUNT = 8 };

typedef struct clap_remote_controls_page {
    char section_name[CLAP_NAME_SIZE];
    clap_id page_id;
    char page_name[CLAP_NAME_SIZE];
    // CLAP_INVALID_ID for a knob the page leaves free.
    clap_id param_ids[CLAP_REMOTE_CONTROLS_COUNT];
    // True for a page that belongs to the loaded preset only.
    bool is_for_preset;
} clap_remote_controls_page_t;

typedef struct clap_plugin_remote_controls {
    // [main-thread]
    uint32_t(CLAP_ABI* count)(const clap_plugin_t* plugin);
    // Fills `page` with page `page_index`; false when there is none.
    // [main-thread]
    bool(CLAP_ABI* get)(const clap_plugin_t* plugin, uint32_t page_index, clap_remote_controls_page_t* page);
} clap_plugin_remote_controls_t;

typedef struct clap_host_remote_controls {
    // [main-thread]
    void(CLAP_ABI* changed)(const clap_host_t* host);
    // [main-thread]
    void(CLAP_ABI* suggest_page)(const clap_host_t* host, clap_id page_id);
} clap_host_remote_controls_t;

// ---- preset discovery ----
// A factory, beside the plug-in factory, that tells a host's browser where
// the presets are and what is in them without making an instance. The draft
// id is what hosts built against CLAP 1.1 headers ask for.
static constexpr const char CLAP_PRESET_DISCOVERY_FACTORY_ID[] = "clap.preset-discovery-factory/2";
static constexpr const char CLAP_PRESET_DISCOVERY_FACTORY_ID_COMPAT[] = "clap.preset-discovery-factory/draft-2";

// Seconds since the Unix epoch; 0 when not known.
typedef uint64_t clap_timestamp_t;
static constexpr clap_timestamp_t CLAP_TIMESTAMP_UNKNOWN = 0;

// A plug-in named by its ABI ("clap", "vst3"...) and that ABI's id for it.
typedef struct clap_universal_plugin_id {
    const char* abi;
    const char* id;
} clap_universal_plugin_id_t;

enum clap_preset_discovery_location_kind {
    // A file or a folder of files; the location is its path.
    CLAP_PRESET_DISCOVERY_LOCATION_FILE = 0,
    // Inside the plug-in's own library; the location is null.
    CLAP_PRESET_DISCOVERY_LOCATION_PLUGIN = 1,
};

enum clap_preset_discovery_flags {
    CLAP_PRESET_DISCOVERY_IS_FACTORY_CONTENT = 1 << 0,
    CLAP_PRESET_DISCOVERY_IS_USER_CONTENT = 1 << 1,
    CLAP_PRESET_DISCOVERY_IS_DEMO_CONTENT = 1 << 2,
    CLAP_PRESET_DISCOVERY_IS_FAVORITE = 1 << 3,
};

// The host's end of one get_metadata call. Not thread-safe.
typedef struct clap_preset_discovery_metadata_receiver {
    void* receiver_data;
    // os_error is 0 when the fault is not the operating system's.
    void(CLAP_ABI* on_error)(const struct clap_preset_discovery_metadata_receiver* receiver, int32_t os_error,
                             const char* error_message);
    // Opens each preset before its metadata; name and load_key are required
    // inside a container (the plug-in, a library file). False: stop calling.
    bool(CLAP_ABI* begin_preset)(const struct clap_preset_discovery_metadata_receiver* receiver, const char* name,
                                 const char* load_key);
    void(CLAP_ABI* add_plugin_id)(const struct clap_preset_discovery_metadata_receiver* receiver,
                                  const clap_universal_plugin_id_t* plugin_id);
    void(CLAP_ABI* set_soundpack_id)(const struct clap_preset_discovery_metadata_receiver* receiver,
                                     const char* soundpack_id);
    // Unset, the flags are the location's.
    void(CLAP_ABI* set_flags)(const struct clap_preset_discovery_metadata_receiver* receiver, uint32_t flags);
    void(CLAP_ABI* add_creator)(const struct clap_preset_discovery_metadata_receiver* receiver, const char* creator);
    void(CLAP_ABI* set_description)(const struct clap_preset_discovery_metadata_receiver* receiver,
                                    const char* description);
    void(CLAP_ABI* set_timestamps)(const struct clap_preset_discovery_metadata_receiver* receiver,
                                   clap_timestamp_t creation_time, clap_timestamp_t modification_time);
    // Free-form tags; the host maps them onto its own categories.
    void(CLAP_ABI* add_feature)(const struct clap_preset_discovery_metadata_receiver* receiver, const char* feature);
    void(CLAP_ABI* add_extra_info)(const struct clap_preset_discovery_metadata_receiver* receiver, const char* key,
                                   const char* value);
} clap_preset_discovery_metadata_receiver_t;

typedef struct clap_preset_discovery_filetype {
    const char* name;
    const char* description;  // may be null
    // Without the dot; empty or null matches every file.
    const char* file_extension;
} clap_preset_discovery_filetype_t;

typedef struct clap_preset_discovery_location {
    uint32_t flags;  // clap_preset_discovery_flags
    const char* name;
    uint32_t kind;  // clap_preset_discovery_location_kind
    // FILE: a folder or a file; PLUGIN: null.
    const char* location;
} clap_preset_discovery_location_t;

typedef struct clap_preset_discovery_soundpack {
    uint32_t flags;
    const char* id;
    const char* name;
    const char* description;   // may be null
    const char* homepage_url;  // may be null
    const char* vendor;        // may be null
    const char* image_path;    // may be null
    clap_timestamp_t release_timestamp;
} clap_preset_discovery_soundpack_t;

typedef struct clap_preset_discovery_provider_descriptor {
    clap_version_t clap_version;
    const char* id;
    const char* name;
    const char* vendor;  // may be null
} clap_preset_discovery_provider_descriptor_t;

// One provider, made for one indexer. Not thread-safe.
typedef struct clap_preset_discovery_provider {
    const clap_preset_discovery_provider_descriptor_t* desc;
    void* provider_data;
    // Declares the file types, locations and sound packs.
    bool(CLAP_ABI* init)(const struct clap_preset_discovery_provider* provider);
    void(CLAP_ABI* destroy)(const struct clap_preset_discovery_provider* provider);
    // Tells the receiver about the presets at the location; true on success.
    bool(CLAP_ABI* get_metadata)(const struct clap_preset_discovery_provider* provider, uint32_t location_kind,
                                 const char* location,
                                 const clap_preset_discovery_metadata_receiver_t* metadata_receiver);
    const void*(CLAP_ABI* get_extension)(const struct clap_preset_discovery_provider* provider,
                                         const char* extension_id);
} clap_preset_discovery_provider_t;

// The host's side of a provider. Not thread-safe; the declarations are only
// made during the provider's init.
typedef struct clap_preset_discovery_indexer {
    clap_version_t clap_version;
    const char* name;
    const char* vendor;   // may be null
    const char* url;      // may be null
    const char* version;  // may be null
    void* indexer_data;
    bool(CLAP_ABI* declare_filetype)(const struct clap_preset_discovery_indexer* indexer,
                                     const clap_preset_discovery_filetype_t* filetype);
    bool(CLAP_ABI* declare_location)(const struct clap_preset_discovery_indexer* indexer,
                                     const clap_preset_discovery_location_t* location);
    bool(CLAP_ABI* declare_soundpack)(const struct clap_preset_discovery_indexer* indexer,
                                      const clap_preset_discovery_soundpack_t* soundpack);
    const void*(CLAP_ABI* get_extension)(const struct clap_preset_discovery_indexer* indexer,
                                         const char* extension_id);
} clap_preset_discovery_indexer_t;

// Every call thread-safe.
typedef struct clap_preset_discovery_factory {
    uint32_t(CLAP_ABI* count)(const struct clap_preset_discovery_factory* factory);
    const clap_preset_discovery_provider_descriptor_t*(CLAP_ABI* get_descriptor)(
        const struct clap_preset_discovery_factory* factory, uint32_t index);
    // Null for an unknown id; the host destroys what it gets.
    const clap_preset_discovery_provider_t*(CLAP_ABI* create)(const struct clap_preset_discovery_factory* factory,
                                                              const clap_preset_discovery_indexer_t* indexer,
                                                              const char* provider_id);
} clap_preset_discovery_factory_t;

// ---- preset load ----
// Loads what the discovery factory listed, by its location and load key.
static constexpr const char CLAP_EXT_PRESET_LOAD[] = "clap.preset-load/2";
static constexpr const char CLAP_EXT_PRESET_LOAD_COMPAT[] = "clap.preset-load.draft/2";

typedef struct clap_plugin_preset_load {
    // True when loaded. [main-thread]
    bool(CLAP_ABI* from_location)(const clap_plugin_t* plugin, uint32_t location_kind, const char* location,
                                  const char* load_key);
} clap_plugin_preset_load_t;

typedef struct clap_host_preset_load {
    // The load failed. [main-thread]
    void(CLAP_ABI* on_error)(const clap_host_t* host, uint32_t location_kind, const char* location,
                             const char* load_key, int32_t os_error, const char* msg);
    // This preset is now loaded (load_key null unless it came from a
    // container), so the host's browser can show it. [main-thread]
    void(CLAP_ABI* loaded)(const clap_host_t* host, uint32_t location_kind, const char* location,
                           const char* load_key);
} clap_host_preset_load_t;

// ---- state for a context ----
// The state saved and loaded with what it is for: a preset, a copy of the
// instance, or the project.
static constexpr const char CLAP_EXT_STATE_CONTEXT[] = "clap.state-context/2";

enum clap_plugin_state_context_type {
    CLAP_STATE_CONTEXT_FOR_PRESET = 1,
    CLAP_STATE_CONTEXT_FOR_DUPLICATE = 2,
    CLAP_STATE_CONTEXT_FOR_PROJECT = 3,
};

typedef struct clap_plugin_state_context {
    // [main-thread]
    bool(CLAP_ABI* save)(const clap_plugin_t* plugin, const clap_ostream_t* stream, uint32_t context_type);
    // [main-thread]
    bool(CLAP_ABI* load)(const clap_plugin_t* plugin, const clap_istream_t* stream, uint32_t context_type);
} clap_plugin_state_context_t;

}  // extern "C"

// The published layout, pinned.
static_assert(CLAP_NAME_SIZE == 256);
static_assert(offsetof(clap_remote_controls_page_t, page_id) == 256);
static_assert(offsetof(clap_remote_controls_page_t, page_name) == 260);
static_assert(offsetof(clap_remote_controls_page_t, param_ids) == 516);
static_assert(offsetof(clap_remote_controls_page_t, is_for_preset) == 548);
static_assert(sizeof(clap_remote_controls_page_t) == 552);
static_assert(sizeof(clap_plugin_remote_controls_t) == 2 * sizeof(void*));
static_assert(offsetof(clap_plugin_remote_controls_t, get) == sizeof(void*));
static_assert(sizeof(clap_host_remote_controls_t) == 2 * sizeof(void*));

static_assert(sizeof(clap_timestamp_t) == 8);
static_assert(sizeof(clap_universal_plugin_id_t) == 2 * sizeof(void*));
static_assert(sizeof(clap_preset_discovery_metadata_receiver_t) == 11 * sizeof(void*));
static_assert(offsetof(clap_preset_discovery_metadata_receiver_t, begin_preset) == 2 * sizeof(void*));
static_assert(offsetof(clap_preset_discovery_metadata_receiver_t, set_timestamps) == 8 * sizeof(void*));
static_assert(offsetof(clap_preset_discovery_metadata_receiver_t, add_extra_info) == 10 * sizeof(void*));
static_assert(sizeof(clap_preset_discovery_filetype_t) == 3 * sizeof(void*));
static_assert(offsetof(clap_preset_discovery_location_t, name) == sizeof(void*));
static_assert(offsetof(clap_preset_discovery_location_t, kind) == 2 * sizeof(void*));
static_assert(offsetof(clap_preset_discovery_location_t, location) == 3 * sizeof(void*));
static_assert(sizeof(clap_preset_discovery_location_t) == 4 * sizeof(void*));
static_assert(sizeof(clap_preset_discovery_provider_t) == 6 * sizeof(void*));
static_assert(offsetof(clap_preset_discovery_provider_t, get_metadata) == 4 * sizeof(void*));
static_assert(sizeof(clap_preset_discovery_factory_t) == 3 * sizeof(void*));
#if UINTPTR_MAX > 0xFFFFFFFFu
static_assert(offsetof(clap_preset_discovery_soundpack_t, id) == 8);
static_assert(offsetof(clap_preset_discovery_soundpack_t, release_timestamp) == 56);
static_assert(sizeof(clap_preset_discovery_soundpack_t) == 64);
static_assert(offsetof(clap_preset_discovery_provider_descriptor_t, id) == 16);
static_assert(sizeof(clap_preset_discovery_provider_descriptor_t) == 40);
static_assert(offsetof(clap_preset_discovery_indexer_t, name) == 16);
static_assert(offsetof(clap_preset_discovery_indexer_t, indexer_data) == 48);
static_assert(offsetof(clap_preset_discovery_indexer_t, declare_filetype) == 56);
static_assert(sizeof(clap_preset_discovery_indexer_t) == 88);
#endif
static_assert(sizeof(clap_plugin_preset_load_t) == sizeof(void*));
static_assert(sizeof(clap_host_preset_load_t) == 2 * sizeof(void*));
static_assert(offsetof(clap_host_preset_load_t, loaded) == sizeof(void*));
static_assert(sizeof(clap_plugin_state_context_t) == 2 * sizeof(void*));
