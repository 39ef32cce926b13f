#pragma once
// Operations on a shared array of 32-bit atomic words, the medium of the
// telemetry channel. Read-modify-write operations are sequentially consistent.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

namespace lithograph {

class SharedWords {
public:
    virtual ~SharedWords() = default;
    virtual std::size_t len() const = 0;
    virtual std::uint32_t load(std::size_t i) const = 0;
    virtual void store(std::size_t i, std::uint32_t v) = 0;
    virtual std::uint32_t swap(std::size_t i, std::uint32_t v) = 0;
    virtual std::uint32_t fetch_or(std::size_t i, std::uint32_t bits) = 0;
    virtual std::uint32_t fetch_add(std::size_t i, std::uint32_t n) = 0;
    struct Exchange {
        bool success;
        std::uint32_t found;
    };
    virtual Exchange compare_exchange(std::size_t i, std::uint32_t expected,
                                      std::uint32_t desired) = 0;
    virtual bool is_empty() const { return len() == 0; }
    // Unsigned maximum; on non-negative float patterns that is the larger float.
    virtual std::uint32_t fetch_max(std::size_t i, std::uint32_t v) = 0;
    virtual void load_range(std::size_t start, std::span<std::uint32_t> out) const = 0;
};

// The shared, reference-counted word array. Copies share the same words.
class WordArray final : public SharedWords {
public:
    explicit WordArray(std::size_t count);

    std::size_t len() const override { return count_; }
    std::uint32_t load(std::size_t i) const override;
    void store(std::size_t i, std::uint32_t v) override;
    std::uint32_t swap(std::size_t i, std::uint32_t v) override;
    std::uint32_t fetch_or(std::size_t i, std::uint32_t bits) override;
    std::uint32_t fetch_add(std::size_t i, std::uint32_t n) override;
    Exchange compare_exchange(std::size_t i, std::uint32_t expected,
                              std::uint32_t desired) override;
    std::uint32_t fetch_max(std::size_t i, std::uint32_t v) override;
    void load_range(std::size_t start, std::span<std::uint32_t> out) const override;

    // Direct access for the writer that owns the layout.
    std::atomic<std::uint32_t>& word(std::size_t i) const { return words_[i]; }

private:
    std::size_t count_;
    std::shared_ptr<std::atomic<std::uint32_t>[]> words_;
};

// The operation set as the telemetry reader sees it.
using ReaderWords = WordArray;

}  // namespace lithograph
