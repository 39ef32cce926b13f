// kestrel render: run an audio file through the plug-in offline, exactly as
// a DAW would: activation at the file's rate, host-sized blocks on an audio
// thread of their own, parameter values as CLAP events.
#include <signal.h>
#include <sndfile.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <optional>
#include <random>
#include <string_view>
#include <thread>

#include <clap/ext/params.h>
#include "lithograph/clap/clap_ext.h"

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
#include "render.h"

namespace kestrel_cli {

using kestrel_host::HostError;

namespace {

constexpr std::uint32_t MAX_BLOCK = 16384;
constexpr double MAX_TAIL_SECONDS = 3600.0;
// A tail ends once the output has stayed below -90 dBFS this long.
constexpr float QUIET_LEVEL = 3.1622777e-5f;
constexpr double QUIET_SECONDS = 0.1;

// Set by Ctrl-C (or a polite kill) during a render: the render stops and
// unwinds, so the unfinished output file is removed rather than left behind.
std::atomic<bool> interrupted{false};

double seconds_number(const std::string& opt, const std::string& text, double most) {
    double v = -1.0;
    const auto r = std::from_chars(text.data(), text.data() + text.size(), v);
    if (r.ec != std::errc() || r.ptr != text.data() + text.size() || !(v >= 0.0) || v > most)
        throw UsageError(opt + " takes seconds from 0 to " + std::to_string(static_cast<int>(most)) + ", not \"" +
                         text + "\"");
    return v;
}

}  // namespace

RenderOptions read_render_options(const std::vector<std::string>& args) {
    RenderOptions o;
    std::vector<std::string> files;
    bool sample_format_given = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        auto next = [&](const char* what) -> const std::string& {
            if (i + 1 >= args.size()) throw UsageError(a + " needs " + what);
            return args[++i];
        };
        // Everything but the files and the batch's own options applies to
        // each file of a batch alike.
        const std::size_t first = i;
        bool per_file = true;
        if (a == "--out-dir") {
            o.out_dir = next("a DIR");
            per_file = false;
        } else if (a == "--ext") {
            o.ext = next("an extension, e.g. flac");
            if (!o.ext.empty() && o.ext[0] == '.') o.ext.erase(0, 1);
            if (o.ext.empty() || o.ext.find('/') != std::string::npos)
                throw UsageError("--ext needs an extension, e.g. flac");
            per_file = false;
        } else if (a == "--jobs") {
            o.jobs = whole_number(a, next("a number of jobs"), 1, 256);
            per_file = false;
        } else if (a == "--progress-fd") {
            // The batch's channel for a file's progress (not for users).
            o.progress_fd = static_cast<int>(whole_number(a, next("a descriptor"), 3, 1024));
            per_file = false;
        } else if (a == "--tail") {
            o.tail_seconds = seconds_number(a, next("seconds"), MAX_TAIL_SECONDS);
        } else if (a == "--bits") {
            const std::uint32_t bits = whole_number(a, next("16, 24 or 32"), 16, 32);
            if (bits != 16 && bits != 24 && bits != 32) throw UsageError("--bits takes 16, 24 or 32");
            if (sample_format_given) throw UsageError("give one of --float and --bits");
            sample_format_given = true;
            o.subtype = bits == 16 ? SF_FORMAT_PCM_16 : bits == 24 ? SF_FORMAT_PCM_24 : SF_FORMAT_PCM_32;
        } else if (a == "--set") {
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
            if (sample_format_given) throw UsageError("give one of --float and --bits");
            sample_format_given = true;
            o.subtype = SF_FORMAT_FLOAT;
        } else if (a == "--notes") {
            o.notes = note_keys(next("notes, e.g. \"C3,E3,G3\""));
        } else if (a == "--midi") {
            o.midi = next("a FILE.mid");
        } else if (!a.empty() && a[0] == '-') {
            throw UsageError("unknown option " + a);
        } else {
            files.push_back(a);
            per_file = false;
        }
        if (per_file) o.per_file.insert(o.per_file.end(), args.begin() + static_cast<std::ptrdiff_t>(first),
                                         args.begin() + static_cast<std::ptrdiff_t>(i) + 1);
    }
    if (!o.out_dir.empty()) {
        if (files.empty()) throw UsageError("--out-dir needs the input files to render");
        o.inputs = files;
    } else {
        if (!o.ext.empty() || o.jobs) throw UsageError("--ext and --jobs go with --out-dir");
        if (files.empty()) throw UsageError("an output file is needed");
        if (files.size() > 2) throw UsageError("at most IN and OUT files (--out-dir DIR renders many)");
        if (files.size() == 2) {
            o.in = files[0];
            o.out = files[1];
        } else {
            o.out = files[0];
        }
    }
    if (o.plugin.empty()) o.plugin = default_plugin_path();
    return o;
}

