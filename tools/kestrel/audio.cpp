// Reading and writing the files of the commands that run the plug-in.
#include "audio.h"

#include <cairo.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <new>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <utility>

#include "host/host.h"

namespace kestrel_cli {

using kestrel_host::HostError;
using lithograph::describe_errno;

namespace {

// Frames read or written at a time. A file's length is never taken from its
// header: a streaming encoder cannot know it, and a damaged header may claim
// anything.
constexpr sf_count_t CHUNK_FRAMES = 65536;

std::string type_name(int format) {
    switch (format & SF_FORMAT_TYPEMASK) {
        case SF_FORMAT_WAV:
        case SF_FORMAT_WAVEX: return "WAV";
        case SF_FORMAT_RF64: return "RF64";
        case SF_FORMAT_W64: return "W64";
        case SF_FORMAT_AIFF: return "AIFF";
        case SF_FORMAT_CAF: return "CAF";
        case SF_FORMAT_FLAC: return "FLAC";
        case SF_FORMAT_AU: return "AU";
        case SF_FORMAT_OGG: return "OGG";
        default: return "audio";
    }
}

std::string seconds_text(double s) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.2f s", s);
    return buf;
}

// libsndfile's own texts speak of its internals ("SF_INFO struct
// incomplete"); the user gets these words instead. `err` is errno as the
// failing call left it.
std::string open_reason(int code, int err) {
    switch (code) {
        case SF_ERR_UNRECOGNISED_FORMAT: return "not an audio file libsndfile can read (WAV, FLAC, AIFF, OGG…)";
        case SF_ERR_SYSTEM: return err != 0 ? describe_errno(err) : "the system refused to read it";
        case SF_ERR_MALFORMED_FILE: return "the file is damaged: its header is malformed";
        case SF_ERR_UNSUPPORTED_ENCODING: return "its audio is in an encoding libsndfile cannot decode";
        default: return "its header is damaged or incomplete";
    }
}

// Why writing failed: the system's reason when a system call failed (a full
// disk), else our words.
std::string write_reason(int code, int err) {
    const bool system_said = err == ENOSPC || err == EDQUOT || err == EFBIG || err == EIO || err == EPIPE;
    if (code == SF_ERR_SYSTEM || (code != SF_ERR_NO_ERROR && system_said))
        return err != 0 ? describe_errno(err) : "the system refused the write";
    return "libsndfile could not encode the audio";
}

bool read_at(int fd, std::uint64_t at, unsigned char* buf, std::size_t n) {
    return ::pread(fd, buf, n, static_cast<off_t>(at)) == static_cast<ssize_t>(n);
}

std::uint64_t number_at(const unsigned char* p, int bytes, bool big_endian) {
    std::uint64_t v = 0;
    for (int i = 0; i < bytes; ++i) v |= std::uint64_t{p[big_endian ? bytes - 1 - i : i]} << (8 * i);
    return v;
}

// What a WAV or AIFF header promises: where its audio data ends, and how
// many frames that is when the encoding says (0 when it does not).
// libsndfile quietly shortens such a file's length to what the file holds,
// so a cut-off file looks whole through it.
struct Promise {
    std::uint64_t end = 0;
    std::uint64_t frames = 0;
};

// Encoders writing to a pipe cannot go back to fill in the length and leave
// the largest size they dare in its place: such a file states no length and
// is read to its end.
constexpr std::uint64_t UNSTATED_32 = 0x7FFF0000;
constexpr std::uint64_t UNSTATED_64 = std::uint64_t{1} << 62;
// Chunks walked at most before the audio data (metadata comes first).
constexpr int MAX_CHUNKS = 4096;

std::optional<Promise> header_promise(int fd, std::uint64_t file_size) {
    unsigned char head[12];
    if (!read_at(fd, 0, head, sizeof head)) return std::nullopt;
    const std::string_view id(reinterpret_cast<const char*>(head), 4);
    const std::string_view kind(reinterpret_cast<const char*>(head + 8), 4);
    const bool riff = (id == "RIFF" || id == "RIFX" || id == "RF64" || id == "BW64") && kind == "WAVE";
    const bool aiff = id == "FORM" && (kind == "AIFF" || kind == "AIFC");
    if (!riff && !aiff) return std::nullopt;
    const bool big = id == "RIFX" || aiff;
    std::optional<std::uint64_t> ds64_data;
    std::uint64_t frame_bytes = 0;  // uncompressed WAV encodings only
    std::uint64_t comm_frames = 0;
    std::uint64_t at = 12;
    for (int chunk = 0; chunk < MAX_CHUNKS && at + 8 <= file_size; ++chunk) {
        unsigned char c[8];
        if (!read_at(fd, at, c, sizeof c)) return std::nullopt;
        const std::string_view name(reinterpret_cast<const char*>(c), 4);
        const std::uint64_t size = number_at(c + 4, 4, big);
        const std::uint64_t body = at + 8;
        unsigned char b[16];
        if (riff && name == "ds64" && read_at(fd, body, b, 16)) {
            ds64_data = number_at(b + 8, 8, false);
        } else if (riff && name == "fmt " && read_at(fd, body, b, 16)) {
            const std::uint64_t tag = number_at(b, 2, big);
            // PCM, float, A-law, µ-law and the extensible form of these.
            if (tag == 1 || tag == 3 || tag == 6 || tag == 7 || tag == 0xFFFE) frame_bytes = number_at(b + 12, 2, big);
        } else if (aiff && name == "COMM" && read_at(fd, body, b, 6)) {
            comm_frames = number_at(b + 2, 4, true);
        } else if (riff && name == "data") {
            std::uint64_t bytes = size;
            if (size == 0xFFFFFFFF && ds64_data) {
                bytes = *ds64_data;
                if (bytes >= UNSTATED_64) return std::nullopt;
            } else if (size >= UNSTATED_32) {
                return std::nullopt;
            }
            return Promise{body + bytes, frame_bytes ? bytes / frame_bytes : 0};
        } else if (aiff && name == "SSND") {
            if (size >= UNSTATED_32) return std::nullopt;
            return Promise{body + size, comm_frames};
        }
        at = body + size + (size & 1);
    }
    return std::nullopt;
}

std::string truncated(const std::string& path, std::uint64_t promised, std::uint64_t held) {
    return path + " is truncated: the header promises " + std::to_string(promised) + " frames, the data holds " +
           std::to_string(held);
}

// libsndfile closes the descriptor it is given when it fails to open a
// file, whatever it was told: it is handed a duplicate of its own, so ours
// stays open (and is never closed twice). `doing` ("read", "write") names
// the failure.
SNDFILE* open_sound(int fd, int mode, SF_INFO* info, const std::string& doing, const std::string& path) {
    const int own = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (own < 0) throw HostError("cannot " + doing + " " + path + ": " + describe_errno(errno));
    errno = 0;
    return sf_open_fd(own, mode, info, SF_TRUE);
}

class SoundFile {
public:
    explicit SoundFile(SNDFILE* f) : f_(f) {}
    ~SoundFile() {
        if (f_) sf_close(f_);
    }
    SoundFile(const SoundFile&) = delete;
    SoundFile& operator=(const SoundFile&) = delete;
    SNDFILE* get() const { return f_; }

private:
    SNDFILE* f_;
};

}  // namespace

