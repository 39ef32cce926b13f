#include "lithograph/clap/processor.h"

#include <xmmintrin.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <span>
#include <type_traits>
#include <utility>

#include "lithograph/clap/instance.h"

namespace lithograph {
namespace {

// Flush-to-zero and denormals-are-zero for the whole block, so decaying
// filters never fall into slow denormal arithmetic; the host's own setting
// comes back on every way out.
class DenormalGuard {
public:
    DenormalGuard() : saved_(_mm_getcsr()) { _mm_setcsr(saved_ | 0x8040u); }
    ~DenormalGuard() { _mm_setcsr(saved_); }
    DenormalGuard(const DenormalGuard&) = delete;
    DenormalGuard& operator=(const DenormalGuard&) = delete;

private:
    unsigned saved_;
};

enum class Buffers : std::uint8_t { None, F32, F64, Both, Missing };

// What one side of the port pair carries.
Buffers buffers_of(const clap_audio_buffer_t* port) {
    if (!port || port->channel_count == 0) return Buffers::None;
    if (port->data32 && port->data64) return Buffers::Both;
    if (port->data32) return Buffers::F32;
    if (port->data64) return Buffers::F64;
    return Buffers::Missing;
}

// The most samples of a 64-bit output the engine renders at a time. A host
// may activate for blocks of up to INT32_MAX frames, far more than is worth
// setting aside for the few hosts that process in 64-bit: a block longer
// than the float channels goes through them in pieces.
constexpr std::uint32_t WIDE_FRAMES = 4096;

// Whether every sample is a zero of either sign. The bits are tested rather
// than compared as numbers: with denormals-are-zero in force a tiny sample
// compares equal to zero, yet a host reading the buffer sees it.
template <class Sample>
bool all_zero(const Sample* x, std::uint32_t n) {
    using Bits = std::conditional_t<sizeof(Sample) == 4, std::uint32_t, std::uint64_t>;
    constexpr Bits MAGNITUDE = ~Bits{0} >> 1;
    std::uint32_t i = 0;
    // In runs of sixteen, so the test vectorises and a loud block is left
    // after its first run.
    for (; i + 16 <= n; i += 16) {
        Bits any = 0;
        for (std::uint32_t j = 0; j < 16; ++j) any |= std::bit_cast<Bits>(x[i + j]);
        if (any & MAGNITUDE) return false;
    }
    Bits any = 0;
    for (; i < n; ++i) any |= std::bit_cast<Bits>(x[i]);
    return (any & MAGNITUDE) == 0;
}

// Channel i of a port in the width it is read in (`wide`: its 64-bit
// buffers): whether it has a buffer, and whether that holds only zeros.
bool has_channel(const clap_audio_buffer_t& port, bool wide, std::uint32_t i) {
    return wide ? port.data64[i] != nullptr : port.data32[i] != nullptr;
}
bool zero_channel(const clap_audio_buffer_t& port, bool wide, std::uint32_t i, std::uint32_t frames) {
    return wide ? all_zero(port.data64[i], frames) : all_zero(port.data32[i], frames);
}

// The first `count` channels of a port, as a bit per all-zero channel (a
// channel without a buffer has none).
std::uint64_t zero_channels(const clap_audio_buffer_t& port, bool wide, std::uint32_t count,
                            std::uint32_t frames) {
    std::uint64_t mask = 0;
    for (std::uint32_t i = 0; i < count && i < 64; ++i) {
        if (has_channel(port, wide, i) && zero_channel(port, wide, i, frames))
            mask |= std::uint64_t{1} << i;
    }
    return mask;
}

// Whether the first `count` channels of a port are all silence; no port,
// or a channel without a buffer, is silence too.
bool silent(const clap_audio_buffer_t* port, bool wide, std::uint32_t count, std::uint32_t frames) {
    for (std::uint32_t i = 0; port && i < count; ++i) {
        if (has_channel(*port, wide, i) && !zero_channel(*port, wide, i, frames)) return false;
    }
    return true;
}

// Fills `n` samples of an engine channel with input channel i from sample
// `from` on: copied (unless in place), converted from 64-bit, or zeros when
// the input has no such channel (`count`: the input's channels, 0 for none).
void load(float* to, const clap_audio_buffer_t* port, bool wide, std::uint32_t count, std::uint32_t i,
          std::uint32_t from, std::uint32_t n) {
    if (i < count && wide && port->data64[i]) {
        const double* x = port->data64[i] + from;
        for (std::uint32_t j = 0; j < n; ++j) to[j] = static_cast<float>(x[j]);
    } else if (i < count && !wide && port->data32[i]) {
        const float* x = port->data32[i] + from;
        if (x != to) std::memmove(to, x, n * sizeof(float));
    } else {
        std::fill(to, to + n, 0.0f);
    }
}

}  // namespace

HostTail::HostTail(const clap_host_t* host) {
    if (!host || !host->get_extension) return;
    const auto* ext = static_cast<const clap_host_tail_t*>(host->get_extension(host, CLAP_EXT_TAIL));
    if (ext && ext->changed) {
        host_ = host;
        ext_ = ext;
    }
}

void HostTail::changed() const LITHOGRAPH_NONBLOCKING {
    if (ext_) ext_->changed(host_);
}

std::uint32_t host_tail_samples(std::uint32_t engine_tail) {
    return std::min<std::uint32_t>(engine_tail, INT32_MAX);
}

bool usable(const clap_input_events_t* events) { return events && events->size && events->get; }
bool usable(const clap_output_events_t* events) { return events && events->try_push; }

SampleRange batch_range(Bound start, Bound end, std::uint32_t frames) {
    std::uint64_t s = 0, e = frames;
    switch (start.kind) {
        case Bound::Kind::Included: s = start.at; break;
        case Bound::Kind::Excluded: s = std::uint64_t{start.at} + 1; break;
        case Bound::Kind::Unbounded: s = 0; break;
    }
    switch (end.kind) {
        case Bound::Kind::Included: e = std::uint64_t{end.at} + 1; break;
        case Bound::Kind::Excluded: e = end.at; break;
        case Bound::Kind::Unbounded: e = frames; break;
    }
    return {static_cast<std::uint32_t>(std::min<std::uint64_t>(s, frames)),
            static_cast<std::uint32_t>(std::min<std::uint64_t>(e, frames))};
}

void apply_param_event(const LithographPlugin& product, const Shared& shared,
                       const clap_event_header_t* event, Engine* engine, Link* link) {
    if (!event || event->space_id != CLAP_CORE_EVENT_SPACE_ID ||
        event->type != CLAP_EVENT_PARAM_VALUE || event->size < sizeof(clap_event_param_value_t))
        return;
    const auto* pv = reinterpret_cast<const clap_event_param_value_t*>(event);
    const auto index = shared.param_ids.index(pv->param_id);
    if (!index) return;
    const float v = product.params()[*index].clamp(static_cast<float>(pv->value));
    // A NaN from the host has no place in the range: it is not applied.
    if (v != v) return;
    if (engine) engine->set_param(*index, v);
    if (link) link->end().publish_host(*index, v);
}

std::optional<NoteEvent> read_note_event(const clap_event_header_t* event) {
    if (!event || event->space_id != CLAP_CORE_EVENT_SPACE_ID) return std::nullopt;
    using Kind = NoteEvent::Kind;
    switch (event->type) {
        case CLAP_EVENT_NOTE_ON:
        case CLAP_EVENT_NOTE_OFF:
        case CLAP_EVENT_NOTE_CHOKE: {
            if (event->size < sizeof(clap_event_note_t)) return std::nullopt;
            const auto* n = reinterpret_cast<const clap_event_note_t*>(event);
            const bool on = event->type == CLAP_EVENT_NOTE_ON;
            // A note-on names its port, channel and key; an off may leave
            // any of them open (-1).
            const bool port = n->port_index == 0 || (!on && n->port_index == -1);
            const bool channel = (n->channel >= 0 && n->channel <= 15) || (!on && n->channel == -1);
            if (!port || !channel) return std::nullopt;
            if (!on && n->key == -1) return NoteEvent{.kind = Kind::OffAll};
            if (n->key < 0 || n->key > 127) return std::nullopt;
            const auto key = static_cast<std::uint8_t>(n->key);
            if (!on) return NoteEvent{.kind = Kind::Off, .key = key};
            // A NaN velocity is no velocity: the key is up.
            const double v = n->velocity > 0.0 ? std::min(n->velocity, 1.0) : 0.0;
            return NoteEvent{.kind = Kind::On, .key = key, .velocity = v};
        }
        case CLAP_EVENT_MIDI: {
            if (event->size < sizeof(clap_event_midi_t)) return std::nullopt;
            const auto* m = reinterpret_cast<const clap_event_midi_t*>(event);
            if (m->port_index != 0) return std::nullopt;
            const std::uint8_t status = m->data[0], d1 = m->data[1], d2 = m->data[2];
            // Data bytes have the top bit clear; anything else is not a
            // channel message this port reads.
            if ((d1 | d2) & 0x80) return std::nullopt;
            switch (status & 0xF0) {
                case 0x90:
                    if (d2 == 0) return NoteEvent{.kind = Kind::Off, .key = d1};
                    return NoteEvent{.kind = Kind::On, .key = d1, .velocity = d2 / 127.0};
                case 0x80: return NoteEvent{.kind = Kind::Off, .key = d1};
                case 0xB0:
                    if (d1 == 64) return NoteEvent{.kind = Kind::Sustain, .down = d2 >= 64};
                    if (d1 == 123) return NoteEvent{.kind = Kind::AllOff};
                    return std::nullopt;
                case 0xE0: return NoteEvent{.kind = Kind::Bend, .bend = d1 | std::uint32_t{d2} << 7};
                default: return std::nullopt;
            }
        }
        default: return std::nullopt;
    }
}

Processor::Processor(const LithographPlugin& product, Shared& shared,
                     std::unique_ptr<Engine> engine, Link link, std::uint32_t tail,
                     std::uint32_t wide_frames)
    : product_(product),
      engine_(std::move(engine)),
      link_(std::move(link)),
      shared_(shared),
      tail_(tail),
      wide_{std::vector<float>(wide_frames), std::vector<float>(wide_frames)} {}

Result<std::unique_ptr<Processor>> Processor::activate(const LithographPlugin& product,
                                                       Shared& shared, MainThread& main,
                                                       double sample_rate,
                                                       std::uint32_t max_frames) {
    if (!main.link) return Result<std::unique_ptr<Processor>>::fail("activated twice");
    auto engine = product.make_engine(static_cast<float>(sample_rate));
    Link link = std::move(*main.link);
    main.link.reset();

    const EngineEnd& end = link.end();
    for (std::uint32_t i = 0; i < end.param_count(); ++i) engine->set_param(i, end.seed(i));
    engine->reset();
    // The host asks for the tail once active, before any block: it is the
    // freshly seeded engine's, at this rate. The host is not told of this
    // change, as that notice belongs on the audio thread.
    const std::uint32_t tail = host_tail_samples(engine->tail());
    shared.tail.store(tail, std::memory_order_release);
    // Set aside whether or not the host processes in 64-bit: it says so
    // only with each block, and the audio thread allocates nothing.
    const std::uint32_t wide_frames = std::min(max_frames, WIDE_FRAMES);
    return std::unique_ptr<Processor>(
        new Processor(product, shared, std::move(engine), std::move(link), tail, wide_frames));
}

void Processor::deactivate(MainThread& main) {
    if (link_) {
        main.link.emplace(std::move(*link_));
        link_.reset();
    }
}

void Processor::apply_event(const clap_event_header_t* event, Link* link) LITHOGRAPH_NONBLOCKING {
    apply_param_event(product_, shared_, event, engine_.get(), link);
    if (!product_.info().note_input) return;
    if (const std::optional<NoteEvent> note = read_note_event(event)) engine_->note(*note);
}

void Processor::reset() LITHOGRAPH_NONBLOCKING {
    engine_->reset();
    publish_tail();
}

void Processor::forget_sleep() LITHOGRAPH_NONBLOCKING { asleep_ = false; }

void Processor::publish_tail() LITHOGRAPH_NONBLOCKING {
    const std::uint32_t tail = host_tail_samples(engine_->tail());
    if (tail == tail_) return;
    tail_ = tail;
    shared_.tail.store(tail, std::memory_order_release);
    shared_.host_tail.changed();
}

clap_process_status Processor::finish(bool input_silent,
                                      const clap_output_events_t* out) LITHOGRAPH_NONBLOCKING {
    bool sleep = input_silent && engine_->quiet();
    if (sleep) {
        // The host may call process no more until input or events return,
        // so the editor's edits can no longer wait for the next block: with
        // the flag down the main thread asks the host for a flush instead.
        // An edit that arrived during this block, while the main thread
        // still saw the flag up, is collected here.
        asleep_ = true;
        shared_.processing.store(false, std::memory_order_seq_cst);
        if (link_) {
            link_->ui_to_host(product_.params(), out, engine_.get());
            sleep = engine_->quiet();
        }
        if (!sleep) {
            asleep_ = false;
            shared_.processing.store(true, std::memory_order_relaxed);
        }
    }
    publish_tail();
    return sleep ? CLAP_PROCESS_SLEEP : CLAP_PROCESS_TAIL;
}

void Processor::flush(const clap_input_events_t* in,
                      const clap_output_events_t* out) LITHOGRAPH_NONBLOCKING {
    DenormalGuard denormals;
    Link* link = link_ ? &*link_ : nullptr;
    if (link) link->ui_to_host(product_.params(), out, engine_.get());
    const std::uint32_t n = in->size(in);
    for (std::uint32_t k = 0; k < n; ++k)
        apply_event(in->get(in, k), link);
    publish_tail();
}

clap_process_status Processor::process(const clap_process_t& p,
                                       const HostLog& log) LITHOGRAPH_NONBLOCKING {
    // CLAP promises both event lists; a host that gives none (or one without
    // its functions) gets the block refused before anything changes.
    if (!usable(p.in_events) || !usable(p.out_events)) {
        log.error("process called with a null event list or event function");
        return CLAP_PROCESS_ERROR;
    }
    DenormalGuard denormals;
    Link* link = link_ ? &*link_ : nullptr;

    // Called again after a block that answered sleep: the blocks collect
    // the editor's edits once more.
    if (asleep_) {
        asleep_ = false;
        shared_.processing.store(true, std::memory_order_relaxed);
    }

    // The editor's edits go to the engine and the host before any audio.
    if (link) link->ui_to_host(product_.params(), p.out_events, engine_.get());

    const clap_input_events_t* in = p.in_events;
    const std::uint32_t n_events = in->size(in);

    const clap_audio_buffer_t* in_port = p.audio_inputs_count > 0 ? p.audio_inputs : nullptr;
    clap_audio_buffer_t* out_port = p.audio_outputs_count > 0 ? p.audio_outputs : nullptr;
    if (!in_port && !out_port) {
        for (std::uint32_t k = 0; k < n_events; ++k)
            apply_event(in->get(in, k), link);
        // No input is silence; with no output nothing is lost if the host
        // lets a quiet engine sleep.
        return finish(true, p.out_events);
    }

    const Buffers bi = buffers_of(in_port), bo = buffers_of(out_port);
    if (bi == Buffers::Missing || bo == Buffers::Missing) {
        log.error("audio port has channels but no buffers");
        return CLAP_PROCESS_ERROR;
    }
    // Each side is used in 32-bit when it has 32-bit buffers, else in 64-bit,
    // converted at the edges: the engine runs in float either way.
    const bool in64 = bi == Buffers::F64, out64 = bo == Buffers::F64;
    const std::uint32_t in_count = bi == Buffers::None ? 0 : in_port->channel_count;
    const std::uint32_t out_count = bo == Buffers::None ? 0 : out_port->channel_count;
    const std::uint32_t frames = p.frames_count;

    // Looked at before the engine replaces the input of an in-place block.
    const bool input_silent = silent(in_port, in64, in_count, frames);

    // The engine takes the first two output channels that have buffers. Any
    // further output channel is silence rather than what the buffer held.
    std::array<std::uint32_t, 2> taken{};
    std::size_t nch = 0;
    for (std::uint32_t i = 0; i < out_count; ++i) {
        if (!has_channel(*out_port, out64, i)) continue;
        if (nch < taken.size()) {
            taken[nch++] = i;
        } else if (out64) {
            std::fill(out_port->data64[i], out_port->data64[i] + frames, 0.0);
        } else {
            std::fill(out_port->data32[i], out_port->data32[i] + frames, 0.0f);
        }
    }

    // The engine's channels for the samples [from, to), each filled with its
    // input (zeros when there is none): a 32-bit output's own buffers, over
    // the whole block; for a 64-bit output the float channels set aside,
    // one piece of the block at a time.
    std::array<std::span<float>, 2> channels;
    std::uint32_t from = 0, to = 0;
    auto fill_channels = [&] {
        to = out64 ? from + std::min<std::uint32_t>(frames - from, static_cast<std::uint32_t>(wide_[0].size()))
                   : frames;
        for (std::size_t c = 0; c < nch; ++c) {
            float* x = out64 ? wide_[c].data() : out_port->data32[taken[c]];
            load(x, in_port, in64, in_count, taken[c], from, to - from);
            channels[c] = std::span<float>(x, to - from);
        }
    };
    // The piece back into the 64-bit output. Every input sample of the piece
    // was read before this, so an in-place block loses nothing.
    auto store_channels = [&] {
        if (!out64) return;
        for (std::size_t c = 0; c < nch; ++c)
            std::copy(channels[c].begin(), channels[c].end(), out_port->data64[taken[c]] + from);
    };

    // Split the block at event times: the audio up to an event's sample is
    // processed, then the event applies. `pos` only moves forward, so an
    // event the host put out of time order applies where the block has got
    // to, and one at or past the block's end applies after the last sample:
    // no sample goes through the engine twice, and every sample goes once.
    auto run_audio = [&](SampleRange r) {
        if (r.start >= r.end || nch == 0) return;
        std::array<std::span<float>, 2> piece;
        for (std::size_t c = 0; c < nch; ++c)
            piece[c] = channels[c].subspan(r.start - from, r.end - r.start);
        engine_->process(std::span<const std::span<float>>(piece.data(), nch));
    };
    using K = Bound::Kind;
    std::uint32_t pos = 0;
    auto advance_to = [&](Bound end) {
        const SampleRange r = batch_range({K::Included, pos}, end, frames);
        if (r.start >= r.end) return;
        run_audio(r);
        pos = r.end;
    };
    std::uint32_t k = 0;
    do {
        fill_channels();
        for (; k < n_events; ++k) {
            const clap_event_header_t* e = in->get(in, k);
            // An event further on waits for the piece that holds its sample.
            if (e && e->time >= to && to < frames) break;
            if (e) advance_to({K::Excluded, e->time});
            apply_event(e, link);
        }
        advance_to({K::Excluded, to});
        if (link) link->end().tap().write_block(*engine_, std::span<const std::span<float>>(channels.data(), nch));
        store_channels();
        from = to;
    } while (from < frames);

    // The host may skip reading a constant channel, and may have handed the
    // mask over holding anything: every bit is written.
    if (out_port) out_port->constant_mask = zero_channels(*out_port, out64, out_count, frames);
    return finish(input_silent, p.out_events);
}

}  // namespace lithograph
