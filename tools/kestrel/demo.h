#pragma once
// The built-in demonstration: a few seconds of plucked strings with a chord
// change, the kind of material that shows what the resonators do.
#include <string>

#include "audio.h"

namespace kestrel_cli {

// At `rate` frames per second (the plug-in's own rate when it renders it).
Audio demo_audio(double rate = 48000);
// A moment while the demonstration's last chord rings, a third of a second
// after it is struck: where a snapshot of the editor shows the most.
inline constexpr double DEMO_SNAPSHOT_SECONDS = 4.8;
// Where the dry demonstration is written beside the output: "x.wav" gives
// "x.dry.wav".
std::string dry_path(const std::string& out);

}  // namespace kestrel_cli
