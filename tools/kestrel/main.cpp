// kestrel: a command-line CLAP host for Kestrel. It loads the plug-in file
// with dlopen and uses it only through the CLAP ABI, as a DAW would.
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands.h"
#include "lithograph/model/utf8.h"
#include "host/host.h"
#include "host/report.h"
#include "host/session.h"

namespace {

using kestrel_cli::UsageError;
using kestrel_cli::default_plugin_path;

// Printed to stdout for --help, -h or help with exit status 0. When no command is given at all, it
// goes to stderr with exit status 2.
constexpr const char* USAGE =
    "usage: kestrel info [PATH] [--json]\n"
    "       kestrel params [PATH] [--parse \"Name=text\"]... [--json]\n"
    "       kestrel state save FILE [--set \"Name=value\"]... [--plugin PATH]\n"
    "       kestrel state show FILE [--plugin PATH] [--json]\n"
    "       kestrel render [IN] OUT [--set \"Name=value\"]... [--block N]\n"
    "                      [--random SEED] [--state FILE] [--preset NAME]\n"
    "                      [--float | --bits 16|24|32] [--tail SECONDS]\n"
    "                      [--notes \"C3,E3,G3\"] [--midi FILE.mid] [--plugin PATH]\n"
    "       kestrel render --out-dir DIR IN... [--ext EXT] [--jobs N]\n"
    "                      [the same settings as above]\n"
    "       kestrel snapshot OUT.png [IN] [--zoom Z] [--scale S]\n"
    "                      [--set \"Name=value\"]... [--state FILE] [--notes \"C3,E3,G3\"]\n"
    "       kestrel editor [IN] [--zoom Z] [--plugin PATH]\n"
    "                      [--screenshot OUT.png [--after MS]]\n"
    "       kestrel presets list | import FILE... | export OUT.presetbank\n"
    "       kestrel presets discover [--plugin PATH]\n"
    "\n"
    "  info    load a CLAP plug-in and print what a host sees of it: the\n"
    "          descriptor, extensions, audio and note ports, latency, tail\n"
    "          (at 48 kHz with the default settings) and parameters.\n"
    "  params  show how a host presents each parameter: the text of its\n"
    "          minimum, default and maximum. --parse reads a value from text\n"
    "          as the host would (e.g. --parse \"Width=100 cents\").\n"
    "  state   save: write the plug-in's state, as a host saves it in a\n"
    "          project, after setting the given values (read as the host\n"
    "          reads them: \"Width=100 cents\", \"Grid=TET\").\n"
    "          show: print the values, zoom and editor settings of a saved\n"
    "          state, or exactly why it is refused.\n"
    "  render  run IN (WAV, FLAC, AIFF, OGG; mono or stereo) through the\n"
    "          plug-in in blocks of N samples (256) and write OUT. OUT's\n"
    "          extension chooses the file type (.wav, .flac, .aif/.aiff,\n"
    "          .ogg; without one, IN's); the samples stay in IN's format\n"
    "          where the type holds it. --float writes 32-bit float samples,\n"
    "          so peaks past full scale are kept instead of clipped; --bits\n"
    "          writes 16, 24 or 32-bit whole numbers. After IN ends, silence\n"
    "          goes on through the plug-in until the tail it reports has\n"
    "          passed or the output has stayed below -90 dBFS for 100 ms, for\n"
    "          at most --tail seconds (30; 0 stops with IN; a frozen ring\n"
    "          renders all of them). Without IN, renders a built-in\n"
    "          demonstration and writes its dry input beside OUT. --random\n"
    "          mimics a DAW: random block sizes and the --set values re-sent\n"
    "          at random samples. --state loads a saved state first, and\n"
    "          --preset one of the presets (kestrel presets list).\n"
    "          --out-dir renders every IN with the same settings into DIR\n"
    "          under its own name (with extension EXT if --ext is given), N\n"
    "          files at once (--jobs; one per core), each in a process of its\n"
    "          own; a file that fails is reported and the others go on, and\n"
    "          the exit status is 1 if any failed. On a terminal, a render\n"
    "          that takes more than a couple of seconds shows its progress.\n"
    "          Notes played into the note input\n"
    "          choose the pitches the resonators ring at: --notes holds a\n"
    "          chord from the first sample to the last, named in scientific\n"
    "          pitch (C4 is middle C, MIDI key 60; A4 is 440 Hz; octaves -1\n"
    "          to 9, # or b for sharp or flat) or by MIDI key number, with\n"
    "          commas between: \"A2, C4, E4\" or \"45,60,64\". --midi plays a\n"
    "          Standard MIDI File, each message on its sample: notes, the\n"
    "          sustain pedal (CC 64), all notes off (CC 123) and pitch bend;\n"
    "          what comes after IN's end is not played. Both may be given:\n"
    "          the held chord is struck first.\n"
    "          The demonstration is plucked strings, then from 6 s a drum\n"
    "          loop that plays its own chords (F, C, G, A minor) into the\n"
    "          note input, with Threshold 0 dB, Decay 1 s and both Amounts\n"
    "          at 50 % so that drums ring. --notes or --midi replace its\n"
    "          chords; --set, --preset or --state leave out its settings.\n"
    "  snapshot  render Kestrel's editor to a PNG as its window shows it, at\n"
    "          zoom Z (0.75, 1, 1.25, 1.5, 2) times the host scale S, with\n"
    "          the scope fed by the effect running over IN (or over the\n"
    "          built-in demonstration until its strings' last chord rings).\n"
    "          --notes holds a chord from the start, as render's does, so the\n"
    "          picture shows it steering. Uses the Kestrel built into this\n"
    "          program.\n"
    "  editor  open the plug-in's editor in a window of its own, through the\n"
    "          CLAP ABI, with IN (or the demonstration, with its chords)\n"
    "          playing through it in a loop so the scope moves (no audio\n"
    "          device is needed). With --screenshot, capture the window\n"
    "          after MS milliseconds (1500) and exit. Needs an X display.\n"
    "  presets  the user presets Kestrel keeps (under $XDG_DATA_HOME, else\n"
    "          ~/.local/share, in Kestrel/presets). list: folders and their\n"
    "          presets. import: add .preset and .presetbank files, never\n"
    "          overwriting a preset (a taken name gets a number); if any\n"
    "          file is refused, nothing is imported. export: write every\n"
    "          user preset into one .presetbank library. discover: what a\n"
    "          DAW's preset browser finds through the plug-in's\n"
    "          preset-discovery factory: the file types, the locations (the\n"
    "          factory presets inside the plug-in, the user preset folder)\n"
    "          and every preset with its load key, categories, creator and\n"
    "          description; exits 1 when the plug-in reports a fault.\n"
    "\n"
    "PATH defaults to the installed Kestrel (~/.clap/Kestrel.clap), or to the\n"
    "one in the build tree when that is newer.\n";

// Uses the stream's default of six significant digits, so 0.1234567 prints as "0.123457" and
// 1000000 as "1e+06". The min, max and default columns and the --parse results all go through
// here.
std::string number(double v) {
    std::ostringstream s;
    s << v;
    return s.str();
}

std::string pad(std::string s, std::size_t width) {
    // Pads by characters, not bytes, so UTF-8 names line up.
    std::size_t chars = 0;
    // Counts every byte except UTF-8 continuation bytes (top bits 10). "Zürich" is seven bytes but
    // counts as six characters, so padding it to width 8 adds two spaces.
    for (unsigned char c : s) chars += (c & 0xC0) != 0x80;
    // A text already at or past the width comes back unchanged; it is never cut.
    if (chars < width) s.append(width - chars, ' ');
    return s;
}

std::string join(const std::vector<std::string>& v, const char* sep) {
    std::string out;
    // The separator goes before every element but the first: {"a", "b"} joined with ", " gives "a,
    // b", and an empty vector gives an empty string.
    for (std::size_t i = 0; i < v.size(); ++i) out += (i ? sep : "") + v[i];
    return out;
}

void print_ports(const char* side, const std::vector<kestrel_host::PortReport>& ports) {
    // An empty list still prints a single "none" line. %-3s left-aligns "in" and "out" in three
    // columns so the rows of both sides line up.
    if (ports.empty()) std::printf("  %-3s none\n", side);
    for (const auto& p : ports) {
        // Bit 0 of the port flags is shown as ", main". The in-place pair is cast to int to match
        // the %d conversion.
        std::printf("  %-3s %u \"%s\"  %s, %u channel%s%s, in-place pair %d\n", side, p.id,
                    p.name.c_str(), p.type.c_str(), p.channels, p.channels == 1 ? "" : "s",
                    (p.flags & 1) ? ", main" : "", static_cast<int>(p.in_place_pair));
    }
}

void print_note_ports(const char* side, const std::vector<kestrel_host::NotePortReport>& ports) {
    if (ports.empty()) std::printf("  %-3s none\n", side);
    for (const auto& p : ports) {
        // The preferred dialect goes through the same name lookup as the supported set. When that
        // lookup yields no names, the "; prefers" part is left out.
        const auto preferred = kestrel_host::note_dialect_names(p.preferred_dialect);
        // The temporary string built for "; prefers ..." lives until the end of this full
        // expression, so its c_str() stays valid while printf reads it.
        std::printf("  %-3s %u \"%s\"  %s%s\n", side, p.id, p.name.c_str(),
                    join(kestrel_host::note_dialect_names(p.dialects), ", ").c_str(),
                    preferred.empty() ? "" : ("; prefers " + join(preferred, ", ")).c_str());
    }
}

// Plain-text form of a report for info: the descriptor lines, extensions, both kinds of ports,
// latency and tail, then a table with one row per parameter.
void print_text(const kestrel_host::PluginReport& r, const std::string& path) {
    std::printf("%s %s by %s\n", r.name.c_str(), r.version.c_str(), r.vendor.c_str());
    std::printf("  id        %s\n", r.id.c_str());
    std::printf("  file      %s\n", path.c_str());
    std::printf("  CLAP      %u.%u.%u\n", r.clap_major, r.clap_minor, r.clap_revision);
    std::printf("  features  %s\n", join(r.features, ", ").c_str());
    if (!r.description.empty()) std::printf("  about     %s\n", r.description.c_str());
    std::printf("\nExtensions\n  %s\n", r.extensions.empty() ? "none" : join(r.extensions, "  ").c_str());
    std::printf("\nAudio ports\n");
    print_ports("in", r.audio_inputs);
    print_ports("out", r.audio_outputs);
    std::printf("\nNote ports\n");
    print_note_ports("in", r.note_inputs);
    print_note_ports("out", r.note_outputs);
    std::printf("\nLatency\n  %s\n",
                r.latency ? (std::to_string(*r.latency) + " samples").c_str() : "not reported");
    std::string tail = "not reported";
    if (r.tail) {
        // An infinite tail prints as the word "infinite", any other value as a sample count. The
        // report's rate is appended because a count of samples only means something together with
        // its rate.
        tail = kestrel_host::infinite_tail(*r.tail) ? "infinite" : std::to_string(*r.tail) + " samples";
        tail += " at " + number(r.tail_rate) + " Hz, default settings";
    }
    std::printf("\nTail\n  %s\n", tail.c_str());

    std::printf("\nParameters (%zu)\n", r.params.size());
    // With no parameters, only the "Parameters (0)" heading is printed and no table header.
    if (r.params.empty()) return;
    // The widths start from the header texts ("name" is 4, and 7 is the floor for the shown-as
    // column) and grow to the longest entry in each column.
    std::size_t name_w = 4, text_w = 7;
    for (const auto& p : r.params) {
        name_w = std::max(name_w, p.name.size());
        text_w = std::max(text_w, p.default_text.size());
    }
    std::printf("  %4s  %s  %8s  %8s  %8s  %s  %s\n", "id", pad("name", name_w).c_str(), "min",
                "max", "default", pad("shown as", text_w).c_str(), "flags");
    for (const auto& p : r.params) {
        std::printf("  %4u  %s  %8s  %8s  %8s  %s  %s\n", p.id, pad(p.name, name_w).c_str(),
                    number(p.min).c_str(), number(p.max).c_str(), number(p.default_value).c_str(),
                    pad(p.default_text, text_w).c_str(),
                    kestrel_host::param_flag_names(p.flags).c_str());
    }
}

// Machine form of the same report for info --json. A missing latency or tail becomes null rather
// than being left out, so every key is always present.
nlohmann::json to_json(const kestrel_host::PluginReport& r, const std::string& path) {
    using nlohmann::json;
    auto ports = [](const std::vector<kestrel_host::PortReport>& v) {
        json a = json::array();
        for (const auto& p : v) {
            a.push_back({{"id", p.id}, {"name", p.name}, {"flags", p.flags},
                         {"channels", p.channels}, {"type", p.type},
                         {"in_place_pair", p.in_place_pair}});
        }
        return a;
    };
    auto note_ports = [](const std::vector<kestrel_host::NotePortReport>& v) {
        json a = json::array();
        for (const auto& p : v) {
            const auto preferred = kestrel_host::note_dialect_names(p.preferred_dialect);
            a.push_back({{"id", p.id}, {"name", p.name},
                         {"dialects", kestrel_host::note_dialect_names(p.dialects)},
                         {"preferred_dialect", preferred.size() == 1 ? json(preferred[0]) : json(nullptr)}});
        }
        return a;
    };
    json params = json::array();
    for (const auto& p : r.params) {
        params.push_back({{"id", p.id}, {"name", p.name}, {"module", p.module},
                          {"min", p.min}, {"max", p.max}, {"default", p.default_value},
                          {"default_text", p.default_text}, {"flags", p.flags},
                          {"flag_names", kestrel_host::param_flag_names(p.flags)}});
    }
    return {
        {"file", path},
        {"descriptor",
         {{"id", r.id}, {"name", r.name}, {"vendor", r.vendor}, {"version", r.version},
          {"description", r.description}, {"url", r.url}, {"manual_url", r.manual_url},
          {"support_url", r.support_url}, {"features", r.features},
          {"clap_version", {r.clap_major, r.clap_minor, r.clap_revision}}}},
        {"extensions", r.extensions},
        {"audio_ports", {{"inputs", ports(r.audio_inputs)}, {"outputs", ports(r.audio_outputs)}}},
        {"note_ports", {{"inputs", note_ports(r.note_inputs)}, {"outputs", note_ports(r.note_outputs)}}},
        {"latency", r.latency ? json(*r.latency) : json(nullptr)},
        {"tail", r.tail ? json{{"samples", *r.tail}, {"sample_rate", r.tail_rate},
                               {"infinite", kestrel_host::infinite_tail(*r.tail)}}
                        : json(nullptr)},
        {"params", params},
    };
}

// What read_options returns. After it returns, path is never empty, because the default plug-in
// path fills it in.
struct Options {
    std::string path;
    bool json = false;
    std::vector<std::string> parse;  // "Name=text" requests
};

// Reads PATH, --json and (where the command takes it) --parse.
Options read_options(const std::vector<std::string>& args, bool parse_ok) {
    Options o;
    // Arguments are read in order, and options may come before or after PATH: ["--json", "x.clap"]
    // and ["x.clap", "--json"] give the same Options.
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--json") {
            o.json = true;
        } else if (parse_ok && a == "--parse") {
            // A trailing --parse with nothing after it is a usage error. Otherwise the next
            // argument is consumed whole, even when it starts with '-'.
            if (i + 1 >= args.size()) throw UsageError("--parse needs a \"Name=text\" argument");
            o.parse.push_back(args[++i]);
        } else if (!a.empty() && a[0] == '-') {
            throw UsageError("unknown option " + a);
        } else if (o.path.empty()) {
            o.path = a;
        } else {
            throw UsageError("more than one PATH given");
        }
    }
    if (o.path.empty()) o.path = default_plugin_path();
    return o;
}

