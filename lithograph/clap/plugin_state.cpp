#include "lithograph/clap/plugin_state.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include <clap/ext/params.h>

#include "lithograph/clap/callback.h"
#include "lithograph/clap/gui.h"
#include "lithograph/clap/state.h"
#include "lithograph/files/files.h"

namespace lithograph {
namespace {

// Host streams may hand over less than asked; an interrupted write is tried
// again, a little while.
bool write_all(const clap_ostream_t* stream, const std::vector<std::uint8_t>& bytes) {
    std::size_t done = 0;
    int interruptions = 0;
    while (done < bytes.size()) {
        errno = 0;
        const std::int64_t n = stream->write(stream, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
        } else if (n < 0 && errno == EINTR && ++interruptions < 100) {
            continue;
        } else {
            return false;
        }
    }
    return true;
}

// A state holds a few hundred bytes, and even at its largest (every
// editor text at its longest, 64 KiB each) far less than STATE_LIMIT, the
// limit of a state read from a file too: a stream longer than that is no
// state, and is not read on to its end.
constexpr std::size_t LARGEST_STATE = STATE_LIMIT;

enum class Read : std::uint8_t { Done, Failed, TooLarge };

// Reads the stream to its end, but never more than one byte past the
// largest state: that byte tells a state of exactly the largest size from
// a larger one.
Read read_all(const clap_istream_t* stream, std::vector<std::uint8_t>& out) {
    std::uint8_t buf[4096];
    int interruptions = 0;
    for (;;) {
        const std::size_t ask = std::min(sizeof buf, LARGEST_STATE + 1 - out.size());
        errno = 0;
        const std::int64_t n = stream->read(stream, buf, ask);
        if (n == 0) return Read::Done;
        if (n < 0) {
            if (errno == EINTR && ++interruptions < 100) continue;
            return Read::Failed;
        }
        // A stream that claims more than it was asked for filled no more.
        out.insert(out.end(), buf, buf + std::min(static_cast<std::size_t>(n), ask));
        if (out.size() > LARGEST_STATE) return Read::TooLarge;
    }
}

bool save_state(Instance& self, const clap_ostream_t* stream, const char* what) {
    if (!require_init(self, what)) return false;
    if (!stream || !stream->write) {
        self.log().error(std::string(what) + " with a null stream");
        return false;
    }
    MainThread& main = *self.main();
    main.pump();
    auto editor = main.editor.try_borrow();
    if (!editor) {
        self.log().error("editor state is busy");
        return false;
    }
    const auto bytes = encode(editor->params(), editor->values(), editor->ui_state(), main.zoom);
    if (!write_all(stream, bytes)) {
        self.log().error("could not write state");
        return false;
    }
    return true;
}

// What a load takes from the state besides the parameter values.
enum class Restore : std::uint8_t {
    // The editor's zoom and settings too, as a project or a copy of the
    // instance had them.
    Everything,
    // The values alone: the editor stays as the user has it, and the
    // current preset, no longer what sounds, counts as changed.
    ValuesOnly,
};

bool load_state(Instance& self, const clap_istream_t* stream, Restore restore, const char* what) {
    if (!require_init(self, what)) return false;
    if (!stream || !stream->read) {
        self.log().error(std::string(what) + " with a null stream");
        return false;
    }
    std::vector<std::uint8_t> bytes;
    switch (read_all(stream, bytes)) {
        case Read::Done: break;
        case Read::Failed: self.log().error("could not read state"); return false;
        case Read::TooLarge: self.log().error("state is larger than 1 MiB"); return false;
    }
    auto decoded = decode(bytes, self.shared()->param_ids);
    if (const auto* e = std::get_if<DecodeError>(&decoded)) {
        write_detail_line(self.product().info().id, e->message());
        self.log().error("invalid state (details on stderr)");
        return false;
    }
    const DecodedState& state = std::get<DecodedState>(decoded);
    MainThread& main = *self.main();
    {
        auto editor = main.editor.try_borrow();
        if (!editor) {
            self.log().error("editor state is busy");
            return false;
        }
        main.pumped += editor->pump();
        const std::vector<float> before(editor->values().begin(), editor->values().end());
        editor->handle_host(host_change::Whole{state.values});
        if (restore == Restore::Everything) {
            editor->restore_ui_state(state.pairs);
        } else if (!std::equal(before.begin(), before.end(), editor->values().begin(), editor->values().end())) {
            editor->presets().modified = true;
        }
    }
    const clap_host_t* host = main.host;
    const auto* host_params =
        host && host->get_extension
            ? static_cast<const clap_host_params_t*>(host->get_extension(host, CLAP_EXT_PARAMS))
            : nullptr;
    if (host_params && host_params->rescan) host_params->rescan(host, CLAP_PARAM_RESCAN_VALUES);
    if (state.zoom && restore == Restore::Everything) take_loaded_zoom(main, *state.zoom);
    if (auto editor = main.editor.try_borrow()) {
        if (editor->take_pending_host_flush() &&
            !self.shared()->processing.load(std::memory_order_relaxed) && host_params &&
            host_params->request_flush)
            host_params->request_flush(host);
    }
    return true;
}

bool state_save(const clap_plugin_t* p, const clap_ostream_t* stream) {
    return guarded(p, false, [&](Instance& self) { return save_state(self, stream, "state save"); });
}

bool state_load(const clap_plugin_t* p, const clap_istream_t* stream) {
    return guarded(p, false,
                   [&](Instance& self) { return load_state(self, stream, Restore::Everything, "state load"); });
}

bool known_context(Instance& self, uint32_t context, const char* what) {
    if (context == CLAP_STATE_CONTEXT_FOR_PRESET || context == CLAP_STATE_CONTEXT_FOR_DUPLICATE ||
        context == CLAP_STATE_CONTEXT_FOR_PROJECT)
        return true;
    self.log().error(std::string(what) + " with an unknown context " + std::to_string(context));
    return false;
}

// Every context saves the same state, which clap.state reads as well.
bool state_context_save(const clap_plugin_t* p, const clap_ostream_t* stream, uint32_t context) {
    return guarded(p, false, [&](Instance& self) {
        if (!require_init(self, "state context save")) return false;
        if (!known_context(self, context, "state context save")) return false;
        return save_state(self, stream, "state context save");
    });
}

// A preset takes the sound and leaves the editor as it is; a project or a
// copy of the instance takes everything, as clap.state does.
bool state_context_load(const clap_plugin_t* p, const clap_istream_t* stream, uint32_t context) {
    return guarded(p, false, [&](Instance& self) {
        if (!require_init(self, "state context load")) return false;
        if (!known_context(self, context, "state context load")) return false;
        const Restore restore = context == CLAP_STATE_CONTEXT_FOR_PRESET ? Restore::ValuesOnly : Restore::Everything;
        return load_state(self, stream, restore, "state context load");
    });
}

}  // namespace

const clap_plugin_state_t STATE_EXTENSION = {state_save, state_load};
const clap_plugin_state_context_t STATE_CONTEXT_EXTENSION = {state_context_save, state_context_load};

}  // namespace lithograph