namespace {

// Samples past full scale (magnitude above 1), which a whole-number format
// clips.
std::size_t past_full_scale(const Audio& a) {
    std::size_t n = 0;
    for (const auto& ch : a.channels)
        for (float v : ch) n += std::fabs(v) > 1.0f;
    return n;
}

// How far a render has got, for long renders: a line on stderr kept up to
// date when stderr is a terminal (nothing otherwise, so logs and scripts
// see only what they did before), or short reports on the batch's channel.
class Progress {
public:
    // `expected_seconds` is the input and the tail it is likely to get.
    Progress(std::string name, double input_seconds, double expected_seconds, int channel)
        : name_(std::move(name)), input_seconds_(input_seconds), expected_seconds_(expected_seconds),
          channel_(channel),
          terminal_(channel < 0 && ::isatty(2)), start_(std::chrono::steady_clock::now()), last_(start_) {}

    // Called from the audio thread after each block: `done` seconds of
    // output so far, of which `tail` came after the input.
    void update(double done, double tail) {
        if (!terminal_ && channel_ < 0) return;
        const auto now = std::chrono::steady_clock::now();
        if (now - last_ < std::chrono::milliseconds(100)) return;
        last_ = now;
        const double took = std::chrono::duration<double>(now - start_).count();
        const double speed = took > 0.0 ? done / took : 0.0;
        // A render is shown once it looks like taking two seconds or more.
        if (!shown_) {
            if (took < 0.5 || (took < 2.0 && (speed <= 0.0 || expected_seconds_ / speed < 2.0))) return;
            shown_ = true;
        }
        char what[128];
        if (tail > 0.0) {
            std::snprintf(what, sizeof what, "tail %.1f s, %.0f\u00d7 real time", tail, speed);
        } else {
            const double left = speed > 0.0 ? (input_seconds_ - done) / speed : 0.0;
            std::snprintf(what, sizeof what, "%3.0f %%, %.0f\u00d7 real time, %.0f s left",
                          input_seconds_ > 0.0 ? 100.0 * done / input_seconds_ : 100.0, speed, std::max(left, 0.0));
        }
        if (terminal_) {
            std::fprintf(stderr, "\r\033[Krendering %s: %s", name_.c_str(), what);
            std::fflush(stderr);
        } else {
            const std::string line = std::string(what) + "\n";
            // Best effort: the batch reads these as they come.
            [[maybe_unused]] const ssize_t w = ::write(channel_, line.data(), line.size());
        }
    }

