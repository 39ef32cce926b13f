// kestrel snapshot: the editor's picture as a PNG, drawn by the same code the
// editor window uses, with the scope fed by the effect running over an audio
// file as it would in a host. The plug-in is linked into this program (the
// picture is not something a host can ask a CLAP plug-in for), but it is
// still driven through its CLAP entry and callbacks.
#include <cairo.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <clap/entry.h>

#include "audio.h"
#include "commands.h"
#include "demo.h"
#include "host/block.h"
#include "host/events.h"
#include "host/host.h"
#include "host/note_input.h"
#include "host/report.h"
#include "host/session.h"
#include "kestrel/plugin.h"
#include "lithograph/clap/entry.h"
#include "lithograph/clap/instance.h"
#include "lithograph/editor/editor_view.h"
#include "lithograph/native/zoom.h"
#include "notes_arg.h"
#include "preset_arg.h"

namespace kestrel_cli {
namespace {

using kestrel_host::HostError;

// The plug-in's entry, linked in.
lithograph::EntryHolder holder(kestrel::KESTREL);
const clap_plugin_entry_t LINKED_ENTRY = {
    CLAP_VERSION,
    [](const char* path) noexcept {
        try {
            return holder.init(path);
        } catch (...) {
            return false;
        }
    },
    []() noexcept {
        try {
            holder.deinit();
        } catch (...) {
        }
    },
    [](const char* id) noexcept -> const void* {
        try {
            return holder.get_factory(id);
        } catch (...) {
            return nullptr;
        }
    },
};

// The editor ticks every 16 ms; the audio between two ticks is processed in
// host-sized blocks.
constexpr double TICK_MS = 16.0;
constexpr std::uint32_t BLOCK = 256;

struct SnapshotOptions {
    std::string out, in;
    float zoom = 1.0f;
    double scale = 1.0;
    std::vector<std::string> set;
    std::string state;
    std::string preset;
    std::vector<int> notes;  // held from the start
};

std::optional<double> number(const std::string& text) {
    double v = 0.0;
    const auto r = std::from_chars(text.data(), text.data() + text.size(), v);
    if (r.ec != std::errc() || r.ptr != text.data() + text.size() || !std::isfinite(v)) return std::nullopt;
    return v;
}

SnapshotOptions read_snapshot_options(const std::vector<std::string>& args) {
    SnapshotOptions o;
    std::vector<std::string> files;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        auto next = [&](const char* what) -> const std::string& {
            if (i + 1 >= args.size()) throw UsageError(a + " needs " + what);
            return args[++i];
        };
        if (a == "--zoom") {
            o.zoom = zoom_step(next("a zoom step"));
        } else if (a == "--scale") {
            const std::string& text = next("a scale");
            const auto v = number(text);
            if (!v || *v < 0.5 || *v > 4.0)
                throw UsageError("--scale takes a number from 0.5 to 4, not \"" + text + "\"");
            o.scale = *v;
        } else if (a == "--set") {
            o.set.push_back(next("a \"Name=value\" argument"));
        } else if (a == "--state") {
            o.state = next("a FILE");
        } else if (a == "--preset") {
            o.preset = next("a preset's NAME");
        } else if (a == "--notes") {
            o.notes = note_keys(next("notes, e.g. \"C3,E3,G3\""));
        } else if (!a.empty() && a[0] == '-') {
            throw UsageError("unknown option " + a);
        } else {
            files.push_back(a);
        }
    }
    if (files.empty()) throw UsageError("an output file is needed");
    if (files.size() > 2) throw UsageError("at most OUT and IN files");
    o.out = files[0];
    if (files.size() == 2) o.in = files[1];
    return o;
}

}  // namespace

