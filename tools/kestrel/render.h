#pragma once
// kestrel render: one file (or the demonstration) through the plug-in, or a
// batch of files into a folder, each rendered by a process of its own.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kestrel_cli {

struct RenderOptions {
    std::string in, out;               // one render; no IN renders the demonstration
    std::vector<std::string> inputs;   // a batch's files
    std::string out_dir;               // a batch's folder (empty for one render)
    std::string ext;                   // a batch's output extension, without the dot
    std::uint32_t jobs = 0;            // a batch's processes at once (0: one per core)
    std::string plugin;
    std::vector<std::string> set;
    std::uint32_t block = 256;
    std::optional<std::uint32_t> random_seed;
    std::string state;
    std::string preset;
    int subtype = 0;                   // --float or --bits: libsndfile's sample format
    double tail_seconds = 30.0;        // the longest tail rendered after the input
    std::vector<int> notes;            // held from the start
    std::string midi;
    int progress_fd = -1;              // where a batch's file reports its progress
    // The options as given that apply to every file of a batch alike.
    std::vector<std::string> per_file;
};

// Throws UsageError for a mistake on the command line.
RenderOptions read_render_options(const std::vector<std::string>& args);

// Renders o.in (or the demonstration) into o.out; throws HostError with the
// reason when it cannot.
int render_one(const RenderOptions& o);

// Renders every input into o.out_dir, o.jobs at a time, each by this program
// run again for that one file; a file that fails is reported with its reason
// and the others go on. 1 when any failed.
int render_batch(const RenderOptions& o);

}  // namespace kestrel_cli