    // The line gives way to one saying what was done; a batch hears that
    // the file is being written.
    void finish(double seconds) {
        if (channel_ >= 0 && shown_) {
            constexpr std::string_view WRITING = "writing\n";
            [[maybe_unused]] const ssize_t w = ::write(channel_, WRITING.data(), WRITING.size());
        }
        if (!terminal_ || !shown_) return;
        const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
        std::fprintf(stderr, "\r\033[Krendered %s: %.1f s of audio in %.1f s (%.0f\u00d7 real time)\n",
                     name_.c_str(), seconds, took, took > 0.0 ? seconds / took : 0.0);
    }
    // Clears the line, so a message after a failure starts clean.
    void abandon() {
        if (terminal_ && shown_) std::fputs("\r\033[K", stderr);
    }

private:
    std::string name_;
    double input_seconds_;
    double expected_seconds_;
    int channel_;
    bool terminal_;
    bool shown_ = false;
    std::chrono::steady_clock::time_point start_, last_;
};

// Whether every channel's sample i is below the quiet level.
bool quiet_at(const Audio& a, std::size_t i) {
    for (const auto& ch : a.channels)
        if (!(std::fabs(ch[i]) < QUIET_LEVEL)) return false;
    return true;
}

}  // namespace

int render_one(const RenderOptions& o) {
    // From the start, before any file is made: a stop asked for at any time
    // unwinds, so an unfinished output is removed rather than left behind.
    // Once only: a second Ctrl-C ends the program at once.
    struct sigaction stop {};
    stop.sa_handler = [](int) { interrupted = true; };
    stop.sa_flags = SA_RESETHAND;
    sigaction(SIGINT, &stop, nullptr);
    sigaction(SIGTERM, &stop, nullptr);
    sigaction(SIGHUP, &stop, nullptr);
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
    const Audio input = demo ? demonstration() : read_audio(o.in);
    // The output's format is settled before any rendering, so a mistake
    // costs nothing.
    const OutputFormat format = output_format(o.out, input.format, input.rate, input.channels.size(), o.subtype);
    // Opened before rendering, so a destination that cannot take the file
    // costs no rendering time; nothing shows at OUT until the end.
    AudioOutput out(o.out, input.rate, input.channels.size(), format.format);
    std::optional<AudioOutput> dry_out;
    if (demo) dry_out.emplace(dry_path(o.out), input.rate, input.channels.size(), format.format);
    if (!format.note.empty()) std::fprintf(stderr, "note: %s\n", format.note.c_str());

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


    const std::size_t frames = input.frames();
    const std::size_t nch = input.channels.size();
    // After the input, silence goes through until the tail the plug-in
    // reports has passed or the output has stayed quiet for a while,
    // whichever comes first, and never past the --tail limit.
    const auto* tail_ext = instance.extension<clap_plugin_tail_t>(CLAP_EXT_TAIL);
    // No tail extension is no tail.
    const auto reported_tail = [&] { return tail_ext && tail_ext->get ? tail_ext->get(plugin) : 0u; };
    const auto tail_limit = static_cast<std::size_t>(std::llround(o.tail_seconds * input.rate));
    const auto quiet_needed = static_cast<std::size_t>(std::ceil(QUIET_SECONDS * input.rate));
    std::size_t end = frames;  // where the output ends, once known
    Audio output;
    output.rate = input.rate;
    output.format = format.format;
    output.channels.resize(nch);
    // Room for the usual tail, so a long output is not copied as it grows.
    for (auto& ch : output.channels) {
        ch.reserve(frames + std::min(tail_limit, static_cast<std::size_t>(std::llround(60.0 * input.rate))));
        ch.resize(frames);
    }
    const std::string name = demo ? "the demonstration" : o.in.substr(o.in.find_last_of('/') + 1);
    const std::size_t expected_tail = std::min<std::size_t>(tail_limit, reported_tail());
    Progress progress(name, static_cast<double>(frames) / input.rate,
                      static_cast<double>(frames + expected_tail) / input.rate, o.progress_fd);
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
        std::size_t quiet_run = 0;  // samples in a row below the quiet level
        const std::size_t most = frames + tail_limit;
        while (!interrupted && at < most) {
            if (at >= frames) {
                // In the tail: asked each block, as the tail may change.
                if (quiet_run >= quiet_needed) break;
                const std::uint32_t tail = reported_tail();
                if (tail < INT32_MAX && at - frames >= tail) break;
            }
            std::uint32_t n = o.random_seed ? 1 + rng() % max_block : max_block;
            n = static_cast<std::uint32_t>(std::min<std::size_t>(n, (at < frames ? frames : most) - at));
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
            for (std::size_t c = 0; c < nch; ++c) {
                float* to = block.input(static_cast<int>(c));
                if (at < frames) {
                    std::copy_n(input.channels[c].begin() + static_cast<std::ptrdiff_t>(at), n, to);
                } else {
                    std::fill_n(to, n, 0.0f);
                }
            }
            const clap_process_t proc = block.make(n, events, out_events, static_cast<std::int64_t>(at));
            if (plugin->process(plugin, &proc) == CLAP_PROCESS_ERROR) {
                failure = "the plug-in failed to process a block";
                break;
            }
            if (at + n > output.frames())
                for (auto& ch : output.channels) ch.resize(at + n);
            for (std::size_t c = 0; c < nch; ++c)
                std::copy_n(block.output(static_cast<int>(c)), n,
                            output.channels[c].begin() + static_cast<std::ptrdiff_t>(at));
            // The tail ends on the sample where the quiet run became long
            // enough.
            for (std::size_t i = at; i < at + n; ++i) {
                quiet_run = quiet_at(output, i) ? quiet_run + 1 : 0;
                if (i >= frames && quiet_run >= quiet_needed) {
                    at = i + 1;
                    n = 0;
                    break;
                }
            }
            at += n;
            progress.update(static_cast<double>(at) / input.rate,
                            at > frames ? static_cast<double>(at - frames) / input.rate : 0.0);
        }
        end = at;
        plugin->stop_processing(plugin);
    });
    audio.join();
    instance.deactivate();
    if (!failure.empty() || interrupted) progress.abandon();
    if (!failure.empty()) throw HostError(failure);
    if (interrupted) throw HostError("interrupted; " + o.out + " was not written");
    // A tail stopped by its reported length ends inside the last block.
    if (const std::uint32_t tail = reported_tail(); tail < INT32_MAX && end > frames + tail)
        end = frames + tail;
    for (auto& ch : output.channels) ch.resize(std::max(end, frames));
    progress.finish(static_cast<double>(output.frames()) / input.rate);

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
    const double tail_seconds = static_cast<double>(output.frames() - frames) / input.rate;
    std::fprintf(said, "Output: %s (%.2f s%s, %zu channel%s, %.0f Hz)\n", o.out.c_str(),
                 static_cast<double>(output.frames()) / input.rate,
                 tail_seconds > 0.0 ? (" with a tail of " + seconds_text(tail_seconds)).c_str() : "", nch,
                 nch == 1 ? "" : "s", input.rate);
    // The effect's soft limit lets peaks through up to twice full scale; a
    // whole-number file cannot hold them, so say how many were lost.
    if (const int bits = integer_bits(output.format)) {
        if (const std::size_t clipped = past_full_scale(output)) {
            // --float is offered only where this file type can take it.
            SF_INFO as_float{};
            as_float.samplerate = static_cast<int>(std::lround(input.rate));
            as_float.channels = static_cast<int>(nch);
            as_float.format = (output.format & SF_FORMAT_TYPEMASK) | SF_FORMAT_FLOAT;
            const char* keep = sf_format_check(&as_float) ? "add --float to write 32-bit float samples"
                                                          : "write a .wav or .aif file with --float to keep them";
            std::fprintf(stderr,
                         "warning: %zu sample%s went past full scale and %s clipped in the %d-bit output; "
                         "lower Mix or Resonance, or %s\n",
                         clipped, clipped == 1 ? "" : "s", clipped == 1 ? "was" : "were", bits, keep);
        }
    }
    return 0;
}

int cmd_render(const std::vector<std::string>& args) {
    const RenderOptions o = read_render_options(args);
    return o.out_dir.empty() ? render_one(o) : render_batch(o);
}

}  // namespace kestrel_cli