Audio read_audio(const std::string& path) {
    // Opened without blocking and checked before libsndfile sees it: a FIFO
    // would otherwise wait for a writer for ever.
    const lithograph::Fd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd) {
        const int err = errno;
        if (err == ENOENT) throw HostError("no such file: " + path);
        throw HostError("cannot read " + path + ": " + describe_errno(err));
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) throw HostError("cannot read " + path + ": " + describe_errno(errno));
    if (S_ISDIR(st.st_mode)) throw HostError("cannot read " + path + ": " + describe_errno(EISDIR));
    if (!S_ISREG(st.st_mode)) throw HostError("cannot read " + path + ": not a regular file");

    SF_INFO info{};
    const SoundFile f(open_sound(fd.get(), SFM_READ, &info, "read", path));
    if (!f.get()) {
        const int err = errno;
        throw HostError("cannot read " + path + ": " + open_reason(sf_error(nullptr), err));
    }
    if (info.channels < 1 || info.channels > 2)
        throw HostError(path + " has " + std::to_string(info.channels) +
                        " channels; only mono and stereo files can be rendered");
    Audio a;
    a.rate = info.samplerate;
    a.format = info.format;
    const auto nch = static_cast<std::size_t>(info.channels);
    a.channels.resize(nch);
    std::vector<float> chunk(static_cast<std::size_t>(CHUNK_FRAMES) * nch);
    try {
        for (;;) {
            errno = 0;
            const sf_count_t got = sf_readf_float(f.get(), chunk.data(), CHUNK_FRAMES);
            // libsndfile clears a file's error on every call: it is asked
            // right after the read that may have failed.
            if (const int code = sf_error(f.get()); code != SF_ERR_NO_ERROR) {
                const int err = errno;
                if (code == SF_ERR_SYSTEM)
                    throw HostError("cannot read " + path + ": " +
                                    (err != 0 ? describe_errno(err) : std::string("the system refused to read it")));
                const std::size_t good = a.frames() + static_cast<std::size_t>(std::max<sf_count_t>(got, 0));
                throw HostError(path + " is damaged or truncated: its audio cannot be decoded past " +
                                seconds_text(static_cast<double>(good) / a.rate) + " (frame " + std::to_string(good) +
                                ")");
            }
            if (got <= 0) break;
            for (std::size_t c = 0; c < nch; ++c) {
                auto& ch = a.channels[c];
                const std::size_t from = ch.size();
                ch.resize(from + static_cast<std::size_t>(got));
                for (std::size_t i = 0; i < static_cast<std::size_t>(got); ++i) ch[from + i] = chunk[i * nch + c];
            }
        }
    } catch (const std::bad_alloc&) {
        throw HostError("cannot read " + path + ": it is too long to hold in memory");
    } catch (const std::length_error&) {
        throw HostError("cannot read " + path + ": it is too long to hold in memory");
    }

    const auto held = static_cast<std::uint64_t>(a.frames());
    if (const auto promise = header_promise(fd.get(), static_cast<std::uint64_t>(st.st_size));
        promise && promise->end > static_cast<std::uint64_t>(st.st_size)) {
        if (promise->frames > 0) throw HostError(truncated(path, promise->frames, held));
        throw HostError(path + " is truncated: the header promises " + std::to_string(promise->end) +
                        " bytes, the file holds " + std::to_string(st.st_size));
    }
    // A FLAC header states its length, or that it is unknown (a streaming
    // encoder's), which libsndfile gives as SF_COUNT_MAX.
    if ((info.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_FLAC && info.frames != SF_COUNT_MAX && info.frames > 0 &&
        held < static_cast<std::uint64_t>(info.frames))
        throw HostError(truncated(path, static_cast<std::uint64_t>(info.frames), held));
    return a;
}

