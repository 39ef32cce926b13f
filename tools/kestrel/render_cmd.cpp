// kestrel render: run an audio file through the plug-in offline, exactly as
// a DAW would: activation at the file's rate, host-sized blocks on an audio
// thread of their own, parameter values as CLAP events.
#include <signal.h>
#include <sndfile.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <optional>
#include <random>
#include <thread>

#include <clap/ext/params.h>

#include "audio.h"
#include "commands.h"
#include "demo.h"
#include "host/block.h"
#include "host/events.h"
#include "host/host.h"
#include "host/note_input.h"
#include "host/report.h"
#include "host/session.h"
#include "notes_arg.h"
#include "preset_arg.h"

namespace kestrel_cli {
namespace {

using kestrel_host::HostError;

constexpr std::uint32_t MAX_BLOCK = 16384;

// Set by Ctrl-C (or a polite kill) during a render: the render stops and
// unwinds, so the unfinished output file is removed rather than left behind.
std::atomic<bool> interrupted{false};

struct RenderOptions {
    std::string in, out;
    std::string plugin;
    std::vector<std::string> set;
    std::uint32_t block = 256;
    std::optional<std::uint32_t> random_seed;
    std::string state;
    std::string preset;
    bool float_output = false;
    std::vector<int> notes;  // held from the start
    std::string midi;
};

RenderOptions read_render_options(const std::vector<std::string>& args) {
    RenderOptions o;
    std::vector<std::string> files;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        auto next = [&](const char* what) -> const std::string& {
            if (i + 1 >= args.size()) throw UsageError(a + " needs " + what);
            return args[++i];
        };
        if (a == "--set") {
            o.set.push_back(next("a \"Name=value\" argument"));
        } else if (a == "--block") {
            o.block = whole_number(a, next("a block size"), 1, MAX_BLOCK);
        } else if (a == "--random") {
            o.random_seed = whole_number(a, next("a seed"), 0, 0xFFFFFFFFu);
        } else if (a == "--state") {
            o.state = next("a FILE");
        } else if (a == "--preset") {
            o.preset = next("a preset's NAME");
        } else if (a == "--plugin") {
            o.plugin = next("a PATH");
        } else if (a == "--float") {
            o.float_output = true;
        } else if (a == "--notes") {
            o.notes = note_keys(next("notes, e.g. \"C3,E3,G3\""));
        } else if (a == "--midi") {
            o.midi = next("a FILE.mid");
        } else if (!a.empty() && a[0] == '-') {
            throw UsageError("unknown option " + a);
        } else {
            files.push_back(a);
        }
    }
    if (files.empty()) throw UsageError("an output file is needed");
    if (files.size() > 2) throw UsageError("at most IN and OUT files");
    if (files.size() == 2) {
        o.in = files[0];
        o.out = files[1];
    } else {
        o.out = files[0];
    }
    if (o.plugin.empty()) o.plugin = default_plugin_path();
    return o;
}

// Whole-number sample formats, which cannot hold a sample past full scale:
// the bits of the format, or 0 for one that holds such samples (float).
int integer_bits(int format) {
    switch (format & SF_FORMAT_SUBMASK) {
        case SF_FORMAT_PCM_S8:
        case SF_FORMAT_PCM_U8:
        case SF_FORMAT_ULAW:
        case SF_FORMAT_ALAW: return 8;
        case SF_FORMAT_PCM_16: return 16;
        case SF_FORMAT_PCM_24: return 24;
        case SF_FORMAT_PCM_32: return 32;
        default: return 0;
    }
}

// Samples past full scale (magnitude above 1), which a whole-number format
// clips.
std::size_t past_full_scale(const Audio& a) {
    std::size_t n = 0;
    for (const auto& ch : a.channels)
        for (float v : ch) n += std::fabs(v) > 1.0f;
    return n;
}

// The output's format (the input's, or float WAV for the demonstration) is
// checked before any rendering, so a mistake costs nothing.
void check_format(const std::string& path, const Audio& a) {
    SF_INFO info{};
    info.samplerate = static_cast<int>(std::lround(a.rate));
    info.channels = static_cast<int>(a.channels.size());
    info.format = a.format;
    if (sf_format_check(&info)) return;
    if ((a.format & SF_FORMAT_SUBMASK) == SF_FORMAT_FLOAT)
        throw HostError("cannot write " + path +
                        " as 32-bit float: the input's file type holds only whole-number samples "
                        "(convert the input to WAV first, or render without --float)");
    throw HostError("cannot write " + path + " in the input's format");
}

// One line on stderr for renders of more than a second of audio: updated in
// place on a terminal, written once at the end otherwise.
class Progress {
public:
    explicit Progress(double seconds)
        : seconds_(seconds), shown_(seconds > 1.0), live_(shown_ && ::isatty(2)),
          start_(std::chrono::steady_clock::now()) {}
    void update(double done) {
        if (!live_) return;
        const int step = static_cast<int>(10.0 * done / seconds_);
        if (step == last_) return;
        last_ = step;
        std::fprintf(stderr, "\rrendering %.1f s of audio: %3d %%", seconds_, 10 * step);
    }
    void finish() {
        if (!shown_) return;
        const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
        std::fprintf(stderr, "%srendered %.1f s of audio in %.2f s\n", live_ ? "\r" : "", seconds_, took);
    }

private:
    double seconds_;
    bool shown_;
    bool live_;
    std::chrono::steady_clock::time_point start_;
    int last_ = -1;
};

int render(const std::vector<std::string>& args) {
    const RenderOptions o = read_render_options(args);
    // A misspelt preset costs nothing: it is looked up before any audio.
    if (!o.preset.empty()) find_preset(o.preset);
    // Refused before anything is read or written: rendering into the input
    // would replace it with its own rendering.
    if (!o.in.empty()) refuse_same_file(o.out, o.in, "the input");
    if (!o.state.empty()) refuse_same_file(o.out, o.state, "the state file");
    if (!o.midi.empty()) refuse_same_file(o.out, o.midi, "the MIDI file");
    // Read before any audio, so a file that cannot be played costs nothing.
    std::optional<kestrel_host::MidiFile> midi;
    if (!o.midi.empty()) midi = read_midi_file(o.midi);
    const bool demo = o.in.empty();
    Audio input = demo ? demonstration() : read_audio(o.in);
    if (o.float_output) input.format = (input.format & SF_FORMAT_TYPEMASK) | SF_FORMAT_FLOAT;
    check_format(o.out, input);
    // Opened before rendering, so a destination that cannot take the file
    // costs no rendering time; nothing shows at OUT until the end.
    AudioOutput out(o.out, input.rate, input.channels.size(), input.format);
    std::optional<AudioOutput> dry_out;
    if (demo) dry_out.emplace(dry_path(o.out), input.rate, input.channels.size(), input.format);

    // The notes: --notes held from the first sample, then the MIDI file's;
    // the demonstration plays its own chords unless either is given.
    std::vector<kestrel_host::MidiMessage> messages = kestrel_host::chord_on(o.notes);
    if (midi) {
        messages.insert(messages.end(), midi->messages.begin(), midi->messages.end());
        if (std::none_of(midi->messages.begin(), midi->messages.end(), kestrel_host::note_port_reads)) {
            std::fprintf(stderr,
                         "warning: %s holds no note, sustain pedal, all-notes-off or pitch bend for the note "
                         "input; rendering without its notes\n",
                         o.midi.c_str());
        } else if (kestrel_host::NoteSchedule(midi->messages, input.rate, input.frames()).empty()) {
            std::fprintf(stderr,
                         "warning: %s holds notes only after the input's end (%.2f s); rendering without them\n",
                         o.midi.c_str(), static_cast<double>(input.frames()) / input.rate);
        }
    }
    if (demo && o.notes.empty() && !midi) messages = chord_messages(demo_chords());
    const kestrel_host::NoteSchedule notes(messages, input.rate, input.frames());

    kestrel_host::PluginLibrary library(o.plugin);
    kestrel_host::Host host;
    host.set_echo(true);
    const auto report = kestrel_host::describe(library, host);
    kestrel_host::PluginInstance instance(library, host, report.id);
    const clap_plugin_t* plugin = instance.plugin();

    if (!o.state.empty()) kestrel_host::load_state(plugin, host, kestrel_host::read_file(o.state));
    // The preset's values go first, so --set can change any of them.
    std::vector<kestrel_host::Assignment> values;
    if (!o.preset.empty()) values = preset_values(find_preset(o.preset));
    for (const std::string& s : o.set) values.push_back(kestrel_host::parse_assignment(report, plugin, s));
    // Values are sent before activation, in a parameter flush, so the engine
    // starts from them as it would from a loaded project.
    kestrel_host::set_values(plugin, values);

    // The demonstration's own settings for its drum loop, on their samples,
    // unless the values were chosen here (--set, --preset or --state); a
    // plug-in without one of the parameters plays without that setting.
    struct TimedValue {
        std::uint64_t sample;
        std::uint32_t id;
        double value;
    };
    std::vector<TimedValue> automation;
    std::string automated;
    if (demo && values.empty() && o.state.empty()) {
        for (const DemoSetting& setting : demo_settings()) {
            const std::string name = setting.assignment.substr(0, setting.assignment.find('='));
            if (std::none_of(report.params.begin(), report.params.end(),
                             [&](const kestrel_host::ParamReport& p) { return p.name == name; }))
                continue;
            const auto a = kestrel_host::parse_assignment(report, plugin, setting.assignment);
            automation.push_back({static_cast<std::uint64_t>(std::llround(setting.at * input.rate)), a.id, a.value});
            automated += (automated.empty() ? "" : ", ") + setting.assignment;
        }
    }

    const std::uint32_t max_block = o.random_seed ? 2048 : o.block;
    if (!instance.activate(input.rate, 1, max_block)) {
        const auto logs = host.logs();
        throw HostError("the plug-in refused to run at " + std::to_string(input.rate) + " Hz" +
                        (logs.empty() ? "" : " (" + logs.back().message + ")"));
    }

    // Once only: a second Ctrl-C ends the program at once.
    struct sigaction stop {};
    stop.sa_handler = [](int) { interrupted = true; };
    stop.sa_flags = SA_RESETHAND;
    sigaction(SIGINT, &stop, nullptr);
    sigaction(SIGTERM, &stop, nullptr);
    sigaction(SIGHUP, &stop, nullptr);

    const std::size_t frames = input.frames();
    const std::size_t nch = input.channels.size();
    Audio output = input;
    Progress progress(static_cast<double>(frames) / input.rate);
    std::string failure;

    // The host's audio thread: everything from start to stop processing.
    std::thread audio([&] {
        if (!plugin->start_processing(plugin)) {
            failure = "the plug-in refused to start processing";
            return;
        }
        kestrel_host::StereoBlock block(max_block, false, static_cast<std::uint32_t>(nch));
        kestrel_host::InputEvents events;
        kestrel_host::OutputEvents out_events;
        std::mt19937 rng(o.random_seed.value_or(0));
        std::size_t at = 0;
        while (at < frames && !interrupted) {
            std::uint32_t n = o.random_seed ? 1 + rng() % max_block : max_block;
            n = static_cast<std::uint32_t>(std::min<std::size_t>(n, frames - at));
            events.clear();
            out_events.clear();
            if (o.random_seed && !values.empty()) {
                // A DAW's automation: the set values again, at random samples.
                std::vector<std::uint32_t> times;
                for (int k = 0, count = static_cast<int>(rng() % 4); k < count; ++k) times.push_back(rng() % n);
                std::sort(times.begin(), times.end());
                for (std::uint32_t t : times) {
                    const auto& v = values[rng() % values.size()];
                    events.add_param(t, v.id, v.value);
                }
            }
            // The notes and settings on this block's samples; the list goes
            // to the plug-in in time order, whatever was added first.
            notes.add_block(at, n, events);
            for (const TimedValue& v : automation) {
                if (v.sample >= at && v.sample < at + n)
                    events.add_param(static_cast<std::uint32_t>(v.sample - at), v.id, v.value);
            }
            events.sort_by_time();
            for (std::size_t c = 0; c < nch; ++c)
                std::copy_n(input.channels[c].begin() + static_cast<std::ptrdiff_t>(at), n,
                            block.input(static_cast<int>(c)));
            const clap_process_t proc = block.make(n, events, out_events, static_cast<std::int64_t>(at));
            if (plugin->process(plugin, &proc) == CLAP_PROCESS_ERROR) {
                failure = "the plug-in failed to process a block";
                break;
            }
            for (std::size_t c = 0; c < nch; ++c)
                std::copy_n(block.output(static_cast<int>(c)), n,
                            output.channels[c].begin() + static_cast<std::ptrdiff_t>(at));
            at += n;
            progress.update(static_cast<double>(at) / input.rate);
        }
        plugin->stop_processing(plugin);
    });
    audio.join();
    instance.deactivate();
    if (!failure.empty()) throw HostError(failure);
    if (interrupted) throw HostError("interrupted; " + o.out + " was not written");
    progress.finish();

    // What the command says goes to stderr when the audio itself went to a
    // device or pipe (/dev/stdout), so the two never mix.
    std::FILE* said = out.through() ? stderr : stdout;
    if (dry_out) {
        dry_out->write_and_commit(input);
        std::fprintf(said, "Input (the demonstration, dry): %s\n", dry_path(o.out).c_str());
        if (!automated.empty())
            std::fprintf(said, "The drum loop from %.1f s plays with %s\n", demo_settings().front().at,
                         automated.c_str());
    }
    out.write_and_commit(output);
    std::fprintf(said, "Output: %s (%.2f s, %zu channel%s, %.0f Hz)\n", o.out.c_str(),
                 static_cast<double>(frames) / input.rate, nch, nch == 1 ? "" : "s", input.rate);
    // The effect's soft limit lets peaks through up to twice full scale; a
    // whole-number file cannot hold them, so say how many were lost.
    if (const int bits = integer_bits(output.format)) {
        if (const std::size_t clipped = past_full_scale(output)) {
            std::fprintf(stderr,
                         "warning: %zu sample%s went past full scale and %s clipped in the %d-bit output; "
                         "lower Mix or Resonance, or add --float to write 32-bit float samples\n",
                         clipped, clipped == 1 ? "" : "s", clipped == 1 ? "was" : "were", bits);
        }
    }
    return 0;
}

}  // namespace

int cmd_render(const std::vector<std::string>& args) { return render(args); }

}  // namespace kestrel_cli
