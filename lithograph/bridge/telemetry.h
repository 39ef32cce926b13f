#pragma once
// Telemetry from the audio thread to the editor: a scope ring of the recent
// output, channel peaks, engine meters and a frame of analysis values, all in
// one array of atomic words. The tap writes, the reader reads; neither locks.
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "lithograph/bridge/engine.h"
#include "lithograph/bridge/words.h"

namespace lithograph {

inline constexpr std::size_t MAX_FRAME = 65536;
inline constexpr std::size_t SCOPE_LEN = 4096;

// Word positions of the layout.
namespace telemetry_word {
inline constexpr std::size_t TOTAL = 0;
inline constexpr std::size_t CHANNELS = 1;
inline constexpr std::size_t PEAKS = 2;          // 2, 3
inline constexpr std::size_t METERS = 4;         // 4 .. 11
inline constexpr std::size_t ENGINE_VALUES = 12; // 12 .. 27
inline constexpr std::size_t SCOPE = 28;         // 28 .. 4123
inline constexpr std::size_t FRAME_SEQ = 4124;
inline constexpr std::size_t FRAME_CAP = 4125;
inline constexpr std::size_t FRAME_SLOTS = 4126;
inline constexpr std::size_t FIXED = 4128;  // every word but the 2 x F frame values
}  // namespace telemetry_word

// The audio thread's end. After construction nothing here allocates, locks
// or waits.
class TelemetryTap {
public:
    // words must hold the layout for frame_capacity (telemetry_with_frame
    // makes both).
    TelemetryTap(WordArray words, std::size_t frame_capacity);

    // Once per processed block, on the audio thread.
    void write_block(Engine& engine, std::span<const std::span<float>> channels);
    // The frame writer (what the engine's frame sink runs).
    void write_frame(std::span<const float> values);
    // A meter report: maximum-merged into the meter's two words.
    void write_meter(std::uint32_t meter, float a, float b);

    std::size_t frame_capacity() const { return frame_capacity_; }
    const WordArray& words() const { return words_; }

private:
    std::atomic<std::uint32_t>& at(std::size_t pos) const { return words_.word(base_ + pos); }

    WordArray words_;
    std::size_t base_ = 0;
    std::size_t frame_capacity_;
    std::uint32_t total_ = 0;
    std::uint32_t last_seq_ = 0;
};

// The editor's end. Its lists are allocated once, here.
class TelemetryReader {
public:
    // Takes the frame capacity from the words, where their maker stored it.
    explicit TelemetryReader(ReaderWords words);

    // True when a new frame was taken; it is then in frame().
    bool poll_frame();
    std::span<const float> frame() const { return frame_; }

    struct Peaks {
        std::uint32_t channels = 0;  // 0, 1 or 2
        float peak[2] = {0.0f, 0.0f};
    };
    Peaks take_peaks();
    std::optional<std::pair<float, float>> take_engine_peaks(std::uint32_t meter);
    std::array<float, 16> engine_values() const;
    // The last 4096 scope samples, oldest first; true when new samples arrived
    // since the previous call.
    bool scope(std::span<float, SCOPE_LEN> out);

    std::size_t frame_capacity() const { return frame_capacity_; }
    const ReaderWords& words() const { return words_; }

private:
    std::atomic<std::uint32_t>& at(std::size_t pos) const { return words_.word(base_ + pos); }

    ReaderWords words_;
    std::size_t base_ = 0;
    std::size_t frame_capacity_;
    std::vector<float> frame_;
    std::vector<float> scratch_;
    std::vector<std::uint32_t> scope_scratch_;
    std::uint32_t last_seq_ = 0;
    std::uint32_t last_total_ = 0;
};

// Makes the word array for a frame of frame_capacity words. A capacity over
// MAX_FRAME is a programming error and throws std::length_error.
std::pair<TelemetryTap, TelemetryReader> telemetry_with_frame(std::size_t frame_capacity);

}  // namespace lithograph
