#pragma once
// What a host sees of a plug-in: its descriptor, the extensions it answers,
// its ports, latency and parameters.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "host.h"

namespace kestrel_host {

struct PortReport {
    std::uint32_t id;
    std::string name;
    std::uint32_t flags;
    std::uint32_t channels;
    std::string type;
    std::uint32_t in_place_pair;
};

struct NotePortReport {
    std::uint32_t id;
    std::string name;
    std::uint32_t dialects;           // CLAP_NOTE_DIALECT_* bits
    std::uint32_t preferred_dialect;  // one of them
};

struct ParamReport {
    std::uint32_t id;
    std::string name;
    std::string module;
    std::uint32_t flags;
    double min;
    double max;
    double default_value;
    std::string default_text;  // empty when value_to_text refused
    std::string min_text;
    std::string max_text;
};

struct PluginReport {
    std::string id, name, vendor, version, description, url, manual_url, support_url;
    std::uint32_t clap_major = 0, clap_minor = 0, clap_revision = 0;
    std::vector<std::string> features;
    // The known extensions the plug-in answers, each by the first of its ids
    // (the current one, then the draft ones) that it answers.
    std::vector<std::string> extensions;
    std::vector<PortReport> audio_inputs, audio_outputs;
    std::vector<NotePortReport> note_inputs, note_outputs;
    std::optional<std::uint32_t> latency;
    // The tail at default settings once active at tail_rate, in samples
    // (INT32_MAX or more: without end); nothing when not asked for, or when
    // the plug-in has no tail extension or refuses to activate.
    std::optional<std::uint32_t> tail;
    double tail_rate = 0.0;
    std::vector<ParamReport> params;
};

// Creates one instance of the library's first plug-in and asks it everything.
// A plug-in's tail is only known once it is active (it may depend on the
// sample rate): with a tail_rate the instance is activated at that rate to
// ask for it, then deactivated.
PluginReport describe(const PluginLibrary& library, Host& host, double tail_rate = 0.0);

// Whether a tail in samples means a tail without end.
inline bool infinite_tail(std::uint32_t samples) { return samples >= 0x7fffffffu; }

// Text of a parameter value as the plug-in formats it, or nothing.
std::optional<std::string> value_text(const clap_plugin_t* plugin, std::uint32_t id, double value);

// The value a plug-in reads from a text, or nothing.
std::optional<double> text_value(const clap_plugin_t* plugin, std::uint32_t id,
                                 const std::string& text);

// The parameter of that name (exact, else ignoring ASCII case); throws a
// HostError naming the choices when there is none.
const ParamReport& find_param(const PluginReport& report, const std::string& name);

// The extensions a host commonly asks for, each by its current id.
const std::vector<std::string>& known_extensions();

// Human-readable names of the CLAP parameter flags, separated by blanks.
std::string param_flag_names(std::uint32_t flags);

// The names of the note dialects set in `dialects` ("CLAP", "MIDI", "MIDI MPE",
// "MIDI 2"), in that order.
std::vector<std::string> note_dialect_names(std::uint32_t dialects);

}  // namespace kestrel_host
