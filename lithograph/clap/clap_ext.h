#pragma once
// CLAP 1.x declarations that the packaged copy of the headers lacks: the
// host's log extension, the enum parameter flag, the posix file-descriptor
// support extensions, the tail extensions and the remote controls.
#include <cstddef>
#include <cstdint>

#include <clap/host.h>
#include <clap/plugin.h>
#include <clap/string-sizes.h>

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