// The info command loads the library and describes it at 48000 Hz, so the tail is reported at that
// rate, then prints text or JSON. Any failure arrives in main as an exception, so reaching the end
// always returns 0.
int cmd_info(const std::vector<std::string>& args) {
    const Options o = read_options(args, false);
    kestrel_host::PluginLibrary library(o.path);
    kestrel_host::Host host;
    host.set_echo(true);
    const kestrel_host::PluginReport report = kestrel_host::describe(library, host, 48000.0);
    if (o.json) {
        std::cout << to_json(report, o.path).dump(2) << '\n';
    } else {
        print_text(report, o.path);
    }
    return 0;
}

// The params command calls describe without a sample rate, unlike info. With --parse it skips the
// parameter table and instead answers each request through a live plug-in instance.
int cmd_params(const std::vector<std::string>& args) {
    const Options o = read_options(args, true);
    kestrel_host::PluginLibrary library(o.path);
    kestrel_host::Host host;
    host.set_echo(true);
    const kestrel_host::PluginReport report = kestrel_host::describe(library, host);

    if (!o.parse.empty()) {
        // One instance serves every --parse request, and it is created only when at least one
        // request was given.
        kestrel_host::PluginInstance instance(library, host, report.id);
        nlohmann::json results = nlohmann::json::array();
        for (const std::string& request : o.parse) {
            // Checked here so that the message quotes the request exactly as typed before
            // parse_assignment sees it.
            if (request.find('=') == std::string::npos)
                throw UsageError("--parse takes \"Name=text\", not \"" + request + "\"");
            const auto a = kestrel_host::parse_assignment(report, instance.plugin(), request);
            // When the plug-in gives no text for the value, an empty string is shown instead.
            const std::string shown =
                kestrel_host::value_text(instance.plugin(), a.id, a.value).value_or("");
            if (o.json) {
                results.push_back({{"name", a.name}, {"id", a.id},
                                   {"text", request.substr(request.find('=') + 1)},
                                   {"value", a.value}, {"shown_as", shown}});
            } else {
                // Text results print as each request is handled, so a later request that throws
                // still leaves the earlier lines printed. JSON results are collected and printed
                // only after every request has succeeded.
                std::printf("%s = %s  (shown as \"%s\")\n", a.name.c_str(), number(a.value).c_str(),
                            shown.c_str());
            }
        }
        if (o.json) std::cout << results.dump(2) << '\n';
        return 0;
    }

    // Unlike info --json, each parameter here carries the host's text for its minimum, default and
    // maximum, not its flags.
    if (o.json) {
        nlohmann::json a = nlohmann::json::array();
        for (const auto& p : report.params) {
            a.push_back({{"id", p.id}, {"name", p.name}, {"min", p.min}, {"max", p.max},
                         {"default", p.default_value}, {"min_text", p.min_text},
                         {"default_text", p.default_text}, {"max_text", p.max_text}});
        }
        std::cout << a.dump(2) << '\n';
        return 0;
    }
    // The maximum column comes last and is left unpadded. "minimum" and "default" are both seven
    // characters, which sets the floor for their columns.
    std::size_t name_w = 4, min_w = 7, def_w = 7;
    for (const auto& p : report.params) {
        name_w = std::max(name_w, p.name.size());
        min_w = std::max(min_w, p.min_text.size());
        def_w = std::max(def_w, p.default_text.size());
    }
    std::printf("%4s  %s  %s  %s  %s\n", "id", pad("name", name_w).c_str(),
                pad("minimum", min_w).c_str(), pad("default", def_w).c_str(), "maximum");
    for (const auto& p : report.params) {
        std::printf("%4u  %s  %s  %s  %s\n", p.id, pad(p.name, name_w).c_str(),
                    pad(p.min_text, min_w).c_str(), pad(p.default_text, def_w).c_str(),
                    p.max_text.c_str());
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // argv[0] is skipped, so args[0] is the command.
    std::vector<std::string> args(argv + 1, argv + argc);
    // Help is recognised only as the first argument. A --help after a command goes to that
    // command's own parser, which refuses it as an unknown option.
    if (args.empty() || args[0] == "--help" || args[0] == "-h" || args[0] == "help") {
        std::fputs(USAGE, args.empty() ? stderr : stdout);
        return args.empty() ? 2 : 0;
    }
    const std::string command = args[0];
    // The command word is removed so that each command handler sees only its own arguments.
    args.erase(args.begin());
    // A command that succeeds returns its own exit status. Usage errors and unknown commands give
    // 2, and every other exception gives 1.
    try {
        if (command == "info") return cmd_info(args);
        if (command == "params") return cmd_params(args);
        if (command == "state") return kestrel_cli::cmd_state(args);
        if (command == "render") return kestrel_cli::cmd_render(args);
        if (command == "snapshot") return kestrel_cli::cmd_snapshot(args);
        if (command == "editor") return kestrel_cli::cmd_editor(args);
        if (command == "presets") return kestrel_cli::cmd_presets(args);
        // An unknown command is treated like a usage mistake and exits with 2.
        std::fprintf(stderr, "kestrel: unknown command \"%s\" (try kestrel --help)\n",
                     command.c_str());
        return 2;
    } catch (const UsageError& e) {
        // The message is escaped like the others, because it can quote an argument as typed,
        // control characters included.
        std::fprintf(stderr, "kestrel %s: %s (try kestrel --help)\n", command.c_str(),
                     lithograph::escape_controls(e.what()).c_str());
        return 2;
    } catch (const kestrel_host::HostError& e) {
        // Messages quote paths and file content: escaped, so neither can
        // steer the terminal.
        std::fprintf(stderr, "kestrel %s: %s\n", command.c_str(), lithograph::escape_controls(e.what()).c_str());
    } catch (const std::exception& e) {
        // Any other standard exception is still reported, marked as unexpected and escaped the
        // same way.
        std::fprintf(stderr, "kestrel %s: unexpected error: %s\n", command.c_str(),
                     lithograph::escape_controls(e.what()).c_str());
    }
    // Reached only after the HostError or std::exception handler has printed its message.
    return 1;
}