int cmd_snapshot(const std::vector<std::string>& args) {
    const SnapshotOptions o = read_snapshot_options(args);
    if (!o.in.empty()) refuse_same_file(o.out, o.in, "the input");
    if (!o.state.empty()) refuse_same_file(o.out, o.state, "the state file");
    std::optional<NamedPreset> preset;
    if (!o.preset.empty()) preset = find_preset(o.preset);
    Audio input = o.in.empty() ? demonstration() : read_audio(o.in);
    if (o.in.empty()) {
        const auto keep = static_cast<std::size_t>(DEMO_SNAPSHOT_SECONDS * input.rate);
        for (auto& ch : input.channels) ch.resize(std::min(ch.size(), keep));
    }
    // Opened before the effect runs, so a destination that cannot take the
    // picture costs nothing; nothing shows at OUT until it is whole.
    lithograph::FileReplacement out = open_output(o.out);

    kestrel_host::PluginLibrary library(LINKED_ENTRY, "Kestrel (linked in)");
    kestrel_host::Host host;
    host.set_echo(true);
    const auto report = kestrel_host::describe(library, host);
    kestrel_host::PluginInstance instance(library, host, report.id);
    const clap_plugin_t* plugin = instance.plugin();
    if (!o.state.empty()) kestrel_host::load_state(plugin, host, kestrel_host::read_file(o.state));

    // The editor, as the window builds it.
    lithograph::Instance& inner = *lithograph::Instance::from(plugin);
    auto& cell = inner.main()->editor;
    auto borrow = [&]() {
        auto b = cell.try_borrow();
        if (!b) throw HostError("the editor state is busy");
        return b;
    };
    // Loaded as the editor loads one, so its field shows the preset's name;
    // --set values then change it like turning a knob.
    if (preset) {
        if (const auto loaded = borrow()->presets().load(preset->entry); !loaded)
            throw HostError("the preset “" + preset->entry.name + "”: " + loaded.error());
    }
    std::vector<kestrel_host::Assignment> values;
    for (const std::string& s : o.set) values.push_back(kestrel_host::parse_assignment(report, plugin, s));
    kestrel_host::set_values(plugin, values);
    std::optional<lithograph::EditorView> view;
    {
        auto state = borrow();
        view.emplace(*state, kestrel::KESTREL.raster());
    }
    view->set_scale(static_cast<float>(o.zoom * o.scale));
    view->set_badge(lithograph::badge_text(kestrel::KESTREL.info()));

    // The effect over the audio, with the editor ticking alongside.
    if (!instance.activate(input.rate, 1, BLOCK)) throw HostError("the plug-in refused to run at the input's rate");
    if (!plugin->start_processing(plugin)) throw HostError("the plug-in refused to start processing");
    const std::size_t frames = input.frames(), nch = input.channels.size();
    // --notes are struck on the first sample and held; without them the
    // demonstration plays its own chords (none before the moment shown).
    const kestrel_host::NoteSchedule notes(
        o.in.empty() && o.notes.empty() ? chord_messages(demo_chords()) : kestrel_host::chord_on(o.notes),
        input.rate, frames);
    kestrel_host::StereoBlock block(BLOCK, false, static_cast<std::uint32_t>(nch));
    kestrel_host::InputEvents events;
    kestrel_host::OutputEvents out_events;
    const auto per_tick = static_cast<std::size_t>(std::max(1.0, std::round(input.rate * TICK_MS / 1000.0)));
    double now = 0.0;
    for (std::size_t at = 0; at < frames;) {
        const std::size_t tick_end = std::min(frames, at + per_tick);
        while (at < tick_end) {
            const auto n = static_cast<std::uint32_t>(std::min<std::size_t>(BLOCK, tick_end - at));
            for (std::size_t c = 0; c < nch; ++c)
                std::copy_n(input.channels[c].begin() + static_cast<std::ptrdiff_t>(at), n, block.input(static_cast<int>(c)));
            events.clear();
            notes.add_block(at, n, events);
            out_events.clear();
            const clap_process_t proc = block.make(n, events, out_events, static_cast<std::int64_t>(at));
            if (plugin->process(plugin, &proc) == CLAP_PROCESS_ERROR) throw HostError("the plug-in failed to process a block");
            at += n;
        }
        now += TICK_MS;
        auto state = borrow();
        view->tick(*state, now);
    }
    plugin->stop_processing(plugin);

    const auto [w, h] = view->frame_size();
    lithograph::Pixmap picture(w, h);
    {
        auto state = borrow();
        view->render(*state, picture.view());
        view->close(*state);
    }
    view.reset();
    instance.deactivate();
    const std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)> surface(
        cairo_image_surface_create_for_data(reinterpret_cast<unsigned char*>(picture.data()), CAIRO_FORMAT_ARGB32,
                                            static_cast<int>(picture.width()), static_cast<int>(picture.height()),
                                            static_cast<int>(picture.width() * 4)),
        cairo_surface_destroy);
    write_png(out, surface.get(), o.out);
    // The summary goes to stderr when the picture itself went to a device or
    // pipe (/dev/stdout), so the two never mix.
    std::FILE* said = out.through() ? stderr : stdout;
    std::fprintf(said, "Editor: %s (%u × %u pixels, zoom %g, scale %g)\n", o.out.c_str(), w, h,
                 static_cast<double>(o.zoom), o.scale);
    return 0;
}

}  // namespace kestrel_cli
