// kestrel state save / show: the plug-in's state as a host keeps it in a
// project file.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "commands.h"
#include "host/host.h"
#include "host/report.h"
#include "host/session.h"
#include "lithograph/clap/param_ids.h"
#include "lithograph/clap/state.h"
#include "lithograph/files/files.h"
#include "lithograph/model/utf8.h"

namespace kestrel_cli {
namespace {

using kestrel_host::HostError;

// Options shared by both subcommands; only save fills set and only show sets json.
struct StateOptions {
    std::string file;
    std::string plugin;
    std::vector<std::string> set;
    bool json = false;
};

// With sets_ok true --set is accepted and --json is not, and the reverse when false, so "show
// --set X" fails as "unknown option --set". Exactly one word not starting with '-' becomes FILE,
// and a second one throws. When no --plugin is given, the default path is used.
StateOptions read_state_options(const std::vector<std::string>& args, bool sets_ok) {
    StateOptions o;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // Advances i past the value, so the loop does not read that value again as an option or a
        // FILE; an option in last place has no value and throws.
        auto next = [&](const char* what) -> const std::string& {
            if (i + 1 >= args.size()) throw UsageError(std::string(a) + " needs " + what);
            return args[++i];
        };
        if (a == "--plugin") {
            o.plugin = next("a PATH");
        } else if (sets_ok && a == "--set") {
            o.set.push_back(next("a \"Name=value\" argument"));
        } else if (!sets_ok && a == "--json") {
            o.json = true;
        } else if (!a.empty() && a[0] == '-') {
            throw UsageError("unknown option " + a);
        } else if (o.file.empty()) {
            o.file = a;
        } else {
            throw UsageError("more than one FILE given");
        }
    }
    if (o.file.empty()) throw UsageError("a FILE is needed");
    if (o.plugin.empty()) o.plugin = default_plugin_path();
    return o;
}

// Text that comes from a file or an argument goes through this before printing, so control
// characters reach the terminal escaped.
std::string shown(std::string_view text) { return lithograph::escape_controls(text); }

// Uses the stream's default of six significant digits, so 0.1234567 prints as "0.123457".
std::string number(double v) {
    std::ostringstream s;
    s << v;
    return s.str();
}

// Every --set argument is parsed against the described parameters before set_values runs, so one
// bad argument throws before any value changes. The state saved afterwards includes those changes.
int save(const std::vector<std::string>& args) {
    const StateOptions o = read_state_options(args, true);
    kestrel_host::PluginLibrary library(o.plugin);
    kestrel_host::Host host;
    const auto report = kestrel_host::describe(library, host);
    kestrel_host::PluginInstance instance(library, host, report.id);
    std::vector<kestrel_host::Assignment> values;
    for (const std::string& s : o.set) values.push_back(kestrel_host::parse_assignment(report, instance.plugin(), s));
    kestrel_host::set_values(instance.plugin(), values);
    const auto bytes = kestrel_host::save_state(instance.plugin(), host);
    kestrel_host::write_file(o.file, bytes);
    // Into /dev/stdout or a pipe the state is the output: the summary goes
    // to stderr rather than into it.
    std::fprintf(lithograph::is_stream(o.file) ? stderr : stdout, "Saved the state of %s (%zu bytes) to %s\n",
                 report.name.c_str(), bytes.size(), shown(o.file).c_str());
    return 0;
}

// The file is read before the plug-in loads, so a missing or unreadable FILE fails first.
int show(const std::vector<std::string>& args) {
    const StateOptions o = read_state_options(args, false);
    const auto bytes = kestrel_host::read_file(o.file);
    kestrel_host::PluginLibrary library(o.plugin);
    kestrel_host::Host host;
    const auto report = kestrel_host::describe(library, host);

    // The plug-in's own parameter ids decide which entries are known.
    std::vector<lithograph::ParamSpec> specs;
    // Only each parameter's id and name are needed to build the id table that decode matches
    // stored entries against.
    for (const auto& p : report.params) {
        lithograph::ParamSpec s;
        s.id = p.id;
        s.name = p.name;
        specs.push_back(s);
    }
    const auto ids = lithograph::ParamIds::build(specs);
    if (!ids) throw HostError("the plug-in reports an invalid parameter table: " + ids.error());
    // decode yields either a DecodeError or a DecodedState; the error is reported with the file's
    // escaped name.
    auto decoded = lithograph::decode(bytes, *ids);
    if (const auto* e = std::get_if<lithograph::DecodeError>(&decoded))
        throw HostError(shown(o.file) + ": " + e->message());
    const auto& state = std::get<lithograph::DecodedState>(decoded);
    // Header words are little-endian: bytes 4..7 = 02 00 00 00 give version 2. The top byte is
    // cast to uint32 before the 24-bit shift so a byte of 0x80 or more is not shifted into an
    // int's sign bit.
    const std::uint32_t version = bytes[4] | bytes[5] << 8 | bytes[6] << 16 | static_cast<std::uint32_t>(bytes[7]) << 24;
    const std::uint32_t entries = bytes[8] | bytes[9] << 8 | bytes[10] << 16 | static_cast<std::uint32_t>(bytes[11]) << 24;

    // The instance is only needed here, to turn stored values into the plug-in's own text.
    kestrel_host::PluginInstance instance(library, host, report.id);
    if (o.json) {
        nlohmann::json values = nlohmann::json::array();
        // index selects from report.params, the same order the id table was built from.
        for (const auto& [index, v] : state.values) {
            const auto& p = report.params[index];
            values.push_back({{"id", p.id}, {"name", p.name}, {"value", v},
                              {"text", kestrel_host::value_text(instance.plugin(), p.id, v).value_or("")}});
        }
        nlohmann::json pairs = nlohmann::json::array();
        for (const auto& [k, v] : state.pairs) pairs.push_back({k, v});
        nlohmann::json out = {{"file", o.file}, {"version", version}, {"entries", entries},
                              {"values", values}, {"settings", pairs}};
        // JSON null marks a state that stores no zoom.
        out["zoom"] = state.zoom ? nlohmann::json(*state.zoom) : nlohmann::json(nullptr);
        std::cout << out.dump(2) << '\n';
        return 0;
    }
    std::printf("%s: %s state, version %u\n", shown(o.file).c_str(), report.name.c_str(), version);
    // Entries whose ids the plug-in does not know are not in state.values, so the first count can
    // be smaller than the header's.
    std::printf("\nValues (%zu of %u entries known)\n", state.values.size(), entries);
    std::size_t outside = 0;
    for (const auto& [index, v] : state.values) {
        const auto& p = report.params[index];
        const std::string text = kestrel_host::value_text(instance.plugin(), p.id, v).value_or("?");
        std::printf("  %4u  %-14s %-12s (%s)", p.id, p.name.c_str(), text.c_str(), number(v).c_str());
        // The plug-in limits a stored value to the parameter's range when
        // it loads it: say what it will really use.
        if (!(v >= p.min && v <= p.max)) {
            // A NaN fails both comparisons and is reported as the default; anything else is
            // clamped, so 1.5 in a 0 to 1 range is used as 1.
            const double used = std::isnan(v) ? p.default_value : std::clamp(static_cast<double>(v), p.min, p.max);
            std::printf("  outside %s to %s: used as %s", p.min_text.c_str(), p.max_text.c_str(),
                        kestrel_host::value_text(instance.plugin(), p.id, used).value_or(number(used)).c_str());
            ++outside;
        }
        std::printf("\n");
    }
    // Prints "value" for one and "values" for more.
    if (outside)
        std::printf("  (%zu value%s outside the parameter's range; the plug-in limits them when it loads the state)\n",
                    outside, outside == 1 ? "" : "s");
    std::printf("\nZoom\n  %s\n", state.zoom ? number(*state.zoom).c_str() : "not stored");
    std::printf("\nEditor settings (%zu)\n", state.pairs.size());
    // Settings are free text from a file: shown with control characters
    // escaped, so a crafted state cannot steer the terminal.
    for (const auto& [k, v] : state.pairs) std::printf("  %s = %s\n", shown(k).c_str(), shown(v).c_str());
    return 0;
}

}  // namespace

// The first argument picks the subcommand and the remaining arguments are passed on to it.
int cmd_state(const std::vector<std::string>& args) {
    if (args.empty()) throw UsageError("state needs save or show");
    const std::vector<std::string> rest(args.begin() + 1, args.end());
    if (args[0] == "save") return save(rest);
    if (args[0] == "show") return show(rest);
    throw UsageError("state needs save or show, not \"" + args[0] + "\"");
}

}  // namespace kestrel_cli
