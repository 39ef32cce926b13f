#pragma once
// The built-in demonstration: a few seconds of plucked strings with a chord
// change, then a drum loop whose rings follow a chord sequence played into
// the note input; the kind of material that shows what the resonators do.
#include <string>
#include <vector>

#include "audio.h"

namespace kestrel_cli {

// The demonstration at `rate` frames per second (the plug-in's own rate
// when it renders it): the strings, then the drum loop.
Audio demonstration(double rate = 48000);
// Its first six seconds alone, the plucked strings: music with a chord
// change, which the engine's tests play too.
Audio demo_audio(double rate = 48000);

// A chord the demonstration plays into the note port: its keys (MIDI, C4 =
// 60) held from `start` until `end`, in seconds.
struct DemoChord {
    double start = 0.0;
    double end = 0.0;
    std::vector<int> keys;
};
// The chords that steer the drum loop, in time order; the last one is held
// to the end of the audio.
std::vector<DemoChord> demo_chords();

// A value the demonstration sets as it plays, as a host's automation would:
// "Name=value", read as --set reads it, from `at` seconds on. At the
// plug-in's defaults drums make too few peaks that stand out, and their
// rings die with the hit; the drum loop is heard with settings that let
// them ring.
struct DemoSetting {
    double at = 0.0;
    std::string assignment;
};
std::vector<DemoSetting> demo_settings();

// A moment while the plucked strings' last chord rings, a third of a second
// after it is struck: where a snapshot of the editor shows the most.
inline constexpr double DEMO_SNAPSHOT_SECONDS = 4.8;
// Where the dry demonstration is written beside the output: "x.wav" gives
// "x.dry.wav".
std::string dry_path(const std::string& out);

}  // namespace kestrel_cli
