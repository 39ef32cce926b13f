#pragma once
// Audio as the command-line host keeps it: one float vector per channel.
#include <sndfile.h>

#include <cstddef>
#include <vector>

namespace kestrel_cli {

struct Audio {
    double rate = 48000;
    int format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    std::vector<std::vector<float>> channels;
    std::size_t frames() const { return channels.empty() ? 0 : channels[0].size(); }
};

}  // namespace kestrel_cli
