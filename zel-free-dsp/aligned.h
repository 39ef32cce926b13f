#pragma once
// Storage aligned to a cache line, so that the FFT's 256-bit loads and stores
// never straddle one and a transform buffer starts on a line of its own.
#include <cstddef>
#include <new>
#include <vector>

namespace zel {

inline constexpr std::size_t CACHE_LINE = 64;

template <class T>
struct AlignedAllocator {
    using value_type = T;

    AlignedAllocator() noexcept = default;
    template <class U>
    AlignedAllocator(const AlignedAllocator<U>&) noexcept {}

    T* allocate(std::size_t count) {
        return static_cast<T*>(::operator new(count * sizeof(T), std::align_val_t(CACHE_LINE)));
    }
    void deallocate(T* p, std::size_t) noexcept {
        ::operator delete(p, std::align_val_t(CACHE_LINE));
    }

    template <class U>
    bool operator==(const AlignedAllocator<U>&) const noexcept { return true; }
};

template <class T>
using AlignedVector = std::vector<T, AlignedAllocator<T>>;

}  // namespace zel