void refuse_same_file(const std::string& out, const std::string& input, const std::string& what) {
    const auto o = lithograph::file_id(out), i = lithograph::file_id(input);
    if (o && i && *o == *i)
        throw HostError("cannot write " + out + ": it is the same file as " + what + " " + input +
                        ", which would be lost; choose another output file");
}

lithograph::FileReplacement open_output(const std::string& path) {
    auto file = lithograph::FileReplacement::open(path);
    if (!file) throw HostError("cannot write " + path + ": " + file.error());
    return std::move(*file);
}

void commit_output(lithograph::FileReplacement& file, const std::string& path) {
    if (const lithograph::Status done = file.commit(); !done)
        throw HostError("cannot write " + path + ": " + done.error());
}

AudioOutput::AudioOutput(const std::string& path, double rate, std::size_t channels, int format)
    : path_(path), file_(open_output(path)) {
    SF_INFO info{};
    info.samplerate = static_cast<int>(std::lround(rate));
    info.channels = static_cast<int>(channels);
    info.format = format;
    sound_ = open_sound(file_.fd(), SFM_WRITE, &info, "write", path);
    if (sound_) {
        // Integer formats clip instead of wrapping around.
        sf_command(sound_, SFC_SET_CLIPPING, nullptr, SF_TRUE);
        return;
    }
    const int err = errno;
    const int code = sf_error(nullptr);
    struct stat st {};
    const bool pipe = file_.through() && ::fstat(file_.fd(), &st) == 0 && (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode));
    if (code == SF_ERR_SYSTEM) throw HostError("cannot write " + path + ": " + write_reason(code, err));
    if (pipe)
        throw HostError("cannot write " + path + ": a " + type_name(format) +
                        " file cannot be written into a pipe (libsndfile completes its header only once all the "
                        "audio is written); write to a regular file instead");
    throw HostError("cannot write " + path + ": libsndfile cannot write a " + type_name(format) +
                    " file in this sample format");
}

AudioOutput::~AudioOutput() {
    if (sound_) sf_close(sound_);
}

void AudioOutput::write_and_commit(const Audio& a) {
    const std::size_t nch = a.channels.size();
    std::vector<float> chunk(static_cast<std::size_t>(CHUNK_FRAMES) * nch);
    for (std::size_t at = 0; at < a.frames();) {
        const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(CHUNK_FRAMES), a.frames() - at);
        for (std::size_t i = 0; i < n; ++i)
            for (std::size_t c = 0; c < nch; ++c) chunk[i * nch + c] = a.channels[c][at + i];
        errno = 0;
        if (sf_writef_float(sound_, chunk.data(), static_cast<sf_count_t>(n)) != static_cast<sf_count_t>(n)) {
            const int err = errno;
            throw HostError("cannot write " + path_ + ": " + write_reason(sf_error(sound_), err));
        }
        at += n;
    }
    // Closing writes the header's final lengths, which can fail too.
    errno = 0;
    const int closed = sf_close(std::exchange(sound_, nullptr));
    if (closed != SF_ERR_NO_ERROR) {
        const int err = errno;
        throw HostError("cannot write " + path_ + ": " + write_reason(closed, err));
    }
    commit_output(file_, path_);
}

void write_png(lithograph::FileReplacement& file, cairo_surface_t* surface, const std::string& path) {
    struct Sink {
        lithograph::FileReplacement* file;
        std::string error;
    } sink{&file, {}};
    const cairo_status_t st = cairo_surface_write_to_png_stream(
        surface,
        [](void* closure, const unsigned char* data, unsigned int length) {
            auto* s = static_cast<Sink*>(closure);
            const lithograph::Status wrote = s->file->write(std::string_view(reinterpret_cast<const char*>(data), length));
            if (wrote) return CAIRO_STATUS_SUCCESS;
            s->error = wrote.error();
            return CAIRO_STATUS_WRITE_ERROR;
        },
        &sink);
    if (st != CAIRO_STATUS_SUCCESS)
        throw HostError("cannot write " + path + ": " +
                        (sink.error.empty() ? std::string("the picture could not be encoded as a PNG") : sink.error));
    commit_output(file, path);
}

}  // namespace kestrel_cli
