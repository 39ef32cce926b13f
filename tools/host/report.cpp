/*
 * Builds a PluginReport by loading the library's first plug-in and querying it, and turns flag
 * bits, dialect bits and parameter values into text. describe reads the factory's descriptor and
 * creates one PluginInstance. It then probes each known extension under all of its ids, and reads
 * ports, latency, tail and parameters through the extensions the plug-in answers. The tail is the
 * only query that needs the instance active, and the instance is deactivated again before
 * parameters are read. Fixed-size name buffers from the plug-in get a NUL forced into their last
 * byte before they are copied, so each copy stays inside its array.
 */
#include "report.h"

#include <cctype>

#include <clap/ext/audio-ports.h>
#include <clap/ext/latency.h>
#include <clap/ext/note-ports.h>
#include <clap/ext/params.h>

namespace kestrel_host {

namespace {

// Each extension by every id a host may ask for it by, the current one
// first: extensions that left the drafts in CLAP 1.2 keep answering their
// draft ids for hosts built against older headers.
const std::vector<std::vector<std::string>>& extension_ids() {
    // A static local, built once on the first call and shared by describe and known_extensions;
    // the order here is the order in which extensions appear in a report.
    static const std::vector<std::vector<std::string>> ids = {
        {"clap.audio-ports"},
        {"clap.audio-ports-config"},
        {"clap.gui"},
        {"clap.latency"},
        {"clap.log"},
        {"clap.note-name"},
        {"clap.note-ports"},
        {"clap.params"},
        {"clap.posix-fd-support"},
        {"clap.render"},
        {"clap.state"},
        {CLAP_EXT_STATE_CONTEXT},
        {"clap.tail"},
        {"clap.thread-pool"},
        {"clap.timer-support"},
        {"clap.voice-info"},
        {CLAP_EXT_PRESET_LOAD, CLAP_EXT_PRESET_LOAD_COMPAT, "clap.preset-load"},
        {"clap.param-indication"},
        {CLAP_EXT_REMOTE_CONTROLS, CLAP_EXT_REMOTE_CONTROLS_COMPAT, "clap.remote-controls"},
        {"clap.surround"},
        {"clap.ambisonic"},
    };
    return ids;
}

}  // namespace

const std::vector<std::string>& known_extensions() {
    // Built once from the first id of each family, so draft ids never appear in this list.
    static const std::vector<std::string> ids = [] {
        std::vector<std::string> out;
        for (const auto& family : extension_ids()) out.push_back(family.front());
        return out;
    }();
    return ids;
}

// Names come out in the table's order, not bit order. For example, flags with the stepped and
// automatable bits give "stepped automatable"; bits not in the table are ignored, and no flags
// give an empty string.
std::string param_flag_names(std::uint32_t flags) {
    static const std::pair<std::uint32_t, const char*> names[] = {
        {CLAP_PARAM_IS_STEPPED, "stepped"},         {CLAP_PARAM_IS_PERIODIC, "periodic"},
        {CLAP_PARAM_IS_HIDDEN, "hidden"},           {CLAP_PARAM_IS_READONLY, "readonly"},
        {CLAP_PARAM_IS_BYPASS, "bypass"},           {CLAP_PARAM_IS_AUTOMATABLE, "automatable"},
        {CLAP_PARAM_IS_MODULATABLE, "modulatable"}, {CLAP_PARAM_REQUIRES_PROCESS, "requires-process"},
        {CLAP_PARAM_IS_ENUM, "enum"},
    };
    std::string out;
    for (const auto& [bit, name] : names) {
        if (flags & bit) {
            if (!out.empty()) out += ' ';
            out += name;
        }
    }
    return out;
}

// Bits outside the four listed are dropped, and an empty vector means none of the four was set.
std::vector<std::string> note_dialect_names(std::uint32_t dialects) {
    static const std::pair<std::uint32_t, const char*> names[] = {
        {CLAP_NOTE_DIALECT_CLAP, "CLAP"},
        {CLAP_NOTE_DIALECT_MIDI, "MIDI"},
        {CLAP_NOTE_DIALECT_MIDI_MPE, "MIDI MPE"},
        {CLAP_NOTE_DIALECT_MIDI2, "MIDI 2"},
    };
    std::vector<std::string> out;
    for (const auto& [bit, name] : names)
        if (dialects & bit) out.emplace_back(name);
    return out;
}

// Asks the plug-in for its params extension on every call. The answer is nothing when the plug-in
// has no such extension, lacks value_to_text, or refuses the value.
std::optional<std::string> value_text(const clap_plugin_t* plugin, std::uint32_t id, double value) {
    const auto* params =
        static_cast<const clap_plugin_params_t*>(plugin->get_extension(plugin, CLAP_EXT_PARAMS));
    if (!params || !params->value_to_text) return std::nullopt;
    // Zeroed and limited to 256 bytes; the last byte is then forced to NUL, so a plug-in that
    // fills the whole buffer still yields a terminated string.
    char buf[256] = {};
    if (!params->value_to_text(plugin, id, value, buf, sizeof buf)) return std::nullopt;
    buf[sizeof buf - 1] = '\0';
    return std::string(buf);
}

std::optional<double> text_value(const clap_plugin_t* plugin, std::uint32_t id,
                                 const std::string& text) {
    const auto* params =
        static_cast<const clap_plugin_params_t*>(plugin->get_extension(plugin, CLAP_EXT_PARAMS));
    // The answer is nothing when the extension or its text_to_value is absent, or when the plug-in
    // rejects the text; v is read only after a successful call.
    if (!params || !params->text_to_value) return std::nullopt;
    double v = 0;
    if (!params->text_to_value(plugin, id, text.c_str(), &v)) return std::nullopt;
    return v;
}

// Makes two passes, so an exact match wins even over an earlier parameter that matches only when
// case is ignored. For example, with parameters "Gain" and "gain", the name "gain" finds the
// second. Within each pass, the first match in report order wins.
const ParamReport& find_param(const PluginReport& report, const std::string& name) {
    for (const auto& p : report.params) {
        if (p.name == name) return p;
    }
    auto lower = [](std::string s) {
        // Cast through unsigned char because std::tolower requires a value representable as
        // unsigned char.
        for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return s;
    };
    for (const auto& p : report.params) {
        if (lower(p.name) == lower(name)) return p;
    }
    std::string names;
    // Lists every parameter name, comma-separated, for the error message; with no parameters the
    // list is empty.
    for (const auto& p : report.params) names += (names.empty() ? "" : ", ") + p.name;
    throw HostError("no parameter named \"" + name + "\" (there are: " + names + ")");
}

namespace {

// Null C strings from the plug-in become empty strings, so descriptor fields and port types need
// no null checks.
std::string str(const char* s) { return s ? s : ""; }

// Ports the plug-in refuses to describe are skipped, so out may hold fewer entries than count
// answered.
void read_ports(const clap_plugin_t* p, const clap_plugin_audio_ports_t* ext, bool input,
                std::vector<PortReport>& out) {
    const std::uint32_t n = ext->count(p, input);
    for (std::uint32_t i = 0; i < n; ++i) {
        clap_audio_port_info_t info{};
        if (!ext->get(p, i, input, &info)) continue;
        info.name[sizeof info.name - 1] = '\0';
        out.push_back({info.id, info.name, info.flags, info.channel_count, str(info.port_type),
                       info.in_place_pair});
    }
}

// Follows the same pattern as read_ports: refused indices are skipped, and each name is terminated
// before it is copied.
void read_note_ports(const clap_plugin_t* p, const clap_plugin_note_ports_t* ext, bool input,
                     std::vector<NotePortReport>& out) {
    const std::uint32_t n = ext->count(p, input);
    for (std::uint32_t i = 0; i < n; ++i) {
        clap_note_port_info_t info{};
        if (!ext->get(p, i, input, &info)) continue;
        info.name[sizeof info.name - 1] = '\0';
        out.push_back({info.id, info.name, info.supported_dialects, info.preferred_dialect});
    }
}

}  // namespace

PluginReport describe(const PluginLibrary& library, Host& host, double tail_rate) {
    const clap_plugin_factory_t& factory = library.factory();
    // Only plug-in 0 is described. A factory with no plug-ins, or whose first descriptor or its id
    // is null, is refused before any instance is made.
    if (factory.get_plugin_count(&factory) == 0) throw HostError("the factory offers no plug-in");
    const clap_plugin_descriptor_t* d = factory.get_plugin_descriptor(&factory, 0);
    if (!d || !d->id) throw HostError("the factory answers no descriptor");

    PluginReport r;
    r.id = str(d->id);
    r.name = str(d->name);
    r.vendor = str(d->vendor);
    r.version = str(d->version);
    r.description = str(d->description);
    r.url = str(d->url);
    r.manual_url = str(d->manual_url);
    r.support_url = str(d->support_url);
    r.clap_major = d->clap_version.major;
    r.clap_minor = d->clap_version.minor;
    r.clap_revision = d->clap_version.revision;
    // features is a null-terminated array of C strings, and a null array yields no features.
    for (const char* const* f = d->features; f && *f; ++f) r.features.emplace_back(*f);

    // The instance is created from the id just read and lives until describe returns.
    PluginInstance instance(library, host, r.id);
    const clap_plugin_t* p = instance.plugin();
    // Each extension once, by the first of its ids the plug-in answers.
    for (const auto& family : extension_ids()) {
        for (const std::string& id : family) {
            // The break stops at the first id the plug-in answers, so a plug-in that answers both
            // the current id and a draft id is listed once, under the current one.
            if (!p->get_extension(p, id.c_str())) continue;
            r.extensions.push_back(id);
            break;
        }
    }
    // Each block below runs only when the plug-in answers that extension; otherwise the report's
    // lists stay empty and latency and tail stay unset.
    if (const auto* ports = instance.extension<clap_plugin_audio_ports_t>(CLAP_EXT_AUDIO_PORTS)) {
        read_ports(p, ports, true, r.audio_inputs);
        read_ports(p, ports, false, r.audio_outputs);
    }
    if (const auto* notes = instance.extension<clap_plugin_note_ports_t>(CLAP_EXT_NOTE_PORTS)) {
        read_note_ports(p, notes, true, r.note_inputs);
        read_note_ports(p, notes, false, r.note_outputs);
    }
    if (const auto* lat = instance.extension<clap_plugin_latency_t>(CLAP_EXT_LATENCY))
        r.latency = lat->get(p);
    // The conditions are tested left to right, so activation is tried only when a tail was asked
    // for and the plug-in offers get. When activation fails, tail stays unset and tail_rate stays
    // 0.
    if (const auto* tail = instance.extension<clap_plugin_tail_t>(CLAP_EXT_TAIL);
        tail && tail->get && tail_rate > 0.0 && instance.activate(tail_rate, 1, 4096)) {
        r.tail = tail->get(p);
        r.tail_rate = tail_rate;
        // Deactivated before the parameters are read, so those queries run on an inactive
        // instance, just as the earlier ones did.
        instance.deactivate();
    }
    if (const auto* params = instance.extension<clap_plugin_params_t>(CLAP_EXT_PARAMS)) {
        const std::uint32_t n = params->count(p);
        for (std::uint32_t i = 0; i < n; ++i) {
            clap_param_info_t info{};
            // Parameters whose info the plug-in refuses are skipped, and name and module are
            // terminated before they are copied.
            if (!params->get_info(p, i, &info)) continue;
            info.name[sizeof info.name - 1] = '\0';
            info.module[sizeof info.module - 1] = '\0';
            // The three texts start empty and are filled below; value_or keeps a text empty when
            // the plug-in gives none.
            ParamReport pr{info.id,        info.name,     info.module,
                           info.flags,     info.min_value, info.max_value,
                           info.default_value, {}, {}, {}};
            pr.default_text = value_text(p, info.id, info.default_value).value_or("");
            pr.min_text = value_text(p, info.id, info.min_value).value_or("");
            pr.max_text = value_text(p, info.id, info.max_value).value_or("");
            r.params.push_back(std::move(pr));
        }
    }
    return r;
}

}  // namespace kestrel_host
