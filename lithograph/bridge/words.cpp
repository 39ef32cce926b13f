#include "lithograph/bridge/words.h"

namespace lithograph {

// Plain loads and stores carry single values whose order relative to other
// words nobody relies on, so they are relaxed. Every read-modify-write is
// sequentially consistent: peaks, counters and flags are merged and taken
// with these, and their users reason about them as one global order.

WordArray::WordArray(std::size_t count)
    : count_(count), words_(new std::atomic<std::uint32_t>[count]) {
    for (std::size_t i = 0; i < count_; ++i) words_[i].store(0, std::memory_order_relaxed);
}

std::uint32_t WordArray::load(std::size_t i) const {
    return words_[i].load(std::memory_order_relaxed);
}

void WordArray::store(std::size_t i, std::uint32_t v) {
    words_[i].store(v, std::memory_order_relaxed);
}

std::uint32_t WordArray::swap(std::size_t i, std::uint32_t v) {
    return words_[i].exchange(v, std::memory_order_seq_cst);
}

std::uint32_t WordArray::fetch_or(std::size_t i, std::uint32_t bits) {
    return words_[i].fetch_or(bits, std::memory_order_seq_cst);
}

std::uint32_t WordArray::fetch_add(std::size_t i, std::uint32_t n) {
    return words_[i].fetch_add(n, std::memory_order_seq_cst);
}

SharedWords::Exchange WordArray::compare_exchange(std::size_t i, std::uint32_t expected,
                                                  std::uint32_t desired) {
    const bool ok = words_[i].compare_exchange_strong(expected, desired, std::memory_order_seq_cst);
    // On failure `expected` now holds the value found; on success it already did.
    return {ok, expected};
}

std::uint32_t WordArray::fetch_max(std::size_t i, std::uint32_t v) {
    std::atomic<std::uint32_t>& w = words_[i];
    std::uint32_t seen = w.load(std::memory_order_seq_cst);
    // Only write when v is larger: a smaller v leaves the word untouched and
    // the answer is simply what was there. A failed exchange refreshes `seen`
    // and the comparison is made again against the newer value.
    while (seen < v && !w.compare_exchange_weak(seen, v, std::memory_order_seq_cst)) {
    }
    return seen;
}

void WordArray::load_range(std::size_t start, std::span<std::uint32_t> out) const {
    for (std::size_t k = 0; k < out.size(); ++k)
        out[k] = words_[start + k].load(std::memory_order_relaxed);
}

}  // namespace lithograph
