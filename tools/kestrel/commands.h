#pragma once
// Shared pieces of the command-line host's commands.
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace kestrel_cli {

// Command-line mistakes, reported with the usage hint and exit code 2.
struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// `text` as a whole number from lo to hi; otherwise a UsageError naming `opt`.
std::uint32_t whole_number(const std::string& opt, const std::string& text, std::uint32_t lo, std::uint32_t hi);
// `text` as one of the editor's zoom steps; otherwise a UsageError that lists them.
float zoom_step(const std::string& text);

// The installed Kestrel (~/.clap/Kestrel.clap), else the build tree's.
std::string default_plugin_path();

int cmd_state(const std::vector<std::string>& args);
int cmd_render(const std::vector<std::string>& args);
int cmd_snapshot(const std::vector<std::string>& args);
int cmd_editor(const std::vector<std::string>& args);
int cmd_presets(const std::vector<std::string>& args);

}  // namespace kestrel_cli
