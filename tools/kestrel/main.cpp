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

#include "host/host.h"
#include "host/report.h"

namespace {

constexpr const char* USAGE =
    "usage: kestrel info [PATH] [--json]\n"
    "\n"
    "  info   load a CLAP plug-in and print what a host sees of it: the\n"
    "         descriptor, extensions, audio and note ports, latency and\n"
    "         parameters. PATH defaults to the installed Kestrel\n"
    "         (~/.clap/Kestrel.clap), else the one in the build tree.\n";

bool is_file(const std::string& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string default_plugin_path() {
    if (const char* home = std::getenv("HOME"); home && *home) {
        std::string installed = std::string(home) + "/.clap/Kestrel.clap";
        if (is_file(installed)) return installed;
    }
    return KESTREL_BUILD_CLAP_PATH;
}

std::string number(double v) {
    std::ostringstream s;
    s << v;
    return s.str();
}

std::string pad(std::string s, std::size_t width) {
    // Pads by characters, not bytes, so UTF-8 names line up.
    std::size_t chars = 0;
    for (unsigned char c : s) chars += (c & 0xC0) != 0x80;
    if (chars < width) s.append(width - chars, ' ');
    return s;
}

std::string join(const std::vector<std::string>& v, const char* sep) {
    std::string out;
    for (std::size_t i = 0; i < v.size(); ++i) out += (i ? sep : "") + v[i];
    return out;
}

void print_ports(const char* side, const std::vector<kestrel_host::PortReport>& ports) {
    if (ports.empty()) std::printf("  %-3s none\n", side);
    for (const auto& p : ports) {
        std::printf("  %-3s %u \"%s\"  %s, %u channel%s%s, in-place pair %d\n", side, p.id,
                    p.name.c_str(), p.type.c_str(), p.channels, p.channels == 1 ? "" : "s",
                    (p.flags & 1) ? ", main" : "", static_cast<int>(p.in_place_pair));
    }
}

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
    std::printf("\nNote ports\n  %u in, %u out\n", r.note_inputs, r.note_outputs);
    std::printf("\nLatency\n  %s\n",
                r.latency ? (std::to_string(*r.latency) + " samples").c_str() : "not reported");

    std::printf("\nParameters (%zu)\n", r.params.size());
    if (r.params.empty()) return;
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
        {"note_ports", {{"inputs", r.note_inputs}, {"outputs", r.note_outputs}}},
        {"latency", r.latency ? json(*r.latency) : json(nullptr)},
        {"params", params},
    };
}

int cmd_info(const std::vector<std::string>& args) {
    std::string path;
    bool json = false;
    for (const auto& a : args) {
        if (a == "--json") {
            json = true;
        } else if (!a.empty() && a[0] == '-') {
            std::fprintf(stderr, "kestrel info: unknown option %s\n", a.c_str());
            return 2;
        } else if (path.empty()) {
            path = a;
        } else {
            std::fprintf(stderr, "kestrel info: more than one PATH given\n");
            return 2;
        }
    }
    if (path.empty()) path = default_plugin_path();

    kestrel_host::PluginLibrary library(path);
    kestrel_host::Host host;
    host.set_echo(true);
    const kestrel_host::PluginReport report = kestrel_host::describe(library, host);
    if (json) {
        std::cout << to_json(report, path).dump(2) << '\n';
    } else {
        print_text(report, path);
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty() || args[0] == "--help" || args[0] == "-h" || args[0] == "help") {
        std::fputs(USAGE, args.empty() ? stderr : stdout);
        return args.empty() ? 2 : 0;
    }
    const std::string command = args[0];
    args.erase(args.begin());
    try {
        if (command == "info") return cmd_info(args);
        std::fprintf(stderr, "kestrel: unknown command \"%s\" (try kestrel --help)\n",
                     command.c_str());
        return 2;
    } catch (const kestrel_host::HostError& e) {
        std::fprintf(stderr, "kestrel %s: %s\n", command.c_str(), e.what());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "kestrel %s: unexpected error: %s\n", command.c_str(), e.what());
    }
    return 1;
}
