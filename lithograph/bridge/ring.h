#pragma once
// A wait-free single-producer single-consumer ring of fixed capacity.
//
// The producer and the consumer each own a handle; the storage is allocated
// once when the pair is made and never again. Head and tail live on their own
// cache lines so the two threads do not fight over one line.
#include <atomic>
#include <cstddef>
#include <memory>
#include <new>
#include <utility>
#include <vector>

namespace lithograph {

inline constexpr std::size_t CACHE_LINE = 64;

template <class T>
class SpscRing {
public:
    explicit SpscRing(std::size_t capacity);
    std::size_t capacity() const { return capacity_; }

    // Producer side. False when the ring is full (the value is not stored).
    bool push(const T& value);
    // Consumer side. False when the ring is empty.
    bool pop(T& out);
    // Consumer side: drop everything queued now.
    void discard_all();
    // Either side; a snapshot that may be stale by the time it is used.
    std::size_t size() const;

private:
    // One slot is never filled, so that full and empty differ; the buffer
    // therefore has capacity + 1 slots.
    std::size_t capacity_;
    std::vector<T> slots_;
    alignas(CACHE_LINE) std::atomic<std::size_t> head_{0};  // next to read
    alignas(CACHE_LINE) std::size_t cached_tail_ = 0;        // consumer's view
    alignas(CACHE_LINE) std::atomic<std::size_t> tail_{0};  // next to write
    alignas(CACHE_LINE) std::size_t cached_head_ = 0;        // producer's view
};

template <class T>
class RingProducer {
public:
    explicit RingProducer(std::shared_ptr<SpscRing<T>> r) : ring_(std::move(r)) {}
    // One producer only: the handle moves but is never copied.
    RingProducer(RingProducer&&) noexcept = default;
    RingProducer& operator=(RingProducer&&) noexcept = default;
    RingProducer(const RingProducer&) = delete;
    RingProducer& operator=(const RingProducer&) = delete;

    bool push(const T& v) { return ring_->push(v); }
    std::size_t capacity() const { return ring_->capacity(); }

private:
    std::shared_ptr<SpscRing<T>> ring_;
};

template <class T>
class RingConsumer {
public:
    explicit RingConsumer(std::shared_ptr<SpscRing<T>> r) : ring_(std::move(r)) {}
    // One consumer only: the handle moves but is never copied.
    RingConsumer(RingConsumer&&) noexcept = default;
    RingConsumer& operator=(RingConsumer&&) noexcept = default;
    RingConsumer(const RingConsumer&) = delete;
    RingConsumer& operator=(const RingConsumer&) = delete;

    bool pop(T& out) { return ring_->pop(out); }
    void discard_all() { ring_->discard_all(); }
    std::size_t capacity() const { return ring_->capacity(); }

private:
    std::shared_ptr<SpscRing<T>> ring_;
};

template <class T>
std::pair<RingProducer<T>, RingConsumer<T>> make_ring(std::size_t capacity) {
    auto r = std::make_shared<SpscRing<T>>(capacity);
    return {RingProducer<T>(r), RingConsumer<T>(r)};
}

// ---- implementation -------------------------------------------------------

template <class T>
SpscRing<T>::SpscRing(std::size_t capacity) : capacity_(capacity), slots_(capacity + 1) {}

template <class T>
bool SpscRing<T>::push(const T& value) {
    const std::size_t tail = tail_.load(std::memory_order_relaxed);
    std::size_t next = tail + 1;
    if (next == slots_.size()) next = 0;
    if (next == cached_head_) {
        cached_head_ = head_.load(std::memory_order_acquire);
        if (next == cached_head_) return false;
    }
    slots_[tail] = value;
    tail_.store(next, std::memory_order_release);
    return true;
}

template <class T>
bool SpscRing<T>::pop(T& out) {
    const std::size_t head = head_.load(std::memory_order_relaxed);
    if (head == cached_tail_) {
        cached_tail_ = tail_.load(std::memory_order_acquire);
        if (head == cached_tail_) return false;
    }
    out = slots_[head];
    std::size_t next = head + 1;
    if (next == slots_.size()) next = 0;
    head_.store(next, std::memory_order_release);
    return true;
}

template <class T>
void SpscRing<T>::discard_all() {
    cached_tail_ = tail_.load(std::memory_order_acquire);
    head_.store(cached_tail_, std::memory_order_release);
}

template <class T>
std::size_t SpscRing<T>::size() const {
    const std::size_t h = head_.load(std::memory_order_acquire);
    const std::size_t t = tail_.load(std::memory_order_acquire);
    return t >= h ? t - h : t + slots_.size() - h;
}

}  // namespace lithograph
