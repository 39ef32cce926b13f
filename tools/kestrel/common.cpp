/*
 * Turns command-line text into checked values and picks which plug-in file to load. A bad number
 * or zoom raises UsageError with a message naming the accepted values. The plug-in path comes from
 * comparing the modification times of the installed and built copies.
 */
#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <system_error>

#include "lithograph/native/zoom.h"

#include "commands.h"

namespace kestrel_cli {

namespace {

// The file's modification time, or nothing when it is not a regular file.
std::optional<timespec> modified(const std::string& path) {
    struct stat st {};
    // stat follows symlinks; a directory or any other non-regular file counts as absent.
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
    // With no installed copy the build path is returned even if that file is missing too.
    if (!i) return built;
    const auto b = modified(built);
    // Only a strictly newer build wins: seconds first, then nanoseconds, so equal times keep the
    // installed copy.
    if (b && (b->tv_sec > i->tv_sec || (b->tv_sec == i->tv_sec && b->tv_nsec > i->tv_nsec))) return built;
    return installed;
}

std::uint32_t whole_number(const std::string& opt, const std::string& text, std::uint32_t lo, std::uint32_t hi) {
    std::uint32_t v = 0;
    const auto r = std::from_chars(text.data(), text.data() + text.size(), v);
    // Rejects empty text, a sign, spaces, trailing characters such as "12x", and values that
    // overflow 32 bits.
    if (r.ec == std::errc() && r.ptr == text.data() + text.size() && v >= lo && v <= hi) return v;
    throw UsageError(opt + " takes a whole number from " + std::to_string(lo) + " to " + std::to_string(hi) +
                     ", not \"" + text + "\"");
}

float zoom_step(const std::string& text) {
    double v = 0.0;
    const auto r = std::from_chars(text.data(), text.data() + text.size(), v);
    if (r.ec == std::errc() && r.ptr == text.data() + text.size()) {
        const auto* step = std::find_if(lithograph::ZOOM_STEPS.begin(), lithograph::ZOOM_STEPS.end(),
                                        [&](float z) { return std::fabs(z - v) < 1e-6; });
        if (step != lithograph::ZOOM_STEPS.end()) return *step;
    }
    std::string steps;
    for (float z : lithograph::ZOOM_STEPS) {
        char buf[16];
        const auto w = std::to_chars(buf, buf + sizeof buf, z);
        steps += (steps.empty() ? "" : ", ") + std::string(buf, w.ptr);
    }
    throw UsageError("--zoom takes one of the editor's zoom steps (" + steps + "), not \"" + text + "\"");
}

}  // namespace kestrel_cli
