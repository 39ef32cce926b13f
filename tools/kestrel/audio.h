#pragma once
// The files the commands that run the plug-in read and write: audio as the
// command-line host keeps it (one float vector per channel), and the audio
// and pictures they write, each through lithograph::FileReplacement so that
// nothing appears at OUT until it is whole and a device or pipe at OUT is
// written straight through.
#include <sndfile.h>

#include <cstddef>
#include <string>
#include <vector>

#include "lithograph/files/files.h"

// Cairo's own declaration: the demonstration is built into the tests,
// which have no Cairo, through this header.
typedef struct _cairo_surface cairo_surface_t;

namespace kestrel_cli {

struct Audio {
    double rate = 48000;
    int format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    std::vector<std::vector<float>> channels;
    std::size_t frames() const { return channels.empty() ? 0 : channels[0].size(); }
};

// A mono or stereo file (WAV, FLAC, AIFF…) in its own format and rate, read
// to the real end of its data. A file that is not a regular file, cannot be
// decoded to its end, or holds less than its header promises is refused.
// Throws kestrel_host::HostError saying what is wrong.
Audio read_audio(const std::string& path);

// "1.25 s": a length as the commands show it.
std::string seconds_text(double s);

// The bits of a whole-number sample format, which cannot hold a sample past
// full scale; 0 for one that can (float) or that has no such size.
int integer_bits(int format);

// What an output file is written as: libsndfile's format (container and
// sample format), and a note for the user when the input's sample format
// could not be kept (empty otherwise).
struct OutputFormat {
    int format = 0;
    std::string note;
};

// The format for writing `path`. Its name's extension chooses the container
// (.wav, .flac, .aif/.aiff, .ogg, or any other extension libsndfile writes);
// a name without one keeps `input_format`'s container, so devices and pipes
// still work. The sample format is `subtype` when given (SF_FORMAT_FLOAT,
// SF_FORMAT_PCM_16…), else the input's where the container holds it, else
// the nearest one it does. Throws kestrel_host::HostError, before anything
// is written, for an extension libsndfile cannot write or a sample format
// the container cannot hold.
// Whether an output may be named with this extension (without the dot, any
// case): one libsndfile writes.
bool writable_extension(const std::string& ext);

OutputFormat output_format(const std::string& path, int input_format, double rate, std::size_t channels,
                           int subtype = 0);

// Refuses (HostError) an output that is the same file as `input` (through a
// link or another spelling of its path too), before anything is written.
// `what` names the input in the message ("the input", "the state file").
void refuse_same_file(const std::string& out, const std::string& input, const std::string& what);

// The replacement of the file at `path`, ready to be written; a HostError
// with the reason ("cannot write P: Is a directory") when it cannot be.
lithograph::FileReplacement open_output(const std::string& path);
// Puts the written file in place; a HostError with the reason otherwise.
void commit_output(lithograph::FileReplacement& file, const std::string& path);

// An audio file replacing `path`, opened (its format and destination
// checked) before the work that fills it, so a mistake costs nothing.
// Nothing appears at `path` until commit(); dropped uncommitted, it leaves
// nothing behind (except what already went into a pipe).
class AudioOutput {
public:
    AudioOutput(const std::string& path, double rate, std::size_t channels, int format);
    ~AudioOutput();
    AudioOutput(const AudioOutput&) = delete;
    AudioOutput& operator=(const AudioOutput&) = delete;

    // Whether the output is a device or a pipe, written as it goes.
    bool through() const { return file_.through(); }
    // Writes all of `a` (integer formats clip rather than wrap), then
    // finishes the file and puts it in place.
    void write_and_commit(const Audio& a);

private:
    std::string path_;
    lithograph::FileReplacement file_;
    SNDFILE* sound_ = nullptr;
};

// Writes `surface` as a PNG into `file` and commits it.
void write_png(lithograph::FileReplacement& file, cairo_surface_t* surface, const std::string& path);

}  // namespace kestrel_cli
