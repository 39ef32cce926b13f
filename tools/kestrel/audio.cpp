// Reading and writing the files of the commands that run the plug-in.
#include "audio.h"

#include <cairo.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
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
        case SF_FORMAT_MPEG: return "MP3";
        default: return "audio";
    }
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

// How a sample format is named to the user.
std::string sample_name(int subtype) {
    switch (subtype & SF_FORMAT_SUBMASK) {
        case SF_FORMAT_PCM_S8:
        case SF_FORMAT_PCM_U8: return "8-bit";
        case SF_FORMAT_PCM_16: return "16-bit";
        case SF_FORMAT_PCM_24: return "24-bit";
        case SF_FORMAT_PCM_32: return "32-bit whole-number";
        case SF_FORMAT_FLOAT: return "32-bit float";
        case SF_FORMAT_DOUBLE: return "64-bit float";
        case SF_FORMAT_ULAW: return "µ-law";
        case SF_FORMAT_ALAW: return "A-law";
        case SF_FORMAT_VORBIS: return "Vorbis";
        case SF_FORMAT_OPUS: return "Opus";
        default: return "encoded";
    }
}

// The container an output's extension asks for (lower case, without the
// dot), or 0 when libsndfile writes no such file. The common names come
// first: libsndfile's own list calls Ogg files .oga and has several
// containers under .wav.
int container_of(const std::string& ext) {
    static constexpr std::pair<std::string_view, int> COMMON[] = {
        {"wav", SF_FORMAT_WAV}, {"flac", SF_FORMAT_FLAC}, {"aif", SF_FORMAT_AIFF},
        {"aiff", SF_FORMAT_AIFF}, {"aifc", SF_FORMAT_AIFF}, {"ogg", SF_FORMAT_OGG},
        {"oga", SF_FORMAT_OGG}, {"mp3", SF_FORMAT_MPEG}};
    for (const auto& [name, type] : COMMON)
        if (ext == name) return type;
    int count = 0;
    sf_command(nullptr, SFC_GET_FORMAT_MAJOR_COUNT, &count, sizeof count);
    for (int i = 0; i < count; ++i) {
        SF_FORMAT_INFO info{};
        info.format = i;
        if (sf_command(nullptr, SFC_GET_FORMAT_MAJOR, &info, sizeof info) == 0 && info.extension &&
            ext == info.extension)
            return info.format & SF_FORMAT_TYPEMASK;
    }
    return 0;
}

}  // namespace

std::string seconds_text(double s) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.2f s", s);
    return buf;
}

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

bool writable_extension(const std::string& ext) {
    std::string lower = ext;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return container_of(lower) != 0;
}

OutputFormat output_format(const std::string& path, int input_format, double rate, std::size_t channels,
                           int subtype) {
    const auto slash = path.find_last_of('/');
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const auto dot = name.find_last_of('.');
    // A leading dot names a hidden file, not an extension.
    std::string ext = dot == std::string::npos || dot == 0 ? std::string() : name.substr(dot + 1);
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    int container = input_format & SF_FORMAT_TYPEMASK;
    if (!ext.empty()) {
        container = container_of(ext);
        if (container == 0)
            throw HostError("cannot write " + path + ": libsndfile cannot write ." + ext +
                            " files (name the output .wav, .flac, .aif, .aiff or .ogg)");
    }
    const auto writable = [&](int format) {
        SF_INFO info{};
        info.samplerate = static_cast<int>(std::lround(rate));
        info.channels = static_cast<int>(channels);
        info.format = format;
        return sf_format_check(&info) != 0;
    };
    const std::string type = type_name(container);
    const std::string file = (std::string("AEIOUR").find(type[0]) != std::string::npos ? "an " : "a ") + type + " file";
    if (container == SF_FORMAT_OGG) {
        // Vorbis is the one encoding libsndfile writes into Ogg here; it
        // has no sample size to choose.
        if (subtype != 0)
            throw HostError("cannot write " + path + " as " + sample_name(subtype) +
                            ": an Ogg Vorbis file has no sample format to choose (leave out --float and --bits)");
        if (!writable(SF_FORMAT_OGG | SF_FORMAT_VORBIS))
            throw HostError("cannot write " + path + ": libsndfile cannot encode Ogg Vorbis at this rate");
        return {SF_FORMAT_OGG | SF_FORMAT_VORBIS, {}};
    }
    if (subtype != 0) {
        if (writable(container | subtype)) return {container | subtype, {}};
        if (subtype == SF_FORMAT_FLOAT)
            throw HostError("cannot write " + path + " as 32-bit float: " + file +
                            " holds only whole-number samples (write .wav or .aif, or leave out --float)");
        throw HostError("cannot write " + path + " as " + sample_name(subtype) + " samples: " + file +
                        " cannot hold them");
    }
    const int own = input_format & SF_FORMAT_SUBMASK;
    if (writable(container | own)) return {container | own, {}};
    // The nearest sample format the container holds: whole numbers keep
    // their precision where they can, anything else is best kept as float.
    int order[3] = {SF_FORMAT_FLOAT, SF_FORMAT_PCM_24, SF_FORMAT_PCM_16};
    if (const int bits = integer_bits(own)) {
        const bool narrow = bits <= 16;
        order[0] = narrow ? SF_FORMAT_PCM_16 : SF_FORMAT_PCM_24;
        order[1] = narrow ? SF_FORMAT_PCM_24 : SF_FORMAT_PCM_16;
    }
    for (const int candidate : order) {
        if (!writable(container | candidate)) continue;
        return {container | candidate, file + " cannot hold the input's " + sample_name(own) + " samples; writing " +
                                           sample_name(candidate) + " (--float or --bits chooses)"};
    }
    // A container of its own encodings (MP3): the first libsndfile writes.
    int count = 0;
    sf_command(nullptr, SFC_GET_FORMAT_SUBTYPE_COUNT, &count, sizeof count);
    for (int i = 0; i < count; ++i) {
        SF_FORMAT_INFO info{};
        info.format = i;
        if (sf_command(nullptr, SFC_GET_FORMAT_SUBTYPE, &info, sizeof info) == 0 &&
            writable(container | (info.format & SF_FORMAT_SUBMASK)))
            return {container | (info.format & SF_FORMAT_SUBMASK), {}};
    }
    throw HostError("cannot write " + path + ": libsndfile here cannot write " + file + " with " +
                    std::to_string(channels) + " channel" + (channels == 1 ? "" : "s") + " at " +
                    std::to_string(std::lround(rate)) + " Hz");
}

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
        // The header's length only sets room aside (a long file is then not
        // copied as it grows); what is read decides. A damaged header could
        // claim anything, so the room is bounded by what the file's bytes
        // could hold.
        if (info.frames > 0 && info.frames != SF_COUNT_MAX) {
            const auto bound = static_cast<std::uint64_t>(st.st_size) * 8 / nch;
            const auto room = std::min<std::uint64_t>(static_cast<std::uint64_t>(info.frames), bound);
            for (auto& ch : a.channels) ch.reserve(static_cast<std::size_t>(room));
        }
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
                for (std::size_t i = 0; i < static_cast<std::size_t>(got); ++i) ch.push_back(chunk[i * nch + c]);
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
