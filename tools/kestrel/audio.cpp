// Reading audio files for the commands that run the plug-in over one.
#include <sndfile.h>
#include <sys/stat.h>

#include "audio.h"
#include "host/host.h"

namespace kestrel_cli {

using kestrel_host::HostError;

Audio read_audio(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) throw HostError("no such file: " + path);
    SF_INFO info{};
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
    if (!f) throw HostError("cannot read " + path + ": " + sf_strerror(nullptr));
    Audio a;
    a.rate = info.samplerate;
    a.format = info.format;
    if (info.channels < 1 || info.channels > 2) {
        sf_close(f);
        throw HostError(path + " has " + std::to_string(info.channels) +
                        " channels; only mono and stereo files can be rendered");
    }
    std::vector<float> interleaved(static_cast<std::size_t>(info.frames) * info.channels);
    const sf_count_t got = sf_readf_float(f, interleaved.data(), info.frames);
    sf_close(f);
    a.channels.assign(info.channels, std::vector<float>(static_cast<std::size_t>(got)));
    for (sf_count_t i = 0; i < got; ++i)
        for (int c = 0; c < info.channels; ++c) a.channels[c][i] = interleaved[i * info.channels + c];
    return a;
}

}  // namespace kestrel_cli
