#include <sys/stat.h>

#include <cstdlib>
#include <optional>

#include "commands.h"

namespace kestrel_cli {

namespace {

// The file's modification time, or nothing when it is not a regular file.
std::optional<timespec> modified(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    return st.st_mtim;
}

}  // namespace

// The installed plug-in, unless the build tree holds a newer one: a developer
// who rebuilt without installing gets what they just built.
std::string default_plugin_path() {
    const std::string built = KESTREL_BUILD_CLAP_PATH;
    const char* home = std::getenv("HOME");
    if (!home || !*home) return built;
    const std::string installed = std::string(home) + "/.clap/Kestrel.clap";
    const auto i = modified(installed);
    if (!i) return built;
    const auto b = modified(built);
    if (b && (b->tv_sec > i->tv_sec || (b->tv_sec == i->tv_sec && b->tv_nsec > i->tv_nsec))) return built;
    return installed;
}

}  // namespace kestrel_cli
