#pragma once
// Host-side helpers over a live instance: set parameter values as a host
// does, and save or load its state as a project would.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <clap/plugin.h>

#include "report.h"

namespace kestrel_host {

struct Assignment {
    std::uint32_t id;
    std::string name;
    double value;
};

// "Name=text": the parameter by name and the value the plug-in reads from
// the text. Throws HostError naming what is wrong.
Assignment parse_assignment(const PluginReport& report, const clap_plugin_t* plugin,
                            const std::string& text);

// Sends the values through a parameter flush (the instance must be inactive).
void set_values(const clap_plugin_t* plugin, const std::vector<Assignment>& values);

std::vector<std::uint8_t> save_state(const clap_plugin_t* plugin, Host& host);
// Throws HostError with the plug-in's own message when it refuses.
void load_state(const clap_plugin_t* plugin, Host& host, const std::vector<std::uint8_t>& bytes);

// A saved state's bytes: a regular file of at most 1 MiB.
std::vector<std::uint8_t> read_file(const std::string& path);
// Replaces the file as lithograph::replace_file does: a failure leaves the
// old file and no partial one.
void write_file(const std::string& path, const std::vector<std::uint8_t>& bytes);

}  // namespace kestrel_host
