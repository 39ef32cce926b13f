#pragma once
// Shared pieces of the command-line host's commands.
#include <stdexcept>
#include <string>
#include <vector>

namespace kestrel_cli {

// Command-line mistakes, reported with the usage hint and exit code 2.
struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The installed Kestrel (~/.clap/Kestrel.clap), else the build tree's.
std::string default_plugin_path();

int cmd_state(const std::vector<std::string>& args);
int cmd_render(const std::vector<std::string>& args);
int cmd_snapshot(const std::vector<std::string>& args);
int cmd_editor(const std::vector<std::string>& args);

}  // namespace kestrel_cli
