#pragma once
// Audio as the command-line host keeps it: one float vector per channel.
#include <sndfile.h>

#include <cstddef>
#include <string>
#include <vector>

namespace kestrel_cli {

struct Audio {
    double rate = 48000;
    int format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    std::vector<std::vector<float>> channels;
    std::size_t frames() const { return channels.empty() ? 0 : channels[0].size(); }
};

// A mono or stereo file (WAV, FLAC, AIFF…) in its own format and rate.
// Throws kestrel_host::HostError saying what is wrong.
Audio read_audio(const std::string& path);

}  // namespace kestrel_cli
